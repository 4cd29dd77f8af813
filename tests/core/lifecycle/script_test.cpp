// Script runs through a helper process: the refusals, the argument handed to
// X2.exe, the exit wait and the busy-box watcher. The helpers are small shell
// scripts standing in for X2.exe; dialogs are played by the fake desktop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <thread>

#include "agent/agent.hpp"
#include "clocks/clocks.hpp"
#include "dialogs/dialogs.hpp"
#include "support/fake_desktop.hpp"
#include "instance/instance.hpp"
#include "lifecycle/lifecycle.hpp"
#include "support/temp_dir.hpp"
#include "support/isolated_env.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Runs lifecycle::run_script against a shell script that stands where X2.exe would be and records
// the argument it was given. helper writes that script and selects it as the instance; the test
// then checks the reply, and arg.txt tells whether the helper was started and with what. The
// selected instance, LOCALAPPDATA, the dialog stores and the busy-box watchers can outlive a test,
// so SetUp and TearDown reset them or wait for them.
class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    dialogs::clear_stores();
  }
  void TearDown() override {
    // The wait comes first, so that a late watcher does not see the selection and LOCALAPPDATA
    // change under it.
    wait_for_watchers();
    instance::set_selected_instance(std::nullopt);
    restore_isolated_env("LOCALAPPDATA");
  }
  // Watchers end within one pause of their stop flag; a test clock must not go before them.
  static void wait_for_watchers() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lifecycle::busy_box_watchers_running() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
  }
  // A stand-in X2.exe: a shell script that records its argument, then runs `then`.
  std::string helper(const std::string& then) {
    const fs::path program = dir.path() / "X2.exe";
    // printf adds no line end, so arg.txt holds exactly the argument's bytes. The unnamed stream
    // closes at the end of this statement; Linux refuses to run a file still open for writing.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (dir.path() / "arg.txt").string() << "'\n"
                           << then << "\n";
    fs::permissions(program, fs::perms::owner_all);
    instance::set_selected_instance(json{{"exe", program.string()}, {"key", "AD25"}});
    return program.string();
  }
  std::string recorded_arg() {
    std::ifstream in(dir.path() / "arg.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TempDir dir;
  FakeDesktop desktop;
};

}  // namespace

TEST_F(ScriptRun, ValuesThatCouldChangeTheCommandAreRefused) {
  helper("exit 0");
  // The argument separates quoted values with bars, so the first name here would close its own
  // quotes and add a second ProcName.
  for (const auto& [proc, path] : std::vector<std::pair<std::string, std::string>>{
           {"Main\")|ProcName=(\"Evil", "C:\\s.PrjScr"}, {"Main", "C:\\a\"|ProcName=\"Evil.PrjScr"},
           {"Main", "C:\\a\r\n.PrjScr"}, {"Ma|in", "C:\\s.PrjScr"}}) {
    const json reply = lifecycle::run_script(proc, path, 5s);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["errorCode"], "bad_args") << proc << " " << path;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "arg.txt"));
}

TEST_F(ScriptRun, ALiveLoopOfAnyInstanceRefusesTheRunWithoutAHelper) {
  helper("exit 0");
  const fs::path other = agent::agent_root_dir() / "ADOther";
  fs::create_directories(other);
  // The heartbeat is fresh and belongs to ADOther, not to the selected AD25, yet it has to block
  // the run.
  std::ofstream(other / "hb.txt") << "gen=x\r\n";
  const json reply = lifecycle::run_script("Main", "C:\\s.PrjScr", 5s);
  EXPECT_EQ(reply["errorCode"], "agent_resident") << reply;
  EXPECT_EQ(reply["liveWorkspace"], other.string());
  EXPECT_TRUE(reply["heartbeatAgeSec"].is_number());
  EXPECT_FALSE(fs::exists(dir.path() / "arg.txt"));
}

TEST_F(ScriptRun, WithoutZeziruTheHostAppIsNotInstalled) {
  // helper was not called, so no instance is selected.
  const json reply = lifecycle::run_script("Main", "C:\\s.PrjScr", 5s);
  EXPECT_EQ(reply, json({{"errorCode", "host_app_not_installed"}, {"hostApp", "Zeziru Designer"}, {"success", false}}));
}

TEST_F(ScriptRun, TheHelperGetsTheQuotedArgumentAndExits) {
  helper("exit 0");
  const json reply = lifecycle::run_script("StartAgent", "C:\\My Scripts\\Agent.PrjScr", 10s);
  const std::string arg = "-RScriptingSystem:RunScript(ProjectName=\"C:\\My Scripts\\Agent.PrjScr\"|ProcName=\"StartAgent\")";
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["arg"], arg);
  EXPECT_TRUE(reply["helperSec"].is_number_float());
  EXPECT_FALSE(reply.contains("modalsPreempted"));
  EXPECT_EQ(recorded_arg(), arg);
}

TEST_F(ScriptRun, BusyBoxesAreAnsweredWhileTheHelperRuns) {
  helper("sleep 1");
  desktop.add(main_window(1000, 4242));
  // Zeziru answers the hand-off with a busy box once the helper runs.
  std::thread zeziru([&] {
    // The helper writes arg.txt before it sleeps, so the box goes up while the helper is running
    // and not before it started. The 10 s limit keeps a failed start from hanging the join.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(dir.path() / "arg.txt") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    desktop.add({.hwnd = 1100, .pid = 4242, .title = "Warning", .class_name = "TMessageForm", .buttons = {"OK"},
                 .text = "The Scripting System is NOT able to run this now"});
  });
  const json reply = lifecycle::run_script("Main", "C:\\s.PrjScr", 10s);
  zeziru.join();
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["modalsPreempted"],
            json::array({{{"body", "The Scripting System is NOT able to run this now"},
                          {"clearedInFlight", true},
                          {"title", "Warning"}}}));
  EXPECT_FALSE(desktop.has(1100));
}

TEST_F(ScriptRun, AHelperThatNeverExitsIsEndedAndReported) {
  // exec puts sleep in the shell's place, so ending the helper ends the sleep as well; without it
  // a child could live on for 60 s.
  helper("exec sleep 60");
  clocks::TestClock clock;
  const json reply = lifecycle::run_script("Main", "C:\\s.PrjScr", 2s);
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "instance_busy");
  EXPECT_EQ(reply["busyNotice"], json({{"reaped", false}}));
  EXPECT_EQ(reply["modalsPreempted"], json::array());
  EXPECT_EQ(reply["_hint"], "ONE SHOT: do not retry this lane. agent_recover frees a halted engine first.");
  // The test clock is destroyed when this body ends, before TearDown runs, so waiting there alone
  // would be too late.
  wait_for_watchers();
}
