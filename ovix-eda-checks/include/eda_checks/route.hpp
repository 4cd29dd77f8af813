// The plane geometry the engine measures copper clearances with: point in
// polygon, point and segment distances, the distance and gap between copper
// shapes, points on arcs and the "Ref.Pad" label of a pad. Every check that
// measures copper goes through these, so that all of them agree to the last
// comparison; each is a thin door onto geom where geom's result is the same.
// Every minimum skips a candidate that is not a number and starts from the
// largest finite double, which is what a polygon without points yields.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "eda_base/geom/point.hpp"
#include "eda_base/geom/polygon.hpp"
#include "eda_base/geom/stadium.hpp"

namespace eda_checks::route {

using geom::Point;

// The copper of one pad, track or via: a segment with a half-width (a
// stadium; a zero-length one is a disc) or a polygon closed implicitly.
using CopperShape = std::variant<geom::Stadium, geom::Polygon>;

// Even-odd rule, strict comparisons: for a counter-clockwise axis-aligned
// rectangle the left and bottom edges are inside, the right and top outside.
bool point_in_polygon(double x, double y, std::span<const Point> polygon);
// One step of that even-odd test: the edge a-b crosses the ray from (x, y)
// towards +x. Only an edge whose y-range holds y can cross it.
inline bool crosses_ray(double x, double y, Point a, Point b) {
  return (a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
}
// 0 when the segments cross properly, else the least of the four end distances.
double segment_distance(Point a, Point b, Point c, Point d);
// From the shape's copper edge to the segment a-b (a point when a equals b);
// negative for a segment shape that overlaps it (the depth).
double shape_segment_distance(const CopperShape& shape, Point a, Point b);
// The edge-to-edge gap of two shapes, never below 0 (a NaN gap is 0).
double shape_gap(const CopperShape& a, const CopperShape& b);
Point arc_point(double cx, double cy, double r, double angle_deg);
// The pad's "ref", ".", its "name"; a member that is no text adds nothing.
std::string pad_label(const nlohmann::json& pad);

// ---- The route planner -------------------------------------------------------

// The engine check "plan_route": one track path between two pads of a net,
// found by a bounded A* search over a grid on the board and smoothed to
// straight and 45-degree runs, answered as the arguments of route_net.
nlohmann::json plan_route(const nlohmann::json& input);

// The member as a double when it is a JSON number, else the default.
double arg_f64_or(const nlohmann::json& object, std::string_view key, double fallback);
// The layers a pad's copper is on: every one of `layers` for a through pad
// ("*.Cu" or a drill above 0), else its own `layer` text alone.
std::vector<std::string> pad_layers(const nlohmann::json& pad, std::span<const std::string> layers);
// True for copper of the route net (ignoring ASCII case); a track or arc with
// an empty net counts too, a pad or via with one does not.
bool is_route_copper(std::string_view net, const nlohmann::json& item);
// Whether a keep-out bars "tracks" or "vias": always when it has no `rules`
// object; else its member of that name, false or a text such as
// "Not Allowed", "forbidden" or "no".
bool keepout_forbids(const nlohmann::json& keepout, std::string_view kind);
// A grid axis from lo to hi in steps of `step`, with the two extra coordinates
// (the pad centres) on it too: values rounded to 0.001, sorted, each once.
std::vector<double> grid_axis(double step, double lo, double hi, double extra1, double extra2);
// The index of the axis value equal to the coordinate rounded to 0.001 (the
// nearest one at or above it when none is).
std::size_t axis_index(std::span<const double> axis, double coordinate);

}  // namespace eda_checks::route
