// The vias that the engine's via fence and thermal via checks plan: the
// board and its rules go to the check, and its plan is answered (dryRun) or
// placed in one edit, exactly as planned.
#include "board/features/features.hpp"

#include <nlohmann/json.hpp>

#include "zeziru/agent/commands.hpp"
#include "base/support/support.hpp"
#include "board/bodies/bodies.hpp"
#include "board/pcb/pcb.hpp"
#include "zeziru/zeziru/port.hpp"

namespace features {
namespace {

using nlohmann::json;

// Turns a via plan from the checks engine into one board edit. Both verbs pass their own name as
// the check to place_planned_vias, which opens the board if a path is given, reads the board model
// and rules, and runs the engine on them. A plan that did not succeed goes back unchanged, and a
// dry run stops at the plan. Otherwise each via becomes an edit line, and all lines are submitted
// together against the model the plan was made from.
constexpr std::string_view kDryRunHint = "Nothing placed. Call again without dryRun to place exactly this.";

// Takes JSON numbers only: unlike number_arg, a text such as "0.3" gives 0 here, as does a missing
// key.
double number_or_zero(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

}  // namespace

// Converts the millimetre values to board units and writes the fields in a fixed order, x, y,
// size, drill, two constants and then the net. A net that is missing or not a string leaves the
// last field empty, so the line keeps its field count.
std::string planned_via_line(const json& via) {
  const json* net = support::member(via, "net");
  const std::string net_text = net != nullptr && net->is_string() ? edit_net_field(net->get<std::string>()) : "";
  return pcb::EditLine("V")
      .num(pcb::mm_to_units(number_or_zero(via, "x")))
      .num(pcb::mm_to_units(number_or_zero(via, "y")))
      .num(pcb::mm_to_units(number_or_zero(via, "size")))
      .num(pcb::mm_to_units(number_or_zero(via, "drill")))
      .num(1)
      .num(32)
      .text(net_text)
      .take();
}

json place_planned_vias(std::string_view check, const json& args, std::string_view hint, const PlanIo& io) {
  // Without filePath nothing is opened here, and the revision check runs on the board as it
  // stands. Opening has to come first so that the model is read from the requested board.
  if (const auto path = support::arg_text(args, "filePath")) {
    if (auto failed = io.port.open_document(*path, pcb::kOpenBoardTimeout)) return std::move(*failed);
  }
  auto model = pcb::check_board_revision(args, io.port);
  if (!model) return std::move(model.error());
  // A failed rule read leaves the rules empty: the check sizes vias by its own fallbacks.
  const json rules_reply = pcb::call_agent(io.port,
      pcb::AgentCommand{agent::cmd::read_rules, {}, std::nullopt, agent::cmd::read_rules.timeout});
  // Points into rules_reply, which therefore has to outlive the building of the input below.
  const json* rules = support::member(rules_reply, "data");
  const json input = {{"args", args},
                      {"board", pcb::model_state_reply(*model, json())},
                      {"rules", rules != nullptr ? *rules : json::array()}};
  json plan = io.run_engine(check, input);
  const json* apply = support::member(plan, "apply");
  // A plan without success true or without an apply part is the reply as it is, also for a dry
  // run, so the engine's own message reaches the caller.
  if (!support::true_member(plan, "success") || apply == nullptr) return plan;
  if (support::true_member(args, "dryRun")) {
    return {{"success", true},
            {"dryRun", true},
            {"planned", support::member_or_null(plan, "planned")},
            {"engine", support::member_or_null(plan, "engine")},
            {"_hint", kDryRunHint}};
  }
  std::vector<std::string> lines;
  const json* apply_args = support::member(*apply, "args");
  const json* vias = apply_args != nullptr ? support::member(*apply_args, "vias") : nullptr;
  if (vias != nullptr && vias->is_array()) {
    for (const json& via : *vias) lines.push_back(planned_via_line(via));
  }
  // Handing over the same model that the engine planned on ties the edit to that board state. If
  // the plan held no vias array, the list of lines is empty at this point.
  const json edit = pcb::edit_board(lines, *model, check, io.port);
  // Success comes from the edit and not from the plan: a good plan whose edit fails still answers
  // false, with the plan's figures beside it.
  return {{"success", support::true_member(edit, "success")},
          {"applied", support::member_or_null(edit, "applied")},
          {"failed", support::member_or_null(edit, "failed")},
          {"revision", support::member_or_null(edit, "revision")},
          {"planned", support::member_or_null(plan, "planned")},
          {"engine", support::member_or_null(plan, "engine")},
          {"_hint", std::string(hint)}};
}

namespace {

constexpr std::string_view kFenceHint =
    "Fence vias placed as one undo step, each clear of other copper by clearance and of the board edge, sized by the "
    "board's Routing Via rule. Repour (zeziru_repour) so pours join them, then zeziru_routing_drc {full:true} (the "
    "quick read can show stale test-point messages after a repour). candidates - vias are the spots where other "
    "copper, a pad or the edge was too close.";
constexpr std::string_view kThermalHint =
    "Vias inside the pad carry its heat to the other layers' copper: pour the net on the far side (zeziru_apply_pours) "
    "so they have somewhere to go. Open vias in a pad wick solder: ask the fab to tent or plug them (JLCPCB: via "
    "covering), or use 0.3 mm or smaller drills. zeziru_routing_drc afterwards.";

}  // namespace

// The two verbs after the readiness guard, the engine check named as the verb.
nlohmann::json via_fence(const zeziru::Call& call, zeziru::Port& port) {
  // The verb's name doubles as the engine's check name, so renaming the verb would also change
  // which check runs.
  return place_planned_vias(call.name, call.args, kFenceHint, {port, &bodies::run_checks_engine});
}
nlohmann::json thermal_vias(const zeziru::Call& call, zeziru::Port& port) {
  return place_planned_vias(call.name, call.args, kThermalHint, {port, &bodies::run_checks_engine});
}

}  // namespace features
