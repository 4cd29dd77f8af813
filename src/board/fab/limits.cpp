// The fab-limit check: the open board, its clearance rules, layer stack and
// (when a silkscreen limit is asked) silkscreen read through the agent, and
// handed with JLCPCB's built-in limits merged with the caller's to the checks
// engine's fab check, which measures the board and compares; this adds the
// features JLCPCB charges more for and the judgement of unread inputs.
#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>

#include "eda_checks/fab.hpp"
#include "board/fab/fab.hpp"
#include "eda_base/rounding.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"

namespace fab {
namespace {

using nlohmann::json;

using eda_checks::round3;
using support::member_or_null_ref;

// Judges the open board against fab limits and reports three separate things: what was measured,
// which limits are broken, and which features cost more or fall below a recommendation. Control
// runs through the callbacks in `io` in a fixed order, where the guard, the open and the board
// read each end the check on failure. Unread rules, stack or silkscreen do not end it but weaken
// the verdict. The layer stack is read before the limits are built, because layer count and copper
// thickness select the built-in table.
json cost_notes(const json& measured, std::int64_t layers) {
  json notes = json::array();
  if (const auto drill = eda_checks::fab::record_mm(measured, "viaDrill"); drill && *drill < 0.3) {
    notes.push_back({{"feature", "viaDrill"}, {"boardMm", *drill},
                     {"note", "via holes under 0.3 mm are JLCPCB's costlier via options: choose the via size when ordering"}});
  }
  // The recommendation is looser than the absolute minimum in the built-in table: a 0.22 mm ring
  // on a 2-layer board is noted here although the 1 oz limit is 0.18. With 4 layers the same ring
  // gets no note.
  const double recommended = layers < 4 ? 0.25 : 0.2;
  if (const auto ring = eda_checks::fab::record_mm(measured, "padAnnularRing"); ring && *ring < recommended) {
    notes.push_back({{"feature", "padAnnularRing"}, {"boardMm", *ring},
                     {"note", "under JLCPCB's recommended " + eda_checks::text::plain_number(recommended) +
                                  " mm ring (within its absolute minimum when outsideLimits is silent)"}});
  }
  return notes;
}

}  // namespace

json check_fab_limits(const json& args, const FabCheckIo& io) {
  if (auto refused = io.ready()) return std::move(*refused);
  if (const auto path = support::arg_text(args, "filePath")) {
    if (auto refused = io.open(*path, 60)) return std::move(*refused);
  }
  json board = io.routing_state();
  if (!support::true_member(board, "success")) return board;

  const json rules = io.call_agent("read_rules", 60);
  const json stack = io.call_agent("layer_stack", 60);
  // Remembered rather than returned, since the board can still be measured; it only decides
  // whether `fits` may be true.
  const bool inputs_read = support::true_member(rules, "success") && support::true_member(stack, "success");
  const json& stack_data = member_or_null_ref(stack, "data");
  std::optional<std::int64_t> copper_layers;
  if (const json& n = member_or_null_ref(stack_data, "copperLayers"); n.is_number_integer()) copper_layers = support::int_value(n);
  // An unread stack, or one without an integer count, is treated as a 2-layer board.
  const std::int64_t layers = copper_layers.value_or(2);

  json limits = json::object();
  json fab = nullptr;
  const std::optional<std::string> fab_arg = support::arg_text(args, "fab");
  if (fab_arg) {
    if (*fab_arg != "jlcpcb" && *fab_arg != "jlc") {
      return {{"success", false}, {"errorCode", "unknown_fab"},
              {"error", "no built-in limits for " + *fab_arg + ": jlcpcb is built in; pass any other fab's numbers as limits"}};
    }
    double oz = 1;
    const json& layers_list = member_or_null_ref(stack_data, "layers");
    // The first entry of the stack's layer list supplies the copper thickness; an empty or missing
    // list leaves null, and the weight stays at 1 oz.
    const json first_um = layers_list.is_array() && !layers_list.empty() ? member_or_null_ref(layers_list[0], "copperUm") : json();
    if (const json& given = member_or_null_ref(args, "copperOz"); given.is_number()) {
      oz = given.get<double>();
    } else if (first_um.is_number()) {
      // One ounce of copper is about 35 µm thick, so 70 µm gives 2 oz and selects the heavy copper
      // limits.
      oz = first_um.get<double>() / 35.0;
    }
    auto [base, notes] = jlcpcb_limits(layers, oz);
    limits = std::move(base);
    fab = {{"name", "JLCPCB"}, {"service", "standard rigid PCB"}, {"copperOz", round3(oz)},
           {"source", kJlcpcbSource}, {"read", kJlcpcbRead}, {"notes", notes}};
  }
  if (const json& given = member_or_null_ref(args, "limits"); given.is_object()) {
    // The caller's values win key by key and the rest of the table stays: with minTrack 0.2 given,
    // minClearance keeps its built-in number. Without `fab` they are the only limits.
    for (const auto& [name, value] : given.items()) limits[name] = value;
  }
  bool silk_read = true;
  json silk = nullptr;
  // Tested after the merge, so a built-in silkscreen limit triggers the read as well as one from
  // the caller. When neither is present, silk_read stays true and does not hold back the verdict.
  if (limits.contains("minSilkText") || limits.contains("minSilkLine")) {
    silk = io.silk_state();
    silk_read = support::true_member(silk, "success");
  }

  // The measurement and the comparison are the checks engine's fab check,
  // given these limits as the caller's own and no capability record.
  const bool limited = !limits.empty();
  json engine = eda_checks::fab::fab_check({{"board", std::move(board)},
                                            {"rules", rules},
                                            {"stack", stack},
                                            {"silk", std::move(silk)},
                                            {"fab", nullptr},
                                            {"args", {{"limits", std::move(limits)}}}});
  if (!support::true_member(engine, "success")) return engine;
  json measured = std::move(engine["measured"]);
  json checked = std::move(engine["limitsChecked"]);
  json outside = std::move(engine["outsideLimits"]);
  // A board whose rules, stack or silkscreen could not be read is not judged
  // as fitting: only a broken limit is a verdict then.
  json costs = fab_arg ? cost_notes(measured, layers) : json::array();
  json fits = nullptr;
  // Three outcomes when there are limits: a broken one gives false even if some input was unread,
  // none broken gives true only when every needed input was read, and otherwise null. Without
  // limits it stays null.
  if (limited) fits = !outside.empty() ? json(false) : (inputs_read && silk_read ? json(true) : json(nullptr));
  return {{"success", true},
          {"fab", std::move(fab)},
          {"measured", std::move(measured)},
          {"limitsChecked", std::move(checked)},
          {"outsideLimits", std::move(outside)},
          {"fits", std::move(fits)},
          {"costlierOrBelowRecommended", std::move(costs)},
          {"_hint", !limited
                        ? "Measured only. Pass fab:\"jlcpcb\" for JLCPCB's published limits, or any fab's limits (from "
                          "its capability page) as limits:{minTrack, minClearance, minViaDrill, minViaDiameter, "
                          "minViaAnnularRing, minPadHole, minPadAnnularRing, minSmdPad, minEdgeClearance, "
                          "minHoleToHoleVia, minHoleToHolePad, maxDrill, minSilkLine, minSilkText, maxLayers, "
                          "minBoardMm:[w,h], maxBoardMm:[w,h]} in mm to check them."
                        : "outsideLimits names each feature below the fab's limit and where it is. Fix them "
                          "(zeziru_set_track_width, zeziru_add_rule, a footprint change) or choose the fab's advanced "
                          "service; then run zeziru_run_drc."}};
}

}  // namespace fab
