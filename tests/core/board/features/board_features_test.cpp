// Board features and planned vias through a scripted agent (and a stand-in
// engine for the via plans): the corner holes, pad and mask defaults, keepout
// ordering, stitching picks and bounds, the dry run, the one edit, net fields
// without bars or line breaks, and the plan bridge's replies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "board/features/features.hpp"
#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;

namespace {

// Converts with the product's own function, so the expected script lines follow its unit and
// rounding.
std::int64_t U(double mm) { return pcb::mm_to_units(mm); }
std::string u(double mm) { return std::to_string(U(mm)); }

// A 100 x 80 board from (0, 0) with GND and SIG pads on R1.
json board_data(json vias = json::array()) {
  // Rows are read by position and lengths are in agent units. GND and SIG, from the pad rows, are
  // the board's nets, which is why the no_such_net reply lists these two.
  return {{"ok", true},
          {"file", "C:\\b\\F.PcbDoc"},
          {"comps", {json::array({"R1", U(50), U(40), 0, 1, "0805", 1, "L"})}},
          {"pads",
           {json::array({"R1", "1", U(49), U(40), U(1), U(1.2), 0, 1, 0, "GND", 2}),
            json::array({"R1", "2", U(51), U(40), U(1), U(1.2), 0, 1, 0, "SIG", 2})}},
          {"tracks", json::array()},
          {"arcs", json::array()},
          {"vias", std::move(vias)},
          {"polys", json::array()},
          {"keepouts", json::array()},
          {"outline", {{0, 0, 0}, {U(100), 0, 0}, {U(100), U(80), 0}, {0, U(80), 0}}},
          {"unrouted", 0}};
}

// The routing_state answer holds a pointer to this object and reads data at the time of the call.
// A test may therefore replace data after construction, but a copied Board would still answer from
// the first one.
struct Board {
  ScriptedAgent agent;
  json data = board_data();
  Board() {
    agent.answers["routing_state"] = [this](const auto&) { return agent_ok(data); };
    agent.answers["edit_board"] = [](const pcb::AgentCommand& c) {
      json results = json::array();
      // Answers one ok for each script line: the number of line breaks plus one, so that applied
      // matches what was sent.
      std::size_t lines = 0;
      for (char ch : c.payload.value_or("")) lines += ch == '\n';
      for (std::size_t i = 0; i <= lines; ++i) results.push_back("ok:x");
      return agent_ok({{"ok", true}, {"applied", results.size()}, {"failed", 0}, {"results", results}});
    };
  }
  // Splits the first edit's payload into lines and gives an empty list when no edit was sent.
  // Later edits are not looked at, so a test that needs exactly one must count them itself.
  std::vector<std::string> script() const {
    std::vector<std::string> lines;
    const auto sent = agent.of("edit_board");
    if (sent.empty()) return lines;
    std::string text = sent[0]->payload.value_or("");
    std::size_t pos = 0;
    // Less-or-equal keeps the empty line after a trailing line break. At the last line find gives
    // npos, min brings it down to the text's size, and pos then passes the end and stops the loop.
    while (pos <= text.size()) {
      const std::size_t end = std::min(text.find('\n', pos), text.size());
      lines.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return lines;
  }
};

}  // namespace

TEST(BoardFeatures, CornerHolesPadsFiducialsAndKeepoutsInOneEdit) {
  Board b;
  const json reply = features::board_features(
      {{"mountingHoles", {{"drill", 3.2}}},
       {"fiducials", {{{"x", 10}, {"y", 10}}}},
       {"keepouts", {{{"rect", {10, 20, 0, 5}}, {"layer", 1}}}}},
      b.agent);
  ASSERT_EQ(reply["success"], true) << reply;
  // The holes sit 4 mm in from the edges, so x is 4 or 100 - 4 = 96 and y is 4 or 80 - 4 = 76. The
  // keepout's corners are put in order on each axis: x 10 and 0 become 0 and 10, y 20 and 5 become
  // 5 and 20. Its layer, the number 1 and not a name, is taken as all, written as 0.
  const std::vector<std::string> expected = {
      "P|" + u(4) + "|" + u(4) + "|" + u(3.2) + "|" + u(3.2) + "|0|74||MH1|",
      "P|" + u(96) + "|" + u(4) + "|" + u(3.2) + "|" + u(3.2) + "|0|74||MH2|",
      "P|" + u(96) + "|" + u(76) + "|" + u(3.2) + "|" + u(3.2) + "|0|74||MH3|",
      "P|" + u(4) + "|" + u(76) + "|" + u(3.2) + "|" + u(3.2) + "|0|74||MH4|",
      "P|" + u(10) + "|" + u(10) + "|" + u(1) + "|0|0|1||FID1|196850",
      "K|0|" + u(5) + "|" + u(10) + "|" + u(20) + "|0",
  };
  EXPECT_EQ(b.script(), expected);
  // All features have to travel in one edit, since the hint promises a single undo step.
  EXPECT_EQ(b.agent.of("edit_board").size(), 1u);
  EXPECT_EQ(reply["planned"]["keepouts"][0]["layer"], "all");
  EXPECT_EQ(reply["planned"]["keepouts"][0]["rect"], json::array({0.0, 5.0, 10.0, 20.0}));
  EXPECT_EQ(reply["holeRule"],
            "Mounting holes are 3.2 mm. If zeziru_run_drc reports HoleSize on them, widen the rule: "
            "zeziru_set_design_rules {hole: {min: <your fab's min>, max: 3.2}}.");
  EXPECT_EQ(reply["_hint"],
            "Placed as one undo step. Pours on the stitched net connect through the vias after zeziru_repour; run "
            "zeziru_run_drc to confirm clearances.");
}

TEST(BoardFeatures, HoleSpecsInsetsAndNets) {
  struct Case {
    json holes;
    std::string first_line;
  };
  // An inset counts beside corners or inside it; alone it is ignored and 4 mm is used. A plated
  // hole without a pad size gets 6.0 for a 3.2 drill, while an unplated one keeps pad equal to
  // drill even when 9 is asked for. An unplated hole's net is not looked up, but the bar and line
  // break are taken out. Numbers given as text are read as numbers.
  const Case cases[] = {
      {{{"corners", true}, {"inset", 5}}, "P|" + u(5) + "|" + u(5) + "|" + u(3.2) + "|" + u(3.2) + "|0|74||MH1|"},
      {{{"inset", 5}}, "P|" + u(4) + "|" + u(4) + "|" + u(3.2) + "|" + u(3.2) + "|0|74||MH1|"},
      {{{"corners", {{"inset", 6}}}}, "P|" + u(6) + "|" + u(6) + "|" + u(3.2) + "|" + u(3.2) + "|0|74||MH1|"},
      {json::array({{{"x", 1}, {"y", 2}, {"plated", true}, {"net", "GND"}}}),
       "P|" + u(1) + "|" + u(2) + "|" + u(6.0) + "|" + u(3.2) + "|1|74|GND|MH1|"},
      {json::array({{{"x", 1}, {"y", 2}, {"pad", 9}, {"net", "NOPE|X\n"}}}),
       "P|" + u(1) + "|" + u(2) + "|" + u(3.2) + "|" + u(3.2) + "|0|74|NOPEX|MH1|"},
      {json::array({{{"x", "1.5"}, {"y", 2}, {"drill", "3"}}}),
       "P|" + u(1.5) + "|" + u(2) + "|" + u(3) + "|" + u(3) + "|0|74||MH1|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holes.dump());
    // Each case needs a fresh board, because script() reads the first edit an agent received.
    Board b;
    const json reply = features::board_features({{"mountingHoles", c.holes}}, b.agent);
    ASSERT_EQ(reply["success"], true) << reply;
    ASSERT_FALSE(b.script().empty());
    EXPECT_EQ(b.script()[0], c.first_line);
  }
  Board b;
  // Unlike the unplated hole above, a plated one connects to its net, so an unknown net is
  // refused.
  const json refused = features::board_features(
      {{"mountingHoles", json::array({{{"x", 1}, {"y", 2}, {"plated", true}, {"net", "VCC"}}})}}, b.agent);
  EXPECT_EQ(refused["errorCode"], "no_such_net");
  EXPECT_EQ(refused["error"], "VCC is not a net on this board");
  EXPECT_EQ(refused["nets"], json::array({"GND", "SIG"}));
}

TEST(BoardFeatures, RefusalsComeBeforeAnyEdit) {
  struct Case {
    json args;
    std::string code, error;
  };
  // These holes are valid by themselves. Paired with a faulty stitching they show that the whole
  // request is checked before anything is sent, so no holes are left behind by a refusal.
  const json holes = {{"drill", 3.2}};
  // A pitch of 0 or a negative max drops the stitching, which leaves nothing to do. A pitch of
  // 0.01 on 100 x 80 mm would give about 10000 x 8000 = 80 million sites, far over the bound.
  const Case cases[] = {
      {{{"mountingHoles", holes}, {"stitching", {{"pitch", 5}}}}, "bad_args", "stitching needs net (e.g. GND)"},
      {{{"mountingHoles", holes}, {"stitching", {{"net", "VCC"}}}}, "no_such_net", "VCC is not a net on this board"},
      {{{"keepouts", {{{"rect", {1, 2, 3}}}}}}, "bad_args", "each keepout needs rect: [x1, y1, x2, y2] (mm)"},
      {{{"keepouts", {{{"rect", {1, 2, 3, 4}}, {"layer", "Nope"}}}}},
       "bad_args",
       "keepout layer Nope is not all, F.Cu, B.Cu or In<n>.Cu"},
      {json::object(), "nothing_to_do", "pass mountingHoles, fiducials, keepouts and/or stitching"},
      {{{"stitching", {{"net", "GND"}, {"pitch", 0}}}}, "nothing_to_do", "pass mountingHoles, fiducials, keepouts and/or stitching"},
      {{{"stitching", {{"net", "GND"}, {"max", -3}}}}, "nothing_to_do", "pass mountingHoles, fiducials, keepouts and/or stitching"},
      {{{"stitching", {{"net", "GND"}, {"pitch", 0.01}}}}, "bad_args",
       "stitching grid has more than 1000000 candidate sites: raise pitch or give a region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Board b;
    const json reply = features::board_features(c.args, b.agent);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["errorCode"], c.code) << reply;
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_TRUE(b.agent.of("edit_board").empty());
  }
}

TEST(BoardFeatures, DryRunAnswersThePlanOnly) {
  Board b;
  const json reply = features::board_features({{"mountingHoles", {{"drill", 3.2}}}, {"dryRun", true}}, b.agent);
  // Exactly success, dryRun, planned and _hint; a further key such as holeRule would fail here.
  EXPECT_EQ(reply.size(), 4u) << reply;
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["dryRun"], true);
  EXPECT_EQ(reply["planned"]["mountingHoles"].size(), 4u);
  // The second corner in the order used for placing: x is 100 - 4 = 96, and the pad equals the
  // drill because the hole is unplated.
  EXPECT_EQ(reply["planned"]["mountingHoles"][1],
            json({{"x", 96.0}, {"y", 4.0}, {"drill", 3.2}, {"pad", 3.2}, {"plated", false}, {"net", ""}}));
  EXPECT_EQ(reply["_hint"], "Nothing placed. Call again without dryRun to place exactly this.");
  EXPECT_TRUE(b.agent.of("edit_board").empty());

  // dryRun as a text does not count.
  Board placed;
  // Only the boolean true holds the edit back, so this call does place the holes.
  features::board_features({{"mountingHoles", {{"drill", 3.2}}}, {"dryRun", "true"}}, placed.agent);
  EXPECT_EQ(placed.agent.of("edit_board").size(), 1u);
}

TEST(BoardFeatures, StitchingKeepsClearOfCopperPartsKeepoutsAndEdges) {
  Board b;
  // Puts a GND via at (30, 30), between the grid's sites, to see how stitching treats a via of its
  // own net.
  b.data = board_data(json::array({json::array({U(30), U(30), U(0.6), U(0.3), 1, 32, "GND"})}));
  // The keepout is part of the same request and not yet on the board, and the stitching must
  // respect it all the same.
  const json reply = features::board_features(
      {{"stitching", {{"net", "GND"}, {"pitch", 10}}}, {"keepouts", {{{"rect", {60, 60, 80, 80}}}}}, {"dryRun", true}},
      b.agent);
  ASSERT_EQ(reply["success"], true) << reply;
  const json& st = reply["planned"]["stitching"];
  EXPECT_EQ(st["net"], "GND");
  EXPECT_EQ(st["count"], st["points"].size());
  for (const json& p : st["points"]) {
    const double x = p[0].get<double>(), y = p[1].get<double>();
    // The keepout grows by 0.3, half the default 0.6 via: 60 - 0.3 = 59.7 and 80 + 0.3 = 80.3.
    // There is no upper bound on y because the board ends at 80.
    EXPECT_FALSE(x > 59.7 && x < 80.3 && y > 59.7) << p;  // the keepout
        // The bound is half the pitch, with a small allowance for rounding. The nearest sites,
        // such as (25, 25), are 7.07 mm away, so this via removes none.
        EXPECT_GE(std::hypot(x - 30, y - 30), 5.0 - 1e-9) << p;       // the net's own via
  }
  // The 10 mm grid has 80 points; the keepout takes four.
  EXPECT_EQ(st["count"], 76);

  // The same board can be used again because the dry run sent no edit, so script() reads this
  // call's.
  const json limited = features::board_features({{"stitching", {{"net", "GND"}, {"pitch", 10}, {"max", 3}}}}, b.agent);
  ASSERT_EQ(limited["success"], true) << limited;
  const auto lines = b.script();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "V|" + u(5) + "|" + u(5) + "|" + u(0.6) + "|" + u(0.3) + "|1|32|GND");
}

