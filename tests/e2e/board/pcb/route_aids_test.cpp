// The routing aids over HTTP against the demo machine's aids board: routed
// net lengths, a meander planned (dry run) and then laid on SIG with its
// length measured from the board after, and the DP/DN pair routed between
// its pads, refused where the destination pads are the other way round.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

const char* const kBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Aids\\Aids.PcbDoc";

double length_of(const json& lengths, const std::string& net) {
  for (const json& n : lengths["nets"]) {
    if (n["net"] == net) return n["lengthMm"].get<double>();
  }
  return -1;
}

}  // namespace

TEST_F(DemoE2e, NetLengthsAndLengthTuning) {
  start_agent();
  const json lengths = verb("zeziru_net_lengths", {{"filePath", kBoard}, {"groups", {{{"nets", {"SIG", "AGG"}}}}}});
  ASSERT_EQ(lengths["success"], true) << lengths.dump().substr(0, 600);
  EXPECT_EQ(length_of(lengths, "SIG"), 12.0);
  EXPECT_EQ(length_of(lengths, "AGG"), 10.0);
  EXPECT_EQ(lengths["groups"][0]["longest"], "SIG");
  EXPECT_EQ(lengths["groupsOutOfTolerance"], 1);

  const json dry = verb("zeziru_length_tune", {{"net", "SIG"}, {"targetMm", 16}, {"dryRun", true}});
  ASSERT_EQ(dry["success"], true) << dry.dump().substr(0, 600);
  EXPECT_EQ(dry["dryRun"], true);
  // AGG's track 1 mm above SIG takes the left side: the bump goes right.
  EXPECT_EQ(dry["plan"]["side"], "right");
  EXPECT_EQ(dry["plan"]["points"], json({{0, 0}, {4.4, 0}, {4.4, -2}, {5, -2}, {5, 0}, {10, 0}}));
  EXPECT_EQ(verb("zeziru_routing_state")["tracks"].size(), 3u);

  const json tuned = verb("zeziru_length_tune", {{"net", "SIG"}, {"targetMm", 16}});
  ASSERT_EQ(tuned["success"], true) << tuned.dump().substr(0, 800);
  EXPECT_EQ(tuned["changed"], true);
  EXPECT_EQ(tuned["lengthBeforeMm"], 12.0);
  EXPECT_NEAR(tuned["lengthMm"].get<double>(), 16.0, 0.002);
  const json after = verb("zeziru_net_lengths", {{"nets", {"SIG"}}});
  EXPECT_NEAR(length_of(after, "SIG"), 16.0, 0.002);
  EXPECT_EQ(after["nets"][0]["segments"], 6);
  EXPECT_EQ(verb("zeziru_routing_state")["revision"], tuned["revision"]);

  // Now long enough.
  EXPECT_EQ(verb("zeziru_length_tune", {{"net", "SIG"}, {"targetMm", 16}})["changed"], false);
}

TEST_F(DemoE2e, RoutePairOnTheFixturePads) {
  start_agent();
  ASSERT_EQ(verb("zeziru_net_lengths", {{"filePath", kBoard}})["success"], true);
  const json pair = {{"pos", "DP"}, {"neg", "DN"}, {"from", {{"pos", "U1.1"}, {"neg", "U1.2"}}}, {"width", 0.2}, {"gap", 0.2}};
  json swapped = pair;
  swapped["to"] = {{"pos", "U3.1"}, {"neg", "U3.2"}};
  swapped["via"] = {{30, 4}};
  const json blocked = verb("zeziru_route_pair", swapped);
  EXPECT_EQ(blocked["errorCode"], "pair_plan_blocked") << blocked.dump().substr(0, 600);
  ASSERT_EQ(blocked["problems"].size(), 1u);
  EXPECT_EQ(blocked["problems"][0]["problem"], "pair_crosses");

  json straight = pair;
  straight["to"] = {{"pos", "U2.1"}, {"neg", "U2.2"}};
  const json routed = verb("zeziru_route_pair", straight);
  ASSERT_EQ(routed["success"], true) << routed.dump().substr(0, 800);
  EXPECT_EQ(routed["skewMm"], 0.0);
  const json lengths = verb("zeziru_net_lengths", {{"nets", {"DP", "DN"}}});
  EXPECT_NEAR(length_of(lengths, "DP"), routed["lengthsMm"]["DP"].get<double>(), 0.002);
  EXPECT_NEAR(length_of(lengths, "DN"), routed["lengthsMm"]["DN"].get<double>(), 0.002);
  EXPECT_EQ(verb("zeziru_routing_state")["revision"], routed["revision"]);
}
