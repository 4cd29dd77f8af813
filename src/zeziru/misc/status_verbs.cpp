// The status verbs' handlers: what the service and the Zeziru instances around
// it are doing, without changing anything. None has a readiness guard.
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/misc/internal.hpp"
#include "desktop/ob/ob.hpp"
#include "base/progress/progress.hpp"
#include "base/support/support.hpp"
#include "zeziru/taskbar/taskbar.hpp"
#include "zeziru/zeziru/port.hpp"

namespace misc {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Gathers what can be seen of the running instances into single replies, asking the relay, the
// window and dialog scans and the agent inboxes. The first verbs only forward to overloads without
// arguments, while state, window_info and instances assemble their replies here. state is the
// heaviest: it lists windows, pictures some of them, picks one live inbox and makes a round trip
// to its agent. Scan results that are to be looped over are first forced to be arrays, so an
// unexpected value reads as an empty list.
json array_or_empty(json value) { return value.is_array() ? std::move(value) : json::array(); }

// The picture text of a relay screenshot reply: `image` when present, else
// `base64`; none when the chosen value is not a text.
std::optional<std::string> picture_text(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find("image");
  if (it == reply.end()) it = reply.find("base64");
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

json progress(const zeziru::Call&, zeziru::Port&) { return ::progress::progress(); }
// The empty argument list selects the overload without parameters that does the work; passing the
// call and port on would make the handler call itself without end.
json readiness(const zeziru::Call&, zeziru::Port&) { return readiness(); }
json agent_status(const zeziru::Call&, zeziru::Port&) { return agent_status(); }
json diagnostics(const zeziru::Call&, zeziru::Port&) { return diagnostics(); }

// The full picture of the selected Zeziru: windows with their pictures, the
// dialogs and the agent's logical view from a live inbox (never starting one).
json state(const zeziru::Call& call, zeziru::Port&) {
  json windows = array_or_empty(instance::instance_windows());
  json shots = json::array();
  if (support::flag_not_off(call.args, "screenshots")) {
    for (const auto& w : windows) {
      if (!w.is_object()) continue;
      const auto kind = w.find("kind");
      const auto hwnd = w.find("hwnd");
      // Other window kinds are listed in `windows` but get no picture. The order of the tests
      // matters, as `kind` may only be read once it is known to exist.
      const bool counted = kind != w.end() && kind->is_string() &&
                           (*kind == "main" || *kind == "dialog" || *kind == "script_error_modal");
      if (!counted || hwnd == w.end() || !hwnd->is_number_integer()) continue;
      // Each counted window costs one relay call, made one after another, so the time taken grows
      // with the number of windows. A reply without a picture text drops the window from `shots`
      // only.
      const json reply = ob::call_relay("desktop_screenshot_base64", {{"hwnd", *hwnd}}, 15);
      const auto image = picture_text(reply);
      if (!image) continue;
      // Missing values become null, so each shot has the same six keys. The title comes from the
      // window record, but width and height come from the screenshot reply.
      const auto copy = [](const json& object, const char* key) {
        const auto it = object.find(key);
        return it != object.end() ? *it : json(nullptr);
      };
      shots.push_back({{"title", copy(w, "title")}, {"hwnd", *hwnd}, {"kind", *kind}, {"image", *image},
                       {"width", copy(reply, "width")}, {"height", copy(reply, "height")}});
    }
  }
  const auto live = agent::list_agent_inboxes();
  const std::filesystem::path selected = agent::agent_inbox_dir();
  // Starts with the first live inbox and switches to the selected one if that is live too. With A
  // and B live and B selected, B is chosen; with C selected, A stays. The pointer refers into
  // `live`, which must not change while it is in use.
  const agent::LiveInbox* chosen = live.empty() ? nullptr : &live.front();
  for (const auto& inbox : live) {
    std::error_code ec;
    if (std::filesystem::equivalent(inbox.folder, selected, ec) && !ec) {
      chosen = &inbox;
      break;
    }
  }
  json logical = nullptr;
  // The agent is asked only when a live inbox was found; otherwise `logical` stays null and no
  // request is sent.
  if (chosen) logical = agent::agent_round_trip(chosen->folder, {agent::cmd::state, {}, std::nullopt, agent::cmd::state.timeout});
  json workspaces = json::array();
  for (const auto& inbox : live) {
    workspaces.push_back({{"workspace", support::path_text(inbox.folder)}, {"heartbeatAgeSec", inbox.heartbeat_age_sec}});
  }
  // agentAlive is true here for a live inbox in any workspace, whereas readiness() uses the same
  // key for the selected one and makes it false while parked.
  return {{"success", true},
          {"windows", std::move(windows)},
          {"dialogs", array_or_empty(dialogs::scan_selected_instance_dialogs(false))},
          {"shots", std::move(shots)},
          {"logical", std::move(logical)},
          {"focusEvents", json::array()},
          {"agentAlive", !live.empty()},
          {"agentWorkspace", chosen ? json(support::path_text(chosen->folder)) : json(nullptr)},
          {"liveWorkspaces", std::move(workspaces)},
          {"drivingBadge", {{"active", taskbar::badge_active()}}},
          {"_hint", "shots[] are base64 PNGs of every Zeziru window (render inline). logical.data.documents lists open "
                    "docs (agent required). agentAlive is the union over every workspace; agentWorkspace names the "
                    "one logical came from."}};
}

// Windows and dialogs of the selected instance.
json window_info(const zeziru::Call&, zeziru::Port&) {
  json dialogs = dialogs::scan_selected_instance_dialogs(false);
  if (!dialogs.is_array()) dialogs = json::array();
  // One dialog owned by the main window is enough: owners false, true, false give true. A missing
  // or non-boolean mark counts as not owned, so stray dialogs do not raise the warning.
  bool modal = false;
  for (const auto& d : dialogs) {
    if (!d.is_object()) continue;
    const auto owned = d.find("ownedByMainInstance");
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
json instances(const zeziru::Call&, zeziru::Port&) {
  const std::string root = support::path_text(agent::agent_root_dir());
  json list = instance::list_instances();
  if (!list.is_array()) list = json::array();
  for (auto& record : list) {
    if (!record.is_object()) continue;
    const auto key = record.find("key");
    const std::string inbox = support::join_path_text(root, key != record.end() && key->is_string() ? key->get<std::string>() : "");
    const auto age = agent::heartbeat_age(support::utf8_path(inbox));
    // No readable heartbeat means not alive, and the limit is exclusive: 59.9 s is alive, exactly
    // 60 s is not.
    record["agentAlive"] = age.has_value() && *age < 60s;
    record["agentWorkspace"] = inbox;
  }
  // Taken before the list is moved into the reply. Records that are not objects are left as they
  // are but still counted.
  const std::size_t count = list.size();
  const char* hint = count >= 2 ? "Pass instance:<pid|key|word> to any verb to target one. With several running, verbs "
                                  "without it fail with errorCode ambiguous_instance."
                     : count == 1 ? "One Zeziru running — `instance` is optional."
                                  : "No Zeziru running — zeziru_launch starts one.";
  return {{"success", true}, {"count", count}, {"instances", std::move(list)}, {"_hint", hint}};
}

}  // namespace misc
