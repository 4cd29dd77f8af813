/*
 * Pins down the plane geometry used for boards: points, boxes, segments, arcs, polygons, rotated
 * rectangles and stroked shapes. Each test builds small shapes whose answers can be worked out by
 * hand and compares them with the library's free functions. Angles are in degrees and positive
 * turns run counter-clockwise. Much of the weight is on the limits: zero lengths, empty input,
 * NaN, touching shapes and points on an edge. The tests share only constants, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "eda_base/geom.hpp"

namespace g = eda_checks::geom;
using g::Point;

namespace {
// Absorbs the rounding of sines, cosines and roots; results that need none of these are mostly
// compared exactly.
constexpr double kEps = 1e-9;
}

TEST(GeomPoint, VectorAlgebra) {
  const Point a{1, 2}, b{4, 6};
  EXPECT_EQ(a + b, (Point{5, 8}));
  EXPECT_EQ(b - a, (Point{3, 4}));
  EXPECT_DOUBLE_EQ(g::distance(a, b), 5.0);
  EXPECT_DOUBLE_EQ(g::dot(a, b), 16.0);
  EXPECT_DOUBLE_EQ(g::cross(Point{1, 0}, Point{0, 1}), 1.0);
  EXPECT_EQ(g::perp(Point{1, 0}), (Point{0, 1}));
  // The zero vector has no direction and stays zero, so no division by its length turns it into
  // NaN.
  EXPECT_EQ(g::normalized(Point{}), (Point{}));
  // The offset from the pivot is (1, 0); a quarter turn makes it (0, 1), which lands on (1, 2).
  const Point r = g::rotated_about(Point{2, 1}, Point{1, 1}, 90);
  EXPECT_NEAR(r.x, 1, kEps);
  EXPECT_NEAR(r.y, 2, kEps);
  const Point c = g::circle_point(Point{1, 1}, 2, 180);
  EXPECT_NEAR(c.x, -1, kEps);
  EXPECT_NEAR(c.y, 1, kEps);
}

TEST(GeomBBox, EmptyGrowsAndTouchingIntersects) {
  g::BBox box;
  // A default box is empty and not a point at the origin, so the first expand sets its limits
  // without pulling (0, 0) in.
  EXPECT_TRUE(box.is_empty());
  EXPECT_FALSE(box.contains(Point{}));
  box.expand(Point{1, 2});
  // Each axis grows by itself: the NaN leaves the x range alone while y = 5 still raises the top.
  box.expand(Point{std::nan(""), 5});
  box.expand(Point{-1, 0});
  EXPECT_EQ(box, (g::BBox{-1, 0, 1, 5}));
  // The boxes share only the corner (1, 5), and that counts as intersecting.
  EXPECT_TRUE(box.intersects(g::BBox{1, 5, 2, 6}));
  EXPECT_FALSE(box.intersects(g::BBox{1.01, 0, 2, 1}));
  EXPECT_FALSE(box.intersects(g::BBox::empty()));
  EXPECT_EQ(box.inflated(1), (g::BBox{-2, -1, 2, 6}));
  // Growing an empty box must not make it a real one, or a margin would create area out of
  // nothing.
  EXPECT_TRUE(g::BBox::empty().inflated(5).is_empty());
}

TEST(GeomSegment, PointDistance) {
  struct Case {
    Point p;
    g::Segment s;
    double want;
  };
  const Case cases[] = {
      {{3, 4}, {{0, 0}, {0, 0}}, 5.0},             // zero length: distance to its start
      {{2, 1}, {{0, 0}, {1, 0}}, std::sqrt(2.0)},  // beyond the end
      {{0.5, 2}, {{0, 0}, {1, 0}}, 2.0},           // over the middle
      {{-3, 0}, {{0, 0}, {1, 0}}, 3.0},            // before the start, on the line
      {{1, 1}, {{0, 0}, {2, 2}}, 0.0},             // on the segment
  };
  for (const auto& c : cases) EXPECT_NEAR(g::distance(c.s, c.p), c.want, kEps) << c.p.x << "," << c.p.y;
  // The foot of the perpendicular from (1, 3) falls inside the segment, so neither end is used.
  EXPECT_EQ(g::closest_point(g::Segment{{0, 0}, {4, 0}}, Point{1, 3}), (Point{1, 0}));
}

// The one point-to-segment distance every check and the board model ask, to
// the last bits where the answer is a plain number.
TEST(GeomSegment, PointDistanceToTheLastBits) {
  struct Case {
    Point p;
    g::Segment s;
    double want;
  };
  const Case cases[] = {
      {{3, 4}, {{0, 0}, {0, 0}}, 5.0},                          // zero length
      {{2, 1}, {{0, 0}, {1, 0}}, std::sqrt(2.0)},               // clamped to the end
      {{0, 3}, {{-1, 0}, {1, 0}}, 3.0},                         // over the middle
      {{5, 0}, {{-1, 0}, {1, 0}}, 4.0},                         // beyond the end, on its line
      {{5, 3}, {{0, 0}, {10, 0}}, 3.0},                         // over the middle
      {{-3, 4}, {{0, 0}, {10, 0}}, 5.0},                        // before the start
      {{3, 4}, {{0, 0}, {1e-7, 0}}, std::hypot(3 - 1e-7, 4.0)}, // a very short one: to its far end
  };
  // This comparison allows only a few units in the last place. The segment of length 1e-7 shows
  // that short ones are not treated as points: measuring to its start would give 5.0, about 6e-8
  // too much.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(g::distance(c.s, c.p), c.want) << c.p.x << "," << c.p.y;
}

TEST(GeomSegment, SegmentDistanceAndIntersection) {
  // A proper crossing passes through the inside of both segments. Touching ends and collinear
  // overlap intersect without being proper, so the two flags have to be checked separately.
  struct Case {
    g::Segment s, t;
    double distance;
    bool proper, intersects;
  };
  const Case cases[] = {
      {{{0, 0}, {2, 2}}, {{0, 2}, {2, 0}}, 0.0, true, true},    // an X
      {{{0, 0}, {2, 0}}, {{1, 0}, {1, 3}}, 0.0, false, true},   // T: touching end
      {{{0, 0}, {2, 0}}, {{2, 0}, {4, 1}}, 0.0, false, true},   // end to end
      {{{0, 0}, {3, 0}}, {{1, 0}, {5, 0}}, 0.0, false, true},   // collinear overlap
      {{{0, 0}, {1, 0}}, {{2, 0}, {3, 0}}, 1.0, false, false},  // collinear apart
      {{{0, 0}, {4, 0}}, {{0, 1}, {4, 1}}, 1.0, false, false},  // parallel
      {{{0, 0}, {1, 1}}, {{3, 0}, {2, 1}}, 1.0, false, false},  // skew apart: nearest ends (1,1)-(2,1)
      {{{1, 2}, {1, 2}}, {{0, 0}, {2, 0}}, 2.0, false, false},  // zero-length, off the segment
      {{{1, 0}, {1, 0}}, {{0, 0}, {2, 0}}, 0.0, false, true},   // zero-length, on the segment
      {{{0, 0}, {0, 0}}, {{3, 4}, {3, 4}}, 5.0, false, false},  // both zero-length
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(g::distance(c.s, c.t), c.distance, kEps);
    EXPECT_EQ(g::crosses_properly(c.s, c.t), c.proper);
    EXPECT_EQ(g::intersects(c.s, c.t), c.intersects);
    EXPECT_EQ(g::intersection(c.s, c.t).has_value(), c.intersects);
  }
  EXPECT_EQ(*g::intersection(g::Segment{{0, 0}, {2, 2}}, g::Segment{{0, 2}, {2, 0}}), (Point{1, 1}));
  // Collinear segments share a whole stretch, here x from 1 to 3, and the end nearer to the first
  // segment's start is returned. In the next line the first segment lies inside the second, so its
  // own start (2, 0) is the answer.
  EXPECT_EQ(*g::intersection(g::Segment{{0, 0}, {3, 0}}, g::Segment{{5, 0}, {1, 0}}), (Point{1, 0}));
  EXPECT_EQ(*g::intersection(g::Segment{{2, 0}, {3, 0}}, g::Segment{{0, 0}, {5, 0}}), (Point{2, 0}));
}

TEST(GeomArc, FlatteningByStepRule) {
  // 2-degree steps with at least 4: 0-90 gives 45 steps, 0-6 gives 4, a full turn 180.
  struct Case {
    double sweep;
    std::size_t steps;
  };
  // The size of the sweep counts and not its sign, so -10 degrees gives 5 steps. Zero and NaN fall
  // back to the minimum of 4.
  for (const Case c : {Case{90, 45}, Case{6, 4}, Case{360, 180}, Case{-10, 5}, Case{0, 4}, Case{std::nan(""), 4}}) {
    EXPECT_EQ(g::steps_for_max_angle(c.sweep, 2.0, 4), c.steps) << c.sweep;
  }
  // The cap keeps an absurd sweep from asking for a huge number of points or overflowing the step
  // count.
  EXPECT_EQ(g::steps_for_max_angle(1e300, 2.0, 4), g::kMaxArcSteps);
  const g::Arc quarter{{1, 1}, 2, 0, 90};
  const auto pts = g::flatten(quarter, 45);
  // A run of 45 steps has 46 points because both ends are included.
  ASSERT_EQ(pts.size(), 46u);
  EXPECT_EQ(pts.front(), (Point{3, 1}));
  EXPECT_NEAR(pts.back().x, 1, kEps);
  EXPECT_NEAR(pts.back().y, 3, kEps);
  // The 90 degrees are shared evenly, so the second point lies 2 degrees along.
  EXPECT_NEAR(pts[1].x, 1 + 2 * std::cos(2 * g::kDegToRad), kEps);
  for (const Point p : pts) EXPECT_NEAR(g::distance(p, Point{1, 1}), 2, kEps);
  EXPECT_EQ(g::flatten(quarter, 0).size(), 2u);  // zero steps count as one
}

TEST(GeomArc, ChordToleranceBoundsTheSagitta) {
  const g::Arc arc{{0, 0}, 10, 30, 120};
  const auto pts = g::flatten_with_tolerance(arc, 0.01);
  ASSERT_GE(pts.size(), 3u);
  for (std::size_t i = 1; i < pts.size(); ++i) {
    // A chord strays furthest from its arc at the middle, so checking the midpoints bounds the
    // whole error. For radius 10 and tolerance 0.01, a step may span about 2 x acos(0.999), or 5.1
    // degrees.
    const Point mid = g::lerp(pts[i - 1], pts[i], 0.5);
    EXPECT_LE(10 - g::distance(mid, Point{}), 0.01 + kEps);
  }
  // The radius is smaller than the tolerance, so one chord is enough. The usual formula would need
  // acos(1 - 0.01 / 0.001), which is acos(-9) and has no value.
  EXPECT_EQ(g::steps_for_chord_tolerance(g::Arc{{0, 0}, 0.001, 0, 180}, 0.01), 1u);
}

TEST(GeomArc, DistanceCoverageAndBox) {
  const g::Arc arc{{0, 0}, 1, 0, 90};  // the first quadrant
  EXPECT_NEAR(g::distance(arc, Point{2, 2}), 2 * std::sqrt(2.0) - 1, kEps);
  EXPECT_NEAR(g::distance(arc, Point{0.5, 0}), 0.5, kEps);
  EXPECT_NEAR(g::distance(arc, Point{-1, 0}), std::sqrt(2.0), kEps);  // outside the sweep: nearest end (0,1)
  // The centre has no direction to test against the sweep, yet it is one radius away from each
  // point of the arc.
  EXPECT_NEAR(g::distance(arc, Point{}), 1, kEps);
  // The second argument is subtracted whole, as a half width: 2 - 1 - 0.25 = 0.75.
  EXPECT_NEAR(g::stroke_distance(arc, 0.25, Point{0, 2}), 0.75, kEps);
  // The sweep from 350 runs past 360 to 10, so 5 is covered only if angles are wrapped. The
  // negative sweep below covers 10 back down to 350, which includes 355 but not 15.
  EXPECT_TRUE(g::covers_angle(g::Arc{{0, 0}, 1, 350, 20}, 5));
  EXPECT_TRUE(g::covers_angle(g::Arc{{0, 0}, 1, 10, -20}, 355));
  EXPECT_FALSE(g::covers_angle(g::Arc{{0, 0}, 1, 10, -20}, 15));
  // The ends at 45 and 135 degrees reach only y = 0.707; the top at 90 degrees has to be added to
  // get 1.
  const g::BBox box = g::bbox(g::Arc{{0, 0}, 1, 45, 90});  // passes the top
  EXPECT_NEAR(box.max_y, 1, kEps);
  EXPECT_NEAR(box.min_x, -std::sqrt(0.5), kEps);
  EXPECT_NEAR(g::length(arc), M_PI / 2, kEps);
}

TEST(GeomPolygon, EvenOddContainmentOnTheUnitSquare) {
  const std::vector<Point> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  struct Case {
    Point p;
    bool inside;
  };
  // Left and bottom edges fall inside, right and top edges outside.
  for (const Case c : {Case{{0.5, 0.5}, true}, Case{{0, 0.5}, true}, Case{{0.5, 0}, true}, Case{{1, 0.5}, false},
                       Case{{0.5, 1}, false}, Case{{2, 0.5}, false}}) {
    EXPECT_EQ(g::contains(square, c.p), c.inside) << c.p.x << "," << c.p.y;
  }
  EXPECT_FALSE(g::contains(std::vector<Point>{}, Point{}));
  // A ring with a notch: even-odd across the concave part.
  const std::vector<Point> u = {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
  // A ray to the right from (1.5, 2) crosses the edges at x = 2 and x = 3, an even count, so the
  // point is outside. From (0.5, 2) it also crosses x = 1, which makes three.
  EXPECT_FALSE(g::contains(u, Point{1.5, 2}));
  EXPECT_TRUE(g::contains(u, Point{0.5, 2}));
}

TEST(GeomPolygon, AreaBoxAndEdgeDistance) {
  const std::vector<Point> square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  EXPECT_DOUBLE_EQ(g::signed_area(square), 4.0);
  // Reversing the ring flips the sign of signed_area, while area stays positive for either
  // winding.
  EXPECT_DOUBLE_EQ(g::area(std::vector<Point>(square.rbegin(), square.rend())), 4.0);
  EXPECT_DOUBLE_EQ(g::perimeter(square), 8.0);
  EXPECT_EQ(g::bbox(square), (g::BBox{0, 0, 2, 2}));
  // The distance to the edges stays positive inside the ring, whereas the distance to the polygon
  // in the next line is 0 there.
  EXPECT_DOUBLE_EQ(g::distance_to_edges(square, Point{1, 0.5}), 0.5);  // nearest edge, inside
  EXPECT_DOUBLE_EQ(g::distance(square, Point{1, 0.5}), 0.0);
  EXPECT_DOUBLE_EQ(g::distance(square, Point{-3, 1}), 3.0);
  EXPECT_DOUBLE_EQ(g::distance_to_edges(std::vector<Point>{{1, 1}}, Point{4, 5}), 5.0);
  // Infinity for an empty ring means it never wins when a minimum is taken over several shapes.
  EXPECT_TRUE(std::isinf(g::distance_to_edges(std::vector<Point>{}, Point{})));
}

TEST(GeomRotatedRect, CornersContainmentAndDistance) {
  const g::RotatedRect r{{1, 1}, 4, 2, 90};  // stands 2 wide and 4 tall
  const auto k = g::corners(r);
  // Corner 0 is (-2, -1) from the centre before the turn. Turning by 90 degrees gives (1, -2), and
  // adding the centre (1, 1) gives (2, -1); corner 2 lies opposite at (0, 3).
  EXPECT_NEAR(k[0].x, 2, kEps);
  EXPECT_NEAR(k[0].y, -1, kEps);
  EXPECT_NEAR(k[2].x, 0, kEps);
  EXPECT_NEAR(k[2].y, 3, kEps);
  EXPECT_TRUE(g::contains(r, Point{1, 2.9}));
  EXPECT_FALSE(g::contains(r, Point{2.5, 1}));
  EXPECT_NEAR(g::distance(r, Point{1, 1}), 0, kEps);
  EXPECT_NEAR(g::distance(r, Point{5, 1}), 3, kEps);
  // The offset from that corner is (3, 4), hence 5.
  EXPECT_NEAR(g::distance(r, Point{5, 7}), 5, kEps);  // from the corner (2, 3)
  const g::BBox box = g::bbox(g::RotatedRect{{0, 0}, 2, 2, 45});
  EXPECT_NEAR(box.max_x, std::sqrt(2.0), kEps);
}

TEST(GeomRotatedRect, OverlapAndGap) {
  const g::RotatedRect a{{0, 0}, 2, 2, 0};
  EXPECT_TRUE(g::overlaps(a, g::RotatedRect{{1.5, 0}, 2, 2, 0}));
  // Touching is not overlap although the gap is 0, so a distance of 0 alone does not prove an
  // overlap.
  EXPECT_FALSE(g::overlaps(a, g::RotatedRect{{2, 0}, 2, 2, 0}));  // touching edges
  EXPECT_NEAR(g::distance(a, g::RotatedRect{{2, 0}, 2, 2, 0}), 0, kEps);
  EXPECT_NEAR(g::distance(a, g::RotatedRect{{5, 0}, 2, 2, 0}), 3, kEps);
  // A diamond whose tip points at a's right edge from 1 mm away.
  const double half_diag = std::sqrt(2.0);
  // The diamond's tip is its half diagonal left of the centre, at x = 2, and the right edge of a
  // is at x = 1.
  EXPECT_NEAR(g::distance(a, g::RotatedRect{{2 + half_diag, 0}, 2, 2, 45}), 1, kEps);
  // No edges cross here, so a test that looked only for crossing edges would miss the overlap.
  EXPECT_TRUE(g::overlaps(a, g::RotatedRect{{0, 0}, 0.5, 0.5, 30}));  // one inside the other
}

TEST(GeomStadiumAndPath, DistancesSubtractRadius) {
  const g::Stadium track{{{0, 0}, {10, 0}}, 0.5};
  EXPECT_NEAR(g::distance(track, Point{5, 2}), 1.5, kEps);
  // The distance is signed: 0.25 from the centre line less the radius of 0.5 gives -0.25 inside
  // the track.
  EXPECT_NEAR(g::distance(track, Point{5, 0.25}), -0.25, kEps);
  // The point lies exactly on the round end cap, and the boundary counts as contained.
  EXPECT_TRUE(g::contains(track, Point{10.5, 0}));
  // The centre is 5 from the track's end (10, 0); taking off both radii, 0.5 and 1, leaves 3.5.
  EXPECT_NEAR(g::distance(track, g::disc(Point{13, 4}, 1)), 3.5, kEps);
  EXPECT_EQ(g::bbox(track), (g::BBox{-0.5, -0.5, 10.5, 0.5}));
  // A path takes its full width where a stadium takes a radius, so 0.2 here removes 0.1 from
  // distances: 2 - 0.1 = 1.9. The box grows by the same 0.1 on each side.
  const g::Path path{{{0, 0}, {3, 0}, {3, 4}}, 0.2};
  EXPECT_DOUBLE_EQ(g::length(path), 7.0);
  EXPECT_NEAR(g::stroke_distance(path, Point{5, 2}), 1.9, kEps);
  EXPECT_EQ(g::bbox(path), (g::BBox{-0.1, -0.1, 3.1, 4.1}));
}
