// The length_tune verb: the revision guard, the current and target lengths,
// the early answers, the plan, the dry run, and the edit with the lengths
// measured again after it.
#include "board/tuning/lengthtune.hpp"

#include "eda_checks/input.hpp"
#include "eda_base/text.hpp"

#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/rounding.hpp"

namespace tuning {
namespace {

using nlohmann::json;

// The shortfall, in mm, up to which a net counts as long enough: at 24.995 for a target of 25 the
// missing 0.005 is left alone.
constexpr double kLongEnoughMm = 0.01;
constexpr std::string_view kLongEnoughHint =
    "Already at or past the target: tuning only lengthens. Shorten the other net, or route this one more directly.";
constexpr std::string_view kNoRoomHint =
    "Lower maxAmplitudeMm for more, shorter bumps, raise it for fewer, or reroute the net with a longer straight run "
    "in open space.";
constexpr std::string_view kEditedHint =
    "One serpentine, one undo step. zeziru_net_lengths shows the routed lengths; zeziru_routing_drc checks clearances "
    "(the plan kept clearance from every other net's copper).";

constexpr auto& r3 = eda_checks::round3;

json failure(std::string_view code, const std::string& error) {
  return {{"success", false}, {"errorCode", code}, {"error", error}};
}

}  // namespace

// Each early answer comes before the edit, so a bad argument, an unrouted net, a net already long
// enough, a lack of room and a dry run all leave the board as it was. Only the last part writes,
// then reads the board again.
json length_tune(const json& args, zeziru::Port& io) {
  auto board_model = pcb::check_board_revision(args, io);
  if (!board_model) return std::move(board_model.error());
  const std::optional<std::string> net = support::arg_text(args, "net");
  if (!net) return failure("bad_args", "net is the net to lengthen");

  const json board = pcb::board_model_json(*board_model);
  // Both nets are measured in this one table, so the current length and the matchTo length belong
  // to the same board state.
  const tuning::NetLengthTable table = tuning::net_segments_by_layer(board);
  const std::optional<double> current = routed_length(table, *net);
  if (!current) return failure("not_routed", *net + " has no routed track");
  double target = 0.0;
  // A numeric targetMm wins and matchTo is then not looked at. Any other targetMm falls through to
  // matchTo.
  if (const json* t = support::member(args, "targetMm"); t != nullptr && t->is_number()) {
    target = t->get<double>();
  } else {
    const std::optional<std::string> match = support::arg_text(args, "matchTo");
    if (!match) return failure("bad_args", "targetMm (mm) or matchTo (a net) says how long it should be");
    const std::optional<double> other = routed_length(table, *match);
    if (!other) return failure("not_routed", *match + " has no routed track to match");
    target = *other;
  }
  // Negative when the net is already longer than the target, which the same test answers, as a
  // serpentine can only add length.
  const double need = target - *current;
  if (need <= kLongEnoughMm) {
    return {{"success", true}, {"changed", false},     {"net", *net},
            {"lengthMm", r3(*current)}, {"targetMm", r3(target)}, {"_hint", kLongEnoughHint}};
  }
  const double clearance = number_arg_or(args, "clearance", 0.2);
  MeanderResult result = plan_meander(board, *net, need, clearance, args);
  // The plan comes back as one of two types: json means no track had room and holds what was
  // tried, otherwise it is the Meander to place.
  if (auto* tried = std::get_if<json>(&result)) {
    json reply = failure("no_room", "no track of " + *net + " has room for " + eda_checks::text::fixed_number(need, 2) +
                                        " mm more");
    reply["lengthMm"] = r3(*current);
    reply["targetMm"] = r3(target);
    reply["tried"] = std::move(*tried);
    reply["_hint"] = kNoRoomHint;
    return reply;
  }
  Meander& meander = std::get<Meander>(result);
  if (support::true_member(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"lengthMm", r3(*current)}, {"targetMm", r3(target)},
            {"plan", std::move(meander.plan)}};
  }
  // The lines must be made before the reply moves the plan out of the meander. The edit is given
  // the board model read at the start, the one the plan was worked out on.
  const std::vector<std::string> lines = meander_lines(meander, *net);
  const json edit = pcb::edit_board(lines, *board_model, "length_tune", io);
  // The board is read afresh so that lengthMm is what the net now measures, not what the plan
  // promised. errorMm keeps its sign: 24.9 for a target of 25 gives -0.1.
  const json after_board = pcb::routing_state(json::object(), io);
  const double after = tuning::net_length_mm(tuning::net_segments_by_layer(after_board), *net);
  return {{"success", support::member_or_null(edit, "success")},
          {"changed", true},
          {"lengthBeforeMm", r3(*current)},
          {"lengthMm", r3(after)},
          {"targetMm", r3(target)},
          {"errorMm", r3(after - target)},
          {"plan", std::move(meander.plan)},
          {"revision", support::member_or_null(edit, "revision")},
          {"_hint", kEditedHint}};
}

}  // namespace tuning
