// Views of the agent's sectioned board read ("read_board"): designators, nets,
// layers, rules by kind, layer occupancy and the summary counts, each derived
// from the one read. A section counts only when its `ok` is true and its list
// is a list; any other section reads as an empty list, so no view fails.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zeziru {
class Port;
}  // namespace zeziru

namespace board {

// The board's name: the text of `data.board`, or none.
std::optional<std::string> board_name(const nlohmann::json& data);
// The list `member` of section `section` (a copy), or an empty array.
nlohmann::json reply_array(const nlohmann::json& data, std::string_view section, std::string_view member);
nlohmann::json components_array(const nlohmann::json& data);
nlohmann::json nets_array(const nlohmann::json& data);
nlohmann::json rules_array(const nlohmann::json& data);
// The `designator` (else `name`) texts of the components, in byte order.
nlohmann::json component_refs(const nlohmann::json& data);
// The copper section's layers without those whose `used` is false.
nlohmann::json copper_layers_used(const nlohmann::json& data);
// The occupancy entries, densest first (stable; a missing count is 0).
nlohmann::json occupancy_sorted(const nlohmann::json& data);
// The entries of occupancy_sorted on a layer of copper_layers_used.
nlohmann::json layers_with_primitives(const nlohmann::json& data);
// The enabled rules grouped by kind name, each group by priority (lowest first).
nlohmann::json rule_kinds(const nlohmann::json& data);
// The summary counts of the read.
nlohmann::json read_board_summary(const nlohmann::json& data);

// set_layer_count after the board preflight, through the port given.
nlohmann::json set_layer_count(const nlohmann::json& args, zeziru::Port& io);

}  // namespace board
