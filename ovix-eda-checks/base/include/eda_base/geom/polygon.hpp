// Simple polygons as rings of points, closed implicitly (the last point joins
// the first): containment, area, bounds and edge distances. The functions take
// a span of points so that any point list can be asked without copying.
#pragma once

#include <span>
#include <vector>

#include "eda_base/geom/arc.hpp"
#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/point.hpp"
#include "eda_base/geom/segment.hpp"

namespace eda_checks::geom {

struct Polygon {
  std::vector<Point> points;
};

// The number of edges: one per point (the last closes the ring); none when empty.
inline std::size_t edge_count(std::span<const Point> ring) { return ring.size(); }
// Edge i, from point i to point i + 1 (the last edge back to the first point).
inline Segment edge(std::span<const Point> ring, std::size_t i) { return {ring[i], ring[(i + 1) % ring.size()]}; }

// Even-odd rule with a ray towards +x: for each point i and the one before it,
// j, the inside flag toggles when (yi > y) differs from (yj > y) and
// x < (y - yi) (xj - xi) / (yj - yi) + xi. No tolerance: a point on an edge
// falls in or out as the comparisons fall. An empty ring contains nothing.
bool contains(std::span<const Point> ring, Point p);
// Shoelace area, positive for a counter-clockwise ring.
double signed_area(std::span<const Point> ring);
double area(std::span<const Point> ring);
double perimeter(std::span<const Point> ring);
BBox bbox(std::span<const Point> ring);
// Least distance from p to any edge of the ring; infinity for an empty ring.
double distance_to_edges(std::span<const Point> ring, Point p);
// Distance from p to the polygon's area: 0 inside, else the edge distance.
double distance(std::span<const Point> ring, Point p);

// Distances from the polygon's area to a segment, an arc's centre line and
// another polygon's area: 0 when they overlap, touch or one holds the other.
double distance(std::span<const Point> ring, const Segment& s);
double distance(std::span<const Point> ring, const Arc& arc);
double distance(std::span<const Point> ring, std::span<const Point> other);

inline bool contains(const Polygon& poly, Point p) { return contains(std::span<const Point>(poly.points), p); }
inline double area(const Polygon& poly) { return area(std::span<const Point>(poly.points)); }
inline BBox bbox(const Polygon& poly) { return bbox(std::span<const Point>(poly.points)); }
inline double distance(const Polygon& poly, Point p) { return distance(std::span<const Point>(poly.points), p); }

}  // namespace eda_checks::geom
