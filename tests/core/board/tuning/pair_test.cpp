// Differential pair routing: the mitred offsets, the crossing test, and the
// verb's plan check, sizing, route_net calls and rule against a scripted agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

#include "board/tuning/pairroute.hpp"
#include "support/board_fixtures.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;
using namespace board_fixtures;
using tuning::Point;

TEST(PairGeometry, OffsetsAtThePitch) {
  const double d = 0.25;
  struct Case {
    std::vector<Point> line;
    std::size_t vertex;
    double distance;  // from the centreline vertex
  };
  // A vertex moves by d on a straight run and by d / sin(half the angle between the legs) at a
  // corner: 0.354 for the right angle, and about 2.54 for the hairpin, whose legs are 11.3 degrees
  // apart.
  const Case cases[] = {
      {{{0, 0}, {10, 0}}, 0, d},
      {{{0, 0}, {5, 0}, {10, 0}}, 1, d},
      {{{0, 0}, {5, 0}, {5, 5}}, 1, d / std::cos(std::numbers::pi / 4)},
      // The inside of a hairpin: the true mitre, however long, so that the
      // line keeps d from both legs.
      {{{0, 0}, {5, 0}, {0, 1}}, 1, d / std::sin(std::atan2(1.0, 5.0) / 2)},
  };
  for (const Case& c : cases) {
    const auto out = tuning::offset_polyline(c.line, d);
    ASSERT_EQ(out.size(), c.line.size());
    const Point p = out[c.vertex], q = c.line[c.vertex];
    EXPECT_NEAR(std::hypot(p.x - q.x, p.y - q.y), c.distance, 1e-9) << c.line.size();
  }
  EXPECT_GT(tuning::offset_polyline(std::vector<Point>{{0, 0}, {10, 0}}, d)[0].y, 0.0);  // left of travel
}

