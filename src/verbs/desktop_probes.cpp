// Desktop probes: the self-test that a script error inside Zeziru's engine is
// survived, and Zeziru's workspace picker opened for the caller to click.
// Neither runs the readiness guard.
#include <nlohmann/json.hpp>

#include <array>

#include "agent/agent.hpp"
#include "verbs/branches.hpp"
#include "clocks/clocks.hpp"
#include "dialogs/dialogs.hpp"
#include "instance/instance.hpp"
#include "ob/ob.hpp"
#include "support/support.hpp"

namespace verbs {
namespace {

using nlohmann::json;
using support::member_or_null;
using namespace std::chrono_literals;

constexpr int kPickerRounds = 8;
constexpr auto kPickerPause = 400ms;

// Has the agent raise a deliberate script error, then tells whether the agent
// caught it itself, or the agent layer photographed the box, stopped the
// script and recovered, or neither; `success` carries the verdict.
json selftest_script_error(const Call&) {
  json reply = agent::call_agent({"selftest_halt", {}, std::nullopt, 45s});
  if (!reply.is_object()) reply = {{"agentReply", std::move(reply)}};
  const json code = member_or_null(reply, "errorCode");
  const json recovered = member_or_null(reply, "autoRecovered");
  const bool halted = code == "agent_script_error" && recovered.is_boolean() && recovered.get<bool>();
  const json error = member_or_null(member_or_null(reply, "data"), "error");
  const bool contained = error.is_string() && error.get<std::string>().find("exception in agent") != std::string::npos &&
                         agent::agent_alive();
  const json open = dialogs::scan_selected_instance_dialogs(false);
  const std::size_t left = open.is_array() ? open.size() : 0;
  const bool survived = (halted || contained) && left == 0;
  reply["outcome"] = halted ? "halted_and_recovered" : contained ? "contained_by_agent" : "unhandled";
  reply["dialogsLeft"] = left;
  reply["netWorks"] = survived;
  reply["success"] = survived;
  reply["_hint"] =
      halted && left == 0
          ? "PASS (halted_and_recovered): this Zeziru build halts on a script error; the bridge photographed the Error "
            "box (errorShot), sent EditScript:Stop and left nothing on screen. The next verb restarts the agent."
      : survived
          ? "PASS (contained_by_agent): this Zeziru build raises a catchable exception, so the agent's own handler "
            "answered and the loop never stopped. No box, no halt."
          : "FAIL: a deliberate script error was neither contained by the agent nor recovered by the bridge, or it left "
            "a dialog up. zeziru_agent_recover, then fix agent/dialogs before shipping.";
  return reply;
}

// Opens the popup behind the "Not Connected" menu item of Zeziru's main
// window and answers its picture, so the caller can click the wanted workspace.
json connect_workspace(const Call&) {
  const json state = instance::instance_state();
  const json running = member_or_null(state, "running");
  if (!(running.is_boolean() && running.get<bool>())) return {{"success", false}, {"errorCode", "zeziru_not_running"}};
  ob::call_relay("desktop_ui_expand",
                 {{"hwnd", member_or_null(state, "hwnd")}, {"name", "Not Connected"}, {"role", "menuitem"}}, 25);
  std::optional<json> picker;
  for (int round = 0; round < kPickerRounds && !picker; ++round) {
    clocks::sleep_for(kPickerPause);
    instance::invalidate_instance_cache();
    for (const auto& w : instance::instance_windows()) {
      if (member_or_null(w, "className") == "TWorkspacesForm") {
        picker = w;
        break;
      }
    }
  }
  if (!picker) {
    return {{"success", false},
            {"errorCode", "picker_not_open"},
            {"_hint", "Zeziru's workspace picker did not open. Zeziru may already be connected to a workspace: the menu "
                      "item then carries the workspace's name instead of Not Connected (zeziru_state shows the main "
                      "window)."}};
  }
  json shot = ob::call_relay("desktop_screenshot_window", {{"hwnd", member_or_null(*picker, "hwnd")}}, 20);
  return {{"success", true},
          {"picker", std::move(*picker)},
          {"shot", std::move(shot)},
          {"windowEtiquette", "background"},
          {"_hint", "The picker lists candidate workspaces; click the wanted row with ob desktop_click {space:'image', "
                    "shotId, x, y}. It is a popup \u2014 it closes on focus loss."}};
}

constexpr std::array kBranches = {Branch{"connect_workspace", &connect_workspace},
                                  Branch{"selftest_script_error", &selftest_script_error}};

}  // namespace

std::span<const Branch> families::desktop_probes() { return kBranches; }

}  // namespace verbs