namespace {

// Plays the engine: each call is recorded in inputs and answered with plan, whatever was asked.
// The object must outlive what io() returns, which refers to its agent and to itself.
struct Plans {
  Board b;
  json plan;
  std::vector<json> inputs;
  features::PlanIo io() {
    return {b.agent, [this](std::string_view check, const json& input) {
              inputs.push_back({{"check", check}, {"input", input}});
              return plan;
            }};
  }
};

// The part under apply is what gets placed, while planned is what the reply shows. The second via
// has no size, and its net holds a bar and a line break, to test how script fields are written.
json fence_plan() {
  const json vias = json::array({{{"net", "GND"}, {"x", 1}, {"y", 2}, {"size", 0.6}, {"drill", 0.3}},
                                 {{"net", "G|N\nD"}, {"x", 3}, {"y", 4}, {"drill", 0.3}}});
  json plan = {{"success", true}, {"engine", "ovix-eda-checks 1"}, {"planned", {{"count", 2}}}};
  plan["apply"] = {{"args", {{"vias", vias}}}};
  return plan;
}

// Differs from the dry run's hint, so a test can tell which of the two was sent.
constexpr std::string_view kHint = "the verb's hint";

}  // namespace

// A failed plan and a successful one without apply both come back as they are, with no hint added
// and no edit made.
TEST(PlacePlannedVias, EngineFailuresAndPlansWithoutApplyPassUnchanged) {
  for (const json& plan : {json{{"success", false}, {"errorCode", "no_such_net"}, {"error", "see zeziru_list_nets"}},
                           json{{"success", true}, {"planned", {{"count", 0}}}}}) {
    Plans p;
    p.plan = plan;
    EXPECT_EQ(features::place_planned_vias("via_fence", {{"net", "GND"}}, kHint, p.io()), plan);
    EXPECT_TRUE(p.b.agent.of("edit_board").empty());
  }
}

