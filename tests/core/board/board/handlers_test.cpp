// The board verbs' handlers on the fake port: what they send through it, and
// the agent reads' argument check before their own readiness guard.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_port.hpp"
#include "verbs/handlers.hpp"

using nlohmann::json;

namespace {

const json kNotRunning = {{"success", false}, {"errorCode", "zeziru_not_running"}};

}  // namespace

TEST(BoardHandlers, AgentReadsCheckTheirArgumentsBeforeTheGuard) {
  struct Case {
    const char* verb;
    json args;
    bool ready;
    json reply;
    std::size_t sent;
  };
  const json pins = agent_ok({{"ok", true}, {"pins", json::array()}});
  const Case cases[] = {
      {"component_pins", json::object(), false, {{"success", false}, {"error", "designator is required (e.g. U1)"}}, 0},
      {"component_pins", {{"designator", "U1"}}, false, kNotRunning, 0},
      {"component_pins", {{"designator", "U1"}}, true, pins, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.args.dump());
    FakePort port;
    if (!c.ready) port.refusal = kNotRunning;
    port.answers["component_pins"] = [&](const pcb::AgentCommand&) { return pins; };
    EXPECT_EQ(board::agent_read(zeziru::Call{c.verb, c.args, 60}, port), c.reply);
    ASSERT_EQ(port.sent.size(), c.sent);
    if (c.sent == 1) {
      EXPECT_EQ(port.sent[0].command, "component_pins");
      EXPECT_EQ(port.sent[0].params, (std::vector<std::pair<std::string, std::string>>{{"designator", "U1"}}));
    }
  }
}

TEST(BoardHandlers, AgentReadOfNoBoardGainsTheHint) {
  FakePort port;
  port.answers["layers"] = [](const pcb::AgentCommand&) {
    return json{{"success", false}, {"data", {{"ok", false}, {"error", "no current PCB board"}}}};
  };
  const json reply = board::agent_read(zeziru::Call{"layers", json::object(), 60}, port);
  EXPECT_EQ(reply["_hint"], "Open a .PcbDoc first (zeziru_activate_document {path}), then retry.");
}

// The board views read the board once through the port's agent, with the call's time-out (at least 120 s).
TEST(BoardHandlers, BoardViewReadsOnceThroughThePort) {
  FakePort port;
  port.answers["read_board"] = [](const pcb::AgentCommand&) {
    return json{{"success", true}, {"roundtripMs", 4}, {"data", {{"ok", true}, {"board", "B"}}}};
  };
  const json args = {{"timeout", 300}};
  const json reply = board::board_view(zeziru::Call{"rules_by_kind", args, 300}, port);
  EXPECT_EQ(reply["board"], "B");
  ASSERT_EQ(port.sent.size(), 1u);
  EXPECT_EQ(port.sent[0].timeout, std::chrono::seconds(300));
}

// The routing check runs the batch DRC through the port's dispatcher when asked for a full check.
TEST(BoardHandlers, RoutingDrcRunsTheBatchCheckThroughThePort) {
  FakePort port;
  port.answers["routing_state"] = [](const pcb::AgentCommand&) {
    return agent_ok({{"ok", true}, {"file", "C:\\b.PcbDoc"}});
  };
  port.verbs["run_drc"] = [](const json&) { return json{{"success", true}, {"violationCount", 0}}; };
  const json args = {{"full", true}};
  board::routing_drc(zeziru::Call{"routing_drc", args, 60}, port);
  ASSERT_EQ(port.ran.size(), 1u);
  EXPECT_EQ(port.ran[0], (std::pair<std::string, json>{"run_drc", {{"filePath", "C:\\b.PcbDoc"}}}));
}
