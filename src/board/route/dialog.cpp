// What the three tool runs share: the dialog finder, the checkbox rule, the
// recorded steps, the wait for Zeziru to come back, and the measurements.
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "projects/importdesign/importdesign.hpp"
#include "board/route/route.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/jsonbound.hpp"

namespace route {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// With kLookPause this gives the dialog about 20 s (40 x 500 ms) to appear, on top of the wait
// inside the launch call.
constexpr int kDialogLooks = 40;
constexpr auto kLookPause = 500ms;
constexpr std::uint64_t kTreeSecs = 20;
constexpr std::uint64_t kRadioSecs = 15;
constexpr std::uint64_t kToggleSecs = 15;
constexpr std::uint64_t kRunClickSecs = 30;
constexpr auto kLaunchTimeout = 6s;
constexpr auto kTeardropCountTimeout = 60s;
constexpr int kDrcLimit = 5000;

}  // namespace

// Only a real JSON boolean counts: "true" or 1 yields the fallback.
bool bool_arg(const json& args, std::string_view key, bool fallback) {
  const json* v = support::member(args, key);
  return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
}

// Only the title is lowered, so `text` must already be lower case to match. The main window is
// skipped because its title could contain the same words. The first match wins.
std::optional<json> find_dialog_in(const json& windows, std::string_view text) {
  if (!windows.is_array()) return std::nullopt;
  for (const json& w : windows) {
    const json* title = support::member(w, "title");
    if (title == nullptr || !title->is_string() || support::text_member(w, "kind") == "main") continue;
    if (eda_checks::text::ascii_lower(title->get_ref<const std::string&>()).find(text) != std::string::npos) return w;
  }
  return std::nullopt;
}

// Asks for the window list anew on each call, which is what lets launch_tool poll with it.
std::optional<json> find_dialog_window(std::string_view text, const ToolIo& io) {
  return find_dialog_in(io.windows(), text);
}

// Accepts two reply shapes: the tree directly under "root", or JSON text in "output" that holds
// the "root". With neither, the search runs on a null tree.
std::optional<std::string> find_toggle_state(const json& tree_reply, std::string_view label) {
  json tree = nullptr;
  if (const json* root = support::member(tree_reply, "root")) {
    tree = *root;
  } else if (const json* output = support::member(tree_reply, "output"); output != nullptr && output->is_string()) {
    const json parsed = eda_checks::jsonio::parse_bounded(output->get_ref<const std::string&>());
    tree = support::member_or_null(parsed, "root");
  }
  return importdesign::find_toggle(tree, label);
}

std::expected<ToolDialog, json> launch_tool(const ToolSpec& spec, const ToolIo& io) {
  // The reply is not read: the dialog, not the reply, tells whether the tool started.
  // The agent stays busy while the tool's dialog is up: the wait for its
  // reply ends as soon as the dialog shows.
  agent::AgentRequest launch{agent::cmd::run_process,
                             {{"process", std::string(spec.process)}, {"params", std::string(spec.params)}},
                             std::nullopt, kLaunchTimeout};
  // Runs while call_agent is still waiting, so it must only look at windows and not call the agent
  // itself.
  launch.stop_waiting = [&] { return find_dialog_window(spec.title, io).has_value(); };
  (void)io.call_agent(launch);
  // The first look comes before any pause, so a dialog that already ended the launch wait is
  // picked up at once.
  for (int look = 1; look <= kDialogLooks; ++look) {
    if (auto found = find_dialog_window(spec.title, io)) {
      // The handle found here addresses every later relay call on this dialog, and the empty array
      // collects the steps they record.
      return ToolDialog{support::member_or_null(*found, "hwnd"), json::array()};
    }
    clocks::sleep_for(kLookPause);
  }
  return std::unexpected(
      json{{"success", false}, {"errorCode", spec.not_found_code}, {"_hint", spec.not_found_hint}});
}

// A failed selection does not stop the run. It shows only in the recorded step, whose success is
// null when the reply has none.
void select_radio(ToolDialog& dialog, std::string_view label, std::string_view step_key, const ToolIo& io) {
  const json reply =
      io.call_relay("desktop_ui_select", {{"hwnd", dialog.hwnd}, {"name", label}, {"role", "radiobutton"}}, kRadioSecs);
  dialog.steps.push_back({{std::string(step_key), label}, {"success", support::member_or_null(reply, "success")}});
}

