// The engine's input readers: companions, the board requirement, length
// values, the outline polygon and extent, copper obstacles and member readers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "eda_base/geom/point.hpp"
#include "eda_base/geom/polygon.hpp"
#include "eda_checks/input.hpp"

namespace in = eda_checks::input;
using eda_checks::geom::Point;
using nlohmann::json;

namespace {

// Angles are in degrees. The edge has no start or end member, so a test that needs a walking
// direction must add them, as ArcCornersFollowTheEdgeDirection does.
json arc_edge(double a1, double a2, double radius = 1, json centre = {0, 0}) {
  return {{"kind", "arc"}, {"center", centre}, {"radius", radius}, {"angle1", a1}, {"angle2", a2}};
}

// The factor is pi / 180. Callers compare the result with EXPECT_EQ and no tolerance, so
// rearranging this arithmetic can change the last bit and fail them.
Point on_circle(Point c, double r, double deg) {
  return {c.x + r * std::cos(deg * 0.017453292519943295), c.y + r * std::sin(deg * 0.017453292519943295)};
}

}  // namespace

TEST(EngineInputCompanions, BareWholeReplyOrAbsent) {
  const json board = {{"tracks", json::array()}};
  // One member per shape a companion can arrive in: a whole reply around `data`, a bare object,
  // null, and replies whose `data` is not an object.
  const json input = {{"board", {{"success", true}, {"data", board}}},
                      {"stack", {{"copperLayers", 4}}},
                      {"bodies", nullptr},
                      {"drc", {{"data", nullptr}, {"x", 1}}},
                      {"silk", {{"data", json::array({1})}}}};
  EXPECT_EQ(*in::read_companion(input, "board"), board);           // read through `data`
  EXPECT_EQ(*in::read_companion(input, "stack"), input["stack"]);  // bare
  EXPECT_FALSE(in::read_companion(input, "bodies"));               // null counts as absent
  EXPECT_FALSE(in::read_companion(input, "netlist"));
  EXPECT_EQ(*in::read_companion(input, "drc"), input["drc"]);    // `data` null: taken as it is
  EXPECT_EQ(*in::read_companion(input, "silk"), input["silk"]);  // `data` an array: the same
  // An array has no named members, so the lookup reports absence instead of throwing.
  EXPECT_FALSE(in::read_companion(json::array({1}), "board"));
  EXPECT_EQ(*in::read_stack(input), input["stack"]);
}

TEST(EngineInputCompanions, RequireBoard) {
  const json board = {{"pads", json::array()}};
  const json input = {{"board", {{"data", board}, {"success", true}}}};
  const auto ok = in::require_board(input);
  ASSERT_TRUE(ok.has_value());
  // The first star opens the result, the second reaches the board json it refers to.
  EXPECT_EQ(**ok, board);

  // The error side carries a complete reply, so a caller can hand it on as its own answer.
  const json failed = {{"success", false}, {"errorCode", "agent_busy"}, {"error", "busy"}};
  EXPECT_EQ(in::require_board({{"board", failed}}).error(), failed);  // answered back unchanged
  // A failed reply that carries the agent's `data` is no board either.
  const json failed_with_data = {{"success", false}, {"errorCode", "no_current_board"}, {"data", {{"ok", false}}}};
  EXPECT_EQ(in::require_board({{"board", failed_with_data}}).error(), failed_with_data);

  const json missing = {{"success", false},
                        {"errorCode", "bad_args"},
                        {"error", "the input has no board: pass the board model (routing_state) as board"}};
  // No board member, a null one and an input that is itself null all end in the same reply. The
  // whole object is compared, so the error text is part of the contract.
  for (const json& input : {json::object(), json{{"board", nullptr}}, json(nullptr)}) {
    EXPECT_EQ(in::require_board(input).error(), missing);
  }
}

