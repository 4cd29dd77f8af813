#include "eda_checks/route.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "eda_base/geom/segment.hpp"
#include "eda_checks/input.hpp"

namespace eda_checks::route {
namespace {

constexpr double kLargest = std::numeric_limits<double>::max();

// The running minimum that passes over NaN candidates; NaN only when every
// candidate was NaN.
struct Least {
  double value = std::numeric_limits<double>::quiet_NaN();
  void take(double v) {
    if (std::isnan(v)) return;
    if (std::isnan(value) || v < value) value = v;
  }
};

double polygon_segment_distance(std::span<const Point> ring, Point a, Point b) {
  if (point_in_polygon(a.x, a.y, ring) || point_in_polygon(b.x, b.y, ring)) return 0.0;
  double best = kLargest;
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const geom::Segment e = geom::edge(ring, i);
    const double d = segment_distance(a, b, e.a, e.b);
    if (d < best) best = d;  // NaN never wins
  }
  return best;
}

}  // namespace

// Written out rather than through geom::contains, which interpolates from the
// other end of each edge: the two may differ in the last bit on an edge.
bool point_in_polygon(double x, double y, std::span<const Point> polygon) {
  bool inside = false;
  const std::size_t n = polygon.size();
  for (std::size_t i = 0; i < n; ++i) {
    const Point pi = polygon[i], pj = polygon[(i + 1) % n];
    if (crosses_ray(x, y, pi, pj)) inside = !inside;
  }
  return inside;
}

double segment_distance(Point a, Point b, Point c, Point d) {
  const geom::Segment s{a, b}, t{c, d};
  const double distance = geom::distance(s, t);
  if (!std::isnan(distance)) return distance;
  // The segment distance is NaN when its first candidate, a's distance to c-d,
  // is; here a NaN candidate is passed over and the other three decide.
  Least least;
  least.take(geom::distance(t, b));
  least.take(geom::distance(s, c));
  least.take(geom::distance(s, d));
  return least.value;
}

double shape_segment_distance(const CopperShape& shape, Point a, Point b) {
  if (const auto* st = std::get_if<geom::Stadium>(&shape)) {
    return segment_distance(a, b, st->spine.a, st->spine.b) - st->radius;
  }
  return polygon_segment_distance(std::get<geom::Polygon>(shape).points, a, b);
}

double shape_gap(const CopperShape& a, const CopperShape& b) {
  double gap = 0.0;
  if (const auto* st = std::get_if<geom::Stadium>(&b)) {
    gap = std::max(shape_segment_distance(a, st->spine.a, st->spine.b) - st->radius, 0.0);
  } else {
    const auto& ring = std::get<geom::Polygon>(b).points;
    const Point* probe = nullptr;
    if (const auto* sa = std::get_if<geom::Stadium>(&a)) {
      probe = &sa->spine.a;
    } else if (const auto& pts = std::get<geom::Polygon>(a).points; !pts.empty()) {
      probe = &pts.front();
    }
    if (probe != nullptr && point_in_polygon(probe->x, probe->y, ring)) return 0.0;
    double best = kLargest;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const geom::Segment e = geom::edge(ring, i);
      const double d = shape_segment_distance(a, e.a, e.b);
      if (d < best) best = d;
    }
    gap = std::max(best, 0.0);
  }
  return std::isnan(gap) ? 0.0 : gap;
}

Point arc_point(double cx, double cy, double r, double angle_deg) { return geom::circle_point({cx, cy}, r, angle_deg); }

std::string pad_label(const nlohmann::json& pad) {
  std::string label(input::get_str(pad, "ref"));
  label += '.';
  label += input::get_str(pad, "name");
  return label;
}

}  // namespace eda_checks::route
