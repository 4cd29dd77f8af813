/*
 * Measures circular arcs given by centre, radius, start angle and signed sweep in degrees, and
 * turns them into points. Flattening first picks a step count, from a tolerance or from the
 * caller, then samples the arc evenly. Distance and bounding box work on the exact arc instead,
 * and both rely on the same test of whether an angle lies within the sweep.
 */
#include "geom/arc.hpp"

#include <algorithm>
#include <cmath>

namespace eda_checks::geom {
namespace {

std::size_t clamp_steps(double steps, std::size_t min_steps) {
  if (!(steps > 0.0)) steps = 0.0;  // NaN and negatives count as none
  // Capping before the cast matters: converting an infinite or oversized double to an integer is
  // undefined.
  if (steps > static_cast<double>(kMaxArcSteps)) steps = static_cast<double>(kMaxArcSteps);
  return std::clamp(static_cast<std::size_t>(steps), min_steps, kMaxArcSteps);
}

bool full_circle(const Arc& arc) { return std::abs(arc.sweep_deg) >= 360.0; }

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
  // A chord spanning angle s strays r * (1 - cos(s / 2)) from the arc; this solves for s. Radius 1
  // and tolerance 0.5 give 120 degrees, so a 180 degree sweep takes 2 steps.
  const double step_rad = 2.0 * std::acos(1.0 - tolerance / r);
  return clamp_steps(std::ceil(std::abs(arc.sweep_deg) * kDegToRad / step_rad), 1);
}

// Appends steps + 1 points, both ends included, and keeps what out already holds.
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

bool covers_angle(const Arc& arc, double angle_deg) {
  if (full_circle(arc)) return true;
  // The angle measured from the start in the sweep's own direction, in [0, 360).
  double rel = arc.sweep_deg >= 0.0 ? angle_deg - arc.start_deg : arc.start_deg - angle_deg;
  rel = std::fmod(rel, 360.0);
  // fmod keeps the sign of its input: start 350, sweep 20, angle 5 gives -345, then 15, which is
  // covered.
  if (rel < 0.0) rel += 360.0;
  return rel <= std::abs(arc.sweep_deg);
}

double distance(const Arc& arc, Point p) {
  const Vec v = p - arc.centre;
  const double r = std::abs(arc.radius);
  if (v.x == 0.0 && v.y == 0.0) return r;
  if (covers_angle(arc, std::atan2(v.y, v.x) / kDegToRad)) return std::abs(length(v) - r);
  return std::min(geom::distance(p, start_point(arc)), geom::distance(p, end_point(arc)));
}

BBox bbox(const Arc& arc) {
  BBox box;
  box.expand(start_point(arc));
  box.expand(end_point(arc));
  // Between its ends an arc can reach an extreme only where it crosses an axis direction.
  for (const double quadrant : {0.0, 90.0, 180.0, 270.0}) {
    if (covers_angle(arc, quadrant)) box.expand(point_at(arc, quadrant));
  }
  return box;
}

}  // namespace eda_checks::geom
