// The agent read verbs against the stand-in's resident agent: the readiness
// guard first, then the named command through the agent, with the hint when
// the agent finds no current board.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zeziru/agent/commands.hpp"
#include "support/live_agent.hpp"
#include "verbs/port.hpp"
#include "verbs/verbs.hpp"
#include "zeziru/zeziru/port.hpp"

using nlohmann::json;

namespace {

json machine_showing_sheet() {
  return {{"installs", {{{"key", "ADDevelop"}}}},
          {"instances", {{{"install", "ADDevelop"}, {"documents", {{{"name", "Sheet.SchDoc"}}}}}}}};
}

class AgentReads : public ::testing::Test {
 protected:
  void SetUp() override { start_live_agent(live); }
  void TearDown() override { stop_live_agent(); }

  LiveStandin live{machine_showing_sheet()};
};

}  // namespace

TEST_F(AgentReads, NoCurrentBoardGainsTheBoardHint) {
  const json reply = zeziru::agent_read(verbs::live_port(), agent::cmd::layer_stack, {}, 60);
  EXPECT_EQ(reply["success"], false) << reply;
  EXPECT_EQ(reply["data"]["error"], "no current PCB board");
  EXPECT_EQ(reply["_hint"], "Open a .PcbDoc first (zeziru_activate_document {path}), then retry.");
}

TEST_F(AgentReads, VerbSendsItsOwnCommandToTheAgent) {
  const std::uint64_t served = live.machine().agent_state()["served"].get<std::uint64_t>();
  const json reply = verbs::dispatch_verb("zeziru_component_pins", {{"designator", "U1"}});
  // The agent answers the verb's own command from the current document, a sheet.
  EXPECT_EQ(reply["command"], "component_pins") << reply;
  EXPECT_EQ(reply["success"], false) << reply;
  EXPECT_EQ(reply["data"]["error"], "no current PCB board");
  EXPECT_EQ(live.machine().agent_state()["served"].get<std::uint64_t>(), served + 1);
}

TEST(AgentReadsGuard, RefusesWhileZeziruIsDown) {
  LiveStandin empty(json::object());
  EXPECT_EQ(verbs::dispatch_verb("zeziru_list_nets", json::object()),
            json({{"success", false}, {"errorCode", "zeziru_not_running"}, {"_hint", "zeziru_launch first."}}));
}
