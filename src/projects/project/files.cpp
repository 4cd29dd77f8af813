// Project files read without Zeziru: every document a project lists, the
// project that lists a document, the project a path means, and a document's
// kind from its file name. Each reader here keeps its own line rules.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "files/bom/bom.hpp"
#include "files/inspect/inspect.hpp"
#include "eda_base/jsonio.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"

namespace project {
namespace {

namespace fs = std::filesystem;
using eda_checks::text::ascii_lower;
using eda_checks::text::ends_with_ascii_nocase;

bool has_project_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && eda_checks::text::iequals_ascii(name.substr(dot + 1), "prjpcb");
}

// Calls `each` with every line of a text split at LF, one CR before the LF dropped.
template <class F>
void for_each_line(std::string_view text, F&& each) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    each(line);
    begin = end + 1;
  }
}

// The names of a folder's regular files (links followed) in listing order;
// none when it cannot be listed. Folders, FIFOs and devices are never named.
std::optional<std::vector<std::string>> folder_entries(std::string_view folder) {
  const auto host = support::host_path(folder.empty() ? "." : folder, false);
  if (!host) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*host, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : it) {
    std::error_code kind;
    if (entry.is_regular_file(kind)) names.push_back(support::path_text(entry.path().filename()));
  }
  return names;
}

// A project file's bytes, read as any caller-named file is; none when it is
// not a readable regular file within the document bound.
std::optional<std::string> project_bytes(std::string_view path) {
  auto bytes = support::read_caller_file(path, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The folder part of a path text and its file name; none when either is missing.
std::optional<std::pair<std::string, std::string>> split_path_text(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos || cut + 1 >= path.size()) return std::nullopt;
  return std::pair{std::string(path.substr(0, cut == 0 ? 1 : cut)), std::string(path.substr(cut + 1))};
}

}  // namespace

std::vector<std::string> read_project_document_paths(std::string_view project_path) {
  const std::string folder = bom::parent_folder_text(project_path);
  const auto bytes = project_bytes(project_path);
  std::vector<std::string> out;
  if (!bytes) return out;
  const std::string text = inspect::utf8_lossy(*bytes);
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = eda_checks::text::trim(raw);
    if (!line.starts_with("DocumentPath=")) return;
    out.push_back(bom::join_document_path(folder, line.substr(13)));
  });
  return out;
}

std::optional<std::string> find_project_for_document(std::string_view document_path) {
  const auto parts = split_path_text(document_path);
  if (!parts) return std::nullopt;
  const auto& [folder, name] = *parts;
  const std::string key = eda_checks::text::to_lower(name);
  const auto entries = folder_entries(folder);
  if (!entries) return std::nullopt;
  for (const std::string& entry : *entries) {
    if (!has_project_extension(entry)) continue;
    const std::string path = support::join_path_text(folder, entry);
    const auto bytes = project_bytes(path);
    if (!bytes || !eda_checks::jsonio::is_valid_utf8(*bytes)) continue;
    bool listed = false;
    for_each_line(*bytes, [&](std::string_view line) {
      if (listed) return;
      std::string lower = eda_checks::text::to_lower(line);
      if (!lower.starts_with("documentpath=")) return;
      std::ranges::replace(lower, '/', '\\');
      listed = lower.ends_with(key);
    });
    if (listed) return path;
  }
  return std::nullopt;
}

std::optional<std::string> resolve_project_path(std::string_view path) {
  std::error_code ec;
  const auto host = support::host_path(path, false);
  if (!host) return std::nullopt;
  const fs::path& at = *host;
  if (ends_with_ascii_nocase(path, ".prjpcb") && fs::is_regular_file(at, ec)) return std::string(path);
  if (!fs::is_directory(at, ec)) return find_project_for_document(path);
  const auto entries = folder_entries(path);
  if (!entries) return std::nullopt;
  for (const std::string& entry : *entries) {
    if (has_project_extension(entry)) return support::join_path_text(path, entry);
  }
  return std::nullopt;
}

std::string_view document_kind(std::string_view path) {
  const std::string lower = eda_checks::text::to_lower(path);
  const auto any = [&](std::initializer_list<std::string_view> tails) {
    for (const std::string_view tail : tails) {
      if (lower.ends_with(tail)) return true;
    }
    return false;
  };
  if (any({".prjpcb", ".prjscr", ".prjmbd", ".prjhar", ".libpkg"})) return "project";
  if (any({".schdoc"})) return "schematic";
  if (any({".pcbdoc"})) return "board";
  if (any({".schlib", ".pcblib", ".intlib"})) return "library";
  if (any({".step", ".stp"})) return "model";
  return "other";
}

}  // namespace project
