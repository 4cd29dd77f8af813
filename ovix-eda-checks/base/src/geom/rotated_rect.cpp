/*
 * Answers containment, overlap, distance and bounds for rectangles turned about their centre.
 * Point tests move the point into the rectangle's own axes through to_local, where the sides are
 * level; tests between two rectangles work on their corners. A negative width or height acts like
 * its magnitude.
 */
#include "eda_base/geom/rotated_rect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "eda_base/geom/segment.hpp"

namespace eda_checks::geom {
namespace {

struct Frame {
  double c;
  double s;
};
Frame frame(const RotatedRect& r) {
  const double a = r.angle_deg * kDegToRad;
  return {std::cos(a), std::sin(a)};
}

// Projections of the corners of r onto the unit axis u: (min, max).
std::pair<double, double> project(const std::array<Point, 4>& k, Vec u) {
  double lo = dot(k[0], u), hi = lo;
  for (int i = 1; i < 4; ++i) {
    const double d = dot(k[i], u);
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  return {lo, hi};
}

}  // namespace

std::array<Point, 4> corners(const RotatedRect& r) {
  const auto [c, s] = frame(r);
  const double hw = r.width / 2.0, hh = r.height / 2.0;
  const auto at = [&](double lx, double ly) {
    return Point{r.centre.x + lx * c - ly * s, r.centre.y + lx * s + ly * c};
  };
  // Neighbouring corners follow each other around the outline, which the edge loops in distance
  // rely on.
  return {at(-hw, -hh), at(hw, -hh), at(hw, hh), at(-hw, hh)};
}

Point to_local(const RotatedRect& r, Point p) {
  const auto [c, s] = frame(r);
  const Vec v = p - r.centre;
  return {v.x * c + v.y * s, -v.x * s + v.y * c};
}

bool contains(const RotatedRect& r, Point p) {
  const Point q = to_local(r, p);
  return std::abs(q.x) <= std::abs(r.width) / 2.0 && std::abs(q.y) <= std::abs(r.height) / 2.0;
}

double distance(const RotatedRect& r, Point p) {
  const Point q = to_local(r, p);
  // An offset within the half size counts as 0: a local point (5, 1) against a 6 by 4 rectangle
  // gives dx = 2, dy = 0 and distance 2.
  const double dx = std::max(std::abs(q.x) - std::abs(r.width) / 2.0, 0.0);
  const double dy = std::max(std::abs(q.y) - std::abs(r.height) / 2.0, 0.0);
  return std::sqrt(dx * dx + dy * dy);
}

bool overlaps(const RotatedRect& a, const RotatedRect& b) {
  const auto ka = corners(a), kb = corners(b);
  const auto [ca, sa] = frame(a);
  const auto [cb, sb] = frame(b);
  // Two convex shapes are apart when a side normal separates them; opposite sides are parallel, so
  // two axes per rectangle suffice.
  for (const Vec u : {Vec{ca, sa}, Vec{-sa, ca}, Vec{cb, sb}, Vec{-sb, cb}}) {
    const auto [alo, ahi] = project(ka, u);
    const auto [blo, bhi] = project(kb, u);
    if (ahi <= blo || bhi <= alo) return false;  // a separating axis (touching counts as apart)
  }
  return true;
}

double distance(const RotatedRect& a, const RotatedRect& b) {
  const auto ka = corners(a), kb = corners(b);
  // Rectangles that merely touch count as apart in overlaps; their edge distances below still come
  // to 0, up to rounding.
  if (contains(a, kb[0]) || contains(b, ka[0]) || overlaps(a, b)) return 0.0;
  double best = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 4; ++i) {
    const Segment ea{ka[i], ka[(i + 1) % 4]};
    for (int j = 0; j < 4; ++j) best = std::min(best, distance(ea, Segment{kb[j], kb[(j + 1) % 4]}));
  }
  return best;
}

BBox bbox(const RotatedRect& r) {
  const auto [c, s] = frame(r);
  const double w = std::abs(r.width), h = std::abs(r.height);
  // Both sides add their projection: 4 by 2 at 90 degrees gives hx of about 1 and hy of about 2.
  const double hx = (w * std::abs(c) + h * std::abs(s)) / 2.0;
  const double hy = (w * std::abs(s) + h * std::abs(c)) / 2.0;
  return BBox::around(r.centre, hx, hy);
}

}  // namespace eda_checks::geom