TEST(PlacePlannedVias, TheCheckGetsArgsBoardAndRules) {
  Plans p;
  p.plan = fence_plan();
  p.b.agent.answers["read_rules"] = [](const auto&) { return agent_ok({{"ok", true}, {"rules", json::array()}}); };
  features::place_planned_vias("thermal_vias", {{"ref", "U1"}, {"dryRun", true}}, kHint, p.io());
  ASSERT_EQ(p.inputs.size(), 1u);
  EXPECT_EQ(p.inputs[0]["check"], "thermal_vias");
  const json& input = p.inputs[0]["input"];
  // The arguments reach the check as the caller gave them, dryRun included.
  EXPECT_EQ(input["args"], json({{"ref", "U1"}, {"dryRun", true}}));
  EXPECT_EQ(input["rules"], json({{"ok", true}, {"rules", json::array()}}));
  // The board is the routing state's reply together with its success flag.
  EXPECT_EQ(input["board"]["success"], true);

  // A rule read without data gives an empty rule list.
  Plans q;
  q.plan = fence_plan();
  // A failed rule read does not stop the plan: the check is still called.
  q.b.agent.answers["read_rules"] = [](const auto&) { return json{{"success", false}, {"errorCode", "agent_timeout"}}; };
  features::place_planned_vias("via_fence", {{"dryRun", true}}, kHint, q.io());
  EXPECT_EQ(q.inputs[0]["input"]["rules"], json::array());
}

