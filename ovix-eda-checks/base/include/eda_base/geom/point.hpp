// Points and vectors in the plane (millimetres), with the small vector algebra
// every other geometry type builds on.
#pragma once

#include <cmath>

namespace eda_checks::geom {

// Degrees to radians, written out so that every caller converts alike.
inline constexpr double kDegToRad = 0.017453292519943295;

struct Point {
  double x = 0.0;
  double y = 0.0;
  friend constexpr bool operator==(Point, Point) = default;
};
// A displacement; the same type as a point, named for readability.
using Vec = Point;

constexpr Point operator+(Point a, Vec b) { return {a.x + b.x, a.y + b.y}; }
constexpr Vec operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
constexpr Vec operator-(Vec v) { return {-v.x, -v.y}; }
constexpr Vec operator*(Vec v, double k) { return {v.x * k, v.y * k}; }
constexpr Vec operator*(double k, Vec v) { return {v.x * k, v.y * k}; }
constexpr Vec operator/(Vec v, double k) { return {v.x / k, v.y / k}; }

constexpr double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
// The z component of the 3D cross product: positive when b turns left of a.
constexpr double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
constexpr double length_sq(Vec v) { return dot(v, v); }
inline double length(Vec v) { return std::sqrt(dot(v, v)); }
constexpr double distance_sq(Point a, Point b) { return length_sq(a - b); }
inline double distance(Point a, Point b) { return length(a - b); }

// The vector turned a quarter turn counter-clockwise.
constexpr Vec perp(Vec v) { return {-v.y, v.x}; }
// The unit vector along v; the zero vector stays zero.
inline Vec normalized(Vec v) {
  const double len = length(v);
  return len > 0.0 ? v / len : Vec{};
}
constexpr Point lerp(Point a, Point b, double t) { return a + (b - a) * t; }

// v turned counter-clockwise by an angle in degrees.
inline Vec rotated(Vec v, double angle_deg) {
  const double a = angle_deg * kDegToRad;
  const double c = std::cos(a), s = std::sin(a);
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}
inline Point rotated_about(Point p, Point centre, double angle_deg) { return centre + rotated(p - centre, angle_deg); }

// The point at an angle (degrees, counter-clockwise from +x) on a circle.
inline Point circle_point(Point centre, double radius, double angle_deg) {
  const double a = angle_deg * kDegToRad;
  return {centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)};
}

}  // namespace eda_checks::geom
