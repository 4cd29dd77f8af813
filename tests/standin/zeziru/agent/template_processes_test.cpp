// The rows of the processes, rules and routing check the agent script's own
// code serves under the played scripting engine, sent through the compiled
// template against the demo board, and what they leave on the played board.
#include "template_fixture.hpp"

using nlohmann::json;

namespace {

const std::map<std::string, Row>& rows() {
  using enum json::value_t;
  static const std::map<std::string, Row> table = {
      {"eval", {{}, "Begin\nEnd;\n", {}}},
      {"set_rule",
       {{{"kind", "clearance"}, {"a", "78740"}, {"scope", "board"}},
        std::nullopt,
        {{"rulesWritten", number_unsigned}, {"rulesKept", number_unsigned}, {"scopedLeft", number_unsigned},
         {"created", boolean}}}},
      {"add_rule",
       {{{"kind", "width"}, {"name", "Thin"}, {"scope1", "InNet('GND')"}, {"a", "39370"}, {"b", "39370"}, {"c", "393701"}},
        std::nullopt,
        {{"name", string}, {"priority", number_unsigned}, {"descriptor", string}}}},
      {"run_process", {{{"process", "PCB:Zoom"}, {"params", "Action=All"}}, std::nullopt, {{"process", string}}}},
      {"routing_drc",
       {{},
        std::nullopt,
        {{"file", string}, {"violationCount", number_unsigned}, {"unrouted", number_unsigned}, {"violations", array}}}},
  };
  return table;
}

const std::multimap<std::string, Row>& other_ops() {
  using enum json::value_t;
  static const std::multimap<std::string, Row> table = {
      {"add_rule", {{{"kind", "width"}, {"name", "Thin"}, {"remove", "1"}}, std::nullopt, {{"removed", boolean}}}},
  };
  return table;
}

// The board's rules as read_rules lists them, by name.
std::map<std::string, json> rules_by_name() {
  std::map<std::string, json> by_name;
  const json read = agent_data("read_rules");
  EXPECT_EQ(read.value("ok", false), true) << read;
  for (const json& rule : read["rules"]) by_name[rule.value("name", "")] = rule;
  return by_name;
}

}  // namespace

TEST(AgentProcessRows, TheTemplateAnswersWhatTheServiceReads) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  expect_rows_answer(standin::script_host::process_commands_served(), rows(), other_ops());
  stop_live_agent();
}

// set_rule writes every rule of a kind, or with scope board only the
// board-wide one; a raise keeps a rule that is tighter already; a kind the
// board has no rule of gets one (an edge rule on copper only); add_rule puts
// its rule first among its kind, refuses a name the board holds and removes
// the rule it names.
TEST(AgentProcessRows, TheRulesTheTemplateWritesAreTheBoardsRules) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  const json board_only = agent_with("set_rule", {{"kind", "width"}, {"a", "78740"}, {"b", "98425"}, {"c", "393701"},
                                                  {"scope", "board"}});
  EXPECT_EQ(board_only["rulesWritten"], 1) << board_only;
  EXPECT_EQ(board_only["scopedLeft"], 1);
  EXPECT_EQ(board_only["created"], false);
  const json raised = agent_with("set_rule", {{"kind", "width"}, {"a", "98425"}, {"b", "98425"}, {"c", "393701"},
                                              {"raise", "1"}});
  // Width (0.2 mm) is raised to 0.25 mm; Width_Power (0.3 mm) is tighter already.
  EXPECT_EQ(raised["rulesWritten"], 1) << raised;
  EXPECT_EQ(raised["rulesKept"], 1);
  const json edge = agent_with("set_rule", {{"kind", "edge"}, {"a", "98425"}});
  EXPECT_EQ(edge["created"], true) << edge;

  const json added = agent_with("add_rule", {{"kind", "width"}, {"name", "Thin"}, {"scope1", "InNet('GND')"},
                                             {"scope2", "All"}, {"a", "39370"}, {"b", "39370"}, {"c", "393701"}});
  EXPECT_EQ(added["priority"], 1) << added;
  EXPECT_NE(added["descriptor"].get<std::string>().find("Thin"), std::string::npos) << added;
  EXPECT_EQ(agent_with("add_rule", {{"kind", "clearance"}, {"name", "Thin"}, {"scope1", "All"}, {"a", "1"}})["ok"], false)
      << "a name the board holds, by a rule of another kind";

  auto rules = rules_by_name();
  ASSERT_TRUE(rules.contains("Thin")) << json(rules);
  EXPECT_EQ(rules["Thin"]["scope1"], "InNet('GND')");
  EXPECT_EQ(rules["Thin"]["priority"], 1);
  EXPECT_NEAR(rules["Thin"]["minMm"].get<double>(), 0.1, 1e-4);
  // The width rules below the new one moved down one each.
  EXPECT_EQ(rules["Width_Power"]["priority"], 2);
  EXPECT_EQ(rules["Width"]["priority"], 3);
  EXPECT_NEAR(rules["Width"]["minMm"].get<double>(), 0.25, 1e-4) << "raised from 0.2";
  EXPECT_NEAR(rules["Width_Power"]["minMm"].get<double>(), 0.3, 1e-4) << "kept: tighter already";
  bool edge_on_copper = false;
  for (const auto& [name, rule] : rules) edge_on_copper = edge_on_copper || (rule["kind"] == 239 && rule["scope1"] == "OnCopper");
  EXPECT_TRUE(edge_on_copper) << json(rules);

  EXPECT_EQ(agent_with("add_rule", {{"kind", "width"}, {"name", "Thin"}, {"remove", "1"}})["removed"], true);
  EXPECT_EQ(agent_with("add_rule", {{"kind", "width"}, {"name", "Thin"}, {"remove", "1"}})["ok"], false);
  EXPECT_FALSE(rules_by_name().contains("Thin"));
  stop_live_agent();
}

