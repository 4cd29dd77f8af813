// The placement verbs on the board's 3D bodies and part boxes, and the two
// placement plans answered on the open board. place_decoupling: the engine's
// decoupling plan on the board model and its body boxes; with `apply` true its
// moveArgs go to move_parts. check_orientation: the engine's quarter-turn
// scoring on the board model, answered here with the service's own arguments
// and hint. The box verbs run after the readiness guard their rows name, the
// plans after the board preflight.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "board/bodies/bodies.hpp"
#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "eda_checks/space.hpp"
#include "eda_base/text_ascii.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"

namespace bodies {

using nlohmann::json;

// Plans first and moves parts only on request. A failed board read ends the call with that reply,
// while failed body boxes only become null in the engine's input.
json place_decoupling(const json& args, zeziru::Port& io) {
  design::BoardRead board = design::read_board_model(io);
  if (board.failed) return std::move(board.reply);
  // Reads every part's boxes, since the empty arguments carry no filter. It borrows the board
  // model, so it must run before board.reply is moved into the engine's input.
  json boxes = read_component_bodies(json::object(), &board.reply, io);
  if (!support::true_member(boxes, "success")) boxes = nullptr;
  // `apply` is acted on below, after the engine has answered, so the engine is not given it.
  static constexpr std::string_view kNotForEngine[] = {"apply", "filePath"};
  json plan = run_checks_engine("place_decoupling",
                                        json{{"board", std::move(board.reply)},
                                             {"bodies", std::move(boxes)},
                                             {"args", design::args_without_keys(args, kNotForEngine)}});
  const json* move_args = support::member(plan, "moveArgs");
  const json* parts = move_args != nullptr ? support::member(*move_args, "parts") : nullptr;
  // Without `apply` true, a successful plan and at least one part to move, the plan goes back as
  // the engine gave it and the board is not touched. A reply without `applied` therefore means
  // that no move was sent.
  if (!support::true_member(args, "apply") || !support::true_member(plan, "success") || parts == nullptr ||
      !parts->is_array() || parts->empty()) {
    return plan;
  }
  const json moved = pcb::move_parts(*move_args, io);
  // Copies the outcome of the move beside the plan, so the caller can compare what was planned
  // with what landed in `applied`, `failed` and `mismatches`.
  plan["applied"] = {{"success", support::member_or_null(moved, "success")},
                     {"applied", support::member_or_null(moved, "applied")},
                     {"failed", support::member_or_null(moved, "failed")},
                     {"mismatches", support::member_or_null(moved, "mismatches")},
                     {"errorCode", support::member_or_null(moved, "errorCode")},
                     {"error", support::member_or_null(moved, "error")}};
  plan["revision"] = support::member_or_null(moved, "revision");
  // A failed move makes the whole reply a failure even though the planning succeeded. The top
  // level takes over the move's errorCode; its error text stays under `applied`, and the planned
  // placements are kept.
  if (!support::true_member(moved, "success")) {
    plan["success"] = false;
    plan["errorCode"] = support::member_or_null(moved, "errorCode");
  }
  plan["_hint"] =
      "Moved as one undo step (Ctrl+Z in Zeziru takes it back; zeziru_move_parts with each placement's `from` puts the "
      "caps back). The tracks to the caps' old spots stayed: rip them up and route again (zeziru_ripup_nets, "
      "zeziru_plan_route), then zeziru_repour and zeziru_routing_drc.";
  return plan;
}

// Calls the scoring function directly on the board model instead of going through
// run_checks_engine. No verb names are rewritten on this path, so the hint spells them with their
// prefix. Nothing is moved and no 3D bodies are read.
json check_orientation(const json& args, zeziru::Port& io) {
  design::BoardRead board = design::read_board_model(io);
  if (board.failed) return std::move(board.reply);
  namespace space = eda_checks::space;
  std::vector<std::string> parts = design::string_list_arg(support::member(args, "parts"));
  // Designators are put in upper case before scoring, so a request for "c12" is looked up as
  // "C12".
  for (std::string& ref : parts) ref = eda_checks::text::ascii_upper(ref);
  const json* min_improvement = support::member(args, "minImprovementMm");
  // A `minImprovementMm` that is absent or not a number falls back to the default: 2.5 is used as
  // given, while the text "2.5" is not.
  space::OrientationAdvice advice = space::orientation_advice(
      board.reply, parts,
      min_improvement != nullptr && min_improvement->is_number() ? min_improvement->get<double>()
                                                                 : space::kDefaultMinImprovementMm,
      space::plane_net_pads_arg(support::member(args, "planeNetPads")));
  return {{"success", true},
          {"checked", advice.checked},
          {"suggestions", std::move(advice.suggestions)},
          {"_hint",
           "Advisory only: each 2-pad part's rotations scored by airline length (MST of a routable net with the pad "
           "there; distance to the nearest pad of a plane-like net such as GND). Rotate with zeziru_move_parts "
           "{parts:[{ref, rotation}]} (position kept), then reroute those nets. Routed copper is not considered: on a "
           "routed board, rip up first or treat these as hints."}};
}

// The overloads taking a Call only unwrap call.args and forward it with the port. Behaviour
// belongs in the overloads taking json, which code in this namespace also calls directly, as
// height_check does with bodies.
json bodies(const zeziru::Call& call, zeziru::Port& port) { return bodies(call.args, port); }
json height_check(const zeziru::Call& call, zeziru::Port& port) { return height_check(call.args, port); }
json check_clearance(const zeziru::Call& call, zeziru::Port& port) {
  return check_clearance(call.args, port);
}
json placement_check(const zeziru::Call& call, zeziru::Port& port) {
  return placement_check(call.args, port);
}
json place_decoupling(const zeziru::Call& call, zeziru::Port& port) {
  return place_decoupling(call.args, port);
}
json check_orientation(const zeziru::Call& call, zeziru::Port& port) {
  return check_orientation(call.args, port);
}

// Zeziru's 3D bodies hold shape only: there is no material or mass to compute with.
json physical_properties(const zeziru::Call&, zeziru::Port&) {
  // The answer is fixed, so both parameters stay unnamed and no board has to be open. It is a
  // regular failure reply with an errorCode, and the hint names the verbs that give the related
  // sizes.
  return {{"success", false},
          {"errorCode", "not_supported"},
          {"error", "Zeziru keeps no material or mass on a part: its 3D bodies hold shape only, so there is nothing to "
                    "compute mass from"},
          {"_hint", "zeziru_bodies gives each part's 3D box and height; zeziru_layer_stack the board's thickness."}};
}

}  // namespace bodies
