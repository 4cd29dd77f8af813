// Pour outline points and keep-out polygons.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "support/board_fixtures.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"

using nlohmann::json;
using namespace board_fixtures;

namespace {

std::vector<pcb::geom::Point> pour(const json& vertices) {
  const auto& arr = vertices.get_ref<const json::array_t&>();
  return pcb::pour_points({arr.data(), arr.size()});
}

// An arc vertex: the edge from (x, y) to the next vertex is an arc.
json arc_vertex(double x, double y, double cx, double cy, double r, double a1, double a2) {
  return {U(x), U(y), 1, U(cx), U(cy), U(r), D(a1), D(a2)};
}

double angle_about(pcb::geom::Point p, pcb::geom::Point c) {
  return std::atan2(p.y - c.y, p.x - c.x) * 180.0 / M_PI;
}

json keepouts(const json& items) {
  const auto& arr = items.get_ref<const json::array_t&>();
  return pcb::keepouts_from_agent({arr.data(), arr.size()});
}

}  // namespace

TEST(RoutingPourPoints, StraightEdgesGiveTheVertices) {
  EXPECT_EQ(pcb::pour_pieces({}), json::array());
  const json rect = square(0, 0, 2.54, 1);
  const auto& arr = rect.get_ref<const json::array_t&>();
  EXPECT_EQ(pcb::pour_pieces({arr.data(), arr.size()}), (json{{0.0, 0.0}, {2.54, 0.0}, {2.54, 1.0}, {0.0, 1.0}}));
  // A vertex that is not an array reads as [0, 0] with a straight edge.
  EXPECT_EQ(pour(json{json("x"), vertex(1, 1)}).front(), (pcb::geom::Point{0, 0}));
}

TEST(RoutingPourPoints, ArcEdges) {
  struct Case {
    const char* what;
    json vertices;
    std::size_t inserted;
    double first_angle;  // the angle of the first inserted point about (0, 0), when any
  };
  const Case cases[] = {
      // Starts at its start angle: walked counter-clockwise, 18 steps of 5 degrees.
      {"from the start", {arc_vertex(10, 0, 0, 0, 10, 0, 90), vertex(0, 10), vertex(-5, -5)}, 17, 5},
      // Ends at the vertex: the same 90 degrees walked backwards from 90.
      {"from the end", {arc_vertex(0, 10, 0, 0, 10, 0, 90), vertex(10, 0), vertex(-5, -5)}, 17, 85},
      {"three degrees", {arc_vertex(10, 0, 0, 0, 10, 0, 3), vertex(0, 10), vertex(-5, -5)}, 0, 0},
      // Equal angles: a full circle of 72 steps.
      {"full circle", {arc_vertex(10, 0, 0, 0, 10, 0, 0), vertex(0, 10), vertex(-5, -5)}, 71, 5},
      // Neither angle matches: the shorter turn towards the next vertex, here clockwise.
      {"shorter turn", {arc_vertex(0, 10, 0, 0, 10, 200, 250), vertex(10, 0), vertex(-5, -5)}, 17, 85},
      {"zero radius", {arc_vertex(10, 0, 0, 0, 0, 0, 90), vertex(0, 10), vertex(-5, -5)}, 0, 0},
      {"single vertex", json::array({arc_vertex(10, 0, 0, 0, 10, 0, 90)}), 0, 0},
  };
  for (const Case& c : cases) {
    const auto points = pour(c.vertices);
    ASSERT_EQ(points.size(), c.vertices.size() + c.inserted) << c.what;
    if (c.inserted == 0) continue;
    EXPECT_NEAR(angle_about(points[1], {0, 0}), c.first_angle, 1e-3) << c.what;
    EXPECT_NEAR(std::hypot(points[1].x, points[1].y), 10.0, 1e-4) << c.what;
    // Inserted points are rounded to 4 decimals.
    EXPECT_DOUBLE_EQ(points[1].x, pcb::round4(points[1].x)) << c.what;
  }
}

