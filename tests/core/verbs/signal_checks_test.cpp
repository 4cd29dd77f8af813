// The signal integrity verbs against a scripted agent serving the demo
// machine's four-layer stack-up board: what each engine input holds, the
// failures that stop a verb before the engine, and the impedance rules sent
// to add_rule with what landed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

#include "board/bodies/bodies.hpp"
#include "board/pcb/pcb.hpp"
#include "support/fake_port.hpp"
#include "support/paths.hpp"
#include "verbs/engine.hpp"
#include "verbs/manifest.hpp"
#include "verbs/plans.hpp"

using nlohmann::json;

namespace {

// As the agent round trip answers: success false when the data's ok is false.
json agent_reply(json data) {
  const bool ok = !(data.contains("ok") && data["ok"] == false);
  return {{"success", ok}, {"roundtripMs", 3}, {"data", std::move(data)}};
}

json stackup_board() {
  std::ifstream in(std::string(FERROLINK_FIXTURES) + "/../../standin/fixtures/demo/stackup-board.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// The fake port answering the reads from the board file the way the
// stand-in's agent does, recording every command, and refusing add_rule for
// the names in `refuse`.
struct ScriptedAgent : FakePort {
  json file = stackup_board();
  bool no_board = false;
  bool no_stack = false;
  std::set<std::string> refuse;
  std::vector<pcb::AgentCommand> rules;

  ScriptedAgent() {
    answers["layer_stack"] = [this](const pcb::AgentCommand&) {
      return no_stack ? json{{"success", true}} : agent_reply(file["layer_stack"]);
    };
    answers["pour_state"] = [this](const pcb::AgentCommand&) {
      json polys = json::array();
      const json& state = file["routing_state"];
      for (std::size_t i = 0; i < state["polys"].size(); ++i) {
        const json& p = state["polys"][i];
        polys.push_back({p[0], p[1], i, p[2], file["pour_info"][i]["regions"], file["pour_names"][i], 0});
      }
      return agent_reply({{"ok", true}, {"file", state["file"]}, {"polys", polys}});
    };
    answers["add_rule"] = [this](const pcb::AgentCommand& c) {
      rules.push_back(c);
      std::string name;
      for (const auto& [k, v] : c.params) {
        if (k == "name") name = v;
      }
      if (refuse.contains(name)) {
        return agent_reply({{"ok", false}, {"error", "add_rule: the board already has a rule named " + name}});
      }
      return agent_reply({{"ok", true}, {"name", name}, {"priority", 1}, {"descriptor", "Width '" + name + "'"}});
    };
    otherwise = [this](const pcb::AgentCommand&) {
      if (no_board) return agent_reply({{"ok", false}, {"error", "no current PCB board"}});
      return agent_reply(file["routing_state"]);
    };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  ScriptedAgent(const ScriptedAgent&) = delete;
  ScriptedAgent& operator=(const ScriptedAgent&) = delete;
};

std::string param(const pcb::AgentCommand& c, std::string_view key) {
  for (const auto& [k, v] : c.params) {
    if (k == key) return v;
  }
  return "";
}

// The companions the verb's manifest row names.
unsigned companions_of(std::string_view verb) { return verbs::find_verb_row(verb)->companions; }

}  // namespace

TEST(SignalCheckVerbs, EngineInputsHoldTheirRowsCompanions) {
  struct Case {
    const char* check;
    std::set<std::string> members;
  };
  for (const Case& c : {Case{"current_capacity", {"args", "board", "stack"}},
                        Case{"copper_balance", {"args", "board", "pours", "stack"}},
                        Case{"return_path", {"args", "board", "pours", "stack"}}}) {
    ScriptedAgent agent;
    const auto input = verbs::engine_input(companions_of(c.check), {{"filePath", "C:\\x.PcbDoc"}, {"resolutionMm", 0.2}}, agent);
    ASSERT_TRUE(input.has_value()) << c.check;
    std::set<std::string> keys;
    for (const auto& [k, v] : input->items()) keys.insert(k);
    EXPECT_EQ(keys, c.members) << c.check;
    EXPECT_EQ((*input)["args"], json::parse(R"({"resolutionMm": 0.2})"));
    EXPECT_EQ((*input)["stack"]["layers"][1]["layer"], "In1.Cu");
    if (keys.contains("pours")) {
      EXPECT_EQ((*input)["pours"]["zones"][0]["layer"], "In2.Cu");
    }
  }
}

TEST(SignalCheckVerbs, FailuresBeforeTheEngine) {
  {  // No open board: the board read's failure, and nothing more is read.
    ScriptedAgent agent;
    agent.no_board = true;
    const json r = verbs::engine_check("copper_balance", companions_of("copper_balance"), json::object(), agent);
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["errorCode"], "no_current_board") << r;
    EXPECT_EQ(agent.commands(), std::vector<std::string>{"routing_state"});
  }
  {  // A failed pour read goes to the engine as the pour companion.
    ScriptedAgent agent;
    agent.answers["pour_state"] = [](const pcb::AgentCommand&) -> json {
      return {{"success", false}, {"errorCode", "agent_timeout"}, {"error", "late"}};
    };
    const auto input = verbs::engine_input(companions_of("return_path"), json::object(), agent);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ((*input)["pours"]["errorCode"], "agent_timeout");
    EXPECT_EQ(verbs::engine_check("return_path", companions_of("return_path"), json::object(), agent)["success"], true);
  }
  {  // impedance without a stack.
    ScriptedAgent agent;
    agent.no_stack = true;
    EXPECT_EQ(bodies::impedance(json::object(), agent),
              json::parse(R"j({"success": false, "errorCode": "no_stack",
                              "error": "the layer stack could not be read (open a board first)"})j"));
  }
}

TEST(SignalCheckVerbs, ImpedanceAppliesOneRulePerLayer) {
  {  // apply true: no scope, no rule.
    ScriptedAgent agent;
    const json r = bodies::impedance({{"apply", true}}, agent);
    EXPECT_EQ(r["success"], true);
    EXPECT_TRUE(agent.rules.empty());
    EXPECT_FALSE(r.contains("applied"));
  }
  {
    ScriptedAgent agent;
    const json r = bodies::impedance({{"apply", {{"scope", "All"}}}}, agent);
    ASSERT_EQ(r["success"], true) << r;
    ASSERT_EQ(agent.rules.size(), 4u);
    EXPECT_EQ(param(agent.rules[0], "scope1"), "(All) And OnLayer('Top Layer')");
    EXPECT_EQ(param(agent.rules[0], "kind"), "width");
    EXPECT_EQ(param(agent.rules[0], "name"), "Impedance Top Layer");
    EXPECT_EQ(param(agent.rules[2], "scope1"), "(All) And OnLayer('Mid Layer 2')");
    ASSERT_EQ(r["applied"].size(), 4u);
    EXPECT_EQ(r["applied"][0], json::parse(R"({"error": null, "layer": "F.Cu", "name": "Impedance Top Layer", "success": true})"));
    EXPECT_TRUE(r["_hint"].get<std::string>().ends_with("applied says which landed."));
    EXPECT_FALSE(r.contains("errorCode"));
  }
  {  // One rule refused: the reply says so and keeps the rest. The inner
     // layers reach no 90 ohm pair with the gap equal to the width, so only
     // the two outer layers get a rule.
    ScriptedAgent agent;
    agent.refuse = {"RF Bottom Layer"};
    const json r = bodies::impedance({{"diff", 90}, {"apply", {{"scope", "InNetClass('USB')"}, {"name", "RF"}}}}, agent);
    ASSERT_EQ(agent.rules.size(), 2u);
    EXPECT_EQ(param(agent.rules[0], "kind"), "diffpair");
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["errorCode"], "some_not_applied");
    EXPECT_EQ(r["error"], "1 of 2 rules were not added: applied gives each one's error");
    EXPECT_EQ(r["applied"][1]["success"], false);
    EXPECT_EQ(r["applied"][1]["error"], "add_rule: the board already has a rule named RF Bottom Layer");
    EXPECT_EQ(r["applied"][0]["success"], true);
    EXPECT_TRUE(r["layers"].is_array());
  }
}
