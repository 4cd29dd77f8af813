// The copper distances every clearance measure goes through, at the edges
// where the strict comparisons, the candidate order and NaN skipping decide.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "eda_checks/route.hpp"
#include "eda_checks/schreview.hpp"

namespace route = eda_checks::route;
namespace geom = eda_checks::geom;
using geom::Point;
using nlohmann::json;

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
const std::vector<Point> kSquare = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

route::CopperShape track(Point a, Point b, double half_width) { return geom::Stadium{{a, b}, half_width}; }
route::CopperShape polygon(std::vector<Point> pts) { return geom::Polygon{std::move(pts)}; }

}  // namespace

TEST(RouteDistances, PointInPolygonBoundaries) {
  struct Case {
    Point p;
    bool inside;
  };
  for (const Case c : {Case{{0.5, 0.5}, true}, Case{{0, 0.5}, true}, Case{{0.5, 0}, true}, Case{{1, 0.5}, false},
                       Case{{0.5, 1}, false}}) {
    EXPECT_EQ(route::point_in_polygon(c.p.x, c.p.y, kSquare), c.inside) << c.p.x << "," << c.p.y;
  }
  EXPECT_FALSE(route::point_in_polygon(0.5, 0.5, {}));
}

TEST(RouteDistances, PointAndSegmentDistances) {
  struct Case {
    Point a, b, c, d;
    double expected;
  };
  const Case cases[] = {
      {{0, 0}, {2, 2}, {0, 2}, {2, 0}, 0.0},  // proper crossing
      {{0, 0}, {1, 0}, {2, 0}, {3, 0}, 1.0},  // collinear apart
      {{0, 0}, {1, 0}, {1, 0}, {1, 1}, 0.0},  // touching
      {{0, 0}, {4, 0}, {1, 3}, {3, 3}, 3.0},  // parallel, one over the other
      {{2, 1}, {2, 1}, {0, 0}, {4, 0}, 1.0},  // a zero-length segment over a segment
      {{2, 0}, {2, 0}, {0, 0}, {4, 0}, 0.0},  // a zero-length segment on a segment
      {{0, 0}, {0, 0}, {3, 4}, {3, 4}, 5.0},  // two zero-length segments
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(route::segment_distance(c.a, c.b, c.c, c.d), c.expected);
    // The geometry's one segment distance, to the last bit.
    EXPECT_EQ(route::segment_distance(c.a, c.b, c.c, c.d),
              geom::distance(geom::Segment{c.a, c.b}, geom::Segment{c.c, c.d}));
  }
}

TEST(RouteDistances, ShapeDistancesAndGaps) {
  // A point 0.1 mm from the centre line of a track of half-width 0.2 is inside it.
  EXPECT_NEAR(route::shape_segment_distance(track({0, 0}, {10, 0}, 0.2), {5, 0.1}, {5, 0.1}), -0.1, 1e-12);
  // One end inside the polygon: 0 however far the other end is.
  EXPECT_EQ(route::shape_segment_distance(polygon(kSquare), {0.5, 0.5}, {100, 100}), 0.0);
  EXPECT_DOUBLE_EQ(route::shape_gap(track({0, 0}, {10, 0}, 0.125), track({0, 1}, {10, 1}, 0.125)), 0.75);
  EXPECT_EQ(route::shape_gap(track({0, 0}, {10, 0}, 0.6), track({0, 1}, {10, 1}, 0.6)), 0.0);  // never negative
  EXPECT_EQ(route::shape_gap(polygon({}), polygon({})), kLargest);
  EXPECT_EQ(route::shape_gap(track({0, 0}, {1, 0}, 0.1), polygon({})), kLargest);
  // A polygon holding the other wholly: its edges' ends are inside, so 0.
  EXPECT_EQ(route::shape_gap(polygon({{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}), polygon(kSquare)), 0.0);
}

TEST(RouteDistances, NanCandidatesAreSkipped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN end gives NaN distances; the other candidates still decide.
  EXPECT_DOUBLE_EQ(route::segment_distance({0, 0}, {nan, 0}, {0, 2}, {1, 2}), 2.0);
  // The first end NaN: the geometry's distance is NaN, here the other ends decide.
  EXPECT_TRUE(std::isnan(geom::distance(geom::Segment{{nan, 0}, {0, 0}}, geom::Segment{{0, 2}, {1, 2}})));
  EXPECT_DOUBLE_EQ(route::segment_distance({nan, 0}, {0, 0}, {0, 2}, {1, 2}), 2.0);
  EXPECT_TRUE(std::isnan(route::segment_distance({nan, nan}, {nan, nan}, {nan, 0}, {nan, 1})));
  EXPECT_EQ(route::shape_gap(track({nan, nan}, {nan, nan}, 0.1), track({nan, 0}, {nan, 0}, 0.1)), 0.0);  // NaN gap is 0
}

TEST(RouteDistances, PadLabelAndArcPoint) {
  EXPECT_EQ(route::pad_label(json{{"ref", "U1"}, {"name", "3"}}), "U1.3");
  EXPECT_EQ(route::pad_label(json::object()), ".");
  EXPECT_EQ(route::pad_label(json{{"ref", 7}, {"name", "A"}}), ".A");
  const Point p = route::arc_point(1, 1, 2, 90);
  EXPECT_NEAR(p.x, 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(p.y, 3.0);
}

TEST(SchematicNames, GroundNames) {
  for (const char* name : {"gnd", "AGND", "GND_ISO", "MOTOR_GND", "0v", "Vss", "GNDD"}) {
    EXPECT_TRUE(eda_checks::schreview::is_ground_name(name)) << name;
  }
  for (const char* name : {"GNDREF", "Sheet1/GND", "0V5", "", "GROUND"}) {
    EXPECT_FALSE(eda_checks::schreview::is_ground_name(name)) << name;
  }
}
