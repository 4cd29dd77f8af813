// The engine's board feature planners (thermal vias, via fences). For now: the
// readers of Zeziru's via rule descriptors that the board via rule uses.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace eda_checks::features {

// Iterator step over a rule list: from rules[pos] on, the next rule that is
// enabled and whose "descriptor" text starts with "Routing Via" (exact case);
// pos moves past it. Null at the end of the list.
const nlohmann::json* find_via_rule(std::span<const nlohmann::json> rules, std::size_t& pos);

// One number of a rule descriptor: the text between "(" key "=" and the next
// ")", whose trailing letters are its unit: "mil" in any case converts to
// millimetres, any other unit or none leaves the number as it is. None when the
// key is missing, no ")" follows or what stands before the unit is not a whole
// decimal number (a blank before the unit spoils it).
std::optional<double> descriptor_number_mm(std::string_view descriptor, std::string_view key);
// The same reading for the width rules the route planner takes its track width
// from, where only a unit written exactly "mil" converts.
std::optional<double> descriptor_value_mm(std::string_view descriptor, std::string_view key);

}  // namespace eda_checks::features
