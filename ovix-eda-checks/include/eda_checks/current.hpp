// Current capacity: whether each named net's narrowest track on every copper
// layer carries the net's current within a temperature rise (IPC-2221), and
// how many of its vias a layer change needs side by side.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace eda_checks::current {

// The item's `net` equals the name ignoring ASCII case.
bool net_matches(const nlohmann::json& item, std::string_view net);

// The track width in mm that carries the current at the rise on copper of
// that thickness; `k` is 0.048 on outer layers and 0.024 inside.
double needed_width_mm(double amps, double rise_c, double copper_um, double k);
// The current one via barrel of that drill and plating carries at the rise.
double via_amps(double drill_mm, double plating_um, double rise_c);

// The check.
nlohmann::json current_capacity(const nlohmann::json& input);

}  // namespace eda_checks::current
