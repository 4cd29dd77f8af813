// Zeziru's installation as the user sees it, without the agent where it can:
// the preferences Zeziru keeps in the current user's registry (read and set
// through short PowerShell scripts, every write read back), the extensions
// installed per edition (their description files under ProgramData), and the
// check of the 3D models of a board's parts or of a footprint library.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace prefs {

// "Zeziru Designer Develop" when the name, lower-cased in ASCII, contains
// "develop", else "Zeziru Designer".
std::string edition_display_name(std::string_view name);

// What the preferences verb asks of the machine besides PowerShell.
struct Machine {
  std::function<bool()> zeziru_running;         // the running probe
  std::function<nlohmann::json()> instance_state;  // the selected instance's state
};
Machine live_machine();

// The preferences verb: `set` {key: value} (with `dryRun`), else `key`, else
// all preferences or the section `under`, of the edition `edition` names (or
// the one the machine makes plain).
nlohmann::json preferences(const nlohmann::json& args);
nlohmann::json preferences(const nlohmann::json& args, const Machine& machine);

// The body run after PowerShell's UTF-8 preamble; its output, or nothing when
// PowerShell does not start or exits with a code other than 0.
std::optional<std::string> run_powershell(std::string_view body);
// A text for the inside of a single-quoted PowerShell literal.
std::string ps_quote(std::string_view text);

// A preference key split into the registry section below the preference
// root ("\" between its parts) and the value name; none for a key that is no
// Server/Group/Name (no separator, an empty part, or "..").
struct KeyParts {
  std::string section;
  std::string value_name;
  bool operator==(const KeyParts&) const = default;
};
std::optional<KeyParts> split_key(std::string_view key);
// `under` as a section path ("\" between its parts); none when it holds "..".
std::optional<std::string> section_path(std::string_view under);

// The extensions verb: `action` list (install and remove are refused) of the
// editions whose display name contains `edition`.
nlohmann::json extensions(const nlohmann::json& args);

// The model check verb.
nlohmann::json model_check(const nlohmann::json& args);

// The embedded-model table of a saved document's bytes: model name to
// whether any of its "EMBED=" records says TRUE.
std::map<std::string, bool> embedded_models(std::string_view bytes);
// The model check's rows and lists from the agent's answer (`data`) and the
// embedded-model table: the success reply, or not_found for a filter no part
// matches.
nlohmann::json model_check_reply(const nlohmann::json& data, const std::map<std::string, bool>& embedded,
                                 const nlohmann::json& args);

}  // namespace prefs
