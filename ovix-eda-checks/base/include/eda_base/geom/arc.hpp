// Circular arcs given by centre, radius, start angle and signed sweep (degrees,
// counter-clockwise for a positive sweep), their flattening into points and
// their distances. Every arc the engine turns into points goes through
// flatten_into, so that all readers sample arcs alike.
#pragma once

#include <cstddef>
#include <vector>

#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/point.hpp"
#include "eda_base/geom/segment.hpp"

namespace eda_checks::geom {

struct Arc {
  Point centre;
  double radius = 0.0;
  double start_deg = 0.0;
  double sweep_deg = 0.0;  // a sweep of 360 or more (either sign) is the full circle
};

// The most steps any flattening makes, so that an absurd sweep or tolerance
// cannot exhaust memory (200,000 degrees in 2-degree steps).
inline constexpr std::size_t kMaxArcSteps = 100000;

inline Point point_at(const Arc& arc, double angle_deg) { return circle_point(arc.centre, arc.radius, angle_deg); }
inline Point start_point(const Arc& arc) { return point_at(arc, arc.start_deg); }
inline Point end_point(const Arc& arc) { return point_at(arc, arc.start_deg + arc.sweep_deg); }
double length(const Arc& arc);

// Steps of at most max_step_deg over a sweep: ceil(|sweep| / max_step_deg),
// where a NaN quotient counts as 0, then at least min_steps and at most
// kMaxArcSteps.
std::size_t steps_for_max_angle(double sweep_deg, double max_step_deg, std::size_t min_steps);
// Steps whose chords stay within `tolerance` of the arc: each step spans at most
// 2 acos(1 - tolerance / radius); at least 1, at most kMaxArcSteps. A radius not
// above the tolerance needs one step.
std::size_t steps_for_chord_tolerance(const Arc& arc, double tolerance);

// Appends steps + 1 points (steps of 0 count as 1): point i lies at the angle
// start + i * sweep / steps, so the first is the start and the last the end.
void flatten_into(const Arc& arc, std::size_t steps, std::vector<Point>& out);
std::vector<Point> flatten(const Arc& arc, std::size_t steps);
std::vector<Point> flatten_with_tolerance(const Arc& arc, double tolerance);

// An angle in degrees brought into [0, 360): the remainder of a division by 360
// (with the dividend's sign), plus 360 when negative.
double wrap_degrees(double angle_deg);

// True when the direction at angle_deg from the centre lies within the arc's
// sweep (ends included).
bool covers_angle(const Arc& arc, double angle_deg);
// Distance from p to the arc's centre line.
double distance(const Arc& arc, Point p);
// Distance from p to the copper of an arc stroke of the given half-width:
// negative inside the stroke.
inline double stroke_distance(const Arc& arc, double half_width, Point p) { return distance(arc, p) - half_width; }
// Least distance between the arc's centre line and a segment: 0 when they meet.
double distance(const Arc& arc, const Segment& s);
inline double distance(const Segment& s, const Arc& arc) { return distance(arc, s); }
// Least distance between the centre lines of two arcs: 0 when they meet.
double distance(const Arc& a, const Arc& b);
// The box of the arc's centre line (grow it by the half-width for a stroke).
BBox bbox(const Arc& arc);

}  // namespace eda_checks::geom
