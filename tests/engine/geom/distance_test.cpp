#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "eda_base/geom.hpp"

namespace g = eda_checks::geom;
using g::Point;

namespace {
constexpr double kEps = 1e-9;

// Brute force over finely sampled arcs and segments, for cross-checking.
double sampled(const g::Arc& a, const g::Segment& s) {
  const auto pts = g::flatten(a, 20000);
  double best = 1e300;
  for (const Point p : pts) best = std::min(best, g::distance(s, p));
  return best;
}
}  // namespace

TEST(GeomArcDistance, ToSegments) {
  // Quarter circle of radius 1 about the origin, from 0 to 90 degrees.
  const g::Arc quarter{{0, 0}, 1, 0, 90};
  const g::Segment segments[] = {
      {{2, 0.5}, {3, 0.5}},    // outside, within the sweep: radial distance of the near end
      {{-1, 2}, {2, 2}},       // above: the foot of the perpendicular from the centre
      {{0.2, 0.2}, {2, 2}},    // crosses the arc at 45 degrees
      {{-2, -0.5}, {-1, -0.5}}, // behind the centre: the arc's ends are nearest
      {{0.5, 0}, {0.5, 0}},    // a point inside the circle, within the sweep
      {{0.1, 0.3}, {0.3, 0.1}}, // inside the circle: an end of the segment is nearest
  };
  for (const auto& s : segments) {
    EXPECT_NEAR(g::distance(quarter, s), sampled(quarter, s), 1e-6) << s.a.x << "," << s.a.y;
  }
  EXPECT_NEAR(g::distance(quarter, segments[1]), 1.0, kEps);
  EXPECT_EQ(g::distance(quarter, segments[2]), 0.0);
  EXPECT_NEAR(g::distance(quarter, segments[4]), 0.5, kEps);
  // The left half circle and a line on the right: its ends at (0, 1) and (0, -1) are nearest.
  EXPECT_NEAR(g::distance(g::Arc{{0, 0}, 1, 90, 180}, g::Segment{{2, -3}, {2, 3}}), 2.0, kEps);
  // A clockwise sweep covers the same points as its counter-clockwise twin.
  EXPECT_NEAR(g::distance(g::Arc{{0, 0}, 1, 90, -90}, segments[1]), 1.0, kEps);
}

TEST(GeomArcDistance, BetweenArcs) {
  const g::Arc a{{0, 0}, 1, 0, 90};
  // Meeting circles, at a point both cover.
  EXPECT_EQ(g::distance(a, g::Arc{{1.5, 1.5}, 1.2, 180, 90}), 0.0);
  // Facing each other across the line of centres.
  EXPECT_NEAR(g::distance(g::Arc{{0, 0}, 1, -45, 90}, g::Arc{{3, 0}, 1, 135, 90}), 1.0, kEps);
  // Concentric arcs with overlapping sweeps are the difference of the radii apart.
  EXPECT_NEAR(g::distance(a, g::Arc{{0, 0}, 1.5, 45, 90}), 0.5, kEps);
  // Concentric arcs whose sweeps do not overlap: nearest ends.
  EXPECT_NEAR(g::distance(a, g::Arc{{0, 0}, 1, 180, 90}), std::sqrt(2.0), kEps);
}

TEST(GeomRingDistance, SegmentsArcsAndRings) {
  const std::array<Point, 4> square{Point{0, 0}, Point{2, 0}, Point{2, 2}, Point{0, 2}};
  EXPECT_EQ(g::distance(square, g::Segment{{1, 1}, {1.5, 1.5}}), 0.0);   // inside
  EXPECT_EQ(g::distance(square, g::Segment{{-1, 1}, {3, 1}}), 0.0);      // across
  EXPECT_NEAR(g::distance(square, g::Segment{{3, -1}, {3, 3}}), 1.0, kEps);
  EXPECT_NEAR(g::distance(square, g::Arc{{1, 1}, 2, 0, 360}), 2.0 - std::sqrt(2.0), kEps);
  EXPECT_EQ(g::distance(square, g::Arc{{1, 1}, 0.5, 0, 90}), 0.0);       // inside
  EXPECT_NEAR(g::distance(square, g::Arc{{5, 1}, 1, 90, 180}), 2.0, kEps);
  const std::array<Point, 4> apart{Point{3, 0}, Point{4, 0}, Point{4, 1}, Point{3, 1}};
  const std::array<Point, 4> within{Point{0.5, 0.5}, Point{1, 0.5}, Point{1, 1}, Point{0.5, 1}};
  EXPECT_NEAR(g::distance(square, apart), 1.0, kEps);
  EXPECT_EQ(g::distance(square, within), 0.0);
  EXPECT_EQ(g::distance(within, square), 0.0);
  EXPECT_TRUE(std::isinf(g::distance(std::span<const Point>{}, g::Segment{})));
}

TEST(GeomArc, WrapDegrees) {
  const std::pair<double, double> cases[] = {{0, 0}, {360, 0}, {-90, 270}, {725, 5}, {-720, 0}, {359.5, 359.5}};
  for (const auto& [in, out] : cases) EXPECT_DOUBLE_EQ(g::wrap_degrees(in), out) << in;
}
