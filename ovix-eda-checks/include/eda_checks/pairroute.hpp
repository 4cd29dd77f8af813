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

#include "eda_base/geom/point.hpp"

namespace eda_checks::pairroute {

using geom::Point;
using Path = std::vector<Point>;

// (dx / L, dy / L) with L = √(dy² + dx²), or (0, 0) for a zero vector.
Point unit_vector(double dx, double dy);
double polyline_length(std::span<const Point> path);
// The path shifted sideways by the signed distance d (left of the travel for
// d > 0), every point of it at least |d| from the path: inside a turn the
// offset lines meet at their mitre; outside a turn sharper than a mitre of 5
// times d the corner is clipped across the mitre, one point becoming two.
Path offset_polyline(std::span<const Point> path, double d);
// The least edge-to-edge gap between two lines of one width (negative when
// their copper overlaps), and a point of the first line where it occurs.
struct PairGap {
  double gap = 0.0;
  Point at;
};
PairGap closest_gap(std::span<const Point> a, std::span<const Point> b, double width);
// x, y of the first pad whose "Ref.Pad" equals the pin ignoring ASCII case.
std::optional<Point> pad_position(std::span<const nlohmann::json> pads, std::string_view pin);

nlohmann::json route_pair(const nlohmann::json& input);

}  // namespace eda_checks::pairroute
