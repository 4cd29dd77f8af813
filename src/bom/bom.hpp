// Project files (.PrjPcb, INI text) read without Zeziru: the project's
// schematic and board documents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bom {

// What a project file lists.
struct ProjectVariantInfo {
  std::vector<std::string> schematic_documents;  // .SchDoc paths, in file order
  std::vector<std::string> board_documents;      // .PcbDoc paths, in file order
};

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
