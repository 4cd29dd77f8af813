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
#include <variant>

#include "geom/point.hpp"
#include "geom/polygon.hpp"
#include "geom/stadium.hpp"

namespace eda_checks::route {

using geom::Point;

// The copper of one pad, track or via: a segment with a half-width (a
// stadium; a zero-length one is a disc) or a polygon closed implicitly.
using CopperShape = std::variant<geom::Stadium, geom::Polygon>;

// Even-odd rule, strict comparisons: for a counter-clockwise axis-aligned
// rectangle the left and bottom edges are inside, the right and top outside.
bool point_in_polygon(double x, double y, std::span<const Point> polygon);
double point_segment_distance(Point p, Point a, Point b);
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

}  // namespace eda_checks::route
