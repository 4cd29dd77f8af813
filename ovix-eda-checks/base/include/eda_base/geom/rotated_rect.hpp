// Rectangles turned about their centre (pads, part bodies, courtyards): corners,
// containment, distances and overlap.
#pragma once

#include <array>

#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/point.hpp"

namespace eda_checks::geom {

struct RotatedRect {
  Point centre;
  double width = 0.0;      // along the rectangle's own x axis before turning
  double height = 0.0;     // along its own y axis
  double angle_deg = 0.0;  // counter-clockwise
};

// The corners counter-clockwise, starting from the turned (-w/2, -h/2).
std::array<Point, 4> corners(const RotatedRect& r);
// p in the rectangle's own frame (centre at the origin, axes unturned).
Point to_local(const RotatedRect& r, Point p);
// Boundary included.
bool contains(const RotatedRect& r, Point p);
// Distance from p to the rectangle's area: 0 inside or on the boundary.
double distance(const RotatedRect& r, Point p);
// Distance between the two areas: 0 when they overlap or touch.
double distance(const RotatedRect& a, const RotatedRect& b);
// True when the areas overlap with positive area (touching edges do not).
bool overlaps(const RotatedRect& a, const RotatedRect& b);
// Half extents (w |cos| + h |sin|) / 2 along x and (w |sin| + h |cos|) / 2 along y.
BBox bbox(const RotatedRect& r);

}  // namespace eda_checks::geom
