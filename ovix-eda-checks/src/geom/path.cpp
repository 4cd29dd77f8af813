/*
 * Measures paths as straight segments between successive points, with a stroke reaching half its
 * width to every side of that centre line.
 */
#include "geom/path.hpp"

#include <algorithm>
#include <limits>

#include "geom/segment.hpp"

namespace eda_checks::geom {

double polyline_length(std::span<const Point> points) {
  double sum = 0.0;
  for (std::size_t i = 1; i < points.size(); ++i) sum += distance(points[i - 1], points[i]);
  return sum;
}

double polyline_distance(std::span<const Point> points, Point p) {
  if (points.empty()) return std::numeric_limits<double>::infinity();
  // A lone point forms no segment, so the loop below would leave the distance infinite.
  if (points.size() == 1) return geom::distance(points[0], p);
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < points.size(); ++i) best = std::min(best, distance(Segment{points[i - 1], points[i]}, p));
  return best;
}

// Negative inside the stroke: width 2 at 0.5 from the centre line gives -0.5.
double stroke_distance(const Path& path, Point p) { return polyline_distance(path.points, p) - path.width / 2.0; }

BBox bbox(const Path& path) {
  BBox box;
  for (const Point p : path.points) box.expand(p);
  return box.inflated(path.width / 2.0);
}

}  // namespace eda_checks::geom
