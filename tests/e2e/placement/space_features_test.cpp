// Free space, board features and the selection over HTTP against the demo
// machine's space board: spots near a part and the overlap check, the corner
// holes planned and then placed and read back, and the selection of a board
// and of a sheet.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

const char* const kBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Space\\Space.PcbDoc";
const char* const kSheet = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Wiring\\Wiring.SchDoc";

bool overlaps(const json& extent, double x1, double y1, double x2, double y2) {
  return extent[2].get<double>() > x1 && x2 > extent[0].get<double>() && extent[3].get<double>() > y1 &&
         y2 > extent[1].get<double>();
}

}  // namespace

TEST_F(DemoE2e, FindSpaceNearAPartAndTheOverlapCheck) {
  const json found = verb("zeziru_find_space", {{"filePath", kBoard}, {"near", "R1"}, {"sizeMm", {2, 2}}, {"count", 3}});
  ASSERT_EQ(found["success"], true) << found;
  ASSERT_EQ(found["spots"].size(), 3u);
  for (const json& spot : found["spots"]) {
    EXPECT_FALSE(overlaps(spot["extent"], 47.75, 38.75, 56.25, 41.25)) << spot;  // R1 and R2 with the clearance
  }

  const json check = verb("zeziru_find_space", {{"check", true}});
  ASSERT_EQ(check["success"], true) << check;
  EXPECT_EQ(check["overlaps"], json::array({json::array({"U1", "D1"})}));
  EXPECT_EQ(check["outsideOutline"], json::array({"J1"}));
  EXPECT_EQ(check["parts"], 7);
}

TEST_F(DemoE2e, BoardFeaturesPlannedThenPlacedAndReadBack) {
  const json args = {{"filePath", kBoard}, {"mountingHoles", {{"drill", 3.2}}}};
  json dry = args;
  dry["dryRun"] = true;
  const json planned = verb("zeziru_board_features", dry);
  ASSERT_EQ(planned["success"], true) << planned;
  // The verb's own members, beside what the command front adds to every reply.
  json own = planned;
  for (const char* key : {"agentResident", "bridgeVersion", "durationMs", "windowEtiquette"}) own.erase(key);
  EXPECT_EQ(own.size(), 4u) << planned;
  EXPECT_EQ(planned["planned"]["mountingHoles"].size(), 4u);

  const json placed = verb("zeziru_board_features", args);
  ASSERT_EQ(placed["success"], true) << placed;
  EXPECT_EQ(placed["applied"], 4);
  EXPECT_EQ(placed["failed"], 0);

  const json state = verb("zeziru_routing_state");
  ASSERT_EQ(state["success"], true);
  EXPECT_EQ(state["revision"], placed["revision"]);
  std::vector<std::pair<double, double>> holes;
  for (const json& pad : state["pads"]) {
    if (pad["name"].is_string() && pad["name"].get<std::string>().starts_with("MH")) {
      holes.emplace_back(pad["x"].get<double>(), pad["y"].get<double>());
    }
  }
  const std::vector<std::pair<double, double>> expected = {{4, 4}, {96, 4}, {96, 76}, {4, 76}};
  EXPECT_EQ(holes, expected);
}

TEST_F(DemoE2e, SelectionOnABoardAndOnASheet) {
  const json board = verb("zeziru_selection", {{"filePath", kBoard}, {"select", {"r1", "U1", "Q9"}}});
  ASSERT_EQ(board["success"], true) << board;
  EXPECT_EQ(board["kind"], "board");
  ASSERT_EQ(board["count"], 2);
  EXPECT_EQ(board["selected"][0]["ref"], "U1");
  EXPECT_EQ(board["selected"][0]["x"], 30.0);
  EXPECT_EQ(board["selected"][0]["y"], 40.0);
  EXPECT_EQ(board["selected"][0]["side"], "top");
  EXPECT_EQ(board["selected"][0]["footprint"], "SOIC-8");
  EXPECT_EQ(board["selected"][1]["ref"], "R1");
  // Reading again without select keeps the selection.
  EXPECT_EQ(verb("zeziru_selection")["count"], 2);

  const json sheet = verb("zeziru_selection", {{"filePath", kSheet}, {"select", "U1"}});
  ASSERT_EQ(sheet["success"], true) << sheet;
  EXPECT_EQ(sheet["kind"], "sheet");
  ASSERT_EQ(sheet["count"], 1);
  EXPECT_EQ(sheet["selected"][0]["designator"], "U1");
  EXPECT_EQ(sheet["selected"][0]["xMil"], 1500);
  EXPECT_EQ(sheet["_hint"], "Sheet positions in mils, as zeziru_sch_edit {action:'move'} takes them.");
}
