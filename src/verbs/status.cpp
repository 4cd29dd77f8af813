// Service status verbs: what the service and the Zeziru instances around it
// are doing, without changing anything.
#include <nlohmann/json.hpp>

#include <array>

#include "agent.hpp"
#include "branches.hpp"
#include "dialogs.hpp"
#include "instance.hpp"
#include "progress.hpp"
#include "support.hpp"

namespace verbs {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

json progress_branch(const Call&) { return progress::progress(); }

// Windows and dialogs of the selected instance.
json window_info(const Call&) {
  // A scan result that is not an array becomes an empty one, so the reply's dialogs member is a
  // list in either case.
  json dialogs = dialogs::scan_selected_instance_dialogs(false);
  if (!dialogs.is_array()) dialogs = json::array();
  bool modal = false;
  for (const auto& d : dialogs) {
    if (!d.is_object()) continue;
    const auto owned = d.find("ownedByMainInstance");
    // Once true it stays true; a missing or non-boolean ownedByMainInstance counts as not modal.
    modal = modal || (owned != d.end() && owned->is_boolean() && owned->get<bool>());
  }
  json reply = {{"success", true}, {"windows", instance::instance_windows()}, {"dialogs", std::move(dialogs)},
                {"hasModalDialogs", modal}};
  if (modal) {
    reply["_hint"] = "A dialog is open on Zeziru's main window: the agent loop and every -R request are frozen behind "
                     "it. Read dialogs[].body + category, then zeziru_dismiss_dialogs {hwnd, button} with the "
                     "work-preserving choice.";
  }
  return reply;
}

// The running instances, each with its agent inbox and whether a loop beats there.
json instances(const Call&) {
  const std::string root = support::path_text(agent::agent_root_dir());
  json list = instance::list_instances();
  if (!list.is_array()) list = json::array();
  for (auto& record : list) {
    if (!record.is_object()) continue;
    const auto key = record.find("key");
    // A record without a text key gets an inbox path built from an empty name instead of being
    // dropped from the list.
    const std::string inbox = support::join_path_text(root, key != record.end() && key->is_string() ? key->get<std::string>() : "");
    const auto age = agent::heartbeat_age(support::utf8_path(inbox));
    // A heartbeat file that is missing or dated in the future gives no age and so counts as not
    // alive. The limit is strict: 59 s is alive, 60 s is not.
    record["agentAlive"] = age.has_value() && *age < 60s;
    record["agentWorkspace"] = inbox;
  }
  // Taken before the list is moved into the reply below; it also counts members that are not
  // objects, which the loop passes over.
  const std::size_t count = list.size();
  const char* hint = count >= 2 ? "Pass instance:<pid|key|word> to any verb to target one. With several running, verbs "
                                  "without it fail with errorCode ambiguous_instance."
                     : count == 1 ? "One Zeziru running — `instance` is optional."
                                  : "No Zeziru running — zeziru_launch starts one.";
  return {{"success", true}, {"count", count}, {"instances", std::move(list)}, {"_hint", hint}};
}

// The table has static storage, so the span that status() hands out stays valid for the whole run.
constexpr std::array kBranches = {Branch{"instances", &instances}, Branch{"progress", &progress_branch},
                                  Branch{"window_info", &window_info}};

}  // namespace

std::span<const Branch> families::status() { return kBranches; }

}  // namespace verbs
