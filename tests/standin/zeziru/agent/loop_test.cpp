// The stand-in's resident agent served over the real inbox files: the
// service installs the script, the played scripting engine runs it, and
// agent::call_agent talks to it, also when it misbehaves.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/eventually.hpp"
#include "zeziru/agent/agent.hpp"
#include "agent_loop.hpp"
#include "base/clocks/deadline.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "support/live_agent.hpp"
#include "support/live_standin.hpp"
#include "desktop/ob/ob.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class StandinAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    start_live_agent(live);
    if (HasFatalFailure()) return;
    document = live.dir.write("work/Board.PcbDoc", "board bytes");
  }
  void TearDown() override { stop_live_agent(); }

  json call(std::string command, std::vector<std::pair<std::string, std::string>> params = {},
            std::chrono::seconds timeout = 10s) {
    return agent::call_agent({std::move(command), std::move(params), std::nullopt, timeout});
  }

  LiveStandin live{machine_with({"ADDevelop"})};
  fs::path document;
};

}  // namespace

TEST(DelphiString, DecodesWhatTheInstallEscapes) {
  for (const std::string text : {"C:\\Work\\Today's\\", "C:\\Daten\\B\xC3\xBCro\\", "/tmp/\xF0\x9F\x98\x80/x"}) {
    EXPECT_EQ(standin::decode_delphi_string("'" + lifecycle::delphi_escape(text) + "';"), text);
  }
  EXPECT_FALSE(standin::decode_delphi_string("'unterminated"));
}

TEST_F(StandinAgent, ServesTheInboxOfTheInstalledScript) {
  const json state = live.machine().agent_state();
  EXPECT_EQ(state["inbox"], agent::agent_inbox_dir().string());
  std::ifstream hb(agent::agent_inbox_dir() / "hb.txt");
  // The first line is the loop's tick count, the heartbeat's `tick`; then its generation.
  std::string first, second;
  std::getline(hb, first);
  std::getline(hb, second);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first.find_first_not_of("0123456789"), first.size() - 1) << first;
  EXPECT_EQ(second, "gen=" + lifecycle::install_agent_script()["generation"].get<std::string>() + "\r");

  const json opened = call("open", {{"path", document.string()}});
  EXPECT_EQ(opened["success"], true) << opened;
  EXPECT_EQ(opened["data"]["shown"], true);
  const json missing = call("open", {{"path", (live.dir.path() / "none.PcbDoc").string()}});
  EXPECT_EQ(missing["success"], false);
  EXPECT_TRUE(missing["data"]["error"].get<std::string>().starts_with("file not found"));

  const json ran = call("run_process", {{"process", "WorkspaceManager:SaveObject"}, {"params", "ObjectKind=FocusedDocument"}});
  EXPECT_EQ(ran["success"], true) << ran;
  EXPECT_EQ(live.machine().agent_processes(),
            json::parse(R"([{"params":"ObjectKind=FocusedDocument","process":"WorkspaceManager:SaveObject"}])"));
}

TEST_F(StandinAgent, APartialResponseIsRetried) {
  live.machine().control({{"action", "agent_misbehave"}, {"partialFirst", true}});
  const json reply = call("ping");
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_GE(reply["_timing"]["parseRetries"].get<int>(), 1);
}

TEST_F(StandinAgent, ARequestNeverTakenIsWithdrawnAndOneTakenButUnansweredTimesOut) {
  live.machine().control({{"action", "agent_misbehave"}, {"takeRequests", false}});
  const json busy = call("ping", {}, 1s);
  EXPECT_EQ(busy["errorCode"], "zeziru_busy") << busy;
  EXPECT_EQ(busy["agentAlive"], true);
  live.machine().control({{"action", "agent_misbehave"}, {"takeRequests", true}, {"answer", false}});
  const json late = call("ping", {}, 1s);
  EXPECT_EQ(late["errorCode"], "agent_timeout") << late;
}

// A command the agent takes and never answers ends at the call's own
// time-out, not at the command's, and stays pending for its late answer.
TEST_F(StandinAgent, ACommandNeverAnsweredEndsAtTheCallsOwnTimeOut) {
  live.machine().control({{"action", "agent_misbehave"}, {"takeRequests", true}, {"answer", false}});
  const auto began = std::chrono::steady_clock::now();
  json reply;
  {
    const clocks::CallDeadline deadline(3s);
    reply = call("routing_state", {}, 180s);
  }
  EXPECT_EQ(reply["errorCode"], "timeout") << reply;
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  if (reply["pickedUp"] == true) {
    ASSERT_TRUE(agent::pending_request());
    EXPECT_EQ(agent::pending_request()->command, "routing_state");
  } else {
    EXPECT_FALSE(fs::exists(agent::agent_inbox_dir() / "request.txt")) << "a request not taken is withdrawn";
  }
}

