/*
 * Walks a project's INI text line by line and sorts the document paths it names into schematics
 * and boards. Each path is first resolved against the project folder, whose text also decides
 * which separator the result uses. Everything works on texts alone; no file is opened or looked
 * up.
 */
#include "bom/bom.hpp"

#include <algorithm>

#include "platform/platform.hpp"
#include "text_ascii.hpp"

namespace bom {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool is_windows_path_text(std::string_view folder) {
  return platform::kWindows || folder.find_first_of("\\:") != std::string_view::npos;
}

std::string parent_folder_text(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return ".";
  // A cut at 0 keeps the separator, so "/a.PrjPcb" gives "/" and not an empty folder.
  return std::string(path.substr(0, cut == 0 ? 1 : cut));
}

// With the folder "C:\proj", "sub/a.SchDoc" becomes "C:\proj\sub\a.SchDoc" and "\lib\a.SchDoc"
// becomes "C:\lib\a.SchDoc".
std::string join_document_path(std::string_view folder, std::string_view value) {
  const bool absolute =
      (value.size() >= 2 && is_separator(value[0]) && is_separator(value[1])) || value.find(':') != std::string_view::npos;
  if (absolute) return std::string(value);
  const char sep = is_windows_path_text(folder) ? '\\' : '/';
  std::string tail(value);
  std::ranges::replace_if(tail, is_separator, sep);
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
  std::size_t begin = 0;
  while (begin < project_text.size()) {
    std::size_t end = project_text.find('\n', begin);
    // A last line without a newline ends at the text's end; begin then passes the size and the
    // loop stops.
    if (end == std::string_view::npos) end = project_text.size();
    const std::string_view line = eda_checks::text::trim(project_text.substr(begin, end - begin));
    begin = end + 1;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Sections are matched by how they begin, so numbered ones such as "Document1" count; the key
    // must match exactly.
    if (!(section.starts_with("Document") || section.starts_with("DeviceSheet")) || line.substr(0, eq) != "DocumentPath") {
      continue;
    }
    const std::string_view value = line.substr(eq + 1);
    std::string path = join_document_path(project_folder, value);
    // Drive paths are Windows texts whatever the folder; POSIX paths keep '/'.
    if (windows || value.find(':') != std::string_view::npos) std::ranges::replace(path, '/', '\\');
    // The ending picks the list, in either letter case; documents of other kinds are passed over.
    if (eda_checks::text::ends_with_ascii_nocase(value, ".schdoc")) {
      info.schematic_documents.push_back(std::move(path));
    } else if (eda_checks::text::ends_with_ascii_nocase(value, ".pcbdoc")) {
      info.board_documents.push_back(std::move(path));
    }
  }
  return info;
}

}  // namespace bom
