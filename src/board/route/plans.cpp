// The routing plans answered on the open board, each the engine's plan on its
// board model, layer stack and design rules. plan_route: a route for one net
// between two pads; with `apply` true a route that was found goes to
// route_net, guarded by the revision it was planned on. plan_fanout: the
// fan-out of one BGA, QFN or QFP; with `apply` true a plan without conflicts
// is drawn as one edit script, after the revision guard. Beside them the
// engine input every check on the open board shares.
#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "eda_checks/board.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "board/route/route.hpp"
#include "board/bodies/bodies.hpp"
#include "board/design/design.hpp"
#include "board/pcb/limits.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"

namespace route {
namespace {

using nlohmann::json;

constexpr std::chrono::seconds kReadTimeout{60};
constexpr std::string_view kNotForEngine[] = {"apply", "filePath"};
constexpr std::string_view kAppliedHint =
    "Routed as one undo step (Ctrl+Z in Zeziru takes it back; zeziru_ripup_nets clears the nets). Tracks and pours "
    "were not checked: zeziru_repour, then zeziru_routing_drc.";

// Routes every call of the plan in one edit script: refused while the plan
// has conflicts, when the board changed since, or when a call cannot be drawn.
json apply_fanout(json plan, zeziru::Port& io) {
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
  auto board = pcb::check_board_revision({{"expectedRevision", support::member_or_null(plan, "revision")}}, io);
  if (!board) return std::move(board.error());

  std::vector<std::string> lines;
  const json calls = support::member_or_null(plan, "calls");
  for (const json& call : calls.is_array() ? calls : json::array()) {
    auto drawn = pcb::route_paths(*board, call);
    if (!drawn) {
      plan["success"] = false;
      plan["errorCode"] = "fanout_call_refused";
      plan["error"] = support::text_member(call, "net") + ": " + support::text_member(drawn.error(), "error");
      plan.erase("_hint");
      return plan;
    }
    lines.insert(lines.end(), std::make_move_iterator(drawn->begin()), std::make_move_iterator(drawn->end()));
  }
  const json edit = pcb::edit_board(lines, *board, "plan_fanout", io);
  plan["applied"] = {{"success", support::member_or_null(edit, "success")}, {"applied", support::member_or_null(edit, "applied")},
                     {"failed", support::member_or_null(edit, "failed")},   {"calls", support::member_or_null(plan, "callCount")},
                     {"errorCode", support::member_or_null(edit, "errorCode")}, {"error", support::member_or_null(edit, "error")}};
  plan["revision"] = support::member_or_null(edit, "revision");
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

}  // namespace

json read_rules_data(zeziru::Port& io) {
  const json reply = pcb::call_agent(io, pcb::AgentCommand{std::string(agent::cmd::read_rules.name), {}, std::nullopt,
                                                         kReadTimeout, {}});
  return support::member_or_null(reply, "data");
}

std::expected<json, json> board_rules_stack_input(const json& args, zeziru::Port& io,
                                                  std::span<const std::string_view> not_for_engine) {
  design::BoardRead board = design::read_board_model(io);
  if (board.failed) return std::unexpected(std::move(board.reply));
  json input = rules_stack_input(args, io, not_for_engine);
  input["board"] = std::move(board.reply);
  return input;
}

json rules_stack_input(const json& args, zeziru::Port& io, std::span<const std::string_view> not_for_engine) {
  json rules = read_rules_data(io);
  json stack = design::read_layer_stack(design::agent_call_of(io));
  return json{{"stack", std::move(stack)},
              {"rules", std::move(rules)},
              {"args", design::args_without_keys(args, not_for_engine)}};
}

json run_engine_on_model(std::string_view check, const json& input, const pcb::BoardModel& model) {
  return bodies::run_checks_engine_on_typed_board(check, input, pcb::engine_board(model));
}

json run_engine_on_board(std::string_view check, json input) {
  json reply = bodies::run_checks_engine(check, input);
  if (const auto board = input.find("board"); board != input.end()) pcb::shelve_board_reply(std::move(*board));
  return reply;
}

json plan_route(const json& args, zeziru::Port& io) {
  if (auto refused = pcb::size_refusal("widthMm", support::member(args, "widthMm"))) return std::move(*refused);
  // A plan that is applied is a board edit from its read to the route's read-back.
  std::unique_lock<std::recursive_mutex> hold;
  if (support::true_member(args, "apply")) hold = pcb::hold_board_edits();
  auto input = board_rules_stack_input(args, io, kNotForEngine);
  if (!input) return std::move(input.error());
  json plan = run_engine_on_board("plan_route", std::move(*input));
  if (!support::true_member(args, "apply") || !support::true_member(plan, "found")) return plan;
  const json* planned = support::member(plan, "routeNet");
  json route_args = planned != nullptr && planned->is_object() ? *planned : json::object();
  route_args["expectedRevision"] = support::member_or_null(plan, "revision");
  const json routed = pcb::route_net(route_args, io);
  json applied = json::object();
  for (const char* key : {"success", "applied", "failed", "results", "unconnected", "errorCode", "error"}) {
    applied[key] = support::member_or_null(routed, key);
  }
  plan["applied"] = std::move(applied);
  plan["revision"] = support::member_or_null(routed, "revision");
  if (!support::true_member(routed, "success")) {
    plan["success"] = false;
    plan["errorCode"] = support::member_or_null(routed, "errorCode");
  }
  plan["_hint"] = kRoutedHint;
  return plan;
}

json plan_fanout(const json& args, zeziru::Port& io) {
  auto input = board_rules_stack_input(args, io, kNotForEngine);
  if (!input) return std::move(input.error());
  json plan = run_engine_on_board("plan_fanout", std::move(*input));
  if (!support::true_member(args, "apply") || !support::true_member(plan, "success")) return plan;
  return apply_fanout(std::move(plan), io);
}

}  // namespace route
