// Project files (.PrjPcb, INI text) read without Zeziru: the project's
// schematic and board documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bom {

// One assembly variant of a project file (a ProjectVariant section).
struct ProjectVariant {
  std::string description;  // the section's last "Description" value, empty without one
  // designator -> (kind, alternate part). Kind 1 is not fitted, 2 fitted with
  // the alternate part, anything else fitted as designed; a later record of a
  // designator replaces an earlier one.
  std::unordered_map<std::string, std::pair<std::int64_t, std::string>> variations;
};

// What a project file lists.
struct ProjectVariantInfo {
  std::vector<std::string> schematic_documents;  // .SchDoc paths, in file order
  std::vector<std::string> board_documents;      // .PcbDoc paths, in file order
  std::vector<ProjectVariant> variants;          // in file order
};

// True for a variation key: "Variation" followed by at least one ASCII digit
// and nothing else ("VariationCount" and a bare "Variation" are not).
bool is_variation_key(std::string_view key);
// A whole text read as a signed 64-bit decimal integer with an optional
// leading '+' or '-'; none when it is empty, not such a number or out of range.
std::optional<std::int64_t> parse_int64_text(std::string_view text);

// Reads a project text (decoded by the caller as UTF-8 with replacement) with
// the folder that relative document paths are resolved against (the project
// file's parent folder, "." when its path has none). Never fails.
ProjectVariantInfo read_project_variants(std::string_view project_text, std::string_view project_folder);

// A DocumentPath value resolved against the project folder. A value that begins
// with two separators (UNC or device path) or holds a ':' (drive path) is
// absolute and comes back unchanged. Any other value is joined to the folder:
// a separator between them unless the folder ends with one, and a value that
// begins with one separator keeps only the folder's drive. The value's
// separators become the folder's kind: '\' when the folder is a Windows path
// (it holds a '\' or a ':', and always on Windows), '/' for a POSIX folder.
std::string join_document_path(std::string_view folder, std::string_view value);

// The folder part of a path text (up to its last '\' or '/'), "." when it has none.
std::string parent_folder_text(std::string_view path);

// True when a folder text is taken as a Windows path (see join_document_path).
bool is_windows_path_text(std::string_view folder);

}  // namespace bom
