// The placement checks over HTTP against the demo machine's placement board:
// the body boxes with the part that has none, the placement check's verdicts
// and hint, the clearance check and the height check on the same board; and
// the demo board's pad on its edge.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_base/jsonio.hpp"
#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

const char* const kBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Placement\\Placement.PcbDoc";

bool mentions(const json& reply, std::string_view text) {
  return reply.contains("_hint") && reply["_hint"].is_string() &&
         reply["_hint"].get<std::string>().find(text) != std::string::npos;
}

}  // namespace

TEST_F(DemoE2e, PlacementChecksOnThePlacementBoard) {
  const json boxes = verb("zeziru_bodies", {{"filePath", kBoard}});
  ASSERT_EQ(boxes["success"], true) << boxes;
  EXPECT_EQ(boxes["model"], "quenmark/bodies");
  EXPECT_EQ(boxes["noBody"], (json{"TP1", "R4"}));
  EXPECT_EQ(boxes["count"], 9);  // the body of no part is left out

  const json placement = verb("zeziru_placement_check", json::object());
  ASSERT_EQ(placement["success"], true) << placement;
  EXPECT_TRUE(mentions(placement, "zeziru_move_parts")) << placement["_hint"];
  EXPECT_TRUE(mentions(placement, "zeziru_place_decoupling")) << placement["_hint"];
  EXPECT_EQ(placement["bodiesUsed"], true);
  EXPECT_EQ(placement["courtyardOverlaps"], (json{{{"overlapMm", 0.65}, {"parts", {"R1", "R2"}}, {"side", "top"}}}));
  ASSERT_EQ(placement["stacked"].size(), 1u);  // R3 under the raised module U2
  EXPECT_EQ(placement["stacked"][0]["parts"], (json{"R3", "U2"}));
  EXPECT_EQ(placement["connectorsOffEdge"], (json{{{"edgeDistanceMm", 8.73}, {"ref", "J2"}}}));
  ASSERT_EQ(placement["decouplingFar"].size(), 1u);
  EXPECT_EQ(placement["decouplingFar"][0]["ref"], "C2");
  EXPECT_EQ(placement["decouplingFar"][0]["nearestPin"], "U1.1");

  const json clearance = verb("zeziru_check_clearance", {{"filePath", kBoard}, {"mode", "pads"}, {"thresholdMm", 0.5}});
  ASSERT_EQ(clearance["success"], true) << clearance;
  EXPECT_TRUE(mentions(clearance, "zeziru_run_drc")) << clearance["_hint"];
  ASSERT_FALSE(clearance["pairs"].empty());
  EXPECT_EQ(clearance["pairs"][0]["a"], "R1.2");
  EXPECT_EQ(clearance["pairs"][0]["b"], "R2.1");
  const json unknown = verb("zeziru_check_clearance", {{"refs", {"Q9"}}});
  EXPECT_EQ(unknown["errorCode"], "no_such_part");

  const json heights = verb("zeziru_height_check", {{"maxTopMm", 8}});
  ASSERT_EQ(heights["success"], true) << heights;
  EXPECT_EQ(heights["noBody"], (json{"TP1", "R4"}));
  EXPECT_EQ(heights["complete"], false);
  EXPECT_EQ(heights["overLimit"].size(), 2u);  // the two headers
  EXPECT_EQ(heights["tallest"]["top"]["heightMm"], 8.5);
}

TEST_F(DemoE2e, APadOnTheDemoBoardsEdgeIsZeroMillimetresFromIt) {
  // H3's pad meets the outline from just outside: 0 mm, never -0.
  const json placement = verb("zeziru_placement_check", json::object());
  ASSERT_EQ(placement["success"], true) << placement;
  EXPECT_EQ(eda_checks::jsonio::dump(placement["nearEdge"]), R"([{"padToEdgeMm":0.0,"ref":"H3"}])");
}
