// The engine's manufacturing checks against fab limits. For now: the reading
// of copper clearance rules from a design-rule list, which the rule values of
// the input module build on.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <span>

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

}  // namespace eda_checks::fab
