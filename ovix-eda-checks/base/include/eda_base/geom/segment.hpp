// Straight line segments: point and segment distances, crossings and the
// shared point of two segments.
#pragma once

#include <optional>

#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/point.hpp"

namespace eda_checks::geom {

struct Segment {
  Point a;
  Point b;
  friend constexpr bool operator==(const Segment&, const Segment&) = default;
};

inline double length(const Segment& s) { return distance(s.a, s.b); }
constexpr BBox bbox(const Segment& s) { return BBox::of(s.a, s.b); }

// The parameter t in [0, 1] of the point of s nearest to p: with d = b - a and
// L = d.d, t = ((p - a).d) / L clamped, and 0 for a zero-length segment.
double closest_parameter(const Segment& s, Point p);
Point closest_point(const Segment& s, Point p);
// Distance from p to the nearest point of s (to a for a zero-length segment),
// and its square (the distance is the square's root, exactly).
double distance_sq(const Segment& s, Point p);
inline double distance(const Segment& s, Point p) { return std::sqrt(distance_sq(s, p)); }
inline double distance(Point p, const Segment& s) { return distance(s, p); }

// True when the segments cross at one point inside both of them: each one's
// ends lie strictly on opposite sides of the other's line. Touching, end-to-end
// and collinear segments do not cross properly.
bool crosses_properly(const Segment& s, const Segment& t);
// True when the segments share at least one point (touching counts).
bool intersects(const Segment& s, const Segment& t);
// A point the two segments share: the crossing point, a touching end, or for
// collinear overlapping segments the shared point nearest to s.a. None when they
// are apart.
std::optional<Point> intersection(const Segment& s, const Segment& t);
// Shortest distance between the segments: 0 when they cross properly, otherwise
// the least of the four end-to-segment distances (so touching gives 0 too).
double distance(const Segment& s, const Segment& t);

}  // namespace eda_checks::geom
