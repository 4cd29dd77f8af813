/*
 * Turns a circular edge given by two angles and optional end points into an Arc whose start and
 * sweep sign follow the direction in which the edge is travelled.
 */
#include "eda_base/geom/arc_edge.hpp"

#include <cmath>

namespace eda_checks::geom {
namespace {

// The angular distance between two directions, 0 to 180 degrees.
double angle_gap(double a, double b) { return std::abs(wrap_degrees(a - b + 540.0) - 180.0); }

double angle_about(Point p, Point c) { return std::atan2(p.y - c.y, p.x - c.x) / kDegToRad; }

}  // namespace

Arc edge_arc(Point centre, double radius, double angle1_deg, double angle2_deg, std::optional<Point> from,
             std::optional<Point> to) {
  double span = wrap_degrees(angle2_deg - angle1_deg);
  if (!(span >= 1e-9)) span = 360.0;  // equal angles (or no number): the full circle
  if (!from) return {centre, radius, angle1_deg, span};
  const double phi = angle_about(*from, centre);
  if (angle_gap(phi, angle1_deg) < 1.0) return {centre, radius, angle1_deg, span};
  // Travel begins at the second angle, so the same curve is swept backwards.
  if (angle_gap(phi, angle2_deg) < 1.0) return {centre, radius, angle2_deg, -span};
  if (!to) return {centre, radius, phi, span};
  const double psi = angle_about(*to, centre);
  // Neither angle fits, so the sweep goes the shorter way, in [-180, 180): from 350 to 10 degrees
  // gives 200 - 180 = 20.
  return {centre, radius, phi, wrap_degrees(psi - phi + 540.0) - 180.0};
}

}  // namespace eda_checks::geom
