// Copper balance and return path through the engine entry.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"

using nlohmann::json;

namespace {

json stack_of(std::initializer_list<const char*> names) {
  json layers = json::array();
  for (const char* n : names) layers.push_back({{"layer", n}});
  return {{"layers", layers}};
}

json rect(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

json filled_pour(const char* layer, const char* net, json outline) {
  return {{"layer", layer}, {"net", net}, {"filled", true}, {"fills", {{{"outline", std::move(outline)}}}}};
}

// A 20 x 10 mm board.
json board(json extra = json::object()) {
  json b = {{"outline", rect(0, 0, 20, 10)}};
  b.update(extra);
  return b;
}

json track(const char* net, const char* layer, double x0, double y0, double x1, double y1) {
  return {{"net", net}, {"layer", layer}, {"width", 0.2}, {"start", {{"x", x0}, {"y", y0}}}, {"end", {{"x", x1}, {"y", y1}}}};
}

}  // namespace

TEST(CopperBalance, AOneSidedPourIsUnbalanced) {
  const json r = eda_checks::run("copper_balance", {{"args", {{"resolutionMm", 0.5}}},
                                                    {"board", board()},
                                                    {"stack", stack_of({"F.Cu", "B.Cu"})},
                                                    {"pours", {filled_pour("F.Cu", "GND", rect(0, 0, 20, 10))}}});
  EXPECT_EQ(r["balanced"], false);
  EXPECT_EQ(r["boardMm2"], 200.0);
  EXPECT_EQ(r["resolutionMm"], 0.5);
  ASSERT_EQ(r["pairs"].size(), 1u);
  EXPECT_EQ(r["pairs"][0]["layers"], json({"F.Cu", "B.Cu"}));
  EXPECT_EQ(r["pairs"][0]["differencePoints"], 100.0);
  EXPECT_EQ(r["pairs"][0]["ok"], false);
  EXPECT_EQ(r["layers"][0], json::parse(R"({"copperMm2": 200.0, "layer": "F.Cu", "percent": 100.0})"));
  EXPECT_TRUE(r["_hint"].get<std::string>().starts_with("A mirrored pair differs by more than 20 points"));
}

TEST(CopperBalance, PairsPlanesAndTheTwentyPointLimit) {
  // 2 of 20 columns poured is exactly 10 %; a 4 mm strip is 20 %.
  const json pours = json::array({filled_pour("A", "GND", rect(0, 0, 4, 10))});
  json five = stack_of({"A", "B", "C", "D", "E"});
  five["layers"][1]["kind"] = "plane";
  five["layers"][1]["net"] = "GND";
  const json r = eda_checks::run("copper_balance", {{"args", {{"resolutionMm", 1}}}, {"board", board()}, {"stack", five},
                                                    {"pours", pours}});
  ASSERT_EQ(r["pairs"].size(), 2u);
  EXPECT_EQ(r["pairs"][0]["layers"], json({"A", "E"}));
  EXPECT_EQ(r["pairs"][0]["differencePoints"], 20.0);
  EXPECT_EQ(r["pairs"][0]["ok"], true);
  EXPECT_EQ(r["pairs"][1]["layers"], json({"B", "D"}));
  EXPECT_EQ(r["pairs"][1]["ok"], false);
  EXPECT_EQ(r["layers"][1]["plane"], "GND");
  EXPECT_EQ(r["layers"][1]["percent"], 100.0);
  EXPECT_FALSE(r["layers"][0].contains("plane"));

  json four = stack_of({"A", "B", "C", "D"});
  const json r4 = eda_checks::run("copper_balance", {{"board", board()}, {"stack", four}, {"pours", pours}});
  EXPECT_EQ(r4["pairs"][1]["layers"], json({"B", "C"}));
  EXPECT_EQ(r4["balanced"], true);
  EXPECT_EQ(r4["_hint"], "Mirrored layers carry similar copper: the stack should stay flat through reflow.");
}

TEST(CopperBalance, PoursWithoutRegionsCompareAsJson) {
  const json polygons = json::parse(R"([{"layer": "F.Cu", "net": "GND"}, {"layer": "B.Cu", "net": "GND"},
                                        {"layer": "F.Cu", "net": "VCC"}, {"layer": "F.Cu"}])");
  const json pours = json::parse(R"([{"layer": "F.Cu", "net": "GND", "filled": true},
                                     {"layer": "B.Cu", "net": "GND", "filled": false},
                                     {"layer": "F.Cu", "net": "VCC", "filled": 1},
                                     {"layer": "F.Cu", "net": null, "filled": true}])");
  const json r = eda_checks::run("copper_balance", {{"board", board({{"polygons", polygons}})},
                                                    {"stack", stack_of({"F.Cu", "B.Cu"})}, {"pours", pours}});
  EXPECT_EQ(r["poursWithoutRegions"],
            json::parse(R"([{"layer": "B.Cu", "net": "GND"}, {"layer": "F.Cu", "net": "VCC"}])"));
}

