// Zeziru's optional extensions, as its Extensions folders on disk list them:
// <ProgramData>\Zeziru\<edition>\Extensions\<id>\<description>.ins.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "eda_base/jsonio.hpp"
#include "zeziru/prefs/prefs.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/folders.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace prefs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using eda_checks::text::ascii_lower;

// Turns a folder tree into rows without asking Zeziru itself. extensions() settles the action,
// then walks the edition folders; edition_rows() makes one row per subfolder, and extension_row()
// fills it from the description file that description_file_text() finds and description_value()
// searches. Problems opening a folder or reading a description shrink the result instead of
// failing the call: a missing folder gives no rows, and a missing description leaves a row with
// its id alone.
constexpr std::string_view kListHint =
    "Zeziru's optional extensions on this machine, by edition (extensions is the first edition's). Installing and "
    "removing them happens on Zeziru's Extensions & Updates page, not through the bridge.";

// The environment variable wins, so a machine with its data folder on another drive is followed;
// the fixed path serves only when the variable yields no folder.
fs::path zeziru_data_folder() {
  const auto folder = support::env_folder("ProgramData").path;
  return (folder ? *folder : support::local_path("C:\\ProgramData")) / "Zeziru";
}

// The value of the first `Key=Value` line whose key is `wanted` (ASCII case
// aside): trimmed, then stripped of "'" at both ends.
std::optional<std::string> description_value(std::string_view text, std::string_view wanted) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    start = lf == std::string_view::npos ? text.size() : lf + 1;
    // Only the first "=" splits the line, so a value may contain more of them: "Name=a=b" gives
    // "a=b".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!eda_checks::text::iequals_ascii(support::trim_unicode(line.substr(0, eq)), wanted)) continue;
    // Trimming has to come before the quotes are stripped: in "Version='1.2.3'\r\n" the carriage
    // return would otherwise hide the closing quote. A key with nothing after "=" gives an empty
    // text, not nullopt.
    std::string_view value = support::trim_unicode(line.substr(eq + 1));
    while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
    while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

// "Version 1.2.3" and "Version Version 2" name the versions 1.2.3 and 2.
std::string bare_version(std::string_view text) {
  // The space is part of the word, so "Version2" is left as it is.
  constexpr std::string_view kWord = "Version ";
  while (text.starts_with(kWord)) text.remove_prefix(kWord.size());
  return std::string(text);
}

std::optional<std::string> description_file_text(const fs::path& folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // The ending is compared in lower case, so ".INS" counts too. The first such file met decides:
    // if it cannot be read, the search ends without trying another.
    if (ascii_lower(support::path_text(entry.path().extension())) != ".ins") continue;
    const auto bytes = support::read_file_bytes(entry.path());
    if (!bytes) return std::nullopt;
    return eda_checks::jsonio::lossy_utf8(*bytes);
  }
  return std::nullopt;
}

json extension_row(const fs::path& folder) {
  const std::string id = support::path_text(folder.filename());
  // Defaults are set first and replaced only by values that are found, so each row has the same
  // five keys and an extension without a description still shows its id as its name.
  json row = {{"id", id}, {"kind", "zeziru"}, {"name", id}, {"server", nullptr}, {"version", nullptr}};
  const auto text = description_file_text(folder);
  if (!text) return row;
  if (auto name = description_value(*text, "EditorDescription")) row["name"] = std::move(*name);
  if (auto server = description_value(*text, "EditorName")) row["server"] = std::move(*server);
  if (const auto version = description_value(*text, "Version")) row["version"] = bare_version(*version);
  return row;
}

json edition_rows(const fs::path& edition_folder) {
  std::vector<json> rows;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(edition_folder / "Extensions", ec)) {
    std::error_code kind_ec;
    if (entry.is_directory(kind_ec)) rows.push_back(extension_row(entry.path()));
  }
  // Sorts by id regardless of case, since directory order is unspecified; ids that differ only in
  // case keep the order they were found in. The projection reads "id" as a text, which relies on
  // extension_row() setting it in every row.
  std::ranges::stable_sort(rows, {}, [](const json& row) { return ascii_lower(row["id"].get<std::string>()); });
  return rows;
}

}  // namespace

json extensions(const json& args) {
  const json* given = support::member(args, "action");
  // A missing action, or one that is not a text, means "list"; only an unknown text reaches the
  // bad_args reply below.
  const std::string action = given != nullptr && given->is_string() ? ascii_lower(given->get<std::string>()) : "list";
  if (action == "install" || action == "remove") {
    return {{"success", false},
            {"errorCode", "not_supported"},
            {"action", action},
            {"error", "the bridge cannot " + action +
                          " an Zeziru extension: Zeziru does that on its Extensions & Updates page, which is not in UI "
                          "Automation, and it restarts Zeziru to apply"},
            {"_hint", "The user does it in Zeziru: Extensions & Updates. zeziru_install_extension is the separate one "
                      "for Ovix's own OvixBridge extension."}};
  }
  if (action != "list") {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "action is list, install or remove (got " + action + ")"}};
  }
  const json* wanted = support::member(args, "edition");
  // The filter matches any part of the display name, ignoring case, not the folder name. Without a
  // text filter all editions pass.
  const std::optional<std::string> filter =
      wanted != nullptr && wanted->is_string() ? std::optional(ascii_lower(wanted->get<std::string>())) : std::nullopt;
  json editions = json::array();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(zeziru_data_folder(), ec)) {
    std::error_code kind_ec;
    const std::string name = support::path_text(entry.path().filename());
    // The prefix test is case-sensitive, and the suffix test drops companion folders: "Zeziru
    // Designer_X" passes while "Zeziru Designer_X_Security" does not.
    if (!entry.is_directory(kind_ec) || !name.starts_with("Zeziru Designer") || name.ends_with("_Security")) continue;
    const std::string display = edition_display_name(name);
    if (filter && ascii_lower(display).find(*filter) == std::string::npos) continue;
    json rows = edition_rows(entry.path());
    // Editions without extensions are left out, so the first entry of a non-empty `editions` has
    // at least one row.
    if (rows.empty()) continue;
    const std::size_t count = rows.size();
    editions.push_back({{"count", count}, {"edition", display}, {"extensions", std::move(rows)}});
  }
  // This is a copy, because the same rows must also stay inside `editions`. The outer count covers
  // the first edition only: editions with 3 and 5 extensions give 3, not 8.
  json first = editions.empty() ? json::array() : editions.front()["extensions"];
  const std::size_t count = first.size();
  return {{"success", true},
          {"editions", std::move(editions)},
          {"extensions", std::move(first)},
          {"count", count},
          {"_hint", kListHint}};
}

}  // namespace prefs
