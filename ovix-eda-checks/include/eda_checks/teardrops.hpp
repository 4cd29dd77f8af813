// The engine check "teardrops": where a track ends on a via or pad centre of
// its own net, a copper quadrilateral that widens the joint, kept clear of
// other nets' copper; a plan the caller draws.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "eda_base/geom/point.hpp"

namespace eda_checks::teardrops {

// The joint's frame: centre (cx, cy), unit vector along the track (ux, uy),
// unit normal (nx, ny), in that order.
using Frame = std::array<double, 6>;
// (cx + ux·a + nx·b, cy + uy·a + ny·b).
geom::Point local_to_board(const Frame& frame, double a, double b);
// The next string of the targets array from pos, in Unicode lower case;
// other elements are passed over.
std::optional<std::string> next_target_item(const nlohmann::json& targets, std::size_t& pos);

nlohmann::json teardrops(const nlohmann::json& input);

}  // namespace eda_checks::teardrops
