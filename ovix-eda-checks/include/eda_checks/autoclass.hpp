// Net classes and differential pairs proposed from a board's net names alone,
// with the argument lists that write them through the net_classes and
// diff_pairs verbs. Nothing is written: the caller reviews and applies them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace eda_checks::autoclass {

// "GND", "Power", "HighSpeed" or "Clock" for a net name, tested in that order;
// none for a name that falls into no class.
std::optional<std::string_view> classify_net_name(std::string_view name);

// The engine check "auto_classes": {board, args: {powerWidthMm?}}.
nlohmann::json auto_classes(const nlohmann::json& input);

}  // namespace eda_checks::autoclass