namespace {

// F.Cu, a GND plane, In2.Cu with a GND pour over its left half, B.Cu.
json four_layer_stack() {
  json s = stack_of({"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"});
  s["layers"][1]["kind"] = "plane";
  s["layers"][1]["net"] = "GND";
  return s;
}

json return_path(json board_extra, json args = json::object(), json pours = json::array(), json stack = four_layer_stack()) {
  return eda_checks::run("return_path",
                         {{"args", std::move(args)}, {"board", board(std::move(board_extra))}, {"stack", std::move(stack)}, {"pours", std::move(pours)}});
}

}  // namespace

TEST(ReturnPath, ATrackBeyondThePourGetsARowAndAPatch) {
  const json pours = json::array({filled_pour("In2.Cu", "GND", rect(0, 0, 10, 10))});
  const json r = return_path({{"tracks", {track("SIG", "B.Cu", 2, 5, 16, 5), track("SIG", "F.Cu", 2, 5, 16, 5)}}},
                             json::object(), pours);
  EXPECT_EQ(r["referenceNets"], json({"GND"}));
  EXPECT_EQ(r["note"], nullptr);
  EXPECT_EQ(r["ok"], false);
  ASSERT_EQ(r["nets"].size(), 1u);  // F.Cu runs over the plane
  const json& row = r["nets"][0];
  EXPECT_EQ(row["layer"], "B.Cu");
  EXPECT_EQ(row["lengthMm"], 14.0);
  EXPECT_EQ(row["unreferencedMm"], 6.0);
  EXPECT_EQ(row["percent"], 42.9);
  EXPECT_EQ(row["firstGapAt"], json({10.05, 5.0}));
  EXPECT_EQ(row["gapRuns"], json::parse("[[10.05, 5.0, 15.95, 5.0]]"));
  const json& fix = r["fix"];
  EXPECT_EQ(fix["verb"], "apply_pours");
  EXPECT_EQ(fix["patches"], 1);
  EXPECT_EQ(fix["closes"], json::parse(R"([{"layer": "B.Cu", "net": "SIG"}])"));
  EXPECT_EQ(fix["floating"], json::array());  // the patch overlaps the pour
  EXPECT_EQ(fix["args"]["pours"][0],
            json::parse(R"({"layer": "In2.Cu", "name": "Return SIG 1", "net": "GND",
                            "points": [[9.05, 4.0], [16.95, 4.0], [16.95, 6.0], [9.05, 6.0]], "removeDead": false})"));
  EXPECT_EQ(r["layersWithNoReferenceCopper"], json({"F.Cu", "B.Cu"}));
}

TEST(ReturnPath, PatchesStopInsideTheBoardAndMarginsShrinkThem) {
  const json edge = return_path({{"tracks", {track("SIG", "B.Cu", 12, 9.9, 19.98, 9.9)}}});
  const json& points = edge["fix"]["args"]["pours"][0]["points"];
  EXPECT_EQ(points[1], json({19.7, 8.9}));
  EXPECT_EQ(points[2], json({19.7, 9.7}));
  EXPECT_EQ(edge["fix"]["floating"].size(), 1u);

  // Runs 1, 2, 3 with run 2 a lone point: shrunk by 1 mm it yields no patch,
  // and the third keeps its number.
  const json tracks = {track("NET", "B.Cu", 1, 1, 5, 5), track("NET", "B.Cu", 9, 3, 9, 3), track("NET", "B.Cu", 13, 1, 17, 5)};
  const json shrunk = return_path({{"tracks", tracks}}, {{"fixMarginMm", -1}});
  ASSERT_EQ(shrunk["nets"][0]["gapRuns"].size(), 3u);
  ASSERT_EQ(shrunk["fix"]["patches"], 2);
  EXPECT_EQ(shrunk["fix"]["args"]["pours"][0]["name"], "Return NET 1");
  EXPECT_EQ(shrunk["fix"]["args"]["pours"][1]["name"], "Return NET 3");
  EXPECT_EQ(shrunk["nets"][0]["lengthMm"], 11.314);  // the zero-length track adds no length
}

TEST(ReturnPath, GapRunsJoinPointsWithinOneMillimetre) {
  struct Case {
    double second_x;
    std::size_t runs;
  };
  for (const Case c : {Case{2.9, 1}, Case{3.1, 2}}) {
    // Tracks shorter than a cell give one gap point each, at their middle.
    const json r = return_path({{"tracks", {track("S", "F.Cu", 2, 2, 2.05, 2), track("S", "F.Cu", c.second_x, 2, c.second_x + 0.05, 2)}}},
                               {{"referenceNets", {"GND"}}}, json::array(), stack_of({"F.Cu", "B.Cu"}));
    ASSERT_EQ(r["nets"].size(), 1u) << r;
    EXPECT_EQ(r["nets"][0]["gapRuns"].size(), c.runs) << c.second_x;
  }
}

