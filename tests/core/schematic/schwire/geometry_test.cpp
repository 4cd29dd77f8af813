// The sheet's geometry in sheet units.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "support/sheet_fixtures.hpp"

using nlohmann::json;
using schwire::Point;

using namespace sheet_fixtures;

// Small inputs show a floor: 100 and 0 both give 1, so these sizes never bring the tolerance down
// to zero.
TEST(SheetGeometry, Tolerance) {
  EXPECT_EQ(schwire::sheet_tolerance(10000000), 394);
  EXPECT_EQ(schwire::sheet_tolerance(100), 1);
  EXPECT_EQ(schwire::sheet_tolerance(0), 1);
}

TEST(SheetGeometry, PointOnSegment) {
  // The same tolerance that the first case above gets for 10000000; the cases below sit exactly on
  // it or one unit beyond.
  const std::int64_t t = 394;
  const Point a{0, 0}, b{1000000, 0};
  struct Case {
    Point p, a, b;
    bool hit, interior;
  };
  // The tolerance is inclusive: 394 off the line hits, 395 misses. A hit within tolerance of
  // either end is not interior, so {-394, 0} and {1000394, 0} hit without being interior. A
  // segment of zero length acts as a single point: {300, 300} is 295 away from {5, 5} on each axis
  // and hits.
  const Case cases[] = {
      {{500000, 394}, a, b, true, true},       {{500000, 395}, a, b, false, false},
      {{500000, -394}, a, b, true, true},      {{-394, 0}, a, b, true, false},
      {{-395, 0}, a, b, false, false},         {{1000394, 0}, a, b, true, false},
      {{394, 394}, a, b, true, false},         // per axis: about 557 units away
      {{-394, -394}, a, b, true, false},       {{1000, 1000}, {5, 5}, {5, 5}, false, false},
      {{5, 5}, {5, 5}, {5, 5}, true, false},   {{300, 300}, {5, 5}, {5, 5}, true, false},
      {{500000, 0}, {0, 0}, {1000000, 1000000}, false, false},
      {{500000, 500000}, {0, 0}, {1000000, 1000000}, true, true},
  };
  for (const Case& c : cases) {
    const auto r = schwire::point_on_segment(c.p, c.a, c.b, t);
    EXPECT_EQ(r.hit, c.hit) << c.p.x << "," << c.p.y;
    EXPECT_EQ(r.interior, c.interior) << c.p.x << "," << c.p.y;
  }
  // With tolerance 0 an equal point still counts as near, and one unit off does not.
  EXPECT_TRUE(schwire::near_point({0, 0}, {0, 0}, 0));
  EXPECT_FALSE(schwire::near_point({0, 0}, {1, 0}, 0));
  const Point pts[] = {{0, 0}, {1, 0}, {1, 1}};
  EXPECT_EQ(schwire::polyline_segments(pts).size(), 2u);
  EXPECT_TRUE(schwire::polyline_segments(std::span(pts, 1)).empty());
}

TEST(SheetGeometry, ConnectionCounts) {
  schwire::SheetDump sheet;
  // Along y = 0, from left to right: two wires crossing, a tee, a corner of two wire ends, and a
  // wire whose right end meets the pin of U1.
  sheet.items = {wire({{0, 0}, {1000000, 0}}), wire({{500000, -500000}, {500000, 500000}}),
                 wire({{2000000, 0}, {3000000, 0}}), wire({{2500000, 0}, {2500000, 500000}}),
                 wire({{4000000, 0}, {5000000, 0}}), wire({{5000000, 0}, {5000000, 1000000}}),
                 wire({{7000000, 0}, {8000000, 0}})};
  sheet.pins = {pin("U1", "1", {8000000, 0})};
  // The counts add up by wire: one passing through gives 2, an end or a pin gives 1. The crossing
  // is 2 + 2, the tee 2 + 1, the corner 1 + 1.
  EXPECT_EQ(schwire::connection_count(sheet, {500000, 0}), 4u);    // crossing
  EXPECT_EQ(schwire::connection_count(sheet, {2500000, 0}), 3u);   // tee
  EXPECT_EQ(schwire::connection_count(sheet, {5000000, 0}), 2u);   // two ends
  EXPECT_EQ(schwire::connection_count(sheet, {4000000, 0}), 1u);   // a lone end
  EXPECT_EQ(schwire::connection_count(sheet, {8000000, 0}), 2u);   // a pin on an end
  EXPECT_TRUE(schwire::point_on_wire_or_pin(sheet, {8000000, 0}));
  // The point lies 100 units above the wire, so this lookup allows some distance; {6000000, 0}
  // falls in the gap between two wires.
  EXPECT_TRUE(schwire::point_on_wire_or_pin(sheet, {4500000, 100}));
  EXPECT_FALSE(schwire::point_on_wire_or_pin(sheet, {6000000, 0}));
  EXPECT_FALSE(schwire::point_on_bus(sheet, {500000, 0}));
  // Only the kind changes, while the points stay: the same line now answers as a bus.
  sheet.items[0].kind = 'B';
  EXPECT_TRUE(schwire::point_on_bus(sheet, {100, 0}));
}

