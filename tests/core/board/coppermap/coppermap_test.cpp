// The copper raster and the return-path analysis on small board models: the
// outline samples, what each kind of copper marks, the clip to the outline,
// the cell size bound, the gap runs and the patch plan.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "board/coppermap/coppermap.hpp"
#include "board/pcb/pcb.hpp"
#include "support/fake_port.hpp"

using nlohmann::json;

namespace {

// Four corners in order around the rectangle, with the first not repeated at the end. It serves
// both as a board outline and as a pour's fill.
json rect_outline(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }
json track(double x1, double y1, double x2, double y2, const char* layer, const char* net, double w = 0.2) {
  return {{"start", {{"x", x1}, {"y", y1}}}, {"end", {{"x", x2}, {"y", y2}}}, {"width", w}, {"layer", layer}, {"net", net}};
}
// `fills` must already be an array of fill objects. Callers with one fill use json::array, because
// braces around a single json value can be read as that value instead of a list of one.
json zone(const char* layer, const char* net, json fills) {
  return {{"layer", layer}, {"net", net}, {"filled", true}, {"fills", std::move(fills)}};
}
json fill(json outline) { return {{"outline", std::move(outline)}, {"holes", json::array()}}; }

// Marked cells' extent on a grid: {minX, minY, maxX, maxY} of their centres, and their count.
struct Extent {
  // The limits start inverted, so the first marked cell replaces all four. An empty grid keeps
  // them inverted, which is why callers expecting nothing look at `count` alone.
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  std::uint64_t count = 0;
};
Extent extent(const coppermap::CopperGrid& g) {
  Extent e;
  for (std::uint64_t r = 0; r < g.rows; ++r) {
    for (std::uint64_t c = 0; c < g.cols; ++c) {
      // Cells are stored row by row, so row r starts at r * cols.
      if (g.cells[r * g.cols + c] == 0) continue;
      // Centres are measured, not cell edges: a shape n cells wide gives an extent of n - 1 cells.
      const auto p = eda_checks::coppermap::cell_center(g, c, r);
      // The right side is built in full from the old `e` before the assignment, so `e.count + 1`
      // and the limits all read the previous state.
      e = {std::min(e.x0, p.x), std::min(e.y0, p.y), std::max(e.x1, p.x), std::max(e.y1, p.y), e.count + 1};
    }
  }
  return e;
}

// Each entry is name, plane flag and plane net; neither of these two layers is a plane.
const std::vector<coppermap::StackCopperLayer> kTwoLayers = {{"F.Cu", false, ""}, {"B.Cu", false, ""}};

}  // namespace