TEST(ReturnPath, ReferenceNetsFiltersAndTargets) {
  // Derived nets, sorted once each; a reference net's tracks are not examined.
  const json polygons = json::parse(R"([{"net": "VCC"}, {"net": "GND"}, {"net": ""}])");
  const json pours = {filled_pour("In2.Cu", "AGND", rect(0, 0, 1, 1)), filled_pour("In2.Cu", "GND", rect(0, 0, 1, 1))};
  const json derived = return_path({{"polygons", polygons}, {"tracks", {track("gnd", "B.Cu", 2, 5, 8, 5)}}}, json::object(), pours);
  EXPECT_EQ(derived["referenceNets"], json({"AGND", "GND", "VCC"}));
  EXPECT_EQ(derived["ok"], true);
  EXPECT_EQ(derived["nets"], json::array());

  // No reference copper at all: the note, every track reported, no patch net.
  const json bare = return_path({{"tracks", {track("SIG", "F.Cu", 2, 5, 8, 5)}}}, json::object(), json::array(),
                                stack_of({"F.Cu", "B.Cu"}));
  EXPECT_EQ(bare["referenceNets"], json::array());
  EXPECT_TRUE(bare["note"].get<std::string>().starts_with("No net owns a pour or a plane on this board"));
  EXPECT_EQ(bare["nets"][0]["unreferencedMm"], 6.0);
  EXPECT_EQ(bare["fix"], nullptr);

  const json two = {track("USB_DP", "B.Cu", 2, 5, 8, 5), track("OTHER", "B.Cu", 2, 8, 8, 8)};
  EXPECT_EQ(return_path({{"tracks", two}}, {{"nets", {"usb_dp"}}})["nets"].size(), 1u);
  EXPECT_EQ(return_path({{"tracks", two}}, {{"nets", {"usb_dp"}}})["nets"][0]["net"], "USB_DP");
  EXPECT_EQ(return_path({{"tracks", two}}, {{"nets", json::array()}})["ok"], true);

  // Equal copper on both neighbours: the patch goes to the layer below.
  const json middle = return_path({{"tracks", {track("SIG", "S.Cu", 2, 5, 8, 5)}}}, {{"referenceNets", {"GND"}}},
                                  json::array(), stack_of({"F.Cu", "S.Cu", "B.Cu"}));
  EXPECT_EQ(middle["fix"]["args"]["pours"][0]["layer"], "B.Cu");
  EXPECT_EQ(middle["fix"]["args"]["pours"][0]["net"], "GND");
  // Next to planes only: the row stays, with no patch.
  json planes = stack_of({"P1", "S.Cu", "P2"});
  planes["layers"][0]["kind"] = "plane";
  planes["layers"][2]["kind"] = "plane";
  const json off = return_path({{"tracks", {track("SIG", "S.Cu", 15, 5, 25, 5)}}}, json::object(), json::array(), planes);
  EXPECT_EQ(off["nets"][0]["unreferencedMm"], 5.0);  // only beyond the board's edge
  EXPECT_EQ(off["fix"], nullptr);
}

TEST(ReturnPath, RefusesTracksThatWouldTakeTooManySamples) {
  // A track a million millimetres long at 0.02 mm would be 50 million samples.
  const json r = return_path({{"tracks", {track("SIG", "B.Cu", 2, 5, 1e6, 5)}}}, {{"resolutionMm", 0.02}});
  EXPECT_EQ(r["errorCode"], "too_many_samples");
  EXPECT_EQ(r["error"], "the signal tracks would be sampled at more than 16000000 points (a track far off the board?): "
                        "use a coarser resolutionMm");
  EXPECT_EQ(return_path({{"tracks", {track("SIG", "B.Cu", 2, 5, 1e5, 5)}}}, {{"resolutionMm", 0.5}})["success"], true);
}

TEST(ReturnPath, TracksAlongAFillEdgeAreJudgedOnTheExactFill) {
  // A GND fill on B.Cu above an edge from (0, y0) to (20, y1), and a track on
  // F.Cu from x 1 to 19 at height y. The 0.1 mm cells that the samples read
  // have their centres at 4.95 and 5.05, on the far side of the edge from the
  // track in each case.
  struct Case {
    double y0, y1, y;
    double unreferenced;  // 0: no row
  } cases[] = {
      {5.03, 5.03, 5.02, 18.0},  // just below the edge: no fill under the track
      {5.03, 5.03, 5.04, 0.0},   // just above it
      {4.96, 5.04, 5.0, 9.0},    // almost parallel: the edge crosses the track at x 10
  };
  for (const Case& c : cases) {
    const json pours = json::array({filled_pour("B.Cu", "GND", {{0, c.y0}, {20, c.y1}, {20, 10}, {0, 10}})});
    const json r = return_path({{"tracks", {track("SIG", "F.Cu", 1, c.y, 19, c.y)}}}, json::object(), pours,
                               stack_of({"F.Cu", "B.Cu"}));
    ASSERT_EQ(r["success"], true) << r.dump();
    if (c.unreferenced == 0.0) {
      EXPECT_EQ(r["nets"], json::array()) << c.y;
      continue;
    }
    ASSERT_EQ(r["nets"].size(), 1u) << c.y;
    EXPECT_NEAR(r["nets"][0]["unreferencedMm"].get<double>(), c.unreferenced, 1e-9) << c.y;
  }
}
