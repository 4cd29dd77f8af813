// The routing plan verbs answered in the service, each the engine's plan on
// the open board (its board model, layer stack and design rules). plan_route:
// a route for one net between two pads; with `apply` true a route that was
// found goes to route_net, guarded by the revision it was planned on.
// plan_fanout: the fan-out of one BGA, QFN or QFP; with `apply` true a plan
// without conflicts is drawn as one edit script, after the revision guard.
#include <nlohmann/json.hpp>

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "desktop/ob/ob.hpp"
#include "board/route/route.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "board/bodies/bodies.hpp"
#include "board/design/design.hpp"
#include "outputs/gloss/gloss.hpp"
#include "board/tuning/lengths.hpp"
#include "board/tuning/lengthtune.hpp"
#include "board/tuning/pairroute.hpp"
#include "zeziru/prefs/prefs.hpp"
#include "board/pcb/limits.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "verbs/port.hpp"
#include "verbs/branches.hpp"
#include "verbs/plans.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs {
namespace {

using nlohmann::json;

// Answers the routing verbs on the open board. For a plan, board_rules_stack_input gathers the
// board, layer stack and rules, run_engine_on_board computes the plan, and with apply true the
// plan is drawn under the revision it was made on. The preflighted handlers deal with the caller's
// board file first, because everything after that works on the board in front. The other verbs go
// to their modules with live callbacks.
constexpr std::chrono::seconds kReadTimeout{60};
// These arguments steer the service itself and are taken out before the rest reaches the engine.
constexpr std::string_view kNotForEngine[] = {"apply", "filePath"};
constexpr std::string_view kAppliedHint =
    "Routed as one undo step (Ctrl+Z in Zeziru takes it back; zeziru_ripup_nets clears the nets). Tracks and pours "
    "were not checked: zeziru_repour, then zeziru_routing_drc.";

// Routes every call of the plan in one edit script: refused while the plan
// has conflicts, when the board changed since, or when a call cannot be drawn.
json apply_fanout(json plan, const pcb::BoardIo& io) {
  // Conflicts stop the whole plan, not only the calls they touch, and the plan is returned with
  // them so the caller can see what to change.
  const json conflicts = support::member_or_null(plan, "conflicts");
  if (conflicts.is_array() && !conflicts.empty()) {
    plan["success"] = false;
    plan["errorCode"] = "fanout_conflicts";
    plan["error"] = "the plan has vias or stubs too close to another net's pad: nothing was routed";
    plan["_hint"] =
        "Read conflicts: change viaMm, pitchMm, stubMm or style and plan again, or route the clean calls yourself with "
        "zeziru_route_net.";
    return plan;
  }
  // The plan's coordinates hold only for the board they were computed on. If it was planned at
  // revision 7 and the board has moved on to 8, the error reply goes back and nothing is drawn.
  auto board = pcb::check_board_revision({{"expectedRevision", support::member_or_null(plan, "revision")}}, io);
  if (!board) return std::move(board.error());

  // Lines are collected for all calls before any is drawn, which makes the apply all or nothing up
  // to the edit: if the third of three calls is refused, the first two are not on the board
  // either.
  std::vector<std::string> lines;
  const json calls = support::member_or_null(plan, "calls");
  // calls that is missing or not an array is treated as an empty list.
  for (const json& call : calls.is_array() ? calls : json::array()) {
    auto drawn = pcb::route_paths(*board, call);
    if (!drawn) {
      plan["success"] = false;
      plan["errorCode"] = "fanout_call_refused";
      // Names the net in front of the reason, since one plan can hold calls for many nets.
      plan["error"] = support::text_member(call, "net") + ": " + support::text_member(drawn.error(), "error");
      plan.erase("_hint");
      return plan;
    }
    lines.insert(lines.end(), std::make_move_iterator(drawn->begin()), std::make_move_iterator(drawn->end()));
  }
  // One edit for all lines, so that a single undo takes back the whole fan-out.
  const json edit = pcb::edit_board(lines, *board, "plan_fanout", io);
  plan["applied"] = {{"success", support::member_or_null(edit, "success")}, {"applied", support::member_or_null(edit, "applied")},
                     {"failed", support::member_or_null(edit, "failed")},   {"calls", support::member_or_null(plan, "callCount")},
                     {"errorCode", support::member_or_null(edit, "errorCode")}, {"error", support::member_or_null(edit, "error")}};
  // Replaces the revision the plan was made on by the edit's own, so a later guarded edit compares
  // with the board as it is now.
  plan["revision"] = support::member_or_null(edit, "revision");
  // The engine's plan said success, so a failed edit must overwrite it; the error text stays under
  // applied.
  if (!support::true_member(edit, "success")) {
    plan["success"] = false;
    plan["errorCode"] = support::member_or_null(edit, "errorCode");
  }
  plan["_hint"] = kAppliedHint;
  return plan;
}

constexpr std::string_view kRoutedHint =
    "Routed as one undo step (Ctrl+Z in Zeziru takes it back; zeziru_ripup_nets clears the net). Pours were not "
    "obstacles: repour (zeziru_repour), then zeziru_routing_drc.";

// The preflight must come first: plan_route reads whichever board is in front and never looks at
// filePath. A reply from the preflight means refusal and ends the call.
json preflighted_plan_route(const Call& call) {
  if (auto refused = design::preflight_board_file(call.args)) return std::move(*refused);
  return plan_route(call.args, live_board_io());
}

json preflighted_plan_fanout(const Call& call) {
  if (auto refused = design::preflight_board_file(call.args)) return std::move(*refused);
  return plan_fanout(call.args, live_board_io());
}

// Length reads also work on the board in front, hence the same preflight as for the plans.
json preflighted_net_lengths(const Call& call) {
  if (auto refused = design::preflight_board_file(call.args)) return std::move(*refused);
  return tuning::net_lengths(call.args, live_board_io());
}

json preflighted_length_tune(const Call& call) {
  if (auto refused = design::preflight_board_file(call.args)) return std::move(*refused);
  return tuning::length_tune(call.args, live_board_io());
}

// The pair is routed on the open board: no filePath is opened.
json ready_route_pair(const Call& call) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  return tuning::route_pair(call.args, live_board_io());
}

