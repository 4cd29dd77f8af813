// The schematic review's shared naming rules.
#pragma once

#include <string_view>

namespace eda_checks::schreview {

// True when the name, its ASCII letters upper-cased, is GND, 0V, VSS, AGND,
// DGND, PGND, GNDA or GNDD, starts with "GND_" or ends with "_GND". The whole
// name is tested: a sheet prefix before GND makes it not ground.
bool is_ground_name(std::string_view name);

}  // namespace eda_checks::schreview