TEST(PlacePlannedVias, DryRunAnswersExactlyThePlan) {
  Plans p;
  p.plan = fence_plan();
  const json reply = features::place_planned_vias("via_fence", {{"dryRun", true}}, kHint, p.io());
  // The apply part is left out of the reply, and the hint is the dry run's own instead of the
  // verb's.
  const json expected = {{"success", true},
                         {"dryRun", true},
                         {"planned", {{"count", 2}}},
                         {"engine", "ovix-eda-checks 1"},
                         {"_hint", "Nothing placed. Call again without dryRun to place exactly this."}};
  EXPECT_EQ(reply, expected);
  EXPECT_TRUE(p.b.agent.of("edit_board").empty());
}

TEST(PlacePlannedVias, PlacingSendsTheVerbsHintAlsoOnAPartialEdit) {
  Plans p;
  p.plan = fence_plan();
  const json reply = features::place_planned_vias("via_fence", json::object(), kHint, p.io());
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["_hint"], kHint);
  EXPECT_EQ(reply["engine"], "ovix-eda-checks 1");
  EXPECT_TRUE(reply.contains("revision"));
  // The single results of the edit are not passed on to the caller.
  EXPECT_FALSE(reply.contains("results"));
  // A missing size is sent as 0. The net loses its bar and line break and becomes GND; left in,
  // the bar would add a field and the line break would split the line in two.
  const std::vector<std::string> expected = {"V|" + u(1) + "|" + u(2) + "|" + u(0.6) + "|" + u(0.3) + "|1|32|GND",
                                             "V|" + u(3) + "|" + u(4) + "|0|" + u(0.3) + "|1|32|GND"};
  EXPECT_EQ(p.b.script(), expected);

  Plans partial;
  partial.plan = fence_plan();
  // One via is placed and one refused, which makes the edit only partly successful.
  partial.b.agent.answers["edit_board"] = [](const auto&) {
    return agent_ok({{"ok", true}, {"applied", 1}, {"failed", 1}, {"results", {"ok:V", "err:too close"}}});
  };
  const json half = features::place_planned_vias("via_fence", json::object(), kHint, partial.io());
  // One refused via makes the whole reply unsuccessful, yet the counts and the verb's hint remain,
  // so the caller learns that one via is on the board.
  EXPECT_EQ(half["success"], false);
  EXPECT_EQ(half["applied"], 1);
  EXPECT_EQ(half["failed"], 1);
  EXPECT_EQ(half["_hint"], kHint);
}