// routing_drc answers the played check's markers of the board as it is: a
// clearance rule raised past the board's gaps adds clearance markers.
TEST(AgentProcessRows, TheRoutingCheckSeesTheBoardsRules) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  const json before = agent_data("routing_drc");
  ASSERT_EQ(before.value("ok", false), true) << before;
  EXPECT_EQ(before["violationCount"], before["violations"].size());
  for (const json& v : before["violations"]) {
    ASSERT_TRUE(v.is_array() && v.size() == 8) << v;
    EXPECT_TRUE(v[0].is_string() && v[6].is_string()) << v;
  }
  ASSERT_EQ(agent_with("set_rule", {{"kind", "clearance"}, {"a", "3937008"}})["rulesWritten"], 1);
  const json after = agent_data("routing_drc");
  EXPECT_GT(after["violationCount"].get<std::size_t>(), before["violationCount"].get<std::size_t>()) << after.dump().substr(0, 400);
  EXPECT_EQ(after["unrouted"], before["unrouted"]);
  stop_live_agent();
}

// run_process runs the process with the parameters the template sets from
// its '|'-separated line, as the application does it: recorded with its
// parameters, a view process changing the focused board's view, one of
// another editor's leaving the board as it was, the focused-document save
// saving the board.
TEST(AgentProcessRows, TheProcessesTheTemplateRunsAreTheApplications) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  const auto view = [&] { return live.machine().control({{"action", "documents"}})["documents"][0].value("view", json::object()); };
  const json zoomed = agent_with("run_process", {{"process", "PCB:Zoom"}, {"params", "Action=Fit"}});
  EXPECT_EQ(zoomed["ok"], true) << zoomed;
  EXPECT_EQ(zoomed["process"], "PCB:Zoom");
  EXPECT_EQ(view()["zoom"], "Fit") << view();
  EXPECT_EQ(agent_with("run_process", {{"process", "PCB:SwitchTo3D"}, {"params", ""}})["ok"], true);
  EXPECT_EQ(view()["mode"], "3D");
  EXPECT_EQ(agent_with("run_process", {{"process", "Sch:Zoom"}, {"params", "Action=All"}})["ok"], true);
  EXPECT_EQ(view()["zoom"], "Fit") << "a schematic process leaves the board's view";

  ASSERT_EQ(agent_with("track_width", {{"nets", "GND"}, {"width", "120000"}, {"layer", "0"}})["ok"], true);
  ASSERT_EQ(live.machine().control({{"action", "documents"}})["documents"][0]["dirty"], true);
  const json saved = agent_with("run_process", {{"process", "WorkspaceManager:SaveObject"}, {"params", "ObjectKind=FocusedDocument"}});
  EXPECT_EQ(saved["ok"], true) << saved;
  EXPECT_EQ(live.machine().control({{"action", "documents"}})["documents"][0]["dirty"], false);

  EXPECT_EQ(live.machine().agent_processes(), json::parse(R"([
      {"process":"PCB:Zoom","params":"Action=Fit"},
      {"process":"PCB:SwitchTo3D","params":""},
      {"process":"Sch:Zoom","params":"Action=All"},
      {"process":"WorkspaceManager:SaveObject","params":"ObjectKind=FocusedDocument"}])"));
  stop_live_agent();
}
