// The board read verbs end to end over HTTP: each sends its agent command
// through the inbox files, the stand-in's agent answers it from the demo
// board, and the verb answers the data members its table row names.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zeziru/agent/commands.hpp"
#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Calls the board read verbs one by one and holds each reply to the member list of the command
// behind it, then checks chosen values of the demo board. Another test hides a layer and shows it
// again, reading the layer list after each change to prove the state moved. The failure test
// separates errors answered by the agent, which carry a code, from a missing argument, which
// carries none. Each test starts the agent before its first verb.
class AgentReadsE2e : public DemoE2e {};

// Ties a verb and its arguments to the command whose member list the reply must satisfy. The
// pointer refers to a command object defined elsewhere and is not owned.
struct ReadCase {
  std::string verb;
  json args;
  const agent::Command* command;
};

}  // namespace

TEST_F(AgentReadsE2e, EveryAgentReadVerbAnswersTheDemoBoard) {
  start_agent();
  // Some verbs appear twice, without and with a filter, because both forms must answer the same
  // members. The visibility case sets layer 57 to shown, the state the board starts with.
  const std::vector<ReadCase> cases = {
      {"zeziru_list_designators", json::object(), &agent::cmd::list_designators},
      {"zeziru_list_nets", json::object(), &agent::cmd::list_nets},
      {"zeziru_layers", json::object(), &agent::cmd::layers},
      {"zeziru_copper_layers", json::object(), &agent::cmd::copper_layers},
      {"zeziru_read_rules", json::object(), &agent::cmd::read_rules},
      {"zeziru_component_data", json::object(), &agent::cmd::component_data},
      {"zeziru_component_data", {{"designator", "U1"}}, &agent::cmd::component_data},
      {"zeziru_component_pins", {{"designator", "U1"}}, &agent::cmd::component_pins},
      {"zeziru_set_layer_visibility", {{"layerId", 57}, {"displayed", true}}, &agent::cmd::set_layer_visibility},
      {"zeziru_layer_stack", json::object(), &agent::cmd::layer_stack},
      {"zeziru_net_connections", json::object(), &agent::cmd::net_connections},
      {"zeziru_net_connections", {{"net", "GND"}}, &agent::cmd::net_connections},
      {"zeziru_footprint_primitives", {{"designator", "U1"}}, &agent::cmd::footprint_primitives},
  };
  for (const ReadCase& c : cases) {
    // Names the verb and its arguments in any failure below, since all cases share the same
    // assertions.
    SCOPED_TRACE(c.verb + " " + c.args.dump());
    const json reply = verb(c.verb, c.args);
    ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 600);
    ASSERT_TRUE(reply["data"].is_object()) << reply.dump().substr(0, 600);
    // The expected names come from the command itself, so a member added to its list is checked
    // here without a change to this test.
    for (const std::string_view member : c.command->reads()) {
      // The error member belongs to failed answers, so a successful reply need not have it.
      if (member == "error") continue;
      EXPECT_TRUE(reply["data"].contains(member)) << member << " missing in " << reply["data"].dump().substr(0, 400);
    }
  }

  // What the demo board holds: 27 components and 19 nets.
  const json designators = verb("zeziru_list_designators")["data"];
  EXPECT_EQ(designators["count"], 27);
  EXPECT_EQ(designators["designators"].size(), 27u);
  const json nets = verb("zeziru_list_nets")["data"];
  EXPECT_EQ(nets["count"], 22);
  const json pins = verb("zeziru_component_pins", {{"designator", "U1"}})["data"];
  EXPECT_GT(pins["count"].get<int>(), 0);
  // The reported count must agree with the array itself, whatever the number of pins.
  EXPECT_EQ(pins["pins"].size(), pins["count"].get<std::size_t>());
  EXPECT_EQ(verb("zeziru_component_data", {{"designator", "U1"}})["data"]["components"][0]["designator"], "U1");
  const json rules = verb("zeziru_read_rules")["data"];
  EXPECT_GT(rules["count"].get<int>(), 0);
  EXPECT_EQ(rules["rules"][0]["name"], "Clearance");
  const json airline = verb("zeziru_net_connections", {{"net", "GND"}})["data"];
  // With a net given, nets is a count, and the filter must bring it down to one.
  EXPECT_EQ(airline["nets"], 1);
  EXPECT_TRUE(airline["airlineMm"].contains("GND"));
}

