/*
 * Exercises the raster copper map from its smallest parts up: the NaN-skipping folds, the grid
 * arithmetic, the layer and net filters, then whole maps drawn from board JSON. The drawing tests
 * send a board, pours and layers through build(), which rasterises them at 1 mm cells into one
 * grid per layer name plus a board mask, and they compare cells, counts or the text that picture()
 * makes. The last two tests cover refusals, which arrive as JSON errors in place of a result. No
 * test leaves state behind, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "eda_checks/coppermap.hpp"

using eda_checks::coppermap::fold_max;

TEST(CopperMapFolds, FoldMaxSkipsNaNAndKeepsTheStart) {
  const double nan = std::nan("");
  // The most negative finite double; numeric_limits::min() would be the smallest positive normal
  // value and would beat -2.0 in the case below.
  const double lowest = -std::numeric_limits<double>::max();
  struct Case {
    std::vector<double> values;
    double start;
    double want;
  };
  const Case cases[] = {
      {{}, 0.0, 0.0},
      {{}, 7.5, 7.5},
      {{1.0, 3.0, 2.0}, 0.0, 3.0},
      {{-4.0, -2.0}, 0.0, 0.0},         // the start wins over smaller values
      {{-4.0, -2.0}, lowest, -2.0},
      {{nan, 2.0, nan}, 0.0, 2.0},      // NaN elements are passed over
      {{4.0, 9.0, 1.0}, nan, 9.0},      // a NaN start gives way to the first element
      {{nan, -3.0, -5.0}, nan, -3.0},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_max(c.values, c.start), c.want);
  // A NaN result needs isnan, since NaN never equals itself and EXPECT_EQ in the table above would
  // fail on it.
  EXPECT_TRUE(std::isnan(fold_max({}, nan)));
  EXPECT_TRUE(std::isnan(fold_max(std::vector<double>{nan, nan}, nan)));
}

// ---- The grid operations -------------------------------------------------------

#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"

namespace cm = eda_checks::coppermap;
using nlohmann::json;

TEST(CopperMapGrid, ResolutionIsClamped) {
  struct Case {
    json args;
    double want;
  };
  // Numbers are clamped into 0.02 to 1.0 (0.001 rises to 0.02, 5 drops to 1.0). A missing value, a
  // string or args that are no object fall back to 0.1.
  const Case cases[] = {{json::object(), 0.1},           {{{"resolutionMm", "0.5"}}, 0.1}, {{{"resolutionMm", 0.001}}, 0.02},
                        {{{"resolutionMm", 5}}, 1.0},    {{{"resolutionMm", 0.25}}, 0.25}, {json(3), 0.1}};
  for (const auto& c : cases) EXPECT_EQ(cm::read_resolution_mm(c.args), c.want) << c.args;
}

TEST(CopperMapGrid, SizeRangesCentresAndLookups) {
  // The maximum corner lies below the minimum, yet the grid keeps one cell each way instead of a
  // negative or zero size.
  const cm::CopperGrid backwards = cm::new_grid(5, 5, 1, 1, 0.5);
  EXPECT_EQ(backwards.cols, 1u);
  EXPECT_EQ(backwards.rows, 1u);
  // 10 / 0.3 is 33.3, rounded up so that a partial last column still covers the right edge.
  EXPECT_EQ(cm::new_grid(0, 0, 10, 1, 0.3).cols, 34u);

  cm::CopperGrid g = cm::new_grid(0, 0, 10, 10, 1);
  ASSERT_EQ(g.cells.size(), 100u);
  // Ranges are half-open, so equal start and end mean no cells. A box left of the grid collapses
  // to 0, one right of it to cols.
  const cm::CellRange left = cm::cell_range(g, -5, 2, -3, 4);
  EXPECT_EQ(left.col_start, 0u);
  EXPECT_EQ(left.col_end, 0u);
  const cm::CellRange right = cm::cell_range(g, 12, 2, 15, 4);
  EXPECT_EQ(right.col_start, 10u);
  EXPECT_EQ(right.col_end, 10u);
  // Both low ends fit floor(low - 0.5): 2.2 gives 1 and 3.7 gives 3, so the first cell's centre
  // may lie just outside the box. The high end keeps a centre that lies exactly on it: 5.5 is the
  // centre of row 5, hence row_end 6.
  const cm::CellRange inside = cm::cell_range(g, 2.2, 3.7, 4.4, 5.5);
  EXPECT_EQ(inside.col_start, 1u);  // generous on the low side
  EXPECT_EQ(inside.col_end, 4u);    // the last centre not right of 4.4 is 3.5
  EXPECT_EQ(inside.row_start, 3u);
  EXPECT_EQ(inside.row_end, 6u);
  EXPECT_EQ(cm::cell_center(g, 2, 3).x, 2.5);
  EXPECT_EQ(cm::cell_center(g, 2, 3).y, 3.5);

  g.cells[9] = 1;  // the last column of row 0
  EXPECT_EQ(cm::cell_at(g, 9.5, 0.5), 1);
  EXPECT_EQ(cm::cell_at(g, 10.0, 0.5), 0);  // originX + cols * cell
  EXPECT_EQ(cm::cell_at(g, -0.01, 0.5), 0);
  // Truncating -0.01 towards zero would give row 0 and find the set cell 9, so negative offsets
  // have to be rejected, not rounded.
  EXPECT_EQ(cm::cell_at(g, 9.5, -0.01), 0);
  // Row 10 would be index 109 in a vector of 100 cells.
  EXPECT_EQ(cm::cell_at(g, 9.5, 10.0), 0);

  // Converting a negative, NaN or oversized double straight to an unsigned integer is undefined in
  // C++, so to_count pins these to 0 or the largest value and truncates the rest.
  EXPECT_EQ(cm::to_count(-3.0), 0u);
  EXPECT_EQ(cm::to_count(std::nan("")), 0u);
  EXPECT_EQ(cm::to_count(2.9), 2u);
  EXPECT_EQ(cm::to_count(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(cm::fold_min(std::vector<double>{}), std::numeric_limits<double>::max());
  EXPECT_EQ(cm::fold_min(std::vector<double>{std::nan(""), 3.0, -1.0}), -1.0);
}

TEST(CopperMapGrid, PointsAndFilters) {
  // Each element yields a point even when malformed, with 0 for the coordinate it lacks, so the
  // count and positions match the input array.
  const auto points = cm::read_points(json::parse(R"([[1, 2], [3], "x", [null, 4]])"));
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0].y, 2.0);
  EXPECT_EQ(points[1].y, 0.0);
  EXPECT_EQ(points[2].x, 0.0);
  EXPECT_EQ(points[3].y, 4.0);
  EXPECT_TRUE(cm::read_points(json::object()).empty());

  const cm::NetFilter gnd = std::vector<std::string>{"GND"};
  // An empty list differs from std::nullopt: nullopt lets every net through, while the empty list
  // passes only items without a net. A blank string, null, a number and a missing value all count
  // as no net.
  const cm::NetFilter empty = std::vector<std::string>{};
  const json none = nullptr, blank = "", lower = "gnd", other = "VCC", number = 3;
  EXPECT_TRUE(cm::net_allowed(std::nullopt, &other));
  EXPECT_TRUE(cm::net_allowed(gnd, &lower));
  EXPECT_FALSE(cm::net_allowed(gnd, &other));
  EXPECT_TRUE(cm::net_allowed(empty, &blank));
  EXPECT_TRUE(cm::net_allowed(empty, &none));
  EXPECT_TRUE(cm::net_allowed(empty, &number));
  EXPECT_TRUE(cm::net_allowed(empty, nullptr));
  EXPECT_FALSE(cm::net_allowed(empty, &other));

  // The wildcard "*.Cu" covers an inner copper layer. Layer names are compared with case, unlike
  // net names, so "f.cu" is not "F.Cu".
  EXPECT_TRUE(cm::on_layer_and_net(json::parse(R"({"layer": "*.Cu", "net": "GND"})"), "In2.Cu", gnd));
  EXPECT_FALSE(cm::on_layer_and_net(json::parse(R"({"layer": "f.cu"})"), "F.Cu", std::nullopt));
  EXPECT_FALSE(cm::on_layer_and_net(json::parse(R"({"layer": 1})"), "F.Cu", std::nullopt));
  EXPECT_FALSE(cm::on_layer_and_net(json::parse(R"({"layer": "F.Cu", "net": "VCC"})"), "F.Cu", gnd));
}

namespace {

// A 10 x 10 mm board at 1 mm cells: cell (c, r) has its centre at (c + .5, r + .5).
json square_board(json extra = json::object()) {
  // Keys in extra are merged at the top level, and one that is already there, such as outline, is
  // replaced.
  json board = {{"outline", json::parse("[[0, 0], [10, 0], [10, 10], [0, 10]]")}};
  board.update(extra);
  return board;
}

// Every layer starts as a non-plane; a test that needs a plane sets the flag on the returned
// entry.
std::vector<eda_checks::impedance::StackCopperLayer> layers_of(std::initializer_list<const char*> names) {
  std::vector<eda_checks::impedance::StackCopperLayer> out;
  for (const char* n : names) out.push_back({n, false, ""});
  return out;
}

// The grid as rows of '#' and '.', top row (highest y) first.
std::string picture(const cm::CopperGrid& g) {
  std::string out;
  // The index is unsigned, so it is tested before the decrement: the body sees rows - 1 down to 0,
  // whereas a condition of r >= 0 would never end.
  for (std::uint64_t r = g.rows; r-- > 0;) {
    for (std::uint64_t c = 0; c < g.cols; ++c) out += g.cells[r * g.cols + c] ? '#' : '.';
    out += '\n';
  }
  return out;
}

cm::CopperMap build(const json& board, std::vector<json> pours = {},
                    std::vector<eda_checks::impedance::StackCopperLayer> layers = layers_of({"F.Cu", "B.Cu"}),
                    cm::NetFilter filter = std::nullopt) {
  // ASSERT_TRUE cannot be used in a function that returns a value. After a failure the empty map
  // goes back, and a later layers.at() throws, which gtest also reports.
  auto map = cm::build_copper_map(board, pours, layers, 1.0, filter);
  EXPECT_TRUE(map.has_value());
  return map ? std::move(*map) : cm::CopperMap{};
}

}  // namespace

TEST(CopperMapDrawing, StrokesAndArcs) {
  const json board = square_board({{"tracks", json::parse(R"([
      {"start": {"x": 0.5, "y": 0.5}, "end": {"x": 5.5, "y": 0.5}, "width": 0, "layer": "F.Cu"},
      {"start": {"x": 0.5, "y": 2.5}, "end": {"x": 5.2, "y": 3.1}, "width": 0, "layer": "F.Cu"},
      {"start": {"x": 5, "y": 5}, "end": {"x": 5, "y": 5}, "width": 3.2, "layer": "B.Cu"}])")}});
  const cm::CopperMap map = build(board);
  EXPECT_EQ(cm::copper_cells(map.layers.at("F.Cu")), 7u);  // six centres on the first, one on the slanted track
  // The zero-length track is a disc of radius 1.6 around (5, 5). A centre offset by (1.5, 0.5) is
  // 1.58 away and is set; one offset by (1.5, 1.5) is 2.12 away and is not.
  EXPECT_EQ(picture(map.layers.at("B.Cu")),
            "..........\n..........\n..........\n....##....\n...####...\n...####...\n....##....\n..........\n"
            "..........\n..........\n");

  // An arc whose angles lie two turns apart is drawn as the whole circle, and
  // angles far apart take no longer than one turn.
  const auto arc = [](double a0, double a1) {
    return square_board({{"arcs", {{{"center", {{"x", 5}, {"y", 5}}}, {"radius", 3}, {"startAngle", a0},
                                    {"endAngle", a1}, {"width", 0.8}, {"layer", "F.Cu"}}}}});
  };
  // Equal start and end angles also mean a full turn, which gives the reference picture.
  const std::string full = picture(build(arc(30, 30)).layers.at("F.Cu"));
  EXPECT_EQ(picture(build(arc(0, 720)).layers.at("F.Cu")), full);
  EXPECT_EQ(picture(build(arc(0, 1e15)).layers.at("F.Cu")), full);
  EXPECT_NE(picture(build(arc(350, 10)).layers.at("F.Cu")), full);
  EXPECT_EQ(picture(build(arc(350, 10)).layers.at("F.Cu")), picture(build(arc(-10, 10)).layers.at("F.Cu")));
  EXPECT_EQ(picture(build(arc(800, 10)).layers.at("F.Cu")), picture(build(arc(80, 10)).layers.at("F.Cu")));
}

TEST(CopperMapDrawing, PadsViasAndPours) {
  // The second pad is turned by 90 degrees, so it spans x 6.4 to 7.6 and y 5 to 9: two columns by
  // four rows. The round 3 x 1 pad is a bar with rounded ends: the centre at (5.5, 1.5) lies 0.71
  // from the end's middle, beyond its 0.5 radius, so only columns 6 and 7 are set.
  const json board = square_board({{"pads", json::parse(R"([
      {"x": 2, "y": 2, "sizeX": 2, "sizeY": 2, "shape": "rect", "layer": "F.Cu", "copperPoints": [[0, 0], [9, 9]]},
      {"x": 7, "y": 7, "sizeX": 4, "sizeY": 1.2, "rotation": 90, "shape": "rect", "layer": "F.Cu"},
      {"x": 7, "y": 2, "sizeX": 3, "sizeY": 1, "shape": "round", "layer": "F.Cu", "net": "VCC"},
      {"x": 0, "y": 0, "sizeX": 1, "sizeY": 1, "layer": "B.Cu",
       "copperPoints": [[6, 6], [9, 6], [9, 9], [6, 9]]}])")},
                                   {"vias", json::parse(R"([{"position": {"x": 2.5, "y": 7.5}, "size": 0.6, "net": "GND"}])")}});
  const cm::CopperMap map = build(board);
  // Two copper points are no outline: the pad is its 2 x 2 rectangle.
  EXPECT_EQ(picture(map.layers.at("F.Cu")),
            "..........\n......##..\n..#...##..\n......##..\n......##..\n..........\n..........\n.##...##..\n"
            ".##...##..\n..........\n");
  // This cell is far from the pad's own 1 x 1 size at the origin, so only the outline can have set
  // it.
  EXPECT_EQ(cm::cell_at(map.layers.at("B.Cu"), 7.5, 7.5), 1);  // the copper outline
  EXPECT_EQ(cm::cell_at(map.layers.at("B.Cu"), 2.5, 7.5), 1);  // the via on every layer
  // With a net filter the via is drawn only when its net passes.
  const cm::CopperMap vcc = build(board, {}, layers_of({"F.Cu", "B.Cu"}), std::vector<std::string>{"vcc"});
  EXPECT_EQ(cm::cell_at(vcc.layers.at("B.Cu"), 2.5, 7.5), 0);
  EXPECT_EQ(cm::cell_at(vcc.layers.at("F.Cu"), 7.5, 2.5), 1);

  const std::vector<json> pours = {
      json::parse(R"({"layer": "F.Cu", "net": "GND", "fills": [{"outline": [[0, 0], [10, 0], [10, 10], [0, 10]],
                                                              "holes": [[[3, 3], [7, 3], [7, 7], [3, 7]]]}]})"),
      json::parse(R"({"layer": "B.Cu", "net": "GND"})"),
      json::parse(R"({"layer": "b.cu", "net": "GND", "fills": [{"outline": [[0, 0], [10, 0], [10, 10], [0, 10]]}]})")};
  const cm::CopperMap poured = build(square_board(), pours);
  // The fill spans are generous on their low side: the hole keeps the three
  // columns whose centres lie inside it and right of its left edge's span.
  EXPECT_EQ(cm::copper_cells(poured.layers.at("F.Cu")), 88u);
  // Twelve of the 100 cells are missing: those three columns times rows 3 to 6. This lookup falls
  // in one of them.
  EXPECT_EQ(cm::cell_at(poured.layers.at("F.Cu"), 5, 5), 0);
  // Neither B.Cu pour draws: one has no fills, and the other's "b.cu" fails the case-sensitive
  // layer match.
  EXPECT_EQ(cm::copper_cells(poured.layers.at("B.Cu")), 0u);
}

TEST(CopperMapDrawing, PlanesFiltersClipAndNames) {
  // A triangle outline; copper beyond it is dropped and a plane is the mask.
  json board = {{"outline", json::parse("[[0, 0], [10, 0], [0, 10]]")},
                {"tracks", json::parse(R"([
      {"start": {"x": 0, "y": 9.5}, "end": {"x": 10, "y": 9.5}, "width": 1, "layer": "*.Cu"},
      {"start": {"x": 0, "y": 0.5}, "end": {"x": 10, "y": 0.5}, "width": 1, "layer": "F.Cu", "net": "SIG"}])")}};
  auto layers = layers_of({"F.Cu", "In1.Cu", "B.Cu", "B.Cu"});
  layers[1].plane = true;
  layers[3].plane = true;  // the later entry of a name wins
  const cm::CopperMap map = build(board, {}, layers);
  // Four entries share three distinct names, and the map holds one grid per name.
  EXPECT_EQ(map.layers.size(), 3u);
  EXPECT_EQ(map.layers.at("In1.Cu").cells, map.mask.cells);
  EXPECT_EQ(map.layers.at("B.Cu").cells, map.mask.cells);
  // Centres on the slanted edge count as inside: cell (c, r) is kept when c + r + 1 <= 10, so row
  // 0 keeps ten cells and row 9 just the first.
  EXPECT_EQ(cm::copper_cells(map.layers.at("F.Cu")), 10u + 1u);  // the bottom row and one cell of the top row
  // The empty filter drops the SIG track and keeps the netless one, whose single cell inside the
  // triangle remains. The plane is still the whole mask.
  const cm::CopperMap netless = build(board, {}, layers, std::vector<std::string>{});
  EXPECT_EQ(cm::copper_cells(netless.layers.at("F.Cu")), 1u);
  EXPECT_EQ(netless.layers.at("In1.Cu").cells, map.mask.cells);
}

TEST(CopperMapDrawing, RefusesMapsTooLargeBeforeAllocating) {
  const json board = json::parse(R"({"outline": [[0, 0], [100, 0], [100, 100], [0, 100]]})");
  std::vector<eda_checks::impedance::StackCopperLayer> ten(10, {"L", false, ""});
  // The size is computed apart from the map, so the expected message follows the real rounding.
  // Each grid has about 25 million cells, and the refusal counts eleven: the ten layer entries,
  // although they share one name, plus the mask.
  const cm::GridSize size = cm::grid_size(0, 0, 100, 100, 0.02);
  const auto refused = cm::build_copper_map(board, {}, ten, 0.02, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["errorCode"], "too_many_cells");
  EXPECT_EQ(refused.error()["error"], "the copper map would have " + std::to_string(11 * size.cols * size.rows) +
                                          " cells: use a coarser resolutionMm");
  EXPECT_LE(10 * size.cols * size.rows, cm::kMaxMapCells);  // nine copper layers still fit

  // One outline point far off the board, and a product beyond 64 bits.
  const json far = json::parse(R"({"outline": [[0, 0], [1e9, 0], [0, 1e9]]})");
  // 1e9 / 0.02 is 5e10 cells each way, and 2.5e21 in all exceeds the 1.8e19 that 64 bits hold; a
  // wrapped product could pass for a small map.
  EXPECT_EQ(cm::build_copper_map(far, {}, ten, 0.02, std::nullopt).error()["errorCode"], "too_many_cells");
  const json huge = json::parse(R"({"outline": [[-1e300, -1e300], [1e300, 0], [0, 1e300]]})");
  // Here a single side, 2e300 / 0.02, is already beyond a 64-bit count before any multiplication.
  EXPECT_EQ(cm::build_copper_map(huge, {}, ten, 0.02, std::nullopt).error()["errorCode"], "too_many_cells");
}

TEST(CopperMapInputs, Failures) {
  const json stack = json::parse(R"({"layers": [{}, {}]})");
  EXPECT_EQ(cm::load_copper_inputs({{"stack", stack}}).error()["errorCode"], "bad_args");
  // Two points enclose no area and are treated as no outline at all.
  EXPECT_EQ(cm::load_copper_inputs({{"board", {{"outline", {{0, 0}, {1, 1}}}}}, {"stack", stack}}).error(),
            json::parse(R"({"success": false, "errorCode": "no_outline", "error": "the board has no outline"})"));
  // A null stack and a stack with an empty layer list get the same reply.
  for (const json& s : {json(nullptr), json::parse(R"({"layers": []})")}) {
    EXPECT_EQ(cm::load_copper_inputs({{"board", square_board()}, {"stack", s}}).error()["error"],
              "the input has no stack: pass the layer_stack companion as stack");
  }
  // The stack used above is accepted once the board is good, so the earlier refusals came from the
  // board; its empty layer objects are enough here.
  EXPECT_TRUE(cm::load_copper_inputs({{"board", square_board()}, {"stack", stack}}).has_value());
}
