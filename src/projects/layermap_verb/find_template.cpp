// find_template: the PCB library template Zeziru's preferences name, looked
// for in Zeziru's vault cache and in the local template folder.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "projects/layermap_verb/layermap_verb.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/folders.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace layermap_verb {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using eda_checks::text::ascii_lower;
using eda_checks::text::trim;

// This is a stop mark, not an exact limit: find_libraries tests it on entering a folder and
// between subfolders, so the files of the folder being read are all added and a list can end above
// 200.
constexpr std::size_t kMaxLibraries = 200;

// The first key that ends with `tail` decides: if its value is not a string the result is empty,
// and later keys with the same ending are not tried. An absent key and an empty preference
// therefore look the same to the caller.
std::string member_ending(const json& current, std::string_view tail) {
  if (!current.is_object()) return {};
  for (const auto& [name, value] : current.items()) {
    if (name.ends_with(tail)) return value.is_string() ? value.get<std::string>() : std::string();
  }
  return {};
}

// Cuts at each character of `by` and keeps empty pieces, so "a||b" cut at "|" gives "a", "" and
// "b", and an empty text gives one empty piece. The pieces are views into `text`, which must
// outlive them.
std::vector<std::string_view> split_any(std::string_view text, std::string_view by) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto cut = text.find_first_of(by, start);
    out.push_back(text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) return out;
    start = cut + 1;
  }
}

// .PcbLib files under `root` over `levels` folder levels (the root the first).
void find_libraries(const fs::path& root, int levels, std::vector<fs::path>& found) {
  // The level count also ends a walk through folder links that lead back to themselves. With 3
  // levels the root, its subfolders and their subfolders are read.
  if (levels <= 0 || found.size() > kMaxLibraries) return;
  std::error_code ec;
  std::vector<fs::path> folders;
  // The error-code forms keep a missing or unreadable folder from throwing: the loop just ends,
  // and what was found before stays in the list.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) {
      // Subfolders are set aside and walked after the loop, so the libraries of a folder come
      // before those deeper down.
      folders.push_back(it->path());
    } else if (it->is_regular_file(kind) && ascii_lower(support::path_text(it->path().extension())) == ".pcblib") {
      found.push_back(it->path());
    }
  }
  // Directory order is unspecified; sorting fixes which subfolders are reached before the cap
  // stops the walk. Files inside one folder keep the order the system gave.
  std::ranges::sort(folders);
  for (const auto& folder : folders) {
    if (found.size() > kMaxLibraries) return;
    find_libraries(folder, levels - 1, found);
  }
}

// Seconds since 1970, or null when the time cannot be read or lies before that. The file clock may
// count from another epoch, hence the change to system time first.
json modified_unix(const fs::path& path) {
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return nullptr;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        fs::file_time_type::clock::to_sys(time).time_since_epoch())
                        .count();
  if (secs < 0) return nullptr;
  return secs;
}

}  // namespace

std::vector<TemplateFileEntry> template_file_entries(std::string_view text) {
  std::vector<TemplateFileEntry> out;
  for (const auto line : split_any(text, "\r\n|")) {
    for (const auto raw : split_any(line, ";")) {
      const std::string_view piece = trim(raw);
      // Only the first "=" separates kind from value, since the value may hold more of them:
      // "PCBLIB=a?ItemGUID=1&b=2" gives kind "PCBLIB", value "a?ItemGUID=1&b=2" and item_guid "1".
      const auto eq = piece.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view name = trim(piece.substr(0, eq)), value = trim(piece.substr(eq + 1));
      if (name.empty() || value.empty()) continue;
      TemplateFileEntry entry{std::string(name), std::string(value), std::nullopt};
      for (const auto part : split_any(value, "?&")) {
        if (part.starts_with("ItemGUID=")) {
          // 9 is the length of "ItemGUID=". The name is matched with its exact case and the first
          // one wins; "ItemGUID=" with nothing after it gives an empty string, not nullopt, which
          // find_template filters out later.
          entry.item_guid = std::string(part.substr(9));
          break;
        }
      }
      out.push_back(std::move(entry));
    }
  }
  return out;
}

