// The board review: thirteen named checks for the mistakes a design-rule check
// does not report (placeholder values, one-pad nets, parts off the grid, used
// twice, outside or near the outline, missing vendor numbers and datasheets,
// disabled, missing or tied design rules, parts without a footprint name),
// each run, skipped for a missing companion, or left out by the caller.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace eda_checks::review {

// A board review finding: check, severity, message and the subject key only
// when its text is not empty.
nlohmann::json make_finding(std::string_view check, std::string_view severity, std::string_view message,
                            std::string_view subject_key, std::string_view subject);

// A design rule's kind, normalised to "clearance", "width", "hole size",
// "short circuit" or the rule's own kind or descriptor text.
std::string rule_kind(const nlohmann::json& rule);

// False for the designators of things that are no real part (test points,
// fiducials, mounting holes, logos, net ties, power and ground symbols).
bool is_part_designator(std::string_view designator);

// The engine check "review_board": {board, sheetParts?, rules?, args}.
nlohmann::json review_board(const nlohmann::json& input);

}  // namespace eda_checks::review