// Arcs are sampled about every 2 degrees with at least 4 steps, and both ends count as points. 5
// degrees would need 3 steps, is raised to 4 and gives 5 points; equal angles mean 360 degrees,
// 180 steps and 181 points. A line edge adds only its start, so two lines give 2 points. Without
// edges the plain `outline` is taken, and without either the result is empty.
TEST(CopperMap, OutlinePolygonSamplesArcsAndFallsBack) {
  const auto arc = [](double a1, double a2) {
    return json{{"outlineEdges", {{{"kind", "arc"}, {"center", {0, 0}}, {"radius", 1}, {"angle1", a1}, {"angle2", a2}}}}};
  };
  struct Case {
    json board;
    std::size_t points;
  };
  const Case cases[] = {
      {arc(0, 5), 5},      // 4 steps, not 3
      {arc(90, 90), 181},  // a full turn: 180 steps
      {{{"outlineEdges", {{{"kind", "line"}, {"start", {1, 2}}}, {{"kind", "line"}, {"start", {3, 4}}}}}}, 2},
      {{{"outline", rect_outline(0, 0, 1, 1)}}, 4},
      {json::object(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(coppermap::outline_polygon(c.board).size(), c.points) << c.board;
}

// An entry's own "layer" wins; otherwise the position decides: first is F.Cu, last is B.Cu, and
// index 1 between them is In1.Cu. The empty object still counts as a layer, so it takes the last
// place and becomes B.Cu.
TEST(CopperMap, PlaneLayerNetsNamesByPosition) {
  const json stack = {{"layers", {{{"kind", "signal"}}, {{"kind", "plane"}, {"net", "GND"}}, {{"layer", "X.Cu"}}, json::object()}}};
  const auto layers = coppermap::plane_layer_nets(stack);
  ASSERT_EQ(layers.size(), 4u);
  EXPECT_EQ(layers[0].name, "F.Cu");
  EXPECT_EQ(layers[1].name, "In1.Cu");
  EXPECT_TRUE(layers[1].isPlane);
  EXPECT_EQ(layers[1].net, "GND");
  EXPECT_EQ(layers[2].name, "X.Cu");
  EXPECT_EQ(layers[3].name, "B.Cu");
  EXPECT_TRUE(coppermap::plane_layer_nets(json::object()).empty());
}

// The counts follow from area over cell area, 0.01 mm² here. The plane fills 10 x 10 mm, 10000
// cells; the 1 mm via covers about 0.785 mm², some 78 cells, inside the accepted 70 to 91; the 2 x
// 2 mm pour gives 400. The VCC pour is marked although the filter names only GND: the net filter
// drops the via but not a zone passed in.
TEST(CopperMap, WhatEachItemMarks) {
  const json outline = rect_outline(0, 0, 10, 10);
  const std::vector<coppermap::StackCopperLayer> layers = {{"F.Cu", false, ""}, {"In1.Cu", true, "GND"}, {"B.Cu", false, ""}};
  const std::optional<std::vector<std::string>> gnd_only = std::vector<std::string>{"GND"};
  struct Case {
    const char* what;
    json board;
    std::vector<json> zones;
    std::optional<std::vector<std::string>> nets;
    const char* layer;
    std::uint64_t cells;  // 0: none; else at least this many
    bool none_on_b = false;
  };
  const json via = {{"position", {{"x", 5}, {"y", 5}}}, {"size", 1.0}, {"net", "VCC"}};
  const std::vector<Case> cases = {
      {"plane whatever the filter", {{"outline", outline}}, {}, gnd_only, "In1.Cu", 10000},
      {"via of a passing net on every signal layer", {{"outline", outline}, {"vias", {via}}}, {}, std::nullopt, "B.Cu", 70},
      {"via of a filtered-out net", {{"outline", outline}, {"vias", {via}}}, {}, gnd_only, "F.Cu", 0},
      {"pour region of another net", {{"outline", outline}}, {zone("B.Cu", "VCC", json::array({fill(rect_outline(1, 1, 3, 3))}))},
       gnd_only, "B.Cu", 400},
  };
  for (const Case& c : cases) {
    const auto shapes = coppermap::build_copper_shapes(c.board, c.zones, layers, 0.1, c.nets);
    // `at` throws for a layer without a grid, so the filtered-out via also shows that an unmarked
    // layer still gets one.
    const Extent e = extent(shapes.layers.at(c.layer));
    if (c.cells == 0) {
      EXPECT_EQ(e.count, 0u) << c.what;
    } else {
      EXPECT_GE(e.count, c.cells) << c.what;
      // The ceiling of 1.3 times the floor leaves room for cells cut by an edge, yet catches a
      // shape drawn too large.
      EXPECT_LE(e.count, c.cells * 13 / 10) << c.what;
    }
  }
}

// The pad is 2 x 1 mm turned by 90 degrees, so it must come out 1 mm wide and 2 mm tall. Measured
// between cell centres that is 0.9 and 1.9 mm.
TEST(CopperMap, PadShapesAndTheClip) {
  const json outline = rect_outline(0, 0, 10, 10);
  const json rect = {{"x", 5}, {"y", 5}, {"sizeX", 2}, {"sizeY", 1}, {"rotation", 90}, {"shape", "rect"}, {"layer", "F.Cu"}};
  json two_points = rect;
  // If these two points were used as the pad's outline, the marks would no longer fit the 1 x 2 mm
  // box checked below.
  two_points["copperPoints"] = {{0, 0}, {9, 9}};  // too few: the shape applies
  // The track runs 10 mm past the right edge at x = 10, so only the clip can keep its marks on the
  // board.
  const json off_board = track(5, 5, 20, 5, "F.Cu", "S", 1.0);
  for (const json& pad : {rect, two_points}) {
    const auto shapes = coppermap::build_copper_shapes({{"outline", outline}, {"pads", {pad}}}, {}, kTwoLayers, 0.1, std::nullopt);
    const Extent e = extent(shapes.layers.at("F.Cu"));
    EXPECT_NEAR(e.x1 - e.x0, 1.0 - 0.1, 1e-6);
    EXPECT_NEAR(e.y1 - e.y0, 2.0 - 0.1, 1e-6);
  }
  const auto clipped = coppermap::build_copper_shapes({{"outline", outline}, {"tracks", {off_board}}}, {}, kTwoLayers, 0.1,
                                                      std::nullopt);
  EXPECT_LT(extent(clipped.layers.at("F.Cu")).x1, 10.0);
}

// 300 mm at 0.02 mm is 15000 cells a side, 225 million in all, which is over the limit.
TEST(CopperMap, FineCellsOnLargeBoardsAreWidened) {
  const double cell = coppermap::cell_within_limit(0, 0, 300, 300, 0.02);
  EXPECT_GT(cell, 0.02);
  const auto size = eda_checks::coppermap::grid_size(0, 0, 300, 300, cell);
  EXPECT_LE(size.cols * size.rows, coppermap::kMaxLayerCells);
  // A cell one millionth smaller must already break the limit. This pins the result to the
  // smallest size that fits, not just to some size that does.
  const auto finer = eda_checks::coppermap::grid_size(0, 0, 300, 300, cell * (1 - 1e-6));
  EXPECT_GT(finer.cols * finer.rows, coppermap::kMaxLayerCells);
  // 1000 x 1000 cells fit, so the requested size comes back exactly, with no rounding.
  EXPECT_EQ(coppermap::cell_within_limit(0, 0, 100, 100, 0.1), 0.1);
  // With no layers listed, only the choice of cell size is under test. The shapes must carry the
  // widened size, since it is the one that maps cells back to millimetres.
  const auto shapes = coppermap::build_copper_shapes({{"outline", rect_outline(0, 0, 300, 300)}}, {}, {}, 0.02, std::nullopt);
  EXPECT_EQ(shapes.cell, cell);
}

// Samples arrive in any order, so a later one may touch two runs and must merge them. In the third
// case (1, 1) lies 1 mm from each neighbour on both axes but 1.41 mm in a straight line, and it
// still joins them. In the last case 0, 2 and 4 start three runs; 1 links the first two and 3
// links the rest.
TEST(ReturnPath, GapRunsJoinAndMerge) {
  using P = coppermap::Point;
  struct Case {
    std::vector<P> points;
    std::size_t runs;
  };
  const Case cases[] = {
      {{{0, 0}, {1.5, 0}}, 2},            // lone samples 1.5 mm apart
      {{{0, 0}, {0.9, 0}, {1.8, 0}}, 1},  // each within 1 mm of the run
      {{{0, 0}, {2, 2}, {1, 1}}, 1},      // the third joins the first, which then meets the second
      {{{0, 0}, {2, 0}, {4, 0}, {1, 0}, {3, 0}}, 1},  // runs chained by later samples
  };
  for (const Case& c : cases) EXPECT_EQ(coppermap::gap_runs(c.points).size(), c.runs) << c.points.size();
}

namespace {

// A 20 x 10 mm two-layer board: CLK on F.Cu along y = 5 over a GND pour on
// B.Cu that has a 2 mm slit at x 9 to 11.
coppermap::CopperInputs slit_board() {
  coppermap::CopperInputs in;
  in.board = {{"outline", rect_outline(0, 0, 20, 10)}, {"tracks", {track(2, 5, 18, 5, "F.Cu", "CLK")}}};
  // Two fills of one zone leave x 9 to 11 bare over the full board height, so the track at y = 5
  // has no way around the slit.
  in.zones = {zone("B.Cu", "GND", {fill(rect_outline(0, 0, 9, 10)), fill(rect_outline(11, 0, 20, 10))})};
  in.layers = kTwoLayers;
  return in;
}

}  // namespace

// Along the 16 mm of CLK only the part over the slit lacks copper beneath it, so one net row with
// one gap run is expected, and one patch on the neighbouring layer B.Cu. With empty arguments the
// report settles on GND as reference by itself.
TEST(ReturnPath, TheSlitGivesOneRowAndAPatch) {
  const json report = coppermap::return_path_report(json::object(), slit_board());
  ASSERT_EQ(report["success"], true);
  EXPECT_EQ(report["referenceNets"], json({"GND"}));
  EXPECT_EQ(report["note"], nullptr);
  ASSERT_EQ(report["nets"].size(), 1u) << report["nets"];
  const json row = report["nets"][0];
  EXPECT_EQ(row["net"], "CLK");
  EXPECT_EQ(row["layer"], "F.Cu");
  EXPECT_EQ(row["lengthMm"], 16.0);
  // The length is summed from samples, so it may miss the 2 mm slit by about one step.
  EXPECT_NEAR(row["unreferencedMm"].get<double>(), 2.0, 0.11);
  ASSERT_EQ(row["gapRuns"].size(), 1u);
  // A run is a box: entries 0 and 2 are its left and right x, here the two edges of the slit.
  EXPECT_NEAR(row["gapRuns"][0][0].get<double>(), 9.0, 0.2);
  EXPECT_NEAR(row["gapRuns"][0][2].get<double>(), 11.0, 0.2);
  EXPECT_EQ(report["ok"], false);
  // F.Cu carries only the CLK track and no GND copper, so it is listed although B.Cu serves as its
  // reference.
  EXPECT_EQ(report["layersWithNoReferenceCopper"], json({"F.Cu"}));
  const json fix = report["fix"];
  ASSERT_TRUE(fix.is_object());
  EXPECT_EQ(fix["patches"], 1);
  EXPECT_EQ(fix["verb"], "zeziru_apply_pours");
  const json pour = fix["args"]["pours"][0];
  EXPECT_EQ(pour["layer"], "B.Cu");
  EXPECT_EQ(pour["net"], "GND");
  EXPECT_EQ(pour["name"], "Return CLK 1");
  EXPECT_EQ(pour["removeDead"], false);
  EXPECT_EQ(fix["closes"], json({{{"layer", "F.Cu"}, {"net", "CLK"}}}));
  EXPECT_EQ(fix["floating"], json::array());  // the patch overlaps the pour on both sides

  // Over the whole pour there is no row.
  coppermap::CopperInputs solid = slit_board();
  solid.zones = {zone("B.Cu", "GND", json::array({fill(rect_outline(0, 0, 20, 10))}))};
  const json clean = coppermap::return_path_report(json::object(), solid);
  EXPECT_EQ(clean["nets"], json::array());
  EXPECT_EQ(clean["ok"], true);
  EXPECT_EQ(clean["fix"], nullptr);
}

// Reference nets are taken as given, duplicates included, but a list without strings falls back to
// the default GND. The `nets` filter ignores letter case, so "clk" finds CLK. An empty `nets` list
// selects no net rather than all of them, and with no rows the report is ok.
TEST(ReturnPath, ArgumentsAndBoardsWithoutAPatch) {
  struct Case {
    json args;
    json reference;
    std::size_t rows;
  };
  const Case cases[] = {
      {{{"referenceNets", {"GND", "GND"}}}, {"GND", "GND"}, 1},
      {{{"referenceNets", {1, 2}}}, {"GND"}, 1},
      {{{"nets", {"clk"}}}, {"GND"}, 1},
      {{{"nets", json::array()}}, {"GND"}, 0},
  };
  for (const Case& c : cases) {
    const json report = coppermap::return_path_report(c.args, slit_board());
    EXPECT_EQ(report["referenceNets"], c.reference) << c.args;
    EXPECT_EQ(report["nets"].size(), c.rows) << c.args;
    EXPECT_EQ(report["ok"], c.rows == 0) << c.args;
  }
  // One layer: every sample unreferenced, and no neighbour to patch.
  coppermap::CopperInputs single = slit_board();
  // The GND zone on B.Cu is still in the inputs, but a layer absent from the stack gives no
  // reference.
  single.layers = {{"F.Cu", false, ""}};
  const json report = coppermap::return_path_report(json::object(), single);
  ASSERT_EQ(report["nets"].size(), 1u);
  EXPECT_EQ(report["nets"][0]["percent"], 100.0);
  EXPECT_EQ(report["fix"], nullptr);
}

// Each failure is returned as a ready reply, not thrown. The first board lacks an outline and its
// stack has no layers either, and the outline error is the one reported.
TEST(ReturnPath, InputsFromTheAgent) {
  const json outline = {{0, 0, 0}, {1000000, 0, 0}, {1000000, 1000000, 0}};
  // The fake port answering the board and the stack with these.
  const auto port_with = [](json board, json stack) {
    FakePort port;
    // The answers outlive this call, so they capture their json by value.
    port.answers["layer_stack"] = [stack](const pcb::AgentCommand&) { return stack; };
    port.answers["routing_state"] = [board](const pcb::AgentCommand&) -> json {
      return {{"success", true}, {"data", board}};
    };
    // Any command besides the two above fails, so no pours can be read.
    port.otherwise = [](const pcb::AgentCommand&) -> json { return {{"success", false}, {"error", "no pours"}}; };
    return port;
  };
  const json stack = {{"success", true}, {"data", {{"ok", true}, {"layers", json::array()}}}};
  FakePort without_outline = port_with({{"ok", true}, {"outline", json::array()}}, stack);
  const auto no_outline = coppermap::read_copper_inputs(without_outline);
  ASSERT_FALSE(no_outline);
  EXPECT_EQ(no_outline.error(), json({{"success", false}, {"errorCode", "no_outline"}, {"error", "the board has no outline"}}));
  FakePort without_stack = port_with({{"ok", true}, {"outline", outline}}, stack);
  const auto no_stack = coppermap::read_copper_inputs(without_stack);
  ASSERT_FALSE(no_stack);
  EXPECT_EQ(no_stack.error()["errorCode"], "no_stack");
  // The agent's whole reply is passed on as detail, with its `success` wrapper.
  EXPECT_EQ(no_stack.error()["detail"], stack);
}

// Only the second pour has an unfilled zone, so it alone is listed, by layer and net. The third
// has no net in either list; its zone is filled and it must not be reported.
TEST(ReturnPath, ZoneEntryListsUnfilledPours) {
  const std::vector<json> pours = {{{"layer", "F.Cu"}, {"net", "GND"}}, {{"layer", "B.Cu"}, {"net", "GND"}}, {{"layer", "B.Cu"}}};
  const std::vector<json> zones = {{{"layer", "F.Cu"}, {"net", "GND"}, {"filled", true}},
                                   {{"layer", "B.Cu"}, {"net", "GND"}, {"filled", false}},
                                   {{"layer", "B.Cu"}, {"filled", true}}};
  EXPECT_EQ(coppermap::zone_entry(pours, zones), json({{{"layer", "B.Cu"}, {"net", "GND"}}}));
}