json find_template(const json& args, const LayerMapIo& io) {
  json pref_args = {{"under", "WorkspaceManager"}};
  if (const auto edition = support::arg_text(args, "edition")) pref_args["edition"] = *edition;
  const json prefs = io.preferences(pref_args);
  // A failed preferences read does not end the search: `files` and `local` stay empty, the cache
  // is still listed, and the reply carries success false.
  const bool read = support::true_member(prefs, "success");
  const json* current = read ? support::member(prefs, "current") : nullptr;
  const std::string files = current ? member_ending(*current, "Template Files") : std::string();
  const std::string local = current ? member_ending(*current, "Template Path") : std::string();

  json entries = json::array();
  std::vector<std::string> wanted;
  for (const auto& e : template_file_entries(files)) {
    // Each entry is reported to the caller whatever its kind; only PCBLIB kinds with an item GUID
    // go on to `wanted`.
    entries.push_back({{"kind", e.kind}, {"value", e.value}, {"itemGuid", e.item_guid ? json(*e.item_guid) : json(nullptr)}});
    std::string kind = e.kind;
    for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!kind.ends_with("PCBLIB") || !e.item_guid) continue;
    std::string guid = ascii_lower(trim(*e.item_guid));
    // The GUID is looked for as plain text inside lower-case paths, so "{AB-1}" has to become
    // "ab-1".
    if (guid.starts_with('{')) guid.erase(0, 1);
    if (guid.ends_with('}')) guid.pop_back();
    // An empty GUID must stay out, because a search for an empty string succeeds in every path and
    // would mark all cached libraries as matches.
    if (!guid.empty()) wanted.push_back(guid);
  }
  // Wider than `wanted`: an entry without a usable GUID counts here too, so the hint can tell a
  // template that is named but not found from one that is not named.
  const bool pcb_entries = std::ranges::any_of(entries, [](const json& e) {
    std::string kind = e["kind"].get<std::string>();
    for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return kind.ends_with("PCBLIB");
  });

  const auto program_data = support::env_folder("ProgramData").path;
  const fs::path zeziru = (program_data ? *program_data : support::local_path("C:\\ProgramData")) / "Zeziru";
  std::vector<fs::path> cached;
  std::error_code ec;
  std::vector<fs::path> installs;
  // Whatever lies directly in the Zeziru folder is taken as a candidate; one without a
  // VaultsFileCache folder simply yields no libraries.
  for (fs::directory_iterator it(zeziru, ec), end; !ec && it != end; it.increment(ec)) installs.push_back(it->path());
  std::ranges::sort(installs);
  // All installs add to the same list, so the cap covers their total: once it is passed, the calls
  // for the remaining installs return at once.
  for (const auto& install : installs) find_libraries(install / "VaultsFileCache", 6, cached);
  std::vector<fs::path> locals;
  if (!local.empty()) find_libraries(support::local_path(local), 3, locals);

  json cached_json = json::array();
  std::vector<std::string> matches;
  for (const auto& path : cached) {
    const std::string text = support::path_text(path);
    const std::string lower = ascii_lower(text);
    // The GUID may stand anywhere in the path, in a folder name as well as in the file name.
    const bool match = std::ranges::any_of(wanted, [&](const std::string& g) { return lower.find(g) != std::string::npos; });
    if (match) matches.push_back(text);
    cached_json.push_back({{"path", text}, {"matchesPreference", match}, {"modifiedUnix", modified_unix(path)}});
  }
  json local_json = json::array();
  for (const auto& path : locals) local_json.push_back(support::path_text(path));
  json reply = {{"success", read},
                {"edition", support::member_or_null(prefs, "edition")},
                {"templateFiles", files},
                {"entries", entries},
                {"cachedLibraries", cached_json},
                {"localTemplatePath", local},
                {"localLibraries", local_json}};
  // Only a single match is offered as the template. If two cached copies carry the GUID, both are
  // marked matchesPreference and the caller has to pick.
  if (matches.size() == 1) {
    reply["template"] = {{"libraryPath", matches.front()}};
    reply["_hint"] =
        "The cached copy of your PCB library template is template.libraryPath: zeziru_list_library lists its "
        "footprints, then zeziru_layer_map {action:'from_template', libraryPath, footprint, save:'library'}.";
  } else if (pcb_entries) {
    reply["_hint"] =
        "Your Template Files names a PCB library template, but its cached copy was not told apart from the others "
        "(cachedLibraries): open it in Zeziru once so it is cached, or pick the right path, then zeziru_layer_map "
        "{action:'from_template'}.";
  } else {
    reply["_hint"] =
        "Zeziru's Template Files names no PCB library template here: give the template yourself (zeziru_layer_map "
        "{action:'from_template', libraryPath, footprint}).";
  }
  return reply;
}

}  // namespace layermap_verb
