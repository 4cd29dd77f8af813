// JLCPCB's panel rules for the separation style, one row a rule: checks with
// `ok` true or false, notes with `ok` null. Comparisons use the values as
// they are; only the detail texts round.
#include <algorithm>

#include "outputs/panel/internal.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"

namespace panel {
namespace {

using nlohmann::json;

// A number in a detail text: the shortest form that reads back the same.
std::string num(double v) { return eda_checks::text::plain_number(v); }
// Because the rounding is for display only, a width of 69.9996 mm fails the 70 mm rule while its
// text reads 70.
std::string mm(double v) { return num(round_mm(v)); }

constexpr double kMinPanel = 70, kMaxPanel = 475;
constexpr double kMinVscoreThickness = 0.6;
// Only the first limit decides `ok`; the recommended one just adds words to the detail.
constexpr double kMinCutCopper = 0.4, kRecommendedCutCopper = 1.0;
constexpr std::size_t kMaxCuts = 25;
constexpr double kMinCutPitch = 2;
constexpr double kThinBoard = 0.8, kThinBoardRail = 5, kRail = 3;
constexpr double kSmallPiece = 15;
// settle_args in panelize.cpp refuses tab gaps below its own constant of the same value, so the
// two have to change together.
constexpr double kMinTabGap = 1.2;
constexpr double kMaxTabPanelSide = 250;
constexpr double kBittenEdgeCopper = 0.5;

}  // namespace

// The test is for presence, not for the value: an optional holding false gives `ok` false, and
// only an empty one gives null, which marks a note.
json rule_result(std::string_view rule, std::optional<bool> ok, std::string_view detail) {
  return {{"rule", rule}, {"ok", ok ? json(*ok) : json()}, {"detail", detail}};
}

json vscore_rules(const RuleInputs& in) {
  json rows = json::array();
  const bool size_ok = in.width >= kMinPanel && in.width <= kMaxPanel && in.height >= kMinPanel && in.height <= kMaxPanel;
  const std::string size = mm(in.width) + " x " + mm(in.height) + " mm";
  rows.push_back(rule_result("panel 70 x 70 mm to 475 x 475 mm", size_ok,
                             size_ok ? size
                                     : size + ": add rows or columns, or widen the rails (railMm), to reach 70 mm each way"));

  // A missing thickness becomes a note instead of a failure, so it alone can't make rules_fit
  // false.
  if (in.thickness_mm) {
    rows.push_back(rule_result("board 0.6 mm thick or more", *in.thickness_mm >= kMinVscoreThickness,
                               mm(*in.thickness_mm) + " mm (V-cut is not offered on 0.4 mm boards)"));
  } else {
    rows.push_back(rule_result("board 0.6 mm thick or more", std::nullopt, "the stack-up's thickness could not be read"));
  }

  if (in.nearest_mm) {
    const double d = *in.nearest_mm;
    // Copper at 0.7 mm passes with the reminder, at 1.0 mm passes without it, and at 0.3 mm fails
    // without it.
    const bool short_of_recommended = d >= kMinCutCopper && d < kRecommendedCutCopper;
    rows.push_back(rule_result("copper 0.4 mm or more from every cut (1.0 mm recommended, 2.0 mm by tall parts)",
                               d >= kMinCutCopper,
                               "nearest copper " + num(d) + " mm from the board edge" +
                                   (short_of_recommended ? ": passes, under the 1.0 mm JLCPCB recommends" : "")));
  } else {
    rows.push_back(rule_result("copper 0.4 mm or more from every cut", std::nullopt, "no copper on the board"));
  }

  rows.push_back(rule_result("at most 25 cuts each way", in.cuts_x <= kMaxCuts && in.cuts_y <= kMaxCuts,
                             std::to_string(in.cuts_x) + " vertical, " + std::to_string(in.cuts_y) + " horizontal"));

  // The narrowest strip stands for the closest pair: 30 x 20 mm boards give 20, and 5 mm rails
  // lower it to 5. A rail of 0 makes no strip and must be left out, or the pitch would become 0
  // and fail.
  double pitch = std::min(in.bw, in.bh);
  if (in.rail > 0 && in.rail <= pitch) pitch = in.rail;
  rows.push_back(rule_result("parallel cuts 2 mm apart or more", pitch >= kMinCutPitch, "closest pair " + mm(pitch) + " mm apart"));

  if (in.rail > 0) {
    // An unknown thickness falls back to the 3 mm need. A board of exactly 0.8 mm still counts as
    // thin and needs 5 mm.
    const double needed = in.thickness_mm && *in.thickness_mm <= kThinBoard ? kThinBoardRail : kRail;
    rows.push_back(rule_result("rails 3 mm wide or more (5 mm on 0.8 mm boards and thinner)", in.rail >= needed,
                               num(in.rail) + " mm, " + num(needed) + " mm needed"));
  } else {
    rows.push_back(rule_result("rails", std::nullopt,
                               "none: fine for bare boards, assembly needs rails (JLCPCB adds tooling holes and fiducials on them)"));
  }

  rows.push_back(rule_result("straight board edges on the cuts (no arcs)", !in.outline_arcs,
                             in.outline_arcs ? "the outline has arcs (rounded corners): a V-cut is straight, so the corners "
                                               "come out square or need milling. Square the corners, or use tabs"
                                             : "rectangular"));

  // The row appears only when it applies, and as a note it leaves the fit unchanged; a side of
  // exactly 15 mm gets none.
  if (std::min(in.bw, in.bh) < kSmallPiece) {
    rows.push_back(rule_result("pieces under 15 mm on a side cost extra", std::nullopt,
                               mm(in.bw) + " x " + mm(in.bh) + " mm boards"));
  }
  rows.push_back(rule_result("V-cut is not offered with Economic Assembly", std::nullopt,
                             "order Standard Assembly for an assembled V-cut panel"));
  return rows;
}

json tab_rules(const RuleInputs& in) {
  json rows = json::array();
  rows.push_back(rule_result("gap between boards 1.2 mm or more (1.6 or 2.0 typical)", in.gap >= kMinTabGap, num(in.gap) + " mm"));
  // This row and the next two have `ok` fixed at true: they describe what tab_marks draws and
  // measure nothing. A change to the hole size, hole pitch or tab_count in marks.cpp must be
  // carried into these texts by hand.
  rows.push_back(rule_result("0.6 mm holes, 5 to a set, 0.35 to 0.4 mm apart", true,
                             "five 0.6 mm holes at 1.0 mm pitch (0.4 mm between them), centred a third of a hole into the board"));
  // In tab_count a 120 mm edge gets ceil(120 / 55) = 3 tabs.
  rows.push_back(rule_result("at least 2 sets an edge, one every 50 to 60 mm", true,
                             "2 tabs on edges of 15 mm and longer, one more each 55 mm; 1 on shorter edges"));
  rows.push_back(rule_result("no mouse bites on the rail side", true, "holes on the board side only"));
  const double longest = std::max(in.width, in.height);
  // The bound is strict, so exactly 250 mm fails. Though only a recommendation, a miss counts as
  // false and makes rules_fit false.
  rows.push_back(rule_result("longest panel side under 250 mm (recommended)", longest < kMaxTabPanelSide, mm(longest) + " mm"));
  // With no copper distance the row is left out altogether, where vscore_rules adds a note.
  if (in.nearest_mm) {
    rows.push_back(rule_result("copper clear of the bitten edge", *in.nearest_mm >= kBittenEdgeCopper,
                               "nearest copper " + num(*in.nearest_mm) +
                                   " mm from the board edge (mouse bites leave about 0.5 mm of rough edge)"));
  }
  return rows;
}

// `pos` is left just past the row returned, so calling again with the same variable finds the next
// failure. The pointer refers into `rows`, which must outlive it unchanged.
const json* first_failed_rule(const json& rows, std::size_t& pos) {
  if (!rows.is_array()) return nullptr;
  while (pos < rows.size()) {
    const json& row = rows[pos++];
    if (support::false_member(row, "ok")) return &row;
  }
  return nullptr;
}

// Notes don't count against the fit, and neither does an empty or null `rows`; panelize leaves out
// the whole jlcpcb member's content in those two cases before asking.
bool rules_fit(const json& rows) {
  std::size_t pos = 0;
  return first_failed_rule(rows, pos) == nullptr;
}

}  // namespace panel
