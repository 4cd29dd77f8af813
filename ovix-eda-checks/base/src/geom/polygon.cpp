/*
 * Measures closed rings of points, whose last point joins the first without being repeated. Apart
 * from distance_to_edges, the distances treat the ring as a filled area: contains settles the case
 * of lying inside, giving 0, and otherwise the nearest edge decides. An empty ring is infinitely
 * far from everything.
 */
#include "eda_base/geom/polygon.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace eda_checks::geom {

// Even-odd rule: each edge crossed by the ray from p towards larger x flips the result.
bool contains(std::span<const Point> ring, Point p) {
  bool inside = false;
  const std::size_t n = ring.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const Point pi = ring[i], pj = ring[j];
    // The one-sided y test puts a shared vertex on one side only, so passing through it is not
    // counted twice; it also skips level edges, which would divide by zero.
    if ((pi.y > p.y) != (pj.y > p.y) && p.x < (p.y - pi.y) * (pj.x - pi.x) / (pj.y - pi.y) + pi.x) inside = !inside;
  }
  return inside;
}

// Positive when the points run counter-clockwise with y up: the unit square (0,0), (1,0), (1,1),
// (0,1) sums to 2 and gives 1.
double signed_area(std::span<const Point> ring) {
  double twice = 0.0;
  const std::size_t n = ring.size();
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) twice += cross(ring[j], ring[i]);
  return twice / 2.0;
}

double area(std::span<const Point> ring) { return std::abs(signed_area(ring)); }

double perimeter(std::span<const Point> ring) {
  double sum = 0.0;
  for (std::size_t i = 0; i < ring.size(); ++i) sum += length(edge(ring, i));
  return sum;
}

BBox bbox(std::span<const Point> ring) {
  BBox box;
  for (const Point p : ring) box.expand(p);
  return box;
}

double distance_to_edges(std::span<const Point> ring, Point p) {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < ring.size(); ++i) best = std::min(best, distance(edge(ring, i), p));
  return best;
}

double distance(std::span<const Point> ring, Point p) { return contains(ring, p) ? 0.0 : distance_to_edges(ring, p); }

// A piece that reaches into the area either has a point inside it or crosses
// an edge, so a containment test of one point plus the edge distances decide.
double distance(std::span<const Point> ring, const Segment& s) {
  if (ring.empty()) return std::numeric_limits<double>::infinity();
  if (contains(ring, s.a)) return 0.0;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < ring.size(); ++i) best = std::min(best, distance(edge(ring, i), s));
  return best;
}

double distance(std::span<const Point> ring, const Arc& arc) {
  if (ring.empty()) return std::numeric_limits<double>::infinity();
  // The arc counts as a curve, not a disc: a ring lying inside a full circle keeps its gap to the
  // circle line.
  if (contains(ring, start_point(arc))) return 0.0;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < ring.size(); ++i) best = std::min(best, distance(arc, edge(ring, i)));
  return best;
}

// Every edge against every edge: meant for small rings such as pad outlines.
double distance(std::span<const Point> ring, std::span<const Point> other) {
  if (ring.empty() || other.empty()) return std::numeric_limits<double>::infinity();
  // Tested both ways because either ring may lie wholly inside the other; rings that partly
  // overlap have edges that meet, which gives 0 below.
  if (contains(ring, other[0]) || contains(other, ring[0])) return 0.0;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Segment e = edge(ring, i);
    for (std::size_t j = 0; j < other.size(); ++j) best = std::min(best, distance(e, edge(other, j)));
  }
  return best;
}

}  // namespace eda_checks::geom