TEST(SheetGeometry, OrthogonalRoutes) {
  const Point via[] = {{10, 20}};
  // The flag sets the direction of the first leg only. The next leg leaves the via point in the
  // direction the route arrived, so with true the route goes up through {10, 20} to {10, 40}
  // before turning right. The via point stays in the result although it lies on a straight run.
  EXPECT_EQ(schwire::orthogonal_route({0, 0}, via, {30, 40}, true),
            (std::vector<Point>{{0, 0}, {10, 0}, {10, 20}, {10, 40}, {30, 40}}));
  EXPECT_EQ(schwire::orthogonal_route({0, 0}, via, {30, 40}, false),
            (std::vector<Point>{{0, 0}, {0, 20}, {10, 20}, {30, 20}, {30, 40}}));
  EXPECT_EQ(schwire::orthogonal_route({0, 0}, {}, {0, 50}, true), (std::vector<Point>{{0, 0}, {0, 50}}));
  EXPECT_EQ(schwire::orthogonal_route({0, 0}, {}, {0, 50}, false), (std::vector<Point>{{0, 0}, {0, 50}}));
  // A via point equal to the start adds nothing, and a route from a point to itself shrinks to
  // that one point.
  const Point same[] = {{0, 0}};
  EXPECT_EQ(schwire::orthogonal_route({0, 0}, same, {0, 50}, true), (std::vector<Point>{{0, 0}, {0, 50}}));
  EXPECT_EQ(schwire::orthogonal_route({3, 3}, {}, {3, 3}, true), (std::vector<Point>{{3, 3}}));
}

TEST(SheetGeometry, PinsAndSheetEntries) {
  std::vector<schwire::SheetPin> pins = {pin("U1", "7", {1, 1}), pin("U1", "3", {3, 3})};
  // Pin 7 now bears the name "3", so finding pins[1] proves that the lookup goes by number and not
  // by name. The result points into the vector passed in.
  pins[0].name = "3";
  EXPECT_EQ(schwire::find_pin(pins, "U1.3"), &pins[1]);
  EXPECT_EQ(schwire::find_pin(pins, "U1"), nullptr);
  EXPECT_EQ(schwire::find_pin(pins, "u1.3"), nullptr);

  schwire::SheetItem symbol;
  symbol.kind = 'S';
  // The origin is the top left corner and y grows upwards, so the bottom edge is 500 - 60 = 440.
  // Sides 0 to 3 are left, right, top and bottom; the distance runs down from the top or right
  // from the left. Side 7 is handled as left.
  symbol.x = 100, symbol.y = 500, symbol.w = 40, symbol.h = 60;
  EXPECT_EQ(schwire::sheet_entry_point(symbol, 0, 10), (Point{100, 490}));
  EXPECT_EQ(schwire::sheet_entry_point(symbol, 1, 10), (Point{140, 490}));
  EXPECT_EQ(schwire::sheet_entry_point(symbol, 2, 10), (Point{110, 500}));
  EXPECT_EQ(schwire::sheet_entry_point(symbol, 3, 10), (Point{110, 440}));
  EXPECT_EQ(schwire::sheet_entry_point(symbol, 7, 10), (Point{100, 490}));

  // A wire of one point has both ends there, an empty one has none, and a longer one gives only
  // its first and last points.
  const std::vector<schwire::SheetItem> items = {wire({{1, 2}}), wire({}), wire({{1, 2}, {3, 4}, {5, 6}})};
  EXPECT_EQ(schwire::wire_end_points(items, 0), (std::vector<Point>{{1, 2}, {1, 2}}));
  EXPECT_TRUE(schwire::wire_end_points(items, 1).empty());
  EXPECT_EQ(schwire::wire_end_points(items, 2), (std::vector<Point>{{1, 2}, {5, 6}}));
}
