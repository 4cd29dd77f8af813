// The fan-out and decoupling plans over HTTP against the demo machine's fan-out
// board: the plan of the QFN, applied as one edit script; the decoupling caps
// of the QFN moved; an old plan's moves refused once the board changed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

const char* const kBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Fanout\\Fanout.PcbDoc";

const json* component(const json& state, const std::string& ref) {
  for (const json& c : state["components"]) {
    if (c["ref"] == ref) return &c;
  }
  return nullptr;
}

}  // namespace

TEST_F(DemoE2e, FanoutAndDecouplingPlansApplied) {
  start_agent();
  const json plan = verb("zeziru_plan_fanout", {{"filePath", kBoard}, {"ref", "U1"}});
  ASSERT_EQ(plan["success"], true) << plan.dump().substr(0, 600);
  EXPECT_EQ(plan["package"], "perimeter");
  EXPECT_EQ(plan["clearanceMm"], 0.12);  // the board's clearance rule reached the engine
  EXPECT_EQ(plan["escapeLayer"], "B.Cu");
  EXPECT_EQ(plan["crossesPours"], json::parse(R"([{"layer":"B.Cu","net":"VIN"}])"));
  EXPECT_TRUE(plan["conflicts"].empty()) << plan["conflicts"];
  EXPECT_NE(plan["_hint"].get<std::string>().find("zeziru_route_net"), std::string::npos);

  const json before = verb("zeziru_routing_state");
  ASSERT_EQ(before["revision"], plan["revision"]);
  const json applied = verb("zeziru_plan_fanout", {{"ref", "U1"}, {"apply", true}});
  ASSERT_EQ(applied["success"], true) << applied.dump().substr(0, 800);
  EXPECT_EQ(applied["applied"]["success"], true);
  EXPECT_EQ(applied["applied"]["calls"], plan["callCount"]);
  EXPECT_EQ(applied["applied"]["failed"], 0);
  const json after = verb("zeziru_routing_state");
  EXPECT_EQ(applied["revision"], after["revision"]);
  EXPECT_NE(after["revision"], before["revision"]);
  EXPECT_EQ(after["counts"]["vias"].get<std::int64_t>(), plan["viaCount"].get<std::int64_t>());

  // The stubs are drawn now: a second plan finds every pin routed, and the
  // exposed pad's grid steps round the vias already in it.
  const json again = verb("zeziru_plan_fanout", {{"ref", "U1"}});
  ASSERT_EQ(again["success"], true);
  EXPECT_EQ(again["callCount"], 0);

  const json caps = verb("zeziru_place_decoupling", {{"ic", "U1"}});
  ASSERT_EQ(caps["success"], true) << caps.dump().substr(0, 800);
  EXPECT_EQ(caps["measuredOn"], "part boxes: pads and 3D bodies");
  ASSERT_EQ(caps["placements"].size(), 2u) << caps["skipped"];
  ASSERT_EQ(caps["leftOut"].size(), 2u);
  EXPECT_EQ(caps["leftOut"][0]["cap"], "C3");
  EXPECT_EQ(caps["leftOut"][0]["why"], "nearer_another_ic");
  EXPECT_EQ(caps["leftOut"][1]["cap"], "C7");
  EXPECT_EQ(caps["leftOut"][1]["why"], "signal_net");
  EXPECT_EQ(caps["moveArgs"]["expectedRevision"], after["revision"]);

  const json moved = verb("zeziru_place_decoupling", {{"ic", "U1"}, {"apply", true}});
  ASSERT_EQ(moved["success"], true) << moved.dump().substr(0, 800);
  EXPECT_EQ(moved["applied"]["success"], true);
  EXPECT_NE(moved["revision"], after["revision"]);
  const json state = verb("zeziru_routing_state");
  for (const json& p : caps["placements"]) {
    const json* c = component(state, p["cap"]);
    ASSERT_NE(c, nullptr);
    EXPECT_NEAR((*c)["x"].get<double>(), p["x"].get<double>(), 0.001) << p;
    EXPECT_NEAR((*c)["y"].get<double>(), p["y"].get<double>(), 0.001) << p;
  }

  // The plan made before the move is stale now.
  const json replay = verb("zeziru_move_parts", caps["moveArgs"]);
  EXPECT_EQ(replay["errorCode"], "stale_board") << replay.dump().substr(0, 300);
}