// One tree read serves all toggles, so the states compared are those from before the first flip.
void set_toggles(ToolDialog& dialog, const ToolSpec& spec, std::span<const DialogToggle> toggles, const ToolIo& io) {
  const json tree = io.call_relay("desktop_ui_tree",
                                  {{"hwnd", dialog.hwnd},
                                   {"maxDepth", spec.tree_depth},
                                   {"maxNodes", spec.tree_nodes},
                                   {"roleFilter", json::array({"checkbox"})}},
                                  kTreeSecs);
  for (const DialogToggle& toggle : toggles) {
    const std::optional<std::string> state = find_toggle_state(tree, toggle.label);
    // The relay can only flip, so a box is touched only when its state differs from the wanted
    // one: "On" with wanted false flips, "On" with wanted true is left. An unreadable state is
    // taken as off, so it flips only when wanted is true. Boxes left alone record no step.
    const bool flip = state ? (*state == "On") != toggle.wanted : toggle.wanted;
    if (!flip) continue;
    const json reply = io.call_relay("desktop_ui_toggle", {{"hwnd", dialog.hwnd}, {"name", toggle.label}}, kToggleSecs);
    dialog.steps.push_back(
        {{"toggle", toggle.label}, {"to", toggle.wanted}, {"success", support::member_or_null(reply, "success")}});
  }
}

// Works on a copy of `target`, adding the dialog's handle, and records the click under `shown`.
// The result is the reply's own success value, which may be null, so callers must not assume a
// boolean.
json press(ToolDialog& dialog, const json& target, std::string_view shown, const ToolIo& io) {
  json args = target;
  args["hwnd"] = dialog.hwnd;
  const json reply = io.call_relay("desktop_ui_click", args, kRunClickSecs);
  json success = support::member_or_null(reply, "success");
  dialog.steps.push_back({{"uiClick", shown}, {"success", success}});
  return success;
}

// Returns when the wait began, not whether it succeeded: a caller that needs to know must check
// the heartbeat or the elapsed time.
clocks::Steady::time_point wait_for_zeziru(const ToolSpec& spec, std::chrono::nanoseconds limit, const ToolIo& io) {
  const auto started = clocks::now();
  // Slept before the first heartbeat check, so a heartbeat from just before the tool began its
  // work does not end the wait at once. It counts towards `limit`.
  clocks::sleep_for(spec.first_pause);
  while (clocks::now() - started < limit && !io.heartbeat_fresh()) clocks::sleep_for(spec.poll_pause);
  return started;
}

// Gives 0 for a list that is not an array, the same as for no hits.
std::int64_t count_rule_hits(const json& violations, std::string_view rule) {
  if (!violations.is_array()) return 0;
  std::int64_t hits = 0;
  for (const json& v : violations) {
    const json* name = support::member(v, "rule");
    if (name != nullptr && name->is_string() && name->get_ref<const std::string&>() == rule) ++hits;
  }
  return hits;
}

// Counts cover only the violations returned, with kDrcLimit sent as the limit. A run without a
// list yields zeros, so read drcOk before trusting them.
json silk_drc_summary(const std::string& board_path, const ToolIo& io) {
  const json drc = io.run_drc({{"filePath", board_path}, {"limit", kDrcLimit}});
  const json violations = support::member_or_null(drc, "violations");
  return {{"drcOk", support::member_or_null(drc, "success")},
          {"maskSliver", count_rule_hits(violations, "MinimumSolderMaskSliver")},
          {"silkToBoardRegion", count_rule_hits(violations, "SilkToBoardRegionClearance")},
          {"silkToSilk", count_rule_hits(violations, "SilkToSilkClearance")},
          {"silkToSolderMask", count_rule_hits(violations, "SilkToSolderMaskClearance")}};
}

// A count absent from the reply stays null, which keeps "not measured" apart from 0.
json board_route_counts(const ToolIo& io) {
  const json drc = io.routing_drc(json::object());
  return {{"unconnected", support::member_or_null(drc, "unconnected")},
          {"errors", support::member_or_null(drc, "errors")}};
}

// Null when the reply carries no data, so an unanswered count is not mistaken for a board without
// teardrops.
json teardrop_count(const ToolIo& io) {
  const json reply = io.call_agent(agent::AgentRequest{agent::cmd::teardrop_count, {}, std::nullopt, kTeardropCountTimeout});
  const json* data = support::member(reply, "data");
  return data != nullptr ? support::member_or_null(*data, "teardrops") : json();
}

}  // namespace route
