// The engine's manufacturing checks against fab limits: the board measured
// for what fab houses limit, the reading of copper clearance rules from a
// design-rule list (which the rule values of the input module build on), and
// the fab check of a board against a capability record or a caller's limits.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace eda_checks::input {
struct Board;
}  // namespace eda_checks::input

namespace eda_checks::fab {

// One copper-to-copper clearance rule: its gap in millimetres (neither rounded
// nor checked for sign) and whether it applies to all objects.
struct ClearanceRule {
  double gap_mm = 0.0;
  bool all_scope = true;
};

// Iterator step over a rule list: from rules[pos] on, the next rule that is an
// enabled copper clearance rule with a readable gap; pos moves past it. None at
// the end of the list.
std::optional<ClearanceRule> next_clearance_rule(std::span<const nlohmann::json> rules, std::size_t& pos);

// The smallest gap among all clearance rules, whatever their scope, rounded to
// 0.001 mm (halves away from zero); none without a clearance rule.
std::optional<double> rules_min_clearance(std::span<const nlohmann::json> rules);

// The board's smallest (or largest) feature of every kind a fab limits, each
// with the label of where its worst item lies: track, via and pad minima, the
// board size, the copper-to-outline distance, copper parked outside the
// outline, the largest drill, the closest hole pairs and the item counts.
// Lengths in mm rounded to 0.001; a member is written only when measured
// (`counts` always). Never fails.
nlohmann::json measure_board(const nlohmann::json& board);
// Only the track, via and pad minima of measure_board (track, viaDrill,
// viaDiameter, viaAnnularRing, padHole, padAnnularRing, smdPad).
nlohmann::json measure_minima(const nlohmann::json& board);

// The board's copper-to-copper clearance as built: on each copper layer, the
// smallest gap between copper items of two different nets (tracks, arcs on
// chords within 0.0002 mm, pads, vias on every layer, and the pours' filled
// regions when `pours` gives them). {mm, layer, between: [item, item],
// byLayer: {layer: mm}} for the nearest pair of the board, or null when no
// layer holds copper of two nets. Copper without a net counts as a net of its
// own. Lengths in mm rounded to 0.001.
nlohmann::json measure_copper_clearance(const nlohmann::json& board, std::span<const nlohmann::json> pours,
                                        const nlohmann::json& input);

// The pad's location label {pad: "ref.name", at: [x, y]} (copies of x, y).
nlohmann::json pad_label(const nlohmann::json& pad);

// The `mm` member of the named member of an object when it is a JSON number.
std::optional<double> record_mm(const nlohmann::json& object, std::string_view name);

// The engine check "fab_check": the board measured and compared with the
// limits of the `fab` record and the caller's `limits`.
nlohmann::json fab_check(const nlohmann::json& input);
// The same on the board's typed records (its `board` member is not read).
nlohmann::json fab_check(const nlohmann::json& input, const input::Board& board);

}  // namespace eda_checks::fab