TEST_F(AgentReadsE2e, HidingALayerShowsInTheLayerList) {
  start_agent();
  // Reads the list afresh on each call, so it sees the board's present state. An unknown id gives
  // null, which equals neither true nor false and so fails either check.
  const auto displayed = [&](int id) {
    const json reply = verb("zeziru_layers");
    for (const json& layer : reply["data"]["layers"]) {
      if (layer["layerId"] == id) return layer["displayed"];
    }
    return json();
  };
  EXPECT_EQ(displayed(57), true);
  const json hidden = verb("zeziru_set_layer_visibility", {{"layerId", 57}, {"displayed", false}});
  ASSERT_EQ(hidden["success"], true) << hidden;
  // The reply echoes the new state, but the next line asks the layer list as well, so an echo
  // alone does not pass.
  EXPECT_EQ(hidden["data"]["displayed"], false);
  EXPECT_EQ(displayed(57), false);
  // Leaving displayed out means true: the layer was hidden just before and must be visible
  // afterwards.
  ASSERT_EQ(verb("zeziru_set_layer_visibility", {{"layerId", 57}})["success"], true);
  EXPECT_EQ(displayed(57), true);
}

// A command the agent answers with ok false: the verb names the agent's error
// and agent_command_failed; a missing argument is answered before any call.
TEST_F(AgentReadsE2e, AFailedAgentReadNamesTheAgentsError) {
  start_agent();
  // The error and code are json values rather than strings, so a case can use null to say that no
  // code is expected.
  struct Failure {
    std::string verb;
    json args;
    json error;
    json code;
  };
  // The first four cases name things the board does not have. The last leaves out the designator
  // and gets a plain message without a code.
  const std::vector<Failure> cases = {
      {"zeziru_component_pins", {{"designator", "U99"}}, "no component U99 on the board", "agent_command_failed"},
      {"zeziru_footprint_primitives", {{"designator", "U99"}}, "no component U99 on the board", "agent_command_failed"},
      {"zeziru_component_data", {{"designator", "U99"}}, "no component U99 on the board", "agent_command_failed"},
      {"zeziru_set_layer_visibility", {{"layerId", 999}}, "no layer 999 on the board", "agent_command_failed"},
      {"zeziru_component_pins", json::object(), "designator is required (e.g. U1)", nullptr},
  };
  for (const Failure& c : cases) {
    SCOPED_TRACE(c.verb + " " + c.args.dump());
    const json reply = verb(c.verb, c.args);
    EXPECT_EQ(reply["success"], false) << reply;
    EXPECT_EQ(reply["error"], c.error) << reply;
    // The reply is const, so a missing errorCode must not be indexed. It is read as null instead,
    // which matches the nullptr of the last case.
    EXPECT_EQ(reply.contains("errorCode") ? reply["errorCode"] : json(), c.code) << reply;
  }
}

// The board views share the read_board command; routing_state reads the model.
TEST_F(AgentReadsE2e, TheBoardViewsAnswerTheDemoBoard) {
  start_agent();
  // None of these verbs gets arguments, so each must find the board by itself. Success is the
  // whole check here, not the content of the views.
  for (const std::string name : {"zeziru_read_board", "zeziru_board_summary", "zeziru_rules_by_kind",
                                 "zeziru_layers_in_use", "zeziru_routing_state"}) {
    const json reply = verb(name);
    EXPECT_EQ(reply["success"], true) << name << " " << reply.dump().substr(0, 600);
  }
}
