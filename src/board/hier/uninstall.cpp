// The removal of registered libraries: the registered list read from the
// agent, the caller's path or name matched against it (as documents are
// matched by path or file stem) and the matches removed by the agent.
#include <nlohmann/json.hpp>

#include <span>

#include "base/support/support.hpp"
#include "board/hier/hier.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/zeziru/port.hpp"

namespace hier {
namespace {

using nlohmann::json;
using support::member_or_null;

// Empty text counts as not given, so libraryPath "" with no libraryName ends in the
// library_required refusal instead of being matched.
std::optional<std::string> given(const json& args, std::string_view key) {
  auto text = support::arg_text(args, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

// Makes two agent calls, one to list and one to remove. Each refusal made here and the dry run
// return before the second call, so they leave the registration untouched.
nlohmann::json uninstall_library(zeziru::Port& port, const nlohmann::json& args) {
  if (auto refused = port.require_ready()) return *refused;
  const auto path = given(args, "libraryPath");
  const auto name = given(args, "libraryName");
  if (!path && !name) {
    return {{"success", false},
            {"errorCode", "library_required"},
            {"error",
             "pass libraryPath (an exact registered path) or libraryName (a file stem, matches both the SchLib and the "
             "PcbLib)"},
            {"_hint", "zeziru_list_installed_libraries shows what is registered"}};
  }
  json listed = port.call_agent({agent::cmd::list_installed_libraries, {}, std::nullopt, agent::cmd::list_installed_libraries.timeout});
  const json data = listed.is_object() ? member_or_null(listed, "data") : json(nullptr);
  // The json default makes a missing ok compare unequal to true instead of throwing. The agent's
  // reply then goes back unchanged, so its own error reaches the caller.
  if (!data.is_object() || data.value("ok", json()) != true) return listed;
  std::vector<std::string> registered;
  if (const auto it = data.find("libraries"); it != data.end() && it->is_array()) {
    for (const auto& entry : *it) {
      if (entry.is_string()) registered.push_back(entry.get<std::string>());
    }
  }
  std::vector<std::string> matched;
  for (const auto& lib : registered) {
    // The one-element span turns the document matcher into a yes or no test per library, so one
    // stem can select both a SchLib and a PcbLib.
    if (find_document_by_path(std::span(&lib, 1), path, name)) matched.push_back(lib);
  }
  // Finding nothing to remove is a success, so repeating a removal that already worked does not
  // fail.
  if (matched.empty()) {
    return {{"success", true},
            {"removed", json::array()},
            {"notInstalled", true},
            {"remaining", registered.size()},
            {"_hint", "nothing registered matched; zeziru_list_installed_libraries shows what is"}};
  }
  // Nothing is removed here, so remaining counts the whole list: 5 registered with 2 matched
  // reports 5.
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"wouldRemove", matched}, {"remaining", registered.size()}};
  }
  std::string joined;
  // One path with a ';' refuses the whole batch before the call, so no part of it is removed.
  for (const auto& lib : matched) {
    // The agent parameter separates paths with ";": such a path cannot travel.
    if (lib.find(';') != std::string::npos) {
      return {{"success", false},
              {"errorCode", "unsupported_path"},
              {"error", "a ';' in " + lib + " cannot be passed to the agent"}};
    }
    if (!joined.empty()) joined += ';';
    joined += lib;
  }
  json removed =
      port.call_agent({agent::cmd::uninstall_library, {{"paths", joined}}, std::nullopt, support::timeout_duration(args, 60)});
  const json removed_data = removed.is_object() ? member_or_null(removed, "data") : json(nullptr);
  if (!removed_data.is_object() || removed_data.value("ok", json()) != true) return removed;
  // These values come from the agent's own data, and one it leaves out shows as null.
  return {{"success", true},
          {"removed", member_or_null(removed_data, "removed")},
          {"closedDocuments", member_or_null(removed_data, "closedDocuments")},
          {"remaining", member_or_null(removed_data, "remaining")},
          {"windowEtiquette", "background"},
          {"_hint",
           "Removed from Installed Libraries now. Close Zeziru with a plain zeziru_close afterwards: a close that "
           "DISCARDS changes (discardChanges:true) can drop library-registration changes, so the removal would come "
           "back on the next launch."}};
}

nlohmann::json uninstall_library(const zeziru::Call& call, zeziru::Port& port) { return uninstall_library(port, call.args); }

}  // namespace hier