// The gloss reads the board, checks it and repours it through the board verbs' seams.
json gloss(const Call& call) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  // The first gloss names the namespace although this function shares the name, since lookup
  // before :: ignores functions. The board callbacks take no arguments, so the gloss cannot change
  // what they ask for: the check is the full one.
  return gloss::gloss(call.args,
                      gloss::Io{[](const agent::AgentRequest& r) { return agent::call_agent(r); },
                                [](const std::string& path) { return zeziru::open_or_error_reply(path, 60); },
                                [] { return pcb::routing_state(json::object(), live_board_io()); },
                                [] { return pcb::routing_drc({{"full", true}}, live_drc_io()); },
                                [] { return pcb::repour(json::object(), live_board_io(), pcb::live_helper_io()); },
                                [](const json& args) { return prefs::preferences(args); }});
}

json autoroute(const Call& call) { return route::autoroute(call.args, live_tool_io()); }
json teardrops(const Call& call) { return route::teardrops(call.args, live_tool_io()); }

constexpr std::array kBranches = {
    Branch{"plan_route", &preflighted_plan_route},
    Branch{"plan_fanout", &preflighted_plan_fanout},
    Branch{"net_lengths", &preflighted_net_lengths},
    Branch{"length_tune", &preflighted_length_tune},
    Branch{"route_pair", &ready_route_pair},
    Branch{"autoroute", &autoroute},
    Branch{"gloss", &gloss},
    Branch{"teardrops", &teardrops},
};

}  // namespace

// Live callbacks for autoroute and teardrops, matched to ToolIo by position. It stands outside the
// unnamed namespace so that other files can link to it.
route::ToolIo live_tool_io() {
  return route::ToolIo{
      []() { return zeziru::require_zeziru_ready(); },
      [](const std::string& path, std::uint64_t secs) { return zeziru::open_or_error_reply(path, secs); },
      [](const agent::AgentRequest& request) { return agent::call_agent(request); },
      [](std::string_view operation, const json& args, std::uint64_t secs) {
        return ob::call_relay(operation, args, secs);
      },
      []() {
        // The cache is dropped first so that the windows are listed anew: windows can open or
        // close while a tool runs, and a cached list would miss that.
        instance::invalidate_instance_cache();
        return instance::instance_windows();
      },
      []() { return agent::heartbeat_fresh(); },
      []() { return dialogs::scan_selected_instance_dialogs(true); },
      [](const json& args) { return surfaces::save(args); },
      [](const json& args) { return pcb::routing_drc(args, live_drc_io()); },
      [](const json& args) { return dispatch_verb("run_drc", args); }};
}

