// Axis-aligned bounding boxes. An empty box (the default) holds no point and
// grows to the first point or box it is expanded by.
#pragma once

#include <limits>

#include "eda_base/geom/point.hpp"

namespace eda_checks::geom {

struct BBox {
  static constexpr double kInf = std::numeric_limits<double>::infinity();
  double min_x = kInf;
  double min_y = kInf;
  double max_x = -kInf;
  double max_y = -kInf;

  static constexpr BBox empty() { return {}; }
  // The box with corners a and b, in either order.
  static constexpr BBox of(Point a, Point b) {
    BBox box;
    box.expand(a);
    box.expand(b);
    return box;
  }
  static constexpr BBox around(Point centre, double half_w, double half_h) {
    return {centre.x - half_w, centre.y - half_h, centre.x + half_w, centre.y + half_h};
  }

  constexpr bool is_empty() const { return !(min_x <= max_x && min_y <= max_y); }
  constexpr double width() const { return is_empty() ? 0.0 : max_x - min_x; }
  constexpr double height() const { return is_empty() ? 0.0 : max_y - min_y; }
  constexpr Point centre() const { return {(min_x + max_x) / 2.0, (min_y + max_y) / 2.0}; }

  // NaN coordinates are passed over.
  constexpr void expand(Point p) {
    if (p.x < min_x) min_x = p.x;
    if (p.x > max_x) max_x = p.x;
    if (p.y < min_y) min_y = p.y;
    if (p.y > max_y) max_y = p.y;
  }
  constexpr void expand(const BBox& b) {
    if (b.is_empty()) return;
    expand(Point{b.min_x, b.min_y});
    expand(Point{b.max_x, b.max_y});
  }
  // Grown by d on every side (shrunk for a negative d); an empty box stays empty.
  constexpr BBox inflated(double d) const {
    if (is_empty()) return *this;
    return {min_x - d, min_y - d, max_x + d, max_y + d};
  }
  // Both tests include the boundary: touching boxes intersect.
  constexpr bool contains(Point p) const { return p.x >= min_x && p.x <= max_x && p.y >= min_y && p.y <= max_y; }
  constexpr bool intersects(const BBox& o) const {
    return min_x <= o.max_x && o.min_x <= max_x && min_y <= o.max_y && o.min_y <= max_y;
  }

  friend constexpr bool operator==(const BBox&, const BBox&) = default;
};

}  // namespace eda_checks::geom
