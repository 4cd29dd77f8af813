/*
 * Turns the INI text of a project file into lists of schematic paths, board paths and assembly
 * variants, working on text alone without touching the file system. read_project_variants walks
 * the lines once, remembering the current section and the variant being filled. Document values go
 * through join_document_path, and variation records go through record_fields and parse_int64_text.
 * is_windows_path_text settles the separator for both the joining and the final path clean-up, so
 * the two agree. Lines that fit no known shape are skipped, and no state outlives a call.
 */
#include "files/bom/bom.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/platform/platform.hpp"
#include "eda_base/text_ascii.hpp"

namespace bom {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The fields of a variation record that a variant keeps, read in one pass: the
// record splits at '|', each field at its first '='; a field without '=' is
// dropped and a repeated name keeps its last value.
struct RecordFields {
  // Views into the record text, so they must not outlive it. Unset and empty differ: a record
  // without Designator is dropped by the caller, while "AlternatePart=" gives a set but empty
  // text.
  std::optional<std::string_view> designator, kind, alternate;
};

RecordFields record_fields(std::string_view value) {
  RecordFields fields;
  std::size_t begin = 0;
  // "<=" lets the empty field after a trailing '|' take its turn; the last pass sets begin to size
  // + 1, which ends the loop.
  while (begin <= value.size()) {
    std::size_t end = value.find('|', begin);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view field = value.substr(begin, end - begin);
    if (const std::size_t eq = field.find('='); eq != std::string_view::npos) {
      const std::string_view name = field.substr(0, eq), text = field.substr(eq + 1);
      if (name == "Designator") {
        fields.designator = text;
      } else if (name == "Kind") {
        fields.kind = text;
      } else if (name == "AlternatePart") {
        fields.alternate = text;
      }
    }
    begin = end + 1;
  }
  return fields;
}

}  // namespace

bool is_variation_key(std::string_view key) {
  // "Variation" has 9 characters, so the minimum of 10 demands a digit; all_of would be true for
  // an empty rest.
  if (key.size() < 10 || !key.starts_with("Variation")) return false;
  return std::ranges::all_of(key.substr(9), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::int64_t> parse_int64_text(std::string_view text) {
  // from_chars takes '-' but not '+', so the plus is removed by hand; the second test stops "+-5"
  // from being read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use and still reports success, so "12x" is
  // caught only by the end test.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_windows_path_text(std::string_view folder) {
  return platform::kWindows || folder.find_first_of("\\:") != std::string_view::npos;
}

std::string parent_folder_text(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return ".";
  // A separator at position 0 is the root and is kept: "/a.PrjPcb" gives "/", not an empty text.
  return std::string(path.substr(0, cut == 0 ? 1 : cut));
}

std::string join_document_path(std::string_view folder, std::string_view value) {
  const bool absolute =
      (value.size() >= 2 && is_separator(value[0]) && is_separator(value[1])) || value.find(':') != std::string_view::npos;
  if (absolute) return std::string(value);
  const char sep = is_windows_path_text(folder) ? '\\' : '/';
  std::string tail(value);
  std::ranges::replace_if(tail, is_separator, sep);
  // With folder "C:\proj", "/lib/a.SchDoc" becomes "C:\lib\a.SchDoc"; without a drive the tail
  // stands alone.
  if (!tail.empty() && tail.front() == sep) {
    // Rooted on the folder's drive.
    const bool drive = folder.size() >= 2 && folder[1] == ':';
    return (drive ? std::string(folder.substr(0, 2)) : std::string()) + tail;
  }
  std::string out(folder);
  if (!out.empty() && !is_separator(out.back())) out += sep;
  return out + tail;
}

ProjectVariantInfo read_project_variants(std::string_view project_text, std::string_view project_folder) {
  ProjectVariantInfo info;
  const bool windows = is_windows_path_text(project_folder);
  std::string_view section;
  std::optional<ProjectVariant> open;
  std::size_t begin = 0;
  while (begin < project_text.size()) {
    std::size_t end = project_text.find('\n', begin);
    if (end == std::string_view::npos) end = project_text.size();
    const std::string_view line = eda_checks::text::trim(project_text.substr(begin, end - begin));
    begin = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // A heading closes the variant before it. The reset is needed because an optional stays
      // engaged after its value is moved out.
      if (open) info.variants.push_back(std::move(*open));
      open.reset();
      section = line.substr(1, line.size() - 2);
      if (section.starts_with("ProjectVariant")) open.emplace();
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    // A variant is open only inside a ProjectVariant section, so keys of other sections fall
    // through to the continue below.
    if (!(section.starts_with("Document") || section.starts_with("DeviceSheet")) || key != "DocumentPath") {
      if (!open) continue;
      if (key == "Description") {
        open->description = std::string(value);
      } else if (is_variation_key(key)) {
        const RecordFields fields = record_fields(value);
        if (!fields.designator) continue;
        // A missing or unreadable Kind counts as 0, which means fitted as designed.
        open->variations.insert_or_assign(
            std::string(*fields.designator),
            std::pair{fields.kind ? parse_int64_text(*fields.kind).value_or(0) : 0, std::string(fields.alternate.value_or(""))});
      }
      continue;
    }
    std::string path = join_document_path(project_folder, value);
    // Drive paths are Windows texts whatever the folder; POSIX paths keep '/'.
    if (windows || value.find(':') != std::string_view::npos) std::ranges::replace(path, '/', '\\');
    if (eda_checks::text::ends_with_ascii_nocase(value, ".schdoc")) {
      info.schematic_documents.push_back(std::move(path));
    } else if (eda_checks::text::ends_with_ascii_nocase(value, ".pcbdoc")) {
      info.board_documents.push_back(std::move(path));
    }
  }
  // No heading follows the last section, so a variant still open at the end of the text is stored
  // here.
  if (open) info.variants.push_back(std::move(*open));
  return info;
}

}  // namespace bom
