// Readiness of the demo machine over HTTP: the service and the stand-in, with
// the played engine running the installed agent script, Zeziru's own log
// files in the played user's local application data, and the desktop probes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"
#include "base/trace/trace.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
class HealthE2e : public DemoE2e {};
}  // namespace

TEST_F(HealthE2e, TheDemoMachineBecomesReady) {
  EXPECT_EQ(health()["summary"], "Zeziru running (agent idle)");
  json ready = verb("zeziru_readiness");
  EXPECT_EQ(ready["success"], true) << ready;
  EXPECT_EQ(ready["installed"], true);
  EXPECT_TRUE(ready["install"]["exe"].is_string()) << ready;
  EXPECT_EQ(ready["running"], true);
  EXPECT_EQ(ready["adVersion"], "25.3.1");
  EXPECT_EQ(ready["agentAlive"], false);
  EXPECT_EQ(ready["agentResidentAnywhere"], false);
  EXPECT_EQ(ready["ready"], false);
  EXPECT_EQ(ready["_hint"],
            "Zeziru is running; the agent loop is not resident \u2014 zeziru_agent_start (\u22488s), then drive.");

  // The loop runs in the demo instance's own inbox. Readiness takes no
  // instance, so it reads the shared workspace and names the live one.
  start_agent();
  ready = verb("readiness");
  EXPECT_EQ(ready["agentResidentAnywhere"], true) << ready;
  ASSERT_EQ(ready["agentLiveWorkspaces"].size(), 1u);
  EXPECT_TRUE(ready["agentLiveWorkspaces"][0]["workspace"].get<std::string>().ends_with("ADDevelop"));
  EXPECT_TRUE(ready.contains("_agentWarning"));

  // A verb that selects the instance sees its loop, and so does /health after it.
  const json status = verb("agent_status");
  EXPECT_EQ(status["alive"], true) << status;
  EXPECT_EQ(status["responsive"], true);
  EXPECT_TRUE(status["heartbeat"]["ageSec"].is_number());
  EXPECT_FALSE(status.contains("_hint"));
  const json h = health();
  EXPECT_EQ(h["led"], "green");
  EXPECT_EQ(h["tooltip"], "ferrolink " + std::string(trace::kBridgeVersion) + " - Zeziru + agent ready");
  const json full = verb("status");
  EXPECT_EQ(full["ready"], true) << full;
  EXPECT_EQ(full["_hint"], "Ready. zeziru_state for the picture, zeziru_eval / zeziru_run_command to act.");
  EXPECT_EQ(full["dialogs"], json::array());

  const json state = verb("state", {{"screenshots", false}});
  EXPECT_EQ(state["logical"]["data"]["documents"].size(), 3u) << state;
  EXPECT_EQ(state["agentWorkspace"], status["workspace"]);
}

TEST_F(HealthE2e, LogTailGathersThePanelAndZezirusLogs) {
  // Without the agent the panel is not read, and the capture starts nothing.
  json tail = verb("zeziru_log_tail");
  EXPECT_EQ(tail["sources"], json({{"captured", 5}, {"logFiles", 2}, {"messagesPanel", "agent not resident"}})) << tail;
  const json errors = verb("log_tail", {{"errorsOnly", true}});
  ASSERT_EQ(errors["entries"].size(), 2u) << errors;
  EXPECT_EQ(errors["entries"][1]["text"], "08:00:05.731 Access Violation at address 0041A2F3 in module 'PCB.DLL'");
  EXPECT_EQ(errors["entries"][1]["level"], "error");
  EXPECT_EQ(errors["entries"][1]["source"], "X2.log");

  start_agent();
  tail = verb("log_tail", {{"sinceOffset", tail["next"]}});
  EXPECT_EQ(tail["sources"]["messagesPanel"], "read");
  ASSERT_EQ(tail["entries"].size(), 2u) << tail;
  EXPECT_EQ(tail["entries"][0], json({{"at", tail["entries"][0]["at"]},
                                      {"class", "Warning"},
                                      {"document", "Demo.SchDoc"},
                                      {"from", "Compiler"},
                                      {"level", "warning"},
                                      {"source", "messages"},
                                      {"text", "Net GND has no driving source"}}));
  EXPECT_EQ(verb("log_tail", {{"sinceOffset", tail["next"]}})["entries"], json::array());
}

TEST_F(HealthE2e, DesktopProbes) {
  start_agent();
  const json selftest = verb("zeziru_selftest_script_error");
  EXPECT_EQ(selftest["outcome"], "contained_by_agent") << selftest;
  EXPECT_EQ(selftest["success"], true);
  EXPECT_EQ(selftest["dialogsLeft"], 0);

  const json picker = verb("connect_workspace");
  ASSERT_EQ(picker["success"], true) << picker;
  EXPECT_EQ(picker["picker"]["className"], "TWorkspacesForm");
  EXPECT_TRUE(picker["shot"]["image"].is_string()) << picker["shot"];
}
