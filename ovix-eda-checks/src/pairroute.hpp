// The engine check "route_pair": a plan for one differential pair on one
// layer, sized from the arguments or from a differential impedance target,
// laid as two offset lines round a centre line and checked for crossing and
// for clearance to other nets' copper.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "geom/point.hpp"

namespace eda_checks::pairroute {

using geom::Point;
using Path = std::vector<Point>;

// (dx / L, dy / L) with L = √(dy² + dx²), or (0, 0) for a zero vector.
Point unit_vector(double dx, double dy);
double polyline_length(std::span<const Point> path);
// Every point shifted sideways by the signed distance d (left of the travel
// for d > 0), mitred at the corners with the factor capped at 5.
Path offset_polyline(std::span<const Point> path, double d);
// x, y of the first pad whose "Ref.Pad" equals the pin ignoring ASCII case.
std::optional<Point> pad_position(std::span<const nlohmann::json> pads, std::string_view pin);

nlohmann::json route_pair(const nlohmann::json& input);

}  // namespace eda_checks::pairroute
