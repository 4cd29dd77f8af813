// Zeziru's preferences: the editions under the current user's Zeziru key, the
// choice of one, and the reads and read-back writes of its preference values,
// each one PowerShell run.
#include <algorithm>
#include <expected>
#include <set>
#include <vector>

#include "desktop/instance/instance.hpp"
#include "desktop/powershell/powershell.hpp"
#include "zeziru/prefs/prefs.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/jsonbound.hpp"

namespace prefs {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;

constexpr std::string_view kEditionPrefix = "Zeziru Designer";
constexpr std::string_view kReadAllHint =
    "Zeziru's preferences as dotted keys. key reads one, under reads a section, and set: {key: value} changes "
    "existing ones with Zeziru closed.";
constexpr std::string_view kSetHint =
    "Zeziru reads its preferences when it starts. Each value is read back from where Zeziru keeps it.";

// The key builds registry paths, while the display name is what replies show and requests are
// matched against. Several keys can share a display name, as edition_display_name knows only two.
struct Edition {
  std::string key;      // the registry key name, as listed
  std::string display;  // its display name
};

std::string trimmed(std::string_view text) { return std::string(support::trim_unicode(text)); }

// Lists the keys below Zeziru's that hold a Preferences\Client key, so an installation without
// stored preferences does not appear. A failed PowerShell run gives an empty list, the same as no
// edition.
std::vector<Edition> list_editions() {
  const auto out = run_powershell(
      "Get-ChildItem 'HKCU:\\Software\\Zeziru' | Where-Object { Test-Path (Join-Path $_.PSPath "
      "'DesignExplorer\\Preferences\\Client') } | ForEach-Object { $_.PSChildName }");
  std::vector<Edition> editions;
  if (!out) return editions;
  std::size_t start = 0;
  while (start <= out->size()) {
    const std::size_t lf = out->find('\n', start);
    // The last line may lack a line feed; its length is then npos, which takes the rest. Trimming
    // also removes the carriage return of Windows line ends.
    const std::string line = trimmed(std::string_view(*out).substr(start, lf == std::string::npos ? lf : lf - start));
    if (line.starts_with(kEditionPrefix) && !line.ends_with("_Security")) {
      editions.push_back({line, edition_display_name(line)});
    }
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return editions;
}

json display_names(const std::vector<Edition>& editions) {
  json names = json::array();
  for (const Edition& e : editions) names.push_back(e.display);
  return names;
}

std::string joined_names(const std::vector<Edition>& editions) {
  std::string text;
  for (const Edition& e : editions) {
    if (!text.empty()) text += ", ";
    text += e.display;
  }
  return text;
}

// The edition the call works on, or the no_edition reply.
std::expected<Edition, json> choose_edition(const json& args, const std::vector<Edition>& editions,
                                            const Machine& machine) {
  // Every refusal carries the display names found, so the caller can pick one for the next call.
  const auto refuse = [&](std::string error) {
    return std::unexpected(json{{"success", false},
                                {"errorCode", "no_edition"},
                                {"error", std::move(error)},
                                {"editions", display_names(editions)}});
  };
  // A named edition is either matched or refused; it does not fall back to the sole or running
  // one.
  const json* wanted = support::member(args, "edition");
  if (wanted != nullptr && wanted->is_string()) {
    // Exact matches are tried over the whole list before partial ones. Otherwise a request for
    // "Zeziru Designer" could pick "Zeziru Designer Develop", which contains it, if that were
    // listed first.
    const std::string asked = ascii_lower(wanted->get<std::string>());
    for (const Edition& e : editions) {
      if (ascii_lower(e.display) == asked) return e;
    }
    for (const Edition& e : editions) {
      if (ascii_lower(e.display).find(asked) != std::string::npos) return e;
    }
    return refuse("no Zeziru edition " + asked + " here: " + joined_names(editions));
  }
  // A single edition is taken without asking for the instance state, which only has to decide
  // between several.
  if (editions.size() == 1) return editions.front();
  if (editions.empty()) return refuse("no Zeziru preferences on this machine: start Zeziru once");
  const json state = machine.instance_state ? machine.instance_state() : json::object();
  if (support::true_member(state, "running")) {
    // The state's edition goes through the same mapping as the listed keys, so the two compare as
    // display names. If several keys share that name, the first listed is used.
    const std::string running = edition_display_name(support::text_member(state, "edition"));
    for (const Edition& e : editions) {
      if (e.display == running) return e;
    }
  }
  return refuse("several Zezirus here and none running: name one with edition (" + joined_names(editions) + ")");
}

// The result is text for the inside of a single-quoted PowerShell literal: the key is escaped, and
// the caller adds the quotes around the whole path.
std::string preference_root(const Edition& edition) {
  return "HKCU:\\Software\\Zeziru\\" + ps_quote(edition.key) + "\\DesignExplorer\\Preferences";
}

// "(Get-ItemProperty -LiteralPath <key path> -Name '<name>').'<name>'"
std::string read_value_script(const std::string& key_path, const KeyParts& parts) {
  // The name stands twice inside single quotes, once to select the value and once to pick the
  // property, so it is escaped once and used in both places. Quoting the property also admits
  // names with spaces or dots.
  const std::string name = ps_quote(parts.value_name);
  return "(Get-ItemProperty -LiteralPath " + key_path + " -Name '" + name + "').'" + name + "'";
}

// Returns the path with its quotes, ready to follow -LiteralPath, which takes wildcard characters
// as they are.
std::string key_path(const std::string& root, const KeyParts& parts) {
  return "'" + root + "\\" + ps_quote(parts.section) + "'";
}

// Returns the value as trimmed text whatever its registry type. A script that fails for any reason
// is reported as a preference that does not exist.
json read_one(const std::string& key, const Edition& edition) {
  const auto parts = split_key(key);
  if (!parts) return {{"success", false}, {"errorCode", "bad_args"}, {"error", "key is Server/Group/Name"}};
  const auto out = run_powershell(read_value_script(key_path(preference_root(edition), *parts), *parts));
  if (!out) {
    return {{"success", false},
            {"errorCode", "not_found"},
            {"edition", edition.display},
            {"error", "Zeziru has no preference " + key}};
  }
  return {{"success", true}, {"edition", edition.display}, {"current", {{key, trimmed(*out)}}}};
}

// Reads the whole preference tree, or the part below under, in a single PowerShell run. An under
// that is not a string is ignored, and the reply's under stays null.
json read_all(const json& args, const Edition& edition) {
  std::string path = preference_root(edition);
  json under = nullptr;
  if (const json* asked = support::member(args, "under"); asked != nullptr && asked->is_string()) {
    const auto section = section_path(asked->get<std::string>());
    if (!section) {
      return {{"success", false},
              {"errorCode", "bad_args"},
              {"error", "under is a section such as ExtensionManager.AutoUpdatePrefs"}};
    }
    // The section is escaped because the path ends up in the single-quoted $r of the script. The
    // reply gets the dotted form instead, to match the keys it lists.
    path += "\\" + ps_quote(*section);
    std::string dotted = *section;
    std::ranges::replace(dotted, '\\', '.');
    under = dotted;
  }
  // Visits the start key and all keys below it and names each value by what follows
  // "Preferences\", which is 12 characters long: value X in Preferences\Client\General becomes
  // Client.General.X. The Preferences key itself has no trailing backslash, so its own values are
  // skipped. Byte arrays are written as hex pairs such as 01-FF, and other values as strings.
  const std::string body =
      "$r='" + path +
      "'; $o=[ordered]@{}; foreach($k in @(Get-Item -LiteralPath $r)+@(Get-ChildItem -LiteralPath $r -Recurse)) { "
      "$i=$k.PSPath.IndexOf('Preferences\\'); if($i -lt 0) { continue }; "
      "$p=$k.PSPath.Substring($i+12).Replace('\\','.'); foreach($n in $k.Property) { $v=$k.GetValue($n); "
      "if($v -is [byte[]]) { $v=[BitConverter]::ToString($v) } $o[\"$p.$n\"]=\"$v\" } }; "
      "$o | ConvertTo-Json -Depth 2 -Compress";
  const auto out = run_powershell(body);
  // A failed run and output that is not acceptable JSON both become the discarded value, so one
  // check covers them.
  json current = out ? eda_checks::jsonio::parse_bounded(support::trim_unicode(*out)) : json(json::value_t::discarded);
  if (current.is_discarded()) {
    return {{"success", false}, {"errorCode", "not_found"}, {"edition", edition.display}, {"error", "no preferences there"}};
  }
  std::set<std::string> sections;
  std::size_t count = 0;
  if (current.is_object()) {
    count = current.size();
    // Keeps the part before the first dot, so Client.General.X counts under Client; the set
    // removes repeats and sorts.
    for (const auto& [name, value] : current.items()) sections.insert(name.substr(0, name.find('.')));
  }
  return {{"success", true},
          {"edition", edition.display},
          {"under", std::move(under)},
          {"count", count},
          {"sections", sections},
          {"current", std::move(current)},
          {"_hint", kReadAllHint}};
}

// Handles each key on its own: a bad or unknown key goes to failed, and the others are still
// written. Nothing is rolled back, so success can be false while mutated is true. The running
// check comes first and therefore refuses dry runs too.
json set_values(const json& args, const json& wanted, const Edition& edition, const Machine& machine) {
  if (machine.zeziru_running && machine.zeziru_running()) {
    return {{"success", false},
            {"errorCode", "zeziru_running"},
            {"reason", "tool_running"},
            {"edition", edition.display},
            {"error", "Zeziru writes its preferences back when it exits, so they are set with Zeziru closed"},
            {"_hint", "zeziru_close, then call again."}};
  }
  const bool dry_run = support::true_member(args, "dryRun");
  const std::string root = preference_root(edition);
  json before = json::object();
  json applied = json::object();
  json failed = json::array();
  for (const auto& [key, requested] : wanted.items()) {
    const auto parts = split_key(key);
    if (!parts) {
      failed.push_back({{"key", key}, {"error", "a key is Server/Group/Name, as a read lists it"}});
      continue;
    }
    const std::string path = key_path(root, *parts);
    const std::string read_script = read_value_script(path, *parts);
    // This read supplies the value for before and also proves the preference exists. Without it a
    // misspelled key could create a new value, since Set-ItemProperty adds one that is missing.
    const auto current = run_powershell(read_script);
    if (!current) {
      failed.push_back({{"key", key}, {"error", "Zeziru has no such preference: a set changes existing ones only"}});
      continue;
    }
    before[key] = trimmed(*current);
    // A dry run stops after the read, so it fills before, leaves applied empty and reports mutated
    // as false.
    if (dry_run) continue;
    const std::string text = support::arg_text(wanted, key).value_or("");
    // Write and read-back share one script, so the value is checked without starting PowerShell
    // again.
    const auto back = run_powershell("Set-ItemProperty -LiteralPath " + path + " -Name '" +
                                     ps_quote(parts->value_name) + "' -Value '" + ps_quote(text) + "'; " +
                                     read_script);
    const json read = back ? json(trimmed(*back)) : json(nullptr);
    // The test of back must come first: after a failed run read is null, and taking a string from
    // it would throw.
    const bool ok = back && read.get<std::string>() == text;
    applied[key] = {{"ok", ok}, {"requested", requested}, {"read", read}};
    if (!ok) failed.push_back({{"key", key}, {"error", "the value did not read back"}});
  }
  // applied gets an entry for each attempted write, confirmed or not, so mutated means that the
  // registry may have changed.
  const bool mutated = !applied.empty();
  return {{"success", failed.empty()},
          {"edition", edition.display},
          {"before", std::move(before)},
          {"applied", std::move(applied)},
          {"failed", std::move(failed)},
          {"mutated", mutated},
          {"needsRestart", false},
          {"_hint", kSetHint}};
}

// Strips every `c` at both ends.
std::string_view strip(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  // This still points into the caller's text; split_key and section_path copy it into a string
  // before they replace characters.
  return text;
}

}  // namespace

std::string edition_display_name(std::string_view name) {
  return ascii_lower(name).find("develop") != std::string::npos ? "Zeziru Designer Develop" : "Zeziru Designer";
}

// Passing the probes in as a Machine lets a caller of the two-argument preferences substitute its
// own; an empty function counts as not running.
Machine live_machine() { return {&instance::probe_zeziru_running, &instance::instance_state}; }

std::optional<std::string> run_powershell(std::string_view body) {
  return powershell::run_command(body, {.utf8_preamble = true, .exit_code_checked = true});
}

std::string ps_quote(std::string_view text) { return powershell::quote_literal(text); }

// Accepts the slash, backslash and dotted forms: Client/General/Name and Client.General.Name both
// give section Client\General and value Name.
std::optional<KeyParts> split_key(std::string_view key) {
  std::string text(strip(key, '/'));
  std::ranges::replace(text, '\\', '/');
  // Dots separate only when the key has no slash, so Client/General/a.b keeps a.b as the value
  // name.
  if (text.find('/') == std::string::npos) std::ranges::replace(text, '.', '/');
  const std::size_t last = text.rfind('/');
  // ".." (a parent step, or an empty segment between dots) and "//" (an empty
  // segment) name no preference.
  if (last == std::string::npos || last == 0 || last + 1 == text.size() || key.find("..") != std::string_view::npos ||
      text.find("..") != std::string::npos || text.find("//") != std::string::npos) {
    return std::nullopt;
  }
  // The last separator divides section from name. Only after that cut does the section get the
  // registry's backslashes.
  KeyParts parts{text.substr(0, last), text.substr(last + 1)};
  std::ranges::replace(parts.section, '/', '\\');
  return parts;
}

// Unlike split_key it needs no separator, because a single name such as Client is already a
// section. ExtensionManager.AutoUpdatePrefs becomes ExtensionManager\AutoUpdatePrefs.
std::optional<std::string> section_path(std::string_view under) {
  std::string text(strip(under, '/'));
  std::ranges::replace(text, '/', '\\');
  if (text.find('\\') == std::string::npos) std::ranges::replace(text, '.', '\\');
  if (text.find("..") != std::string::npos) return std::nullopt;
  return text;
}

json preferences(const json& args) { return preferences(args, live_machine()); }

// Settles the edition first, since all three operations build their paths from it. A set object
// wins over key, and key over a full read; a set or key of another type is passed over.
json preferences(const json& args, const Machine& machine) {
  const std::vector<Edition> editions = list_editions();
  auto edition = choose_edition(args, editions, machine);
  if (!edition) return std::move(edition.error());
  if (const json* wanted = support::member(args, "set"); wanted != nullptr && wanted->is_object()) {
    return set_values(args, *wanted, *edition, machine);
  }
  if (const json* key = support::member(args, "key"); key != nullptr && key->is_string()) {
    return read_one(key->get<std::string>(), *edition);
  }
  return read_all(args, *edition);
}

}  // namespace prefs