TEST(RoutingKeepouts, LayersKindsAndNames) {
  ScopedLayerTable empty;
  const json items = {
      {"r", 56, {{U(0), U(0)}, {U(1), U(0)}, {U(1), U(1)}}},  // 1: every copper layer
      {"r", 1, {{U(0), U(0)}, {U(1), U(0)}, {U(1), U(1)}}},   // 2: top copper
      {"r", 33, {{U(0), U(0)}, {U(1), U(0)}, {U(1), U(1)}}},  // 3: an overlay layer, left out
      {"x", 1, 0, 0, 0, 0, 0},                                // 4: unknown kind
      {nullptr, 1},                                           // 5: no kind
      {"r", 1, {{U(0), U(0)}, {U(1), U(0)}}},                 // 6: two points only
      {"r", 1, "outline"},                                    // 7: no outline
      {"t", 1.0, 0, 0, U(1), 0, U(1)},                        // 8: a layer that is not an integer
      {"t", 32, 0, 0, U(1), 0, U(1)},                         // 9: kept
  };
  const json out = keepouts(items);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]["name"], "keepout region 1");
  EXPECT_EQ(out[0]["kind"], "region");
  EXPECT_EQ(out[0]["layers"], (json{"*.Cu"}));
  EXPECT_EQ(out[0]["points"], (json{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}}));
  EXPECT_EQ(out[1]["layers"], (json{"F.Cu"}));
  EXPECT_EQ(out[2]["name"], "keepout track 9");
  EXPECT_EQ(out[2]["layers"], (json{"B.Cu"}));
}

TEST(RoutingKeepouts, TrackArcAndFillOutlines) {
  ScopedLayerTable empty;
  // A zero-length track of width 1 mm is the 1 mm square about its point.
  const json dot = keepouts(json{{"t", 1, U(5), U(5), U(5), U(5), U(1)}});
  EXPECT_EQ(dot[0]["points"], (json{{4.5, 5.5}, {5.5, 5.5}, {5.5, 4.5}, {4.5, 4.5}}));
  // A track is lengthened and widened by half its width.
  const json bar = keepouts(json{{"t", 1, 0, 0, U(2), 0, U(1)}});
  EXPECT_EQ(bar[0]["points"], (json{{-0.5, 0.5}, {2.5, 0.5}, {2.5, -0.5}, {-0.5, -0.5}}));

  const std::pair<json, std::size_t> arcs[] = {
      {{"a", 1, 0, 0, U(2), D(0), D(90), U(1)}, 20},  // 9 steps
      {{"a", 1, 0, 0, U(2), D(0), D(30), U(1)}, 10},  // the minimum of 4 steps
      {{"a", 1, 0, 0, U(2), D(45), D(45), U(1)}, 74},  // a full band of 36 steps
  };
  for (const auto& [item, count] : arcs) EXPECT_EQ(keepouts(json::array({item}))[0]["points"].size(), count) << item.dump();
  const json band = keepouts(json{{"a", 1, 0, 0, U(2), D(0), D(90), U(1)}})[0]["points"];
  EXPECT_EQ(band[0], (json{2.5, 0.0}));    // outer edge first
  EXPECT_EQ(band[19], (json{1.5, 0.0}));   // inner edge walked back to the start
  const json wide = keepouts(json{{"a", 1, 0, 0, U(2), D(0), D(90), U(5)}})[0]["points"];
  EXPECT_EQ(wide[19], (json{0.0, 0.0}));   // wider than twice the radius: the inner edge is the centre
  EXPECT_EQ(wide[10], (json{0.0, 0.0}));

  // A fill without rotation: first corner, (x2, y1), opposite corner, (x1, y2).
  const json fill = keepouts(json{{"f", 1, U(1), U(2), U(3), U(5), 0}});
  EXPECT_EQ(fill[0]["points"], (json{{1.0, 2.0}, {3.0, 2.0}, {3.0, 5.0}, {1.0, 5.0}}));
  // Turned a quarter about its centre (2, 3.5).
  const json turned = keepouts(json{{"f", 1, U(1), U(2), U(3), U(5), D(90)}});
  EXPECT_EQ(turned[0]["points"][0], (json{3.5, 2.5}));
}
