// The fab verbs' engine input against a scripted agent serving the demo
// machine's fab board: the record a fab name chooses for the board's layer
// count, when the silkscreen is read, and which arguments reach the engine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/bodies/bodies.hpp"
#include "board/pcb/pcb.hpp"
#include "eda_base/jsonio.hpp"
#include "support/paths.hpp"
#include "support/scripted_agent.hpp"
#include "outputs/order/fab.hpp"

using nlohmann::json;

namespace {

json fab_board() {
  std::ifstream in(std::string(FERROLINK_FIXTURES) + "/../../standin/fixtures/demo/fab-board.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// The board reads answered from the fab board file.
struct FabAgent : ScriptedAgent {
  json file = fab_board();
  FabAgent() {
    answers["routing_state"] = [this](const pcb::AgentCommand&) { return agent_ok(file["routing_state"]); };
    answers["layer_stack"] = [this](const pcb::AgentCommand&) { return agent_ok(file["layer_stack"]); };
    answers["read_rules"] = [this](const pcb::AgentCommand&) { return agent_ok({{"ok", true}, {"rules", file["rules"]}}); };
    answers["silk_state"] = [](const pcb::AgentCommand&) {
      return agent_ok({{"ok", true}, {"top", 33}, {"bottom", 34}, {"comps", json::array()}, {"texts", json::array()},
                       {"lines", json::array()}});
    };
  }
  bool sent_silk() const { return !of("silk_state").empty(); }
};

}  // namespace

TEST(FabVerbs, FabCheckInput) {
  {  // A fab name: the record for the board's 4 layers, the silkscreen read.
    FabAgent agent;
    const json args = {{"fab", "JLC"}, {"filePath", "x.PcbDoc"}, {"limits", {{"minTrack", 0.2}}}, {"copperOz", 1}};
    const auto input = order::fab_check_input(args, agent);
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ((*input)["fab"]["vendor"], "JLCPCB");
    EXPECT_EQ((*input)["fab"]["layerCount"], 4);
    EXPECT_EQ((*input)["silk"]["success"], true);
    EXPECT_TRUE(agent.sent_silk());
    EXPECT_EQ((*input)["args"], json({{"limits", {{"minTrack", 0.2}}}, {"copperOz", 1}}));
    EXPECT_EQ((*input)["stack"]["copperLayers"], 4);
    EXPECT_EQ((*input)["rules"]["rules"].size(), 4u);
  }
  {  // No fab and no silk limit: no record, no silkscreen read.
    FabAgent agent;
    const auto input = order::fab_check_input({{"limits", {{"minTrack", 0.2}}}, {"process", "flex"}}, agent);
    ASSERT_TRUE(input);
    EXPECT_TRUE((*input)["fab"].is_null());
    EXPECT_TRUE((*input)["silk"].is_null());
    EXPECT_FALSE(agent.sent_silk());
    EXPECT_EQ((*input)["args"], json({{"limits", {{"minTrack", 0.2}}}}));
  }
  {  // A silk limit alone reads the silkscreen; a caller's record goes as it is.
    FabAgent agent;
    const json own = {{"minTraceWidth", {{"mm", 0.3}}}};
    const auto input = order::fab_check_input({{"fab", own}, {"process", 7}, {"limits", {{"minSilkLine", "x"}}}}, agent);
    ASSERT_TRUE(input);
    EXPECT_EQ((*input)["fab"], own);
    EXPECT_TRUE(agent.sent_silk());
  }
  {  // An unknown fab is the reply.
    FabAgent agent;
    const json reply = order::fab_check({{"fab", "acme"}}, agent);
    EXPECT_EQ(reply["errorCode"], "unknown_fab");
  }
}

TEST(FabVerbs, FabCheckAnswersFromTheEngine) {
  FabAgent agent;
  const json reply = order::fab_check({{"fab", "jlcpcb"}}, agent);
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 400);
  EXPECT_EQ(reply["fab"]["name"], "JLCPCB");
  EXPECT_EQ(reply["measured"]["copperLayers"], 4);
  EXPECT_EQ(reply["measured"]["clearanceRule"], json({{"mm", 0.203}}));  // Gap=8mil; the disabled rule left out
  EXPECT_NE(reply["_hint"].get<std::string>().find("zeziru_run_drc"), std::string::npos);
}

namespace {

// The agent commands a port was sent, each with its parameters, in order.
std::vector<std::string> command_lines(const FakePort& port) {
  std::vector<std::string> lines;
  for (const pcb::AgentCommand& c : port.sent) lines.push_back(c.command + " " + json(c.params).dump());
  return lines;
}

// A board read that fails is the verb's reply, and nothing else is read.
template <class Verb>
void expect_failed_board_read_is_the_reply(Verb verb, FabAgent& agent) {
  agent.answers["routing_state"] = [](const pcb::AgentCommand&) {
    return json{{"success", true}, {"data", {{"ok", false}, {"error", "no current PCB board"}}}};
  };
  const json reply = verb(agent);
  EXPECT_EQ(reply["errorCode"], "no_current_board");
  EXPECT_TRUE(agent.of("read_rules").empty());
}

}  // namespace

// The verb hands the engine the board as typed records: it answers byte for
// byte what the engine answers on the JSON input of the same reads (or that
// input's failure), and it sends the same agent commands in the same order; a
// failed board read is the reply, with nothing else read.
TEST(FabVerbs, FabCheckAnswersAsTheEngineOnTheJsonInput) {
  const json strict = {{"minTrack", 10}, {"minViaDrill", 10}, {"minPadHole", 10}, {"minSmdPad", 10},
                       {"minEdgeClearance", 100}, {"minHoleToHolePad", 100}, {"minClearance", 100}, {"maxDrill", 0.01}};
  for (const json& args : {json{{"fab", "jlcpcb"}}, json{{"limits", strict}, {"filePath", "x.PcbDoc"}},
                           json{{"fab", "jlcpcb"}, {"limits", {{"minSilkText", 5}}}, {"copperOz", 2}},
                           json::object(), json{{"fab", "acme"}}}) {
    FabAgent by_json, typed;
    const auto input = order::fab_check_input(args, by_json);
    const json expected = input ? bodies::run_checks_engine("fab_check", *input) : input.error();
    EXPECT_EQ(eda_checks::jsonio::dump(order::fab_check(args, typed)), eda_checks::jsonio::dump(expected))
        << args.dump();
    EXPECT_EQ(command_lines(typed), command_lines(by_json)) << args.dump();
  }
  FabAgent agent;
  expect_failed_board_read_is_the_reply([](FabAgent& a) { return order::fab_check({{"fab", "jlcpcb"}}, a); }, agent);
  EXPECT_FALSE(agent.sent_silk());
}

TEST(FabVerbs, EstimateCostInput) {
  FabAgent agent;
  const json prices = {{"pcb", {{{"layers", 4}, {"setup", 10}, {"perM2", 100}}}}};
  auto input = order::estimate_cost_input({{"prices", prices}, {"filePath", "x.PcbDoc"}, {"quantities", {5}}}, agent);
  ASSERT_TRUE(input);
  EXPECT_EQ((*input)["prices"], prices);
  EXPECT_EQ((*input)["args"], json({{"quantities", {5}}}));
  input = order::estimate_cost_input(json::object(), agent);
  ASSERT_TRUE(input);
  EXPECT_TRUE((*input)["prices"].is_null());
  EXPECT_EQ((*input)["args"], json::object());
}

// The verb hands the engine the board as typed records: it answers byte for
// byte what the engine answers on the JSON input of the same reads, and it
// sends the same agent commands in the same order; a failed board read is
// the reply, with nothing else read.
TEST(FabVerbs, EstimateCostAnswersAsTheEngineOnTheJsonInput) {
  const json prices = {{"currency", "USD"}, {"pcb", {{{"layers", 4}, {"setup", 10}, {"perM2", 100}}}}};
  for (const json& args : {json::object(), json{{"prices", prices}, {"quantities", {5, 20}}, {"filePath", "x.PcbDoc"}},
                           json{{"prices", prices}, {"quantities", "many"}}}) {
    FabAgent by_json, typed;
    const auto input = order::estimate_cost_input(args, by_json);
    ASSERT_TRUE(input);
    const json expected = bodies::run_checks_engine("estimate_cost", *input);
    EXPECT_EQ(eda_checks::jsonio::dump(order::estimate_cost(args, typed)), eda_checks::jsonio::dump(expected))
        << args.dump();
    EXPECT_EQ(command_lines(typed), command_lines(by_json)) << args.dump();
  }
  FabAgent agent;
  expect_failed_board_read_is_the_reply([](FabAgent& a) { return order::estimate_cost(json::object(), a); }, agent);
}
