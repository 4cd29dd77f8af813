// The board review: 14 named checks over what the agent reads of the open
// board and, when asked, of a schematic sheet (placeholder comments, one-pad
// nets, unused mechanical layers, parts off the grid, used twice, outside or
// near the outline, missing vendor numbers and datasheets, disabled, missing
// or tied design rules, parts without a footprint name), and the verb that
// reads both and answers one ordered list of findings.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace agent {
struct AgentRequest;
}  // namespace agent

namespace review {

// One check: the board object (the board read's data, or an empty object) and
// the schematic object (the sheet read's data, or none) in, findings out.
using CheckFn = std::vector<nlohmann::json> (*)(const nlohmann::json& board, const nlohmann::json* sheet);

struct ReviewCheck {
  std::string_view name;
  CheckFn run;
};

// The 14 checks in the order they run and are listed.
std::span<const ReviewCheck> check_table();

std::vector<nlohmann::json> check_placeholder_values(const nlohmann::json& board, const nlohmann::json* sheet);
std::vector<nlohmann::json> check_single_pin_nets(const nlohmann::json& board, const nlohmann::json* sheet);
std::vector<nlohmann::json> check_unused_mechanical_layers(const nlohmann::json& board, const nlohmann::json* sheet);
std::vector<nlohmann::json> check_off_grid_components(const nlohmann::json& board, const nlohmann::json* sheet);
std::vector<nlohmann::json> check_duplicate_designators(const nlohmann::json& board, const nlohmann::json* sheet);
std::vector<nlohmann::json> check_components_outside_board_outline(const nlohmann::json& board,
                                                                   const nlohmann::json* sheet);
std::vector<nlohmann::json> check_components_near_board_edge(const nlohmann::json& board, const nlohmann::json* sheet);
std::vector<nlohmann::json> check_vendor_part_numbers(const nlohmann::json& board, const nlohmann::json* sheet);
std::vector<nlohmann::json> check_missing_datasheets(const nlohmann::json& board, const nlohmann::json* sheet);
std::vector<nlohmann::json> check_schematic_placeholder_values(const nlohmann::json& board, const nlohmann::json* sheet);
std::vector<nlohmann::json> check_disabled_design_rules(const nlohmann::json& board, const nlohmann::json* sheet);
std::vector<nlohmann::json> check_missing_critical_rules(const nlohmann::json& board, const nlohmann::json* sheet);
std::vector<nlohmann::json> check_duplicate_rule_priority(const nlohmann::json& board, const nlohmann::json* sheet);
std::vector<nlohmann::json> check_components_without_footprint(const nlohmann::json& board, const nlohmann::json* sheet);

// A finding: check, severity, message and the subject member only when its
// text is not empty.
nlohmann::json finding(std::string_view check, std::string_view severity, std::string message,
                       std::string_view member, std::string_view text);
// False for designators whose letters name no part (test points, fiducials,
// mounting holes, logos, net ties, power and ground).
bool is_part_designator(std::string_view designator);
// A text in double quotes with backslash escapes for quotes, backslashes and
// control characters.
std::string quoted(std::string_view text);

// error 0, warning 1, info 2, anything else 9.
int severity_order(const nlohmann::json& finding);
// Severity, then check name, then designator+net+layer in natural order.
bool finding_before(const nlohmann::json& a, const nlohmann::json& b);

// What the review sends to the agent.
struct Io {
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
};
Io live_io();

// Makes a document current for the review: none on success, else the failure
// object (the document-kind reply, or {"error"} from the agent's open).
std::optional<nlohmann::json> make_current(const std::string& path, std::chrono::nanoseconds timeout, const Io& io);

// zeziru_review_board after the readiness guard.
nlohmann::json review_board(const nlohmann::json& args, const Io& io);

}  // namespace review
