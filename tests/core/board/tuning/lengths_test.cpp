// Routed net lengths: the table of a board model, and the verb's nets, pairs
// and groups against a scripted agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <numbers>

#include "board/tuning/lengths.hpp"
#include "support/board_fixtures.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;
using namespace board_fixtures;

namespace {

// A straight track along x, so its end's x is its length. A null layer leaves the field out.
json model_track(double length, const char* net, json layer = "F.Cu") {
  json t = {{"start", {{"x", 0}, {"y", 0}}}, {"end", {{"x", length}, {"y", 0}}}, {"net", net}};
  if (!layer.is_null()) t["layer"] = layer;
  return t;
}

ScriptedAgent board_agent(json tracks) {
  ScriptedAgent agent;
  // The closures keep their own copy of `tracks`, since they outlive this call inside the returned
  // agent. Each board gets one GND via.
  agent.answers["routing_state"] = [tracks](const pcb::AgentCommand&) {
    return agent_ok({{"ok", true}, {"tracks", tracks}, {"vias", {via(1, 1, 0.6, "GND")}}});
  };
  agent.answers["layer_stack"] = [](const pcb::AgentCommand&) {
    return agent_ok(stack_of({{{"layerId", 1}}, {{"layerId", 32}}}));
  };
  agent.answers["diff_pairs"] = [](const pcb::AgentCommand&) {
    return agent_ok({{"ok", true}, {"pairs", {{{"name", "USB"}, {"pos", "DP"}, {"neg", "DN"}}}}});
  };
  return agent;
}

}  // namespace

TEST(NetLengths, TableOfTheBoardModel) {
  const json board = {
      {"tracks", {model_track(3, "A"), model_track(2, "A", nullptr), model_track(5, ""), model_track(4, "A", "B.Cu")}},
      {"arcs", {{{"radius", 1.0}, {"startAngle", 90}, {"endAngle", 0}, {"net", "ARC"}, {"layer", "F.Cu"}}}},
      {"vias", {{{"net", "V"}}, {{"net", "V"}}, {{"net", "V"}}, {{"net", ""}}}}};
  const json table = tuning::net_segments_by_layer(board);
  // The 2 mm without a layer goes under "?", and the 5 mm track without a net is counted nowhere:
  // 3 + 2 + 4 gives the 9.0 below.
  EXPECT_EQ(table["A"]["byLayer"], json({{"?", 2.0}, {"B.Cu", 4.0}, {"F.Cu", 3.0}}));
  EXPECT_EQ(table["A"]["segments"], 3);
  // Arcs run counter-clockwise, so 90 to 0 sweeps 270 degrees and not 90: 4.712 mm at radius 1.
  // The margin leaves room for rounding to three decimals.
  EXPECT_NEAR(table["ARC"]["lengthMm"].get<double>(), 270.0 * std::numbers::pi / 180.0, 0.0005);
  // A net with vias alone still gets a row, of length 0.
  EXPECT_EQ(table["V"], json({{"net", "V"}, {"lengthMm", 0.0}, {"byLayer", json::object()}, {"segments", 0}, {"vias", 3}}));
  EXPECT_FALSE(table.contains(""));
  EXPECT_EQ(tuning::net_length_mm(table, "A"), 9.0);
  EXPECT_EQ(tuning::net_length_mm(table, "a"), 0.0);  // exact names
}

TEST(NetLengths, NetsPairsAndGroups) {
  ScopedLayerTable table;
  ScriptedAgent agent = board_agent({track(0, 0, 10.2, 0, 0.2, 1, "DP"), track(0, 1, 10.5, 1, 0.2, 1, "DN"),
                                     track(0, 2, 10, 2, 0.2, 1, "N1"), track(0, 3, 12, 3, 0.2, 1, "N2"),
                                     track(0, 4, 12, 4, 0.2, 1, "N3")});
  const json reply = tuning::net_lengths(
      {{"nets", {"N1", "NONE", 7, "N1"}},
       {"pairs", {{{"pos", "DP"}, {"neg", "DN"}}}},
       {"groups", {{{"nets", {"N1", "N2", "N3"}}, {"toleranceMm", 2}}, {{"nets", {"N1", "N2"}}, {"toleranceMm", "3"}},
                   {{"nets", json::array()}}}}},
      agent);
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["units"], "mm");
  const json nets = reply["nets"];
  // The 7 is dropped, the unknown net stays as an unrouted row, and the repeated N1 is answered
  // twice.
  ASSERT_EQ(nets.size(), 3u);
  EXPECT_EQ(nets[0]["lengthMm"], 10.0);
  EXPECT_EQ(nets[1], json({{"net", "NONE"}, {"lengthMm", 0.0}, {"unrouted", true}}));
  EXPECT_EQ(nets[2], nets[0]);
  // Skew is positive less negative, 10.2 - 10.5, so its sign tells which track is longer. A pair
  // given without a name takes one from its nets.
  EXPECT_EQ(reply["pairs"], json({{{"name", "DP/DN"}, {"pos", "DP"}, {"neg", "DN"}, {"posMm", 10.2}, {"negMm", 10.5},
                                   {"skewMm", -0.3}}}));
  const json groups = reply["groups"];
  // N2 and N3 tie at 12 mm; the later one is named.
  EXPECT_EQ(groups[0]["longest"], "N3");
  EXPECT_EQ(groups[0]["spreadMm"], 2.0);
  EXPECT_EQ(groups[0]["withinTolerance"], true);  // exactly at the tolerance
  EXPECT_EQ(groups[0]["nets"][0]["shortByMm"], 2.0);
  EXPECT_EQ(groups[0]["nets"][2]["shortByMm"], 0.0);
  EXPECT_EQ(groups[1]["toleranceMm"], 0.5);  // a quoted number is no number
  EXPECT_EQ(groups[1]["withinTolerance"], false);
  // An empty group has no longest net and a spread of 0, so it passes, and only the second group
  // counts as out of tolerance.
  EXPECT_EQ(groups[2], json({{"nets", json::array()}, {"minMm", 0.0}, {"maxMm", 0.0}, {"spreadMm", 0.0},
                             {"toleranceMm", 0.5}, {"withinTolerance", true}, {"longest", nullptr}}));
  EXPECT_EQ(reply["groupsOutOfTolerance"], 1);
}

TEST(NetLengths, DefaultsAndTheBoardReadFailure) {
  ScopedLayerTable table;
  // json::array keeps this a list of one; bare braces round a single value can be read as the
  // value itself.
  ScriptedAgent agent = board_agent(json::array({track(0, 0, 1, 0, 0.2, 1, "DP")}));
  // No entry of `nets` is a name, which counts as giving no list at all.
  const json reply = tuning::net_lengths({{"nets", {1, 2}}}, agent);
  // Every net in name order (the via's GND too), the board's own pairs.
  ASSERT_EQ(reply["nets"].size(), 2u);
  EXPECT_EQ(reply["nets"][0]["net"], "DP");
  EXPECT_EQ(reply["nets"][1]["net"], "GND");
  EXPECT_EQ(reply["pairs"][0]["name"], "USB");
  // DN has no copper, so its side of the pair reads 0 instead of failing the call.
  EXPECT_EQ(reply["pairs"][0]["negMm"], 0.0);
  EXPECT_EQ(reply["groups"], json::array());

  ScriptedAgent broken;
  broken.answers["routing_state"] = [](const pcb::AgentCommand&) { return json{{"success", false}, {"error", "x"}}; };
  EXPECT_EQ(tuning::net_lengths(json::object(), broken)["success"], false);
}
