#include "eda_base/geom/arc.hpp"

#include <algorithm>
#include <cmath>

namespace eda_checks::geom {
namespace {

std::size_t clamp_steps(double steps, std::size_t min_steps) {
  if (!(steps > 0.0)) steps = 0.0;  // NaN and negatives count as none
  if (steps > static_cast<double>(kMaxArcSteps)) steps = static_cast<double>(kMaxArcSteps);
  return std::clamp(static_cast<std::size_t>(steps), min_steps, kMaxArcSteps);
}

bool full_circle(const Arc& arc) { return std::abs(arc.sweep_deg) >= 360.0; }

double angle_of(Vec v) { return std::atan2(v.y, v.x) / kDegToRad; }

// True when the segment crosses or touches the arc's circle at a point the arc covers.
bool segment_meets_arc(const Arc& arc, const Segment& s) {
  const double r = std::abs(arc.radius);
  const Vec d = s.b - s.a;
  const Vec f = s.a - arc.centre;
  const double a = dot(d, d);
  if (!(a > 0.0)) return false;  // a point: the end distances cover it
  const double b = 2.0 * dot(f, d);
  const double c = dot(f, f) - r * r;
  const double disc = b * b - 4.0 * a * c;
  if (disc < 0.0) return false;
  const double root = std::sqrt(disc);
  for (const double t : {(-b - root) / (2.0 * a), (-b + root) / (2.0 * a)}) {
    if (t >= 0.0 && t <= 1.0 && covers_angle(arc, angle_of(s.a + d * t - arc.centre))) return true;
  }
  return false;
}

// True when the two arcs' circles meet at a point both arcs cover.
bool arcs_meet(const Arc& a, const Arc& b) {
  const double ra = std::abs(a.radius), rb = std::abs(b.radius);
  const Vec d = b.centre - a.centre;
  const double dist = length(d);
  if (!(dist > 0.0) || dist > ra + rb || dist < std::abs(ra - rb)) return false;
  const double along = (ra * ra - rb * rb + dist * dist) / (2.0 * dist);
  const double h = std::sqrt(std::max(ra * ra - along * along, 0.0));
  const Vec u = d / dist;
  const Point mid = a.centre + u * along;
  for (const double side : {1.0, -1.0}) {
    const Point p = mid + perp(u) * (h * side);
    if (covers_angle(a, angle_of(p - a.centre)) && covers_angle(b, angle_of(p - b.centre))) return true;
  }
  return false;
}

}  // namespace

double length(const Arc& arc) {
  const double sweep = std::min(std::abs(arc.sweep_deg), 360.0);
  return sweep * kDegToRad * std::abs(arc.radius);
}

std::size_t steps_for_max_angle(double sweep_deg, double max_step_deg, std::size_t min_steps) {
  return clamp_steps(std::ceil(std::abs(sweep_deg) / max_step_deg), min_steps);
}

std::size_t steps_for_chord_tolerance(const Arc& arc, double tolerance) {
  const double r = std::abs(arc.radius);
  if (!(tolerance > 0.0)) return r > 0.0 ? kMaxArcSteps : 1;  // no tolerance: as fine as allowed
  if (!(r > tolerance)) return 1;
  const double step_rad = 2.0 * std::acos(1.0 - tolerance / r);
  return clamp_steps(std::ceil(std::abs(arc.sweep_deg) * kDegToRad / step_rad), 1);
}

void flatten_into(const Arc& arc, std::size_t steps, std::vector<Point>& out) {
  steps = std::clamp<std::size_t>(steps, 1, kMaxArcSteps);
  const double n = static_cast<double>(steps);
  out.reserve(out.size() + steps + 1);
  for (std::size_t i = 0; i <= steps; ++i) {
    out.push_back(point_at(arc, arc.start_deg + static_cast<double>(i) * arc.sweep_deg / n));
  }
}

std::vector<Point> flatten(const Arc& arc, std::size_t steps) {
  std::vector<Point> out;
  flatten_into(arc, steps, out);
  return out;
}

std::vector<Point> flatten_with_tolerance(const Arc& arc, double tolerance) {
  return flatten(arc, steps_for_chord_tolerance(arc, tolerance));
}

double wrap_degrees(double angle_deg) {
  double r = std::fmod(angle_deg, 360.0);
  if (r < 0.0) r += 360.0;
  return r;
}

bool covers_angle(const Arc& arc, double angle_deg) {
  if (full_circle(arc)) return true;
  // The angle measured from the start in the sweep's own direction, in [0, 360).
  const double rel = wrap_degrees(arc.sweep_deg >= 0.0 ? angle_deg - arc.start_deg : arc.start_deg - angle_deg);
  return rel <= std::abs(arc.sweep_deg);
}

double distance(const Arc& arc, Point p) {
  const Vec v = p - arc.centre;
  const double r = std::abs(arc.radius);
  if (v.x == 0.0 && v.y == 0.0) return r;
  if (covers_angle(arc, std::atan2(v.y, v.x) / kDegToRad)) return std::abs(length(v) - r);
  return std::min(geom::distance(p, start_point(arc)), geom::distance(p, end_point(arc)));
}

// The least distance is reached at an end of either piece, where they meet, or
// (both interiors) on the radius through the segment point nearest the centre.
double distance(const Arc& arc, const Segment& s) {
  if (segment_meets_arc(arc, s)) return 0.0;
  return std::min({distance(arc, s.a), distance(arc, s.b), geom::distance(s, start_point(arc)),
                   geom::distance(s, end_point(arc)), distance(arc, closest_point(s, arc.centre))});
}

// The least distance is reached at an end of either arc, where they meet, or
// (both interiors) on the line through the two centres.
double distance(const Arc& a, const Arc& b) {
  if (arcs_meet(a, b)) return 0.0;
  double best = std::min({distance(a, start_point(b)), distance(a, end_point(b)), distance(b, start_point(a)),
                          distance(b, end_point(a))});
  const Vec d = b.centre - a.centre;
  if (d.x != 0.0 || d.y != 0.0) {
    const double phi = angle_of(d);
    for (const double theta : {phi, phi + 180.0}) {
      if (covers_angle(a, theta)) best = std::min(best, distance(b, point_at(a, theta)));
      if (covers_angle(b, theta)) best = std::min(best, distance(a, point_at(b, theta)));
    }
  }
  return best;
}

BBox bbox(const Arc& arc) {
  BBox box;
  box.expand(start_point(arc));
  box.expand(end_point(arc));
  for (const double quadrant : {0.0, 90.0, 180.0, 270.0}) {
    if (covers_angle(arc, quadrant)) box.expand(point_at(arc, quadrant));
  }
  return box;
}

}  // namespace eda_checks::geom
