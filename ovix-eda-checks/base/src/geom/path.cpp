/*
 * Measures point sequences: the length of a polyline, distances to it or to a stroke drawn along
 * it, and the shortest tree linking loose points.
 */
#include "eda_base/geom/path.hpp"

#include <algorithm>
#include <limits>

#include "eda_base/geom/segment.hpp"

namespace eda_checks::geom {

double polyline_length(std::span<const Point> points) {
  double sum = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i) sum += distance(points[i - 1], points[i]);
  return sum;
}

double polyline_distance(std::span<const Point> points, Point p) {
  if (points.empty()) return std::numeric_limits<double>::infinity();
  // A lone point has no segment, so the loop below would leave infinity.
  if (points.size() == 1) return geom::distance(points[0], p);
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < points.size(); ++i) best = std::min(best, distance(Segment{points[i - 1], points[i]}, p));
  return best;
}

// Negative inside the stroke: 0.3 from the centre line of a stroke 1.0 wide gives -0.2.
double stroke_distance(const Path& path, Point p) { return polyline_distance(path.points, p) - path.width / 2.0; }

BBox bbox(const Path& path) {
  BBox box;
  for (const Point p : path.points) box.expand(p);
  return box.inflated(path.width / 2.0);
}

// Prim's method in quadratic time: best[i] is the shortest link from point i to the tree so far,
// and best[0] = 0 makes point 0 the root at no cost. Points (0,0), (3,0), (3,4) give 0 + 3 + 4 =
// 7.
double spanning_tree_length(std::span<const Point> points) {
  const std::size_t n = points.size();
  if (n < 2) return 0;
  std::vector<bool> in_tree(n, false);
  std::vector<double> best(n, std::numeric_limits<double>::max());
  best[0] = 0;
  double total = 0;
  for (std::size_t round = 0; round < n; ++round) {
    std::size_t pick = n;
    for (std::size_t i = 0; i < n; ++i) {
      if (!in_tree[i] && (pick == n || best[i] < best[pick])) pick = i;
    }
    in_tree[pick] = true;
    total += best[pick];
    for (std::size_t i = 0; i < n; ++i) {
      if (in_tree[i]) continue;
      const double d = distance(points[i], points[pick]);
      if (best[i] > d) best[i] = d;
    }
  }
  return total;
}

}  // namespace eda_checks::geom
