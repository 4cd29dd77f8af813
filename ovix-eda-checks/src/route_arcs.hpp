// Routed arcs as the straight chords the planners measure clearances to.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <vector>

#include "eda_base/geom/stadium.hpp"

namespace eda_checks::route {

// Pieces of at most 10 degrees with the arc's half-width; a zero sweep is a
// full circle.
std::vector<geom::Stadium> arc_chords(const nlohmann::json& arc);

}  // namespace eda_checks::route