// Gives null when the reply has no data; the failure is not reported here, so callers must expect
// null rules.
json read_rules_data(const pcb::BoardIo& io) {
  const json reply = io.call_agent(pcb::AgentCommand{std::string(agent::cmd::read_rules.name), {}, std::nullopt,
                                                         kReadTimeout, {}});
  return support::member_or_null(reply, "data");
}

std::expected<json, json> board_rules_stack_input(const json& args, const pcb::BoardIo& io,
                                                  std::span<const std::string_view> not_for_engine) {
  // The only read that can fail the whole input. It comes first, so a board that cannot be read
  // costs no rules or stack request.
  design::BoardRead board = design::read_board_model(io);
  if (board.failed) return std::unexpected(std::move(board.reply));
  // Rules and stack go in as they come, null rules included, without stopping the plan.
  json rules = read_rules_data(io);
  json stack = design::read_layer_stack(design::agent_call_of(io));
  return json{{"board", std::move(board.reply)},
              {"stack", std::move(stack)},
              {"rules", std::move(rules)},
              {"args", design::args_without_keys(args, not_for_engine)}};
}

// Takes the input by value because the board is moved out of it at the end.
json run_engine_on_board(std::string_view check, json input) {
  json reply = bodies::run_checks_engine(check, input);
  // Has to follow the engine run, which still reads the board from input. Moving spares a copy of
  // what can be a large model.
  if (const auto board = input.find("board"); board != input.end()) pcb::shelve_board_reply(std::move(*board));
  return reply;
}

json plan_route(const json& args, const pcb::BoardIo& io) {
  // Checked before any board read or lock, so a bad width is refused at no cost.
  if (auto refused = pcb::size_refusal("widthMm", support::member(args, "widthMm"))) return std::move(*refused);
  // A plan that is applied is a board edit from its read to the route's read-back.
  std::unique_lock<std::recursive_mutex> hold;
  // The lock object is declared outside the if, so it is held up to each return below. Without
  // apply nothing is locked. The mutex is recursive, so code further down on the same thread may
  // lock it again.
  if (support::true_member(args, "apply")) hold = pcb::hold_board_edits();
  auto input = board_rules_stack_input(args, io, kNotForEngine);
  if (!input) return std::move(input.error());
  json plan = run_engine_on_board("plan_route", std::move(*input));
  // Both must be true to go on: a plan that found no route is returned as it is, even with apply.
  if (!support::true_member(args, "apply") || !support::true_member(plan, "found")) return plan;
  const json* planned = support::member(plan, "routeNet");
  json route_args = planned != nullptr && planned->is_object() ? *planned : json::object();
  // Carries the plan's revision into route_net as its guard, so a route planned at revision 7 is
  // asked for on revision 7 only.
  route_args["expectedRevision"] = support::member_or_null(plan, "revision");
  const json routed = pcb::route_net(route_args, io);
  json applied = json::object();
  // Copies a fixed set of keys; one that route_net did not send appears as null, so the shape of
  // applied stays the same.
  for (const char* key : {"success", "applied", "failed", "results", "unconnected", "errorCode", "error"}) {
    applied[key] = support::member_or_null(routed, key);
  }
  plan["applied"] = std::move(applied);
  plan["revision"] = support::member_or_null(routed, "revision");
  // found only says that a route was planned. When drawing it fails, success is turned to false
  // with the code from route_net, while the planned route stays in the reply.
  if (!support::true_member(routed, "success")) {
    plan["success"] = false;
    plan["errorCode"] = support::member_or_null(routed, "errorCode");
  }
  plan["_hint"] = kRoutedHint;
  return plan;
}

// Here the plan's success decides whether to apply, where plan_route asks for found. Conflicts and
// the revision are then checked in apply_fanout.
json plan_fanout(const json& args, const pcb::BoardIo& io) {
  auto input = board_rules_stack_input(args, io, kNotForEngine);
  if (!input) return std::move(input.error());
  json plan = run_engine_on_board("plan_fanout", std::move(*input));
  if (!support::true_member(args, "apply") || !support::true_member(plan, "success")) return plan;
  return apply_fanout(std::move(plan), io);
}

namespace families {
std::span<const Branch> route() { return kBranches; }
}  // namespace families

}  // namespace verbs
