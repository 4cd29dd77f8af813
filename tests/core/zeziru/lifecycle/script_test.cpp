// Script runs through a helper process: the refusals, the argument handed to
// X2.exe, the exit wait and the busy-box watcher. The helpers are small shell
// scripts standing in for X2.exe; dialogs are played by the fake desktop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <thread>
#include <utility>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "base/clocks/deadline.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/eventually.hpp"
#include "support/fake_desktop.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "support/temp_dir.hpp"
#include "base/trace/trace.hpp"
#include "support/isolated_env.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    dialogs::clear_stores();
  }
  void TearDown() override {
    wait_for_watchers();
    instance::set_selected_instance(std::nullopt);
    restore_isolated_env("LOCALAPPDATA");
  }
  // Watchers end within one pause of their stop flag; a test clock must not go before them.
  static void wait_for_watchers() {
    (void)eventually([] { return lifecycle::busy_box_watchers_running() == 0; });
  }
  // A stand-in X2.exe: a shell script that records its argument, then runs `then`.
  std::string helper(const std::string& then) {
    const fs::path program = dir.path() / "X2.exe";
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
  std::ofstream(other / "hb.txt") << "gen=x\r\n";
  const json reply = lifecycle::run_script("Main", "C:\\s.PrjScr", 5s);
  EXPECT_EQ(reply["errorCode"], "agent_resident") << reply;
  EXPECT_EQ(reply["liveWorkspace"], other.string());
  EXPECT_TRUE(reply["heartbeatAgeSec"].is_number());
  EXPECT_FALSE(fs::exists(dir.path() / "arg.txt"));
}

TEST_F(ScriptRun, WithoutZeziruTheHostAppIsNotInstalled) {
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

// Driven time: the helper runs until the test lets it go, and the watcher goes
// one round at a time, so the box is up while the helper runs and answered
// before it exits however slowly the machine goes.
TEST_F(ScriptRun, BusyBoxesAreAnsweredWhileTheHelperRuns) {
  helper("printf '%s' $$ > '" + (dir.path() / "pid.txt").string() + "'\n"
         "i=0; while [ ! -e '" + (dir.path() / "released").string() + "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done");
  desktop.add(main_window(1000, 4242));
  clocks::TestClock clock;
  const auto test_thread = std::this_thread::get_id();
  std::atomic<int> rounds{0};     // watcher rounds ended (each ends with a sleep)
  std::atomic<int> allowed{0};    // rounds the watcher may end without waiting
  std::atomic<bool> free_run{false};
  bool driven = false;
  // Lets the watcher end one more round and waits until it has.
  const auto one_round = [&] {
    const int ended = rounds.load();
    allowed = ended;
    return eventually([&] { return rounds.load() > ended; });
  };
  clock.on_sleep([&](std::chrono::nanoseconds) {
    if (std::this_thread::get_id() != test_thread) {
      if (!trace::current_thread_name().starts_with("zeziru-lane-modal-watcher") || free_run) return;
      const int ended = ++rounds;
      (void)eventually([&] { return free_run.load() || ended <= allowed.load(); }, 30s);
      return;
    }
    // The first exit poll of the run: the helper is running.
    if (std::exchange(driven, true)) return;
    const fs::path pid_file = dir.path() / "pid.txt";
    EXPECT_TRUE(eventually([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
    // Zeziru answers the hand-off with a busy box; the watcher presses it within
    // a few rounds, and the round that pressed it ends with its next sleep.
    desktop.add({.hwnd = 1100, .pid = 4242, .title = "Warning", .class_name = "TMessageForm", .buttons = {"OK"},
                 .text = "The Scripting System is NOT able to run this now"});
    for (int i = 0; i < 5 && desktop.has(1100); ++i) EXPECT_TRUE(one_round());
    EXPECT_TRUE(one_round());
    // The helper exits; the next exit poll finds it ended.
    std::ofstream(dir.path() / "released") << "";
    const std::string stat_file = "/proc/" + TempDir::read(pid_file) + "/stat";
    EXPECT_TRUE(eventually([&] {
      const std::string stat = TempDir::read(stat_file);
      const auto close = stat.rfind(") ");
      return close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
    }));
  });
  const json reply = lifecycle::run_script("Main", "C:\\s.PrjScr", 10s);
  free_run = true;
  wait_for_watchers();
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["modalsPreempted"],
            json::array({{{"body", "The Scripting System is NOT able to run this now"},
                          {"clearedInFlight", true},
                          {"title", "Warning"}}}));
  EXPECT_FALSE(desktop.has(1100));
}

// At the run's limit, or sooner at the call's own time-out, the helper is
// ended, the watcher stopped and the "another instance" box looked for (on
// the run's own time, past the call's).
TEST_F(ScriptRun, AHelperThatNeverExitsIsEndedAndReported) {
  struct Case {
    std::optional<std::chrono::seconds> call;
    const char* code;
    const char* hint;
  };
  const Case cases[] = {
      {std::nullopt, "instance_busy", "ONE SHOT: do not retry this lane. agent_recover frees a halted engine first."},
      {1s, "timeout", "send the call again with a longer timeout"}};
  for (const Case& c : cases) {
    helper("exec sleep 60");
    clocks::TestClock clock;
    std::optional<clocks::CallDeadline> call;
    if (c.call) call.emplace(*c.call);
    const json reply = lifecycle::run_script("Main", "C:\\s.PrjScr", c.call ? 30s : 2s);
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["errorCode"], c.code) << reply;
    EXPECT_EQ(reply["busyNotice"], json({{"reaped", false}}));
    EXPECT_EQ(reply["modalsPreempted"], json::array());
    EXPECT_EQ(reply["_hint"], c.hint);
    wait_for_watchers();
  }
}