TEST(EngineInputCompanions, RulesAndPoursLists) {
  const json rule = {{"kind", "Clearance"}};
  struct Case {
    json input;
    std::size_t rules;
  };
  // The list may sit directly under rules, one level down in an object, or inside a reply's
  // `data`; anything else reads as an empty list. The number is the expected count. json::array is
  // spelled out because nlohmann turns a brace list of pairs that start with a string into an
  // object.
  const Case cases[] = {
      {{{"rules", json::array({rule, rule})}}, 2},
      {{{"rules", {{"rules", json::array({rule})}}}}, 1},
      {{{"rules", {{"rules", nullptr}}}}, 0},
      {{{"rules", {{"success", true}, {"data", {{"rules", json::array({rule, rule, rule})}}}}}}, 3},
      {{{"rules", "text"}}, 0},
      {json::object(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(in::read_rules(c.input).size(), c.rules) << c.input;
  const json zone = {{"net", "GND"}};
  // Pours nest their list under zones, where rules use rules again; a bare array works for both.
  EXPECT_EQ(in::read_pours({{"pours", {{"zones", json::array({zone})}}}}), std::vector<json>{zone});
  EXPECT_EQ(in::read_pours({{"pours", json::array({zone, zone})}}).size(), 2u);
}

TEST(EngineInputValues, LengthValues) {
  const json obj = {{"n", 0.6},        {"i", 3},         {"t", "0.6"},         {"mm", "0.6mm"},
                    {"blank", " 0.6"}, {"nan", "NaN"},   {"inf", "-Infinity"}, {"exp", "1e-3"},
                    {"b", true},       {"null", nullptr}};
  // The fallback 9 equals no stored value, so a 9 in the table means the member was refused. Text
  // must be a number from its first character to its last: a unit suffix or a leading blank is
  // refused, and true does not count as 1.
  struct Case {
    const char* key;
    double want;
  };
  for (const Case c : {Case{"n", 0.6}, Case{"i", 3}, Case{"t", 0.6}, Case{"mm", 9}, Case{"blank", 9},
                       Case{"exp", 0.001}, Case{"b", 9}, Case{"null", 9}, Case{"missing", 9}}) {
    EXPECT_DOUBLE_EQ(in::read_length_value(obj, c.key, 9), c.want) << c.key;
  }
  // NaN is unequal to itself, hence isnan. Text can therefore yield non-finite lengths, which do
  // not turn into the fallback.
  EXPECT_TRUE(std::isnan(in::read_length_value(obj, "nan", 9)));
  EXPECT_EQ(in::read_length_value(obj, "inf", 9), -INFINITY);
  EXPECT_DOUBLE_EQ(in::get_f64_or(obj, "i", 1), 3);
  // Unlike read_length_value, which gives 0.6 here, this reader takes no text and returns the
  // fallback.
  EXPECT_DOUBLE_EQ(in::get_f64_or(obj, "t", 1), 1);
  EXPECT_DOUBLE_EQ(in::get_f64_or(json::array(), "i", 1), 1);
  EXPECT_EQ(in::get_str(obj, "t"), "0.6");
  EXPECT_EQ(in::get_str(obj, "n"), "");
  EXPECT_EQ(in::get_str(json("x"), "t"), "");
}

TEST(EngineInputValues, PointsAndIterators) {
  // parse_point refuses anything without two leading numbers, while point_from_array puts 0 for
  // each coordinate it cannot read: [1, "2"] is no point for the first and (1, 0) for the second.
  EXPECT_FALSE(in::parse_point(json::array({1, "2"})));
  EXPECT_FALSE(in::parse_point(json::array({1})));
  EXPECT_FALSE(in::parse_point(json{{"x", 1}}));
  EXPECT_EQ(*in::parse_point(json::array({1, 2, 3})), (Point{1, 2}));
  EXPECT_EQ(in::point_from_array(json::array({1, "2"})), (Point{1, 0}));
  EXPECT_EQ(in::point_from_array(json::array({3})), (Point{3, 0}));
  EXPECT_EQ(in::point_from_array(json("x")), (Point{}));

  const json items = json::array({"Ab", 1, nullptr, "ÀÉ", 2.5, json::array()});
  std::vector<std::string> strings, lower;
  std::vector<double> numbers;
  // The readers advance pos past the item they return and skip items of other types on the way, so
  // the 1 and the null do not end the walk. Each new walk must reset pos to 0, or it would start
  // at the end and find nothing.
  std::size_t pos = 0;
  while (auto s = in::next_string_item(items, pos)) strings.push_back(*s);
  pos = 0;
  while (auto s = in::next_lowercase_item(items, pos)) lower.push_back(*s);
  pos = 0;
  while (auto n = in::next_number_item(items, pos)) numbers.push_back(*n);
  EXPECT_EQ(strings, (std::vector<std::string>{"Ab", "ÀÉ"}));
  EXPECT_EQ(lower, (std::vector<std::string>{"ab", "àé"}));
  std::vector<std::string> upper;
  // Case mapping covers more than ASCII and can change the number of letters: the single ß becomes
  // SS.
  const json mixed = json::array({"gnd", 3, "àé", "straße"});
  pos = 0;
  while (auto s = in::next_uppercase_item(mixed, pos)) upper.push_back(*s);
  EXPECT_EQ(upper, (std::vector<std::string>{"GND", "ÀÉ", "STRASSE"}));
  EXPECT_EQ(numbers, (std::vector<double>{1, 2.5}));
  pos = 0;
  // A bare string is not taken as a list of one.
  EXPECT_FALSE(in::next_string_item(json("Ab"), pos));
  // The order is by byte value, so B (0x42) comes before a (0x61), and the two cases of b stay
  // separate entries.
  EXPECT_EQ(in::sorted_set_to_vec({"b", "B", "a"}), (std::vector<std::string>{"B", "a", "b"}));
}

TEST(EngineInputOutline, ArcsFlattenInTwoDegreeSteps) {
  struct Case {
    double a1, a2;
    std::size_t points;
  };
  // 0-90: 45 steps; 0-6: 4 steps (the least); equal angles: the full circle in 180.
  for (const Case c : {Case{0, 90, 46}, Case{0, 6, 5}, Case{30, 30, 181}, Case{350, 10, 11}}) {
    const json board = {{"outlineEdges", json::array({arc_edge(c.a1, c.a2, 2, {1, -1})})}};
    const auto pts = in::board_outline_polygon(board);
    ASSERT_EQ(pts.size(), c.points) << c.a1 << "-" << c.a2;
    // An end angle not above the start wraps past 360: 350 to 10 gives 10 + 360 - 350 = 20
    // degrees, 10 steps, 11 points with both ends kept. Equal angles give 360 by the same rule.
    const double sweep = c.a2 > c.a1 ? c.a2 - c.a1 : c.a2 + 360 - c.a1;
    const double n = static_cast<double>(c.points - 1);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      // The comparison is exact, so the product is formed before the division; i * (sweep / n) may
      // round differently.
      EXPECT_EQ(pts[i], on_circle({1, -1}, 2, c.a1 + static_cast<double>(i) * sweep / n)) << i;
    }
  }
}

// A 10 x 10 mm board whose top-right corner is an R3 arc, walked
// counter-clockwise from (10,7) to (7,10): concave (centre at the corner, the
// arc ends at the edge's start) or convex (centre inside, the arc starts there).
TEST(EngineInputOutline, ArcCornersFollowTheEdgeDirection) {
  struct Case {
    const char* name;
    json centre;
    double a1, a2;
    // The concave corner loses a quarter disc, 100 - 7.07 = 92.93; the convex one loses its 3 x 3
    // square and gets the quarter back, 100 - 9 + 7.07 = 98.07.
    double area;
    Point inside, outside;  // a point 0.5 mm inside the arc, one 0.5 mm beyond it
  };
  // acos(-1) is pi and 9 the squared radius, so quarter is about 7.07.
  const double quarter = 9.0 * std::acos(-1.0) / 4.0;
  // Moving by d, about 0.354, in both x and y shifts a point 0.5 mm along the diagonal, which is
  // the radial direction at the arc's middle.
  const double d = 0.5 / std::sqrt(2.0);
  const Point mid_concave{10 - 3 / std::sqrt(2.0), 10 - 3 / std::sqrt(2.0)};
  const Point mid_convex{7 + 3 / std::sqrt(2.0), 7 + 3 / std::sqrt(2.0)};
  for (const Case& c : {Case{"concave", {10, 10}, 180, 270, 100 - quarter, {mid_concave.x - d, mid_concave.y - d},
                             {mid_concave.x + d, mid_concave.y + d}},
                        Case{"convex", {7, 7}, 0, 90, 100 - 9 + quarter, {mid_convex.x - d, mid_convex.y - d},
                             {mid_convex.x + d, mid_convex.y + d}}}) {
    const auto line = [](Point a, Point b) {
      return json{{"kind", "line"}, {"start", {a.x, a.y}}, {"end", {b.x, b.y}}};
    };
    // Both cases get the same start and end, but about (10,10) angle 180 is (7,10), the edge's
    // end, so the concave points must be reversed. Left as they are, the ring would jump to
    // (7,10), run back along the arc and jump again.
    json arc = arc_edge(c.a1, c.a2, 3, c.centre);
    arc["start"] = {10, 7};
    arc["end"] = {7, 10};
    const json board = {{"outlineEdges", json::array({line({0, 0}, {10, 0}), line({10, 0}, {10, 7}), arc,
                                                      line({7, 10}, {0, 10}), line({0, 10}, {0, 0})})}};
    const auto ring = in::board_outline_polygon(board);
    // 90 degrees in 2-degree chords: the area within 0.01 mm^2 of the true one.
    EXPECT_NEAR(eda_checks::geom::area(ring), c.area, 0.01) << c.name;
    EXPECT_TRUE(eda_checks::geom::contains(ring, c.inside)) << c.name;
    // A 2-degree chord of a 3 mm circle strays at most 3 * (1 - cos 1°), about 0.0005 mm, from the
    // arc, well inside the tolerance.
    EXPECT_NEAR(eda_checks::geom::distance_to_edges(ring, c.inside), 0.5, 0.01) << c.name;
    EXPECT_FALSE(eda_checks::geom::contains(ring, c.outside)) << c.name;
  }
}

TEST(EngineInputOutline, EdgesOrOutlinePoints) {
  const json line = {{"kind", "line"}, {"start", {5, 6}}, {"end", {0, 0}}};
  auto pts = in::board_outline_polygon({{"outlineEdges", json::array({line, arc_edge(0, 90)})}});
  // The line adds just its start, (5,6), and its end (0,0) is dropped even though the next edge
  // begins elsewhere; the arc adds its 46 points, 1 + 46 = 47.
  ASSERT_EQ(pts.size(), 47u);
  EXPECT_EQ(pts[0], (Point{5, 6}));
  EXPECT_EQ(pts[1], (Point{1, 0}));
  const json square = json::array({{0, 0}, {10, 0}, {10, 5}, {0, 5}});
  pts = in::board_outline_polygon({{"outline", square}});
  EXPECT_EQ(pts, (std::vector<Point>{{0, 0}, {10, 0}, {10, 5}, {0, 5}}));
  // An outlineEdges that is not an array falls back to the outline points.
  pts = in::board_outline_polygon({{"outline", square}, {"outlineEdges", "none"}});
  EXPECT_EQ(pts.size(), 4u);
  EXPECT_TRUE(in::board_outline_polygon(json::object()).empty());
  // An absurd sweep is bounded instead of exhausting memory.
  EXPECT_LE(in::board_outline_polygon({{"outlineEdges", json::array({arc_edge(0, 1e300)})}}).size(), 100001u);
}

TEST(EngineInputOutline, BoardBounds) {
  EXPECT_FALSE(in::board_bounds(json::object()));
  // The line has no end, and its start alone gives no extent.
  EXPECT_FALSE(in::board_bounds({{"outlineEdges", json::array({{{"kind", "line"}, {"start", {1, 1}}}})}}));
  const auto circle = in::board_bounds({{"outlineEdges", json::array({arc_edge(0, 0)})}});
  ASSERT_TRUE(circle);
  EXPECT_NEAR(circle->min_x, -1, 1e-12);
  EXPECT_NEAR(circle->min_y, -1, 1e-12);
  EXPECT_NEAR(circle->max_x, 1, 1e-12);
  EXPECT_NEAR(circle->max_y, 1, 1e-12);
  // Both sources count towards the extent: the outline stops at (10,5), and the radius 2 arc
  // around that corner reaches x 12 at 0 degrees and y 7 at 90.
  const auto box = in::board_bounds({{"outline", json::array({{0, 0}, {10, 0}, {10, 5}, {0, 5}})},
                                     {"outlineEdges", json::array({arc_edge(0, 90, 2, {10, 5})})}});
  ASSERT_TRUE(box);
  EXPECT_DOUBLE_EQ(box->max_x, 12);
  EXPECT_DOUBLE_EQ(box->max_y, 7);
  EXPECT_DOUBLE_EQ(box->min_x, 0);
}

TEST(EngineInputBoard, CopperLayerNames) {
  const auto board_on = [](std::vector<std::string> layers) {
    json pads = json::array();
    for (auto& l : layers) pads.push_back({{"layer", l}});
    return json{{"pads", pads}};
  };
  using Names = std::vector<std::string>;
  // A usable stack count names the layers by itself: 4 gives the two outer layers and In1 to In2
  // between them.
  EXPECT_EQ(in::copper_layer_names({}, {{"stack", {{"copperLayers", 4}}}}),
            (Names{"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}));
  EXPECT_EQ(in::copper_layer_names({}, {{"stack", {{"copperLayers", 2}}}}), (Names{"F.Cu", "B.Cu"}));
  // A count of 1 is not used, so the names come from the pads, sorted by inner number with the
  // outer layers around them.
  EXPECT_EQ(
      in::copper_layer_names(board_on({"In2.Cu", "In1.Cu", "F.Cu"}), {{"stack", {{"data", {{"copperLayers", 1}}}}}}),
      (Names{"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}));
  // A float, a text and a negative number are no counts either. Names read from pads are not
  // filled up: In3 appears without In1 and In2.
  for (const json& count : {json(4.0), json("4"), json(-4)}) {
    EXPECT_EQ(in::copper_layer_names(board_on({"In3.Cu"}), {{"stack", {{"copperLayers", count}}}}),
              (Names{"F.Cu", "In3.Cu", "B.Cu"}))
        << count;
  }
  // Inner names are rebuilt from their parsed number, so In05 and In5 merge into one layer and
  // In+7 becomes In7.
  EXPECT_EQ(in::copper_layer_names(board_on({"In05.Cu", "In5.Cu", "In+7.Cu"}), {}),
            (Names{"F.Cu", "In5.Cu", "In7.Cu", "B.Cu"}));
  // Refused are a negative number, missing digits, a lone sign, 2^32, trailing text and a
  // lowercase prefix. The outer layers are present even when no name is accepted.
  EXPECT_EQ(
      in::copper_layer_names(board_on({"In-1.Cu", "In.Cu", "In+.Cu", "In4294967296.Cu", "In1x.Cu", "in1.Cu"}), {}),
      (Names{"F.Cu", "B.Cu"}));
  EXPECT_EQ(in::copper_layer_names(json::object(), json::object()), (Names{"F.Cu", "B.Cu"}));
}

TEST(EngineInputBoard, OtherNetCopper) {
  struct Case {
    const char* net;
    json item;
    bool want;
  };
  // A missing layer counts as copper, but one that is present must be text naming a copper layer.
  // Among items without a net, a pad blocks a named net, while a track or arc, told apart by its
  // start or center, does not.
  const Case cases[] = {
      {"GND", {{"net", "VCC"}, {"layer", "F.Cu"}}, true},
      {"GND", {{"net", "gnd"}, {"layer", "F.Cu"}}, false},  // the same net, ASCII case aside
      {"GND", {{"net", "VCC"}}, true},                      // no layer: counts
      {"GND", {{"net", "VCC"}, {"layer", "F.SilkS"}}, false},
      {"GND", {{"net", "VCC"}, {"layer", 1}}, false},
      {"GND", {{"layer", "*.Cu"}}, true},                    // a netless pad
      {"GND", {{"net", ""}, {"start", {{"x", 0}}}}, false},  // a netless track
      {"GND", {{"center", {{"x", 0}}}}, false},              // a netless arc
      {"", {{"layer", "F.Cu"}}, false},                      // netless item, no net asked
      {"", {{"net", "VCC"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(in::is_other_net_copper(c.net, c.item), c.want) << c.net << " " << c.item;
}

TEST(EngineInputBoard, CopperObstaclesAroundANet) {
  // GND is the net asked for. Its track and via must not come back as obstacles, whereas the VCC
  // and SIG items must.
  const json board = {
      {"tracks", json::array({{{"start", {{"x", 0}, {"y", 0}}},
                               {"end", {{"x", 10}, {"y", 0}}},
                               {"width", 0.25},
                               {"net", "VCC"},
                               {"layer", "F.Cu"}},
                              {{"start", {{"x", 0}, {"y", 1}}},
                               {"end", {{"x", 10}, {"y", 1}}},
                               {"width", 0.25},
                               {"net", "GND"},
                               {"layer", "F.Cu"}}})},
      {"arcs", json::array({{{"center", {{"x", 5}, {"y", 5}}},
                             {"radius", 2},
                             {"startAngle", 0},
                             {"endAngle", 90},
                             {"width", 0.2},
                             {"net", "VCC"},
                             {"layer", "B.Cu"}},
                            {{"center", {{"x", 0}, {"y", 0}}},
                             {"radius", 1},
                             {"startAngle", 45},
                             {"endAngle", 45},
                             {"width", 0.2},
                             {"net", "SIG"}}})},
      {"vias", json::array({{{"position", {{"x", 3}, {"y", 3}}}, {"size", 0.6}, {"net", "GND"}},
                            {{"position", {{"x", 4}, {"y", 4}}}, {"size", 0.8}, {"net", "VCC"}}})},
      {"pads", json::array({{{"x", 7}, {"y", 7}, {"sizeX", 3}, {"sizeY", 4}, {"drill", 1}},
                            {{"x", 8}, {"y", 8}, {"sizeX", 0.5}, {"sizeY", 0.5}, {"drill", 2}, {"net", "GND"}}})},
  };
  const auto got = in::read_copper_obstacles(board, "GND");
  using Kind = in::CopperObstacle::Kind;
  // 1 track, 9 pieces of the 90-degree arc, 36 of the full circle, 1 via, 2 pads.
  ASSERT_EQ(got.obstacles.size(), 1u + 9 + 36 + 1 + 2);
  EXPECT_EQ(got.obstacles[0].kind, Kind::segment);
  EXPECT_DOUBLE_EQ(got.obstacles[0].shape.radius, 0.125);
  // The arc's first piece starts at its start angle: centre (5,5) plus radius 2 at 0 degrees.
  EXPECT_EQ(got.obstacles[1].shape.spine.a, (Point{7, 5}));
  EXPECT_DOUBLE_EQ(got.obstacles[1].shape.radius, 0.1);
  // Index 46 follows 1 track and 9 + 36 arc pieces, so this test relies on the order tracks, arcs,
  // vias, pads. The GND via goes to via_centres instead.
  const auto& via = got.obstacles[46];
  EXPECT_EQ(via.kind, Kind::disc);
  EXPECT_EQ(via.shape.spine.a, (Point{4, 4}));
  EXPECT_DOUBLE_EQ(via.shape.radius, 0.4);
  // The diagonal of 3 x 4 is 5, so the radius is 2.5 whatever the pad's shape or rotation.
  EXPECT_DOUBLE_EQ(got.obstacles[47].shape.radius, 2.5);  // the netless pad: half its diagonal
  // Its copper would give just 0.354, half the diagonal of 0.5 x 0.5, but the hole gives 2 / 2 =
  // 1. A drilled pad of the asked net thus stays, unlike that net's tracks and vias.
  EXPECT_DOUBLE_EQ(got.obstacles[48].shape.radius, 1.0);  // the GND pad too: half its drill
  EXPECT_EQ(got.via_centres, (std::vector<Point>{{3, 3}}));
  EXPECT_TRUE(in::read_copper_obstacles(json::object(), "GND").obstacles.empty());
}

TEST(EngineInputGeometry, NamedDoorsOntoTheGeometry) {
  const std::vector<Point> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_TRUE(in::polygon_contains(square, 0.5, 0.5));
  // The point lies exactly on the right edge and counts as outside.
  EXPECT_FALSE(in::polygon_contains(square, 1, 0.5));
  // The centre and radius are bound once; the returned callable takes an angle in degrees.
  const auto at = in::circle_point(1, 2, 3);
  EXPECT_EQ(at(90), on_circle({1, 2}, 3, 90));
}

TEST(EngineInputPads, OneWalkReadsWhatTheMemberReadersRead) {
  // After a full pad come wrong types, an empty ref, an empty object and an array. netCode and
  // sizeZ resemble members that are read and must not be mistaken for them. The brace list {{"x",
  // 1}} builds an object, so that copperPoints is no array.
  const json pads[] = {
      {{"ref", "U1"}, {"name", "A1"}, {"net", "GND"}, {"layer", "F.Cu"}, {"shape", "round"}, {"x", 1.5}, {"y", -2},
       {"sizeX", 0.6}, {"sizeY", 0.9}, {"rotation", 45}, {"drill", 0.3}, {"copperPoints", {{0, 0}, {1, 0}, {1, 1}}},
       {"netCode", 7}, {"sizeZ", 1}},
      {{"ref", 12}, {"x", "1"}, {"layer", 5}, {"net", nullptr}, {"copperPoints", {{"x", 1}}}, {"drill", true}},
      {{"ref", ""}, {"layer", "\x01"}},
      json::object(),
      json::array({1, 2}),
  };
  for (const json& original : pads) {
    // The copy and the parsed text lay the members out in opposite memory orders.
    const json copy = original;
    const json parsed = json::parse(original.dump());
    for (const json* pad : {&original, &copy, &parsed}) {
      const in::BoardPad p = in::read_pad(*pad);
      const json* layer = in::member(*pad, "layer");
      const json* points = in::member(*pad, "copperPoints");
      const json* ref = in::member(*pad, "ref");
      // Addresses are compared here: the result points into the caller's json, which must outlive
      // it.
      EXPECT_EQ(p.item, pad);
      EXPECT_EQ(p.ref, in::get_str(*pad, "ref")) << original;
      // The flag separates a ref of "" from a ref that is the number 12; both read as empty text.
      EXPECT_EQ(p.ref_is_text, ref != nullptr && ref->is_string()) << original;
      EXPECT_EQ(p.name, in::get_str(*pad, "name")) << original;
      EXPECT_EQ(p.net, in::get_str(*pad, "net")) << original;
      EXPECT_EQ(p.layer, in::get_str(*pad, "layer")) << original;
      // The raw value is kept even when it is no text: for layer 5 the name is empty and this
      // pointer is still set.
      EXPECT_EQ(p.layer_value, layer) << original;
      EXPECT_EQ(p.shape, in::get_str(*pad, "shape")) << original;
      EXPECT_EQ(p.copper_points, points != nullptr && points->is_array() ? points : nullptr) << original;
      for (const auto& [name, value] : {std::pair{"x", p.x}, {"y", p.y}, {"sizeX", p.size_x}, {"sizeY", p.size_y},
                                        {"rotation", p.rotation}, {"drill", p.drill}}) {
        // A text "1" for x and true for drill both read as 0, as does a missing member.
        EXPECT_EQ(value, in::get_f64_or(*pad, name, 0.0)) << name << " of " << original;
      }
    }
  }
}
