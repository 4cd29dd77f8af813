// The plan verbs against a scripted agent serving the demo machine's fan-out
// board: a plan alone edits nothing, apply carries a clean fan-out out in one
// edit script, and every refusal (conflicts, a call that cannot be drawn, no
// calls, a failed edit) leaves the plan in the reply; the decoupling plan's
// moves go to move_parts only when there are any.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "board/pcb/pcb.hpp"
#include "support/fake_port.hpp"
#include "support/paths.hpp"
#include "verbs/plans.hpp"

using nlohmann::json;

namespace {

json agent_reply(json data) { return {{"success", true}, {"roundtripMs", 3}, {"data", std::move(data)}}; }

json demo_board_file(const std::string& name) {
  std::ifstream in(std::string(FERROLINK_FIXTURES) + "/../../standin/fixtures/demo/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// The fake port answering the board reads from the board file, and the edit
// scripts with `edit_answer`.
struct ScriptedAgent : FakePort {
  json file;
  json edit_answer = agent_reply({{"ok", true}, {"applied", 1}, {"failed", 0}, {"results", json::array()}});

  explicit ScriptedAgent(const std::string& board_file = "fanout-board.json") : file(demo_board_file(board_file)) {
    answers["edit_board"] = [this](const pcb::AgentCommand&) { return edit_answer; };
    answers["layer_stack"] = [this](const pcb::AgentCommand&) { return agent_reply(file["layer_stack"]); };
    answers["read_rules"] = [this](const pcb::AgentCommand&) {
      return agent_reply({{"ok", true}, {"rules", file["rules"]}});
    };
    answers["bodies"] = [this](const pcb::AgentCommand&) {
      return agent_reply({{"ok", true}, {"bodies", file["bodies"]}});
    };
    otherwise = [this](const pcb::AgentCommand&) { return agent_reply(file["routing_state"]); };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  ScriptedAgent(const ScriptedAgent&) = delete;
  ScriptedAgent& operator=(const ScriptedAgent&) = delete;
  // The edit scripts sent, in order.
  std::vector<std::string> scripts() const {
    std::vector<std::string> out;
    for (const auto* c : of("edit_board")) out.push_back(c->payload.value_or(""));
    return out;
  }
};

}  // namespace

TEST(PlanVerbs, FanoutPlanAndApply) {
  {  // Only the boolean true applies.
    ScriptedAgent agent;
    const json plan = verbs::plan_fanout({{"ref", "U1"}, {"apply", "true"}}, agent);
    EXPECT_EQ(plan["success"], true) << plan.dump().substr(0, 300);
    EXPECT_FALSE(plan.contains("applied"));
    EXPECT_TRUE(agent.scripts().empty());
  }
  {  // A clean plan: every call's lines in one script, the calls counted.
    ScriptedAgent agent;
    const json plan = verbs::plan_fanout({{"ref", "U1"}}, agent);
    const json applied = verbs::plan_fanout({{"ref", "U1"}, {"apply", true}}, agent);
    ASSERT_EQ(applied["success"], true) << applied.dump().substr(0, 500);
    ASSERT_EQ(agent.scripts().size(), 1u);
    EXPECT_EQ(applied["applied"]["calls"], plan["callCount"]);
    EXPECT_EQ(applied["applied"]["success"], true);
    EXPECT_EQ(applied["calls"], plan["calls"]);
    EXPECT_NE(applied["_hint"].get<std::string>().find("zeziru_repour"), std::string::npos);
    // One via line per planned via, all in the one script.
    std::size_t via_lines = 0;
    std::istringstream lines(agent.scripts()[0]);
    for (std::string line; std::getline(lines, line);) via_lines += line.starts_with("V|") ? 1 : 0;
    EXPECT_EQ(via_lines, plan["viaCount"].get<std::size_t>());
  }
  {  // Conflicts: nothing is routed.
    ScriptedAgent agent;
    const json r = verbs::plan_fanout({{"ref", "U1"}, {"clearanceMm", 1.0}, {"apply", true}}, agent);
    EXPECT_EQ(r["errorCode"], "fanout_conflicts");
    EXPECT_EQ(r["success"], false);
    EXPECT_FALSE(r["conflicts"].empty());
    EXPECT_TRUE(agent.scripts().empty());
  }
  {  // A failed edit keeps the plan beside what the edit answered.
    ScriptedAgent agent;
    agent.edit_answer = {{"success", false}, {"errorCode", "agent_timeout"}, {"error", "the agent did not answer"}};
    const json r = verbs::plan_fanout({{"ref", "U1"}, {"apply", true}}, agent);
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["errorCode"], "agent_timeout") << r.dump().substr(0, 400);
    EXPECT_EQ(r["applied"]["success"], false);
    EXPECT_EQ(r["applied"]["error"], "the agent did not answer");
    EXPECT_FALSE(r["calls"].empty());
    EXPECT_TRUE(r["pads"].is_array());
  }
}

TEST(PlanVerbs, RoutePlanAndApply) {
  const auto route_agent = [] { return ScriptedAgent("route-board.json"); };
  const json ends = {{"net", "SIG"}, {"from", "U1.1"}, {"to", "U2.1"}};
  {  // Only the boolean true applies; the engine's hint names the bridge verb.
    ScriptedAgent agent = route_agent();
    json args = ends;
    args["apply"] = "true";
    const json plan = verbs::plan_route(args, agent);
    ASSERT_EQ(plan["found"], true) << plan.dump().substr(0, 400);
    EXPECT_FALSE(plan.contains("applied"));
    EXPECT_TRUE(agent.scripts().empty());
    EXPECT_NE(plan["_hint"].get<std::string>().find("pass routeNet to zeziru_route_net unchanged"), std::string::npos);
    EXPECT_EQ(plan["planner"]["widthFrom"], "the board's width rule");  // the rules reached the engine
    EXPECT_EQ(plan["planner"]["viaFrom"], "the board's via rule");
  }
  {  // A net named in another case: route_net gets the board's spelling and the plan's revision.
    ScriptedAgent agent = route_agent();
    json args = ends;
    args["net"] = "sig";
    args["apply"] = true;
    const json r = verbs::plan_route(args, agent);
    ASSERT_EQ(r["success"], true) << r.dump().substr(0, 600);
    EXPECT_EQ(r["routeNet"]["net"], "SIG");
    ASSERT_EQ(agent.scripts().size(), 1u);
    EXPECT_TRUE(agent.scripts()[0].find("T|") != std::string::npos) << agent.scripts()[0];
    std::vector<std::string> keys;
    for (const auto& [k, v] : r["applied"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"applied", "error", "errorCode", "failed", "results", "success",
                                              "unconnected"}));
    EXPECT_EQ(r["applied"]["success"], true);
    EXPECT_EQ(r["_hint"], "Routed as one undo step (Ctrl+Z in Zeziru takes it back; zeziru_ripup_nets clears the net). "
                          "Pours were not obstacles: repour (zeziru_repour), then zeziru_routing_drc.");
  }
  {  // A failed edit: the plan stays beside what route_net answered.
    ScriptedAgent agent = route_agent();
    agent.edit_answer = {{"success", false}, {"errorCode", "agent_timeout"}, {"error", "the agent did not answer"}};
    json args = ends;
    args["apply"] = true;
    const json r = verbs::plan_route(args, agent);
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["errorCode"], "agent_timeout") << r.dump().substr(0, 400);
    EXPECT_EQ(r["applied"]["error"], "the agent did not answer");
    EXPECT_EQ(r["found"], true);
    EXPECT_TRUE(r["routeNet"].is_object());
  }
  {  // Nothing found: answered unchanged, nothing sent.
    ScriptedAgent agent = route_agent();
    json args = ends;
    args["maxNodes"] = 1;
    args["apply"] = true;
    const json r = verbs::plan_route(args, agent);
    EXPECT_EQ(r["found"], false) << r.dump().substr(0, 400);
    EXPECT_FALSE(r.contains("applied"));
    EXPECT_TRUE(agent.scripts().empty());
  }
}

