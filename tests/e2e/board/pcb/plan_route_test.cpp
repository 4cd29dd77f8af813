// The route planner over HTTP against the demo machine's routing board: the
// plan for SIG goes round the other net's track, and with apply it is routed
// as one edit that routing_state then shows, SIG no longer split.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

const char* const kBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Routing\\Routing.PcbDoc";

bool lists_net(const json& split, const std::string& net) {
  for (const json& s : split) {
    if (s.is_object() && s.value("net", "") == net) return true;
  }
  return false;
}

}  // namespace

TEST_F(DemoE2e, RoutePlanFoundAndApplied) {
  start_agent();
  const json plan = verb("zeziru_plan_route", {{"filePath", kBoard}, {"net", "SIG"}, {"from", "U1.1"}, {"to", "U2.1"}});
  ASSERT_EQ(plan["success"], true) << plan.dump().substr(0, 600);
  ASSERT_EQ(plan["found"], true) << plan.dump().substr(0, 600);
  EXPECT_EQ(plan["planner"]["widthFrom"], "the board's width rule");
  EXPECT_EQ(plan["routeNet"]["width"], 0.254);
  EXPECT_EQ(plan["planner"]["viaFrom"], "the board's via rule");
  EXPECT_EQ(plan["planner"]["keepouts"]["noTracks"], 1);
  EXPECT_GT(plan["lengthMm"].get<double>(), 0.0);
  EXPECT_NE(plan["_hint"].get<std::string>().find("zeziru_route_net"), std::string::npos);

  // Kept out of the GND pour on B.Cu, it runs round the track's free end on F.Cu.
  const json around = verb("zeziru_plan_route", {{"net", "SIG"}, {"from", "U1.1"}, {"to", "U2.1"}, {"avoidPours", {"gnd"}}});
  ASSERT_EQ(around["found"], true) << around.dump().substr(0, 600);
  EXPECT_EQ(around["crossesPours"], json::array());
  EXPECT_EQ(around["vias"], 0);

  const json before = verb("zeziru_routing_state");
  ASSERT_EQ(before["revision"], plan["revision"]);
  ASSERT_TRUE(lists_net(before["splitNets"], "SIG")) << before["splitNets"];
  const std::size_t tracks_before = before["tracks"].size();

  // Named in lower case: the plan routes the board's SIG.
  const json applied =
      verb("zeziru_plan_route", {{"net", "sig"}, {"from", "U1.1"}, {"to", "U2.1"}, {"avoidPours", {"gnd"}}, {"apply", true}});
  ASSERT_EQ(applied["success"], true) << applied.dump().substr(0, 800);
  EXPECT_EQ(applied["applied"]["success"], true) << applied["applied"];
  EXPECT_EQ(applied["routeNet"]["net"], "SIG");

  const json after = verb("zeziru_routing_state");
  EXPECT_EQ(applied["revision"], after["revision"]);
  EXPECT_NE(after["revision"], before["revision"]);
  EXPECT_GT(after["tracks"].size(), tracks_before);
  EXPECT_FALSE(lists_net(after["splitNets"], "SIG")) << after["splitNets"];
  EXPECT_LT(after["unconnected"].get<std::int64_t>(), before["unconnected"].get<std::int64_t>());

  // A plan that finds nothing is answered as it is, and nothing is routed.
  const json again = verb("zeziru_plan_route", {{"net", "SIG"}, {"from", "U1.1"}, {"to", "U2.1"}, {"maxNodes", 1}, {"apply", true}});
  EXPECT_EQ(again["found"], false);
  EXPECT_FALSE(again.contains("applied"));
}