TEST(PairGeometry, StrictCrossings) {
  struct Case {
    Point p1, p2, q1, q2;
    bool cross;
  };
  // Sharing a stretch of the same line does not count as crossing. In the last case the lines
  // would meet at x = 2, beyond the end of the first segment.
  const Case cases[] = {
      {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true},
      {{0, 0}, {2, 0}, {1, 0}, {3, 0}, false},  // collinear
      {{0, 0}, {1, 0}, {2, -1}, {2, 1}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(tuning::segments_cross(c.p1, c.p2, c.q1, c.q2), c.cross);
  const json path = tuning::route_paths_arg(std::vector<Point>{{0, 0}, {1.23456, 2}, {3, 4}}, "U1.1", "U2.1");
  // The end points give way to pad names, so their coordinates are not in the path; the middle
  // point is rounded to 0.001 mm.
  EXPECT_EQ(path, json({{{{"pad", "U1.1"}}, {1.235, 2.0}, {{"pad", "U2.1"}}}}));
  // A pad is held as an axis with a radius: 1 x 2 gives a radius of half the short side, 0.5, and
  // an axis of 2 - 1 = 1.
  const auto k = tuning::pad_from_json({{"x", 1}, {"y", 1}, {"sizeX", 1}, {"sizeY", 2}, {"ref", "U1"}, {"name", "3"}});
  EXPECT_EQ(k.label, "U1.3");
  EXPECT_NEAR(k.y1 - k.y0, 1.0, 1e-12);  // the axis along the long side
  EXPECT_EQ(k.radius, 0.5);
}

namespace {

json named_pad(const char* ref, const char* name, double x, double y, const char* net, double size = 0.4) {
  // The fixture makes the row; its first two columns are then overwritten with the part and the
  // pad name.
  json p = pad(x, y, size, size, 1, net);
  p[0] = ref;
  p[1] = name;
  return p;
}

struct PairBoard {
  // At U1 and U2, DP is above DN; at U3 it is below. A route from U1 to U3 therefore has to cross
  // its own two tracks.
  json pads = {named_pad("U1", "1", 0, 0.5, "DP"), named_pad("U1", "2", 0, -0.5, "DN"),
               named_pad("U2", "1", 10, 0.5, "DP"), named_pad("U2", "2", 10, -0.5, "DN"),
               named_pad("U3", "1", 10, 7.5, "DP"), named_pad("U3", "2", 10, 8.5, "DN")};
  std::vector<json> rules;
  ScriptedAgent agent() {
    ScriptedAgent a;
    // The board is copied here, so a pad added after this call is not seen by the agent it
    // returns.
    const json board = {{"ok", true},
                        {"pads", pads},
                        {"outline", {vertex(-5, -10), vertex(15, -10), vertex(15, 10), vertex(-5, 10)}}};
    a.answers["routing_state"] = [board](const pcb::AgentCommand&) { return agent_ok(board); };
    a.answers["layer_stack"] = [](const pcb::AgentCommand&) {
      return agent_ok({{"ok", true},
                       {"layers", {{{"layerId", 1}, {"copperUm", 35}, {"dielectricUm", 200}, {"dk1000", 4300}},
                                   {{"layerId", 32}, {"copperUm", 35}}}}});
    };
    a.answers["edit_board"] = [](const pcb::AgentCommand&) {
      return agent_ok({{"ok", true}, {"applied", 3}, {"failed", 0}, {"results", json::array()}});
    };
    // Holds `this` to record each rule, so the PairBoard must outlive the agent. Rules from
    // several agents of one board gather in the same list.
    a.answers["add_rule"] = [this](const pcb::AgentCommand& c) {
      json params = json::object();
      for (const auto& [k, v] : c.params) params[k] = v;
      rules.push_back(params);
      // The name comes back with a prefix, which lets a test tell the agent's answer from the name
      // that was sent.
      return agent_ok({{"ok", true}, {"name", "Ovix " + params["name"].get<std::string>()}});
    };
    return a;
  }
};

json pair_args(json extra = json::object()) {
  json args = {{"pos", "DP"},
               {"neg", "DN"},
               {"from", {{"pos", "U1.1"}, {"neg", "U1.2"}}},
               {"to", {{"pos", "U2.1"}, {"neg", "U2.2"}}},
               {"width", 0.2},
               {"gap", 0.2}};
  // The merge is one level deep: a `to` in `extra` replaces the whole object, so a pad left out
  // there is missing from the call.
  args.update(extra);
  return args;
}

}  // namespace

TEST(RoutePair, RoutesBothNetsAndAddsTheRule) {
  ScopedLayerTable table;
  PairBoard board;
  ScriptedAgent agent = board.agent();
  const json reply = tuning::route_pair(pair_args(), agent);
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 1500);
  EXPECT_EQ(reply["widthMm"], 0.2);
  EXPECT_EQ(reply["gapMm"], 0.2);
  EXPECT_EQ(reply["layer"], "F.Cu");
  // The pads mirror each other about y = 0, so the two tracks come out equally long.
  EXPECT_EQ(reply["skewMm"], 0.0);
  EXPECT_EQ(reply["lengthsMm"]["DP"], reply["lengthsMm"]["DN"]);
  EXPECT_EQ(reply["sizedFor"], nullptr);
  EXPECT_EQ(reply["detail"], nullptr);
  EXPECT_EQ(agent.of("edit_board").size(), 2u);
  ASSERT_EQ(board.rules.size(), 1u);
  EXPECT_EQ(board.rules[0]["name"], "Pair DP DN");
  EXPECT_EQ(board.rules[0]["scope1"], "InNet('DP') Or InNet('DN')");
  EXPECT_EQ(reply["widthRule"]["name"], "Ovix Pair DP DN");
  EXPECT_EQ(reply["widthRule"]["success"], true);

  ScriptedAgent no_rule = board.agent();
  EXPECT_EQ(tuning::route_pair(pair_args({{"rule", false}}), no_rule)["widthRule"], nullptr);
  EXPECT_EQ(board.rules.size(), 1u);
}

TEST(RoutePair, PlanCheckBlocksOrIsForced) {
  ScopedLayerTable table;
  struct Case {
    const char* what;
    json extra;
    bool third_pad;
    json problems;  // the problem names
  };
  // With width and gap 0.2 the tracks run 0.4 apart, at y = 0.2 and -0.2, and their inner edges
  // are at 0.1 and -0.1. X1 spans 0.15 either way from y = 0, so both tracks meet it and the
  // problem is listed twice. A gap of 0.9 makes the pitch 1.1, more than the 1.0 between the pads.
  const Case cases[] = {
      {"swapped destination", {{"to", {{"pos", "U3.1"}, {"neg", "U3.2"}}}}, true, {"pair_crosses"}},
      {"a third net's pad between the tracks", json::object(), true, {"over_a_pad", "over_a_pad"}},
      {"pads nearer than the pitch", {{"gap", 0.9}}, false, {"pair_too_close"}},
  };
  for (const Case& c : cases) {
    PairBoard board;
    if (c.third_pad) board.pads.push_back(named_pad("X1", "1", 5, 0, "X", 0.3));
    ScriptedAgent agent = board.agent();
    const json reply = tuning::route_pair(pair_args(c.extra), agent);
    EXPECT_EQ(reply["errorCode"], "pair_plan_blocked") << c.what;
    json names = json::array();
    for (const json& p : reply["problems"]) names.push_back(p["problem"]);
    EXPECT_EQ(names, c.problems) << c.what;
    EXPECT_EQ(reply["planned"].size(), 2u) << c.what;
    // A blocked plan is refused before any copper is sent.
    EXPECT_TRUE(agent.of("edit_board").empty()) << c.what;

    ScriptedAgent forced = board.agent();
    json extra = c.extra;
    extra["force"] = true;
    const json routed = tuning::route_pair(pair_args(extra), forced);
    EXPECT_EQ(routed["success"], true) << c.what;
    // A forced route leaves the findings out of its reply.
    EXPECT_FALSE(routed.contains("problems")) << c.what;
  }
}

TEST(RoutePair, SizingFromTheStackUp) {
  ScopedLayerTable table;
  struct Case {
    json extra;
    double width, gap;
    bool sized;
  };
  // Null in `extra` takes an argument away, and a width of 0.0 means that the width is not
  // compared. Where width and gap are both given they stand as they are, yet sizedFor is still
  // filled in.
  const Case cases[] = {
      {{{"diffOhms", 90}, {"width", nullptr}, {"gap", nullptr}}, 0.374, 0.374, true},
      {{{"diffOhms", 90}, {"width", nullptr}}, 0.0, 0.2, true},  // the width solved at the caller's gap
      {{{"diffOhms", 90}}, 0.2, 0.2, true},
  };
  for (const Case& c : cases) {
    PairBoard board;
    ScriptedAgent agent = board.agent();
    json args = pair_args();
    for (const auto& [k, v] : c.extra.items()) {
      if (v.is_null()) {
        args.erase(k);
      } else {
        args[k] = v;
      }
    }
    const json reply = tuning::route_pair(args, agent);
    ASSERT_EQ(reply["success"], true) << c.extra << reply;
    if (c.width > 0) {
      EXPECT_EQ(reply["widthMm"], c.width) << c.extra;
    }
    EXPECT_EQ(reply["gapMm"], c.gap) << c.extra;
    EXPECT_EQ(reply["sizedFor"].is_object(), c.sized) << c.extra;
  }
}

TEST(RoutePair, Refusals) {
  ScopedLayerTable table;
  // The agent's stack has layers 1 and 32 only, so for In1.Cu there is nothing to solve the width
  // from, and the refusal is the one for missing sizes.
  json no_width = pair_args({{"diffOhms", 90}, {"layer", "In1.Cu"}});
  no_width.erase("width");
  json no_dot = pair_args();
  no_dot["to"]["pos"] = "U2";
  struct Case {
    json args;
    const char* code;
    const char* error;
  };
  // A net name with a single quote is refused; the rule's scope puts names between such quotes, as
  // in InNet('DP'). The pad refusal lists all four pads asked for, not just the one that failed.
  const Case cases[] = {
      {pair_args({{"pos", 3}}), "bad_args", "pos and neg are the pair's two nets"},
      {pair_args({{"neg", "D'N"}}), "bad_args", "pos and neg are the pair's two nets"},
      {pair_args({{"to", {{"pos", "U2.1"}}}}), "bad_args",
       "from:{pos:\"U1.3\", neg:\"U1.4\"} and to:{pos, neg} name the pads at each end"},
      {no_dot, "no_such_pad", "one of U1.1, U1.2, U2, U2.2 is not a pad on the board"},
      {no_width, "bad_args", "give width and gap (mm), or diffOhms to solve them from the stack-up"},
      {pair_args({{"gap", 0}}), "bad_args", "width and gap must be above 0 (mm)"},
      {pair_args({{"layer", json::object()}}), "bad_args",
       "layer is a board copper layer: a name (F.Cu, In1.Cu, B.Cu) or a layer number"},
  };
  for (const Case& c : cases) {
    PairBoard board;
    ScriptedAgent agent = board.agent();
    const json reply = tuning::route_pair(c.args, agent);
    EXPECT_EQ(reply["errorCode"], c.code) << c.args;
    EXPECT_EQ(reply["error"], c.error) << c.args;
    EXPECT_TRUE(agent.of("edit_board").empty());
  }
  // A layer number is named for the plan and the reply.
  PairBoard board;
  ScriptedAgent agent = board.agent();
  // `force` keeps any finding of the plan check from ending the call before it can answer with a
  // layer.
  EXPECT_EQ(tuning::route_pair(pair_args({{"layer", 32}, {"force", true}}), agent)["layer"], "B.Cu");
}