TEST(PlanVerbs, FanoutCallsThatCannotBeDrawn) {
  {  // A designator with a dot: the pad waypoint names no pad route_net can find.
    ScriptedAgent agent;
    for (json& p : agent.file["routing_state"]["pads"]) {
      if (p[0] == "U1") p[0] = "U.1";
    }
    for (json& c : agent.file["routing_state"]["comps"]) {
      if (c[0] == "U1") c[0] = "U.1";
    }
    const json r = verbs::plan_fanout({{"ref", "U.1"}, {"apply", true}}, agent);
    EXPECT_EQ(r["errorCode"], "fanout_call_refused") << r.dump().substr(0, 400);
    EXPECT_TRUE(r["error"].get<std::string>().starts_with("+1V8: ")) << r["error"];
    EXPECT_FALSE(r.contains("_hint"));
    EXPECT_TRUE(agent.scripts().empty());
  }
  {  // No calls at all: the submitter's nothing_to_do.
    ScriptedAgent agent;
    for (json& p : agent.file["routing_state"]["pads"]) {
      if (p[0] == "U1") p[9] = "";
    }
    const json r = verbs::plan_fanout({{"ref", "U1"}, {"apply", true}}, agent);
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["errorCode"], "nothing_to_do") << r.dump().substr(0, 400);
    EXPECT_EQ(r["applied"]["calls"], 0);
    EXPECT_TRUE(agent.scripts().empty());
  }
}

TEST(PlanVerbs, DecouplingApply) {
  {  // No moves: the plan unchanged, nothing sent.
    ScriptedAgent agent;
    const json r = verbs::place_decoupling({{"ic", "U1"}, {"caps", {"C99"}}, {"apply", true}}, agent);
    EXPECT_EQ(r["success"], true) << r.dump().substr(0, 300);
    EXPECT_TRUE(r["moveArgs"]["parts"].empty());
    EXPECT_FALSE(r.contains("applied"));
    EXPECT_TRUE(agent.scripts().empty());
  }
  {  // The moves go to move_parts as one script.
    ScriptedAgent agent;
    const json r = verbs::place_decoupling({{"ic", "U1"}, {"apply", true}}, agent);
    EXPECT_EQ(r["measuredOn"], "part boxes: pads and 3D bodies");
    ASSERT_EQ(agent.scripts().size(), 1u) << r.dump().substr(0, 300);
    EXPECT_TRUE(agent.scripts()[0].starts_with("M|")) << agent.scripts()[0];
    EXPECT_TRUE(r.contains("applied"));
    EXPECT_TRUE(r["applied"].contains("mismatches"));
  }
}
