#include "eda_base/geom/segment.hpp"

#include <algorithm>

namespace eda_checks::geom {
namespace {

// Orientation of c against the line a->b: +1 left, -1 right, 0 on it.
int side(Point a, Point b, Point c) {
  const double k = cross(b - a, c - a);
  return (k > 0.0) - (k < 0.0);
}

// For c known to be on the line of s: whether it lies within s's box.
bool within(const Segment& s, Point c) {
  return std::min(s.a.x, s.b.x) <= c.x && c.x <= std::max(s.a.x, s.b.x) && std::min(s.a.y, s.b.y) <= c.y &&
         c.y <= std::max(s.a.y, s.b.y);
}

}  // namespace

double closest_parameter(const Segment& s, Point p) {
  const Vec d = s.b - s.a;
  const double len_sq = dot(d, d);
  if (!(len_sq > 0.0)) return 0.0;
  return std::clamp(dot(p - s.a, d) / len_sq, 0.0, 1.0);
}

Point closest_point(const Segment& s, Point p) { return s.a + (s.b - s.a) * closest_parameter(s, p); }

double distance_sq(const Segment& s, Point p) {
  // As closest_parameter works the parameter out, without the division
  // where the nearest point is an end: a k of len_sq or more divides to 1
  // or more, one of 0 or less to 0 or less.
  const Vec d = s.b - s.a;
  const double len_sq = dot(d, d);
  const Vec w = p - s.a;
  double t = 0.0;
  if (len_sq > 0.0) {
    const double k = dot(w, d);
    t = k <= 0.0 ? 0.0 : k >= len_sq ? 1.0 : k / len_sq;
  }
  return length_sq(w - d * t);
}

bool crosses_properly(const Segment& s, const Segment& t) {
  const Vec ds = s.b - s.a;
  const Vec dt = t.b - t.a;
  return cross(ds, t.a - s.a) * cross(ds, t.b - s.a) < 0.0 && cross(dt, s.a - t.a) * cross(dt, s.b - t.a) < 0.0;
}

bool intersects(const Segment& s, const Segment& t) {
  const int o1 = side(s.a, s.b, t.a), o2 = side(s.a, s.b, t.b);
  const int o3 = side(t.a, t.b, s.a), o4 = side(t.a, t.b, s.b);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  return (o1 == 0 && within(s, t.a)) || (o2 == 0 && within(s, t.b)) || (o3 == 0 && within(t, s.a)) ||
         (o4 == 0 && within(t, s.b));
}

std::optional<Point> intersection(const Segment& s, const Segment& t) {
  if (!intersects(s, t)) return std::nullopt;
  const Vec ds = s.b - s.a;
  const Vec dt = t.b - t.a;
  const double denom = cross(ds, dt);
  if (denom != 0.0) {
    const double u = std::clamp(cross(t.a - s.a, dt) / denom, 0.0, 1.0);
    return s.a + ds * u;
  }
  // Parallel and sharing a point, so collinear (or degenerate): of the shared
  // points the one nearest to s.a is s.a itself or an end of t.
  if (side(t.a, t.b, s.a) == 0 && within(t, s.a)) return s.a;
  std::optional<Point> best;
  double best_u = 2.0;
  for (const Point c : {t.a, t.b}) {
    if (side(s.a, s.b, c) != 0 || !within(s, c)) continue;
    if (const double u = closest_parameter(s, c); u < best_u) {
      best_u = u;
      best = c;
    }
  }
  return best;
}

double distance(const Segment& s, const Segment& t) {
  if (crosses_properly(s, t)) return 0.0;
  return std::min({distance(t, s.a), distance(t, s.b), distance(s, t.a), distance(s, t.b)});
}

}  // namespace eda_checks::geom
