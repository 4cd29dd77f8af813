// Stadiums (capsules): every point within a radius of a segment. A track of
// width w is the stadium of its centre line with radius w / 2; a round pad or
// via is the stadium of a zero-length segment.
#pragma once

#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/point.hpp"
#include "eda_base/geom/segment.hpp"

namespace eda_checks::geom {

struct Stadium {
  Segment spine;
  double radius = 0.0;
};

constexpr Stadium disc(Point centre, double radius) { return {{centre, centre}, radius}; }

// Distance from p to the stadium's edge: the segment distance minus the
// radius, so negative inside (the depth).
inline double distance(const Stadium& st, Point p) { return distance(st.spine, p) - st.radius; }
// Edge-to-edge distance: negative when they overlap.
inline double distance(const Stadium& st, const Segment& s) { return distance(st.spine, s) - st.radius; }
inline double distance(const Stadium& a, const Stadium& b) { return distance(a.spine, b.spine) - a.radius - b.radius; }
inline bool contains(const Stadium& st, Point p) { return distance(st, p) <= 0.0; }
inline BBox bbox(const Stadium& st) { return bbox(st.spine).inflated(st.radius); }

}  // namespace eda_checks::geom