TEST_F(StandinAgent, TheScriptErrorBoxIsPhotographedAndAnsweredOk) {
  // The box's buttons are read through the relay's UI Automation operations.
  live.machine().control({{"action", "agent_misbehave"}, {"errorBox", true}});
  const json reply = call("ping");
  EXPECT_EQ(reply["errorCode"], "agent_script_error") << reply;
  EXPECT_EQ(reply["answered"], "OK");
  EXPECT_EQ(reply["answeredOk"], true);
  EXPECT_TRUE(reply["errorShot"].is_string());
  EXPECT_EQ(live.machine().agent_state()["running"], true) << "OK lets the loop go on";
}

TEST_F(StandinAgent, AStopFileEndsTheLoopOrderly) {
  std::ofstream(agent::agent_inbox_dir() / "stop") << "";
  EXPECT_TRUE(eventually([&] { return live.machine().agent_state()["running"] == false; }, 2s));
  EXPECT_FALSE(fs::exists(agent::agent_inbox_dir() / "hb.txt"));
  std::ifstream marker(agent::agent_inbox_dir() / "agent.json");
  const json ticks = json::parse(marker, nullptr, false);
  EXPECT_TRUE(ticks.contains("startedTick") && ticks.contains("stoppedTick")) << ticks;
  // The next command starts the loop again, through an X2.exe helper.
  const json again = call("ping");
  EXPECT_EQ(again["success"], true) << again;
  EXPECT_EQ(live.machine().agent_state()["running"], true);
}

// The loop's last step is the agent script's own: with a keep file that names
// the workspace open, it clears the change flag the agent's project set; a
// keep file of another workspace, or none, leaves the flag as it is.
TEST(StandinAgentEnd, TheKeepFileOfTheOpenWorkspaceClearsItsChangeFlag) {
  const struct {
    const char* what;
    bool keep_file;
    bool names_open;
    bool modified_after;
  } cases[] = {
      {"the open workspace", true, true, false},
      {"another workspace", true, false, true},
      {"no keep file", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LiveStandin live{machine_with({"ADDevelop"})};
    start_live_agent(live);
    if (::testing::Test::HasFatalFailure()) return;
    const auto workspace = [&] { return live.machine().control({{"action", "workspace_state"}})["workspaces"][0]; };
    ASSERT_EQ(workspace()["modified"], true) << "the agent's project joined the workspace";
    const fs::path inbox = agent::agent_inbox_dir();
    if (c.keep_file) {
      const std::string path = c.names_open ? workspace()["path"].get<std::string>() : "C:\\Other\\Other.DsnWrk";
      std::ofstream(inbox / "keep_ws.txt", std::ios::binary) << "\xEF\xBB\xBF" << path << "\r\nC:\\P\\P.PrjPcb\r\n";
    }
    std::ofstream(inbox / "stop") << "";
    EXPECT_TRUE(eventually([&] { return live.machine().agent_state()["running"] == false; }, 5s));
    EXPECT_EQ(workspace()["modified"], c.modified_after) << workspace();
    EXPECT_FALSE(fs::exists(inbox / "hb.txt"));
    stop_live_agent();
  }
}

// A loop started in an inbox whose marker still holds the last loop's ticks
// keeps the start's own members and drops the old ticks, so that the marker
// never says that the running loop has stopped; its end adds stoppedTick once.
TEST(StandinAgentEnd, AStartDropsTheTicksOfTheLoopBefore) {
  LiveStandin live{machine_with({"ADDevelop"})};
  use_live_agent_dir(live);
  const json installed = lifecycle::install_agent_script();
  ASSERT_EQ(installed.value("installed", json()), true) << installed;
  const fs::path inbox = agent::agent_inbox_dir();
  std::ofstream(inbox / "agent.json", std::ios::binary) << R"({"startSentMs":5,"startedTick":1,"stoppedTick":2})";
  ASSERT_EQ(live.machine().run_agent_script(installed["pas"].get<std::string>())["ok"], true);
  ASSERT_TRUE(eventually([] { return agent::agent_alive(); }, 5s));
  const auto marker = [&] {
    std::ifstream in(inbox / "agent.json", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  const json running = json::parse(marker(), nullptr, false);
  EXPECT_EQ(running.value("startSentMs", json()), 5) << marker();
  EXPECT_TRUE(running.contains("startedTick") && running["startedTick"] != 1) << marker();
  EXPECT_FALSE(running.contains("stoppedTick")) << marker();
  std::ofstream(inbox / "stop") << "";
  EXPECT_TRUE(eventually([&] { return live.machine().agent_state()["running"] == false; }, 5s));
  const std::string ended = marker();
  EXPECT_EQ(json::parse(ended, nullptr, false).value("startSentMs", json()), 5) << ended;
  EXPECT_NE(ended.find("\"stoppedTick\":"), std::string::npos) << ended;
  EXPECT_EQ(ended.find("\"stoppedTick\":"), ended.rfind("\"stoppedTick\":")) << ended;
  stop_live_agent();
}
