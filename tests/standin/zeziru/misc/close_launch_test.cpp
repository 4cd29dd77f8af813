// Launching and closing Zeziru against the played machine: the install's
// X2.exe really starts (and becomes an instance), the quit goes through a
// real "-RClient:QuitFromEDAClient" helper, and save prompts come up as the
// played Zeziru shows them. Also the close watchdog's ticks over played
// instances whose windows go away or hang.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/eventually.hpp"
#include "support/isolated_env.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "support/live_standin.hpp"
#include "zeziru/misc/internal.hpp"
#include "eda_base/text_ascii.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Starts and closes played Zeziru instances through misc::launch and misc::close, and steps the
// close watchdog by hand. Launch begins with two installs and nothing running, Close with one
// ADDevelop instance holding a document, and Watchdog with a running instance plus a heartbeat
// file that stands for an agent loop. Each fixture points an application data variable into its
// machine's own folder and restores it afterwards. Replies are checked against what the machine
// itself shows: instances, foreground window, forwarded requests and dialog events.
constexpr const char* kAgentProject =
    "C:\\Users\\u\\AppData\\Local\\Ovix Bridge\\bridges-cache\\zeziru\\agent\\AD24\\OvixAgent_0123456789.PrjScr";

// With the defaults no instance runs, so a launch has to start a process; the Close tests pass an
// instance list to begin with one running.
json two_installs(json instances = json::array(), int launch_delay_ms = 0) {
  return {{"installs", {{{"key", "AD24"}, {"version", "24.1.0"}, {"edition", "Designer"}},
                        {{"key", "ADDevelop"}, {"version", "25.3.1"}}}},
          {"instances", std::move(instances)},
          {"launchDelayMs", launch_delay_ms}};
}

class Launch : public ::testing::Test {
 protected:
  // The variable belongs to the whole process; pointing it into the machine's folder makes the
  // launch find the workspace files written by the test.
  void SetUp() override { ::setenv("APPDATA", (live.dir.path() / "roaming").c_str(), 1); }
  void TearDown() override { restore_isolated_env("APPDATA"); }
  std::string exe(const std::string& key) const {
    return (live.dir.path() / "machine" / "drive_c" / "Program Files" / "Zeziru" / key / "X2.exe").string();
  }
  LiveStandin live{two_installs()};
};

}  // namespace

TEST_F(Launch, StartsTheNamedInstallPrunesTheLastWorkspaceAndHandsTheWindowBack) {
  // Both workspaces share this user entry. Only the second also lists an agent project, so a
  // correct prune rewrites one file and leaves the other byte for byte.
  const std::string user_projects = "[Project1]\nProjectPath=Boards\\Main.PrjPcb\n";
  const fs::path untouched = live.dir.write("roaming/Zeziru/AD24 profile/LastWorkspace/Mine.DsnWrk", user_projects);
  const fs::path pruned = live.dir.write("roaming/Zeziru/ADDevelop profile/LastWorkspace/Last.DSNWRK",
                                         user_projects + "[Project2]\nProjectPath=" + kAgentProject + "\n");
  live.dir.write("roaming/Zeziru/ADDevelop profile/LastWorkspace/notes.txt", "[Project1]\n");
  // Read before the launch, because the new main window takes the front and the old one could no
  // longer be found out.
  const std::int64_t user_window = live.machine().foreground();

  json reply;
  {
    clocks::TestClock clock;  // the one-second polls and the pause before the hand-back pass at once
    // "develop" is enough to pick ADDevelop: part of the key matches, whatever its case. The test
    // clock runs through the polls while the X2.exe process still needs real time to start, so the
    // wait is made very long.
    reply = misc::launch({{"install", "develop"}, {"waitSec", 100000}});
  }
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["windowEtiquette"], "background");
  EXPECT_EQ(reply["foregroundReturnedTo"], user_window);
  EXPECT_EQ(reply["agentProjectsRemovedFromLastWorkspace"], json::array({pruned.string()}));
  EXPECT_EQ(TempDir::read(untouched), user_projects);
  EXPECT_EQ(TempDir::read(pruned).find("OvixAgent_"), std::string::npos);
  EXPECT_EQ(live.machine().foreground(), user_window);
  // The path is lower-cased before the lookup; the AD24 check shows that the other install was not
  // started as well.
  EXPECT_TRUE(misc::install_running(eda_checks::text::ascii_lower(exe("ADDevelop"))));
  EXPECT_FALSE(misc::install_running(eda_checks::text::ascii_lower(exe("AD24"))));

  // Running now: a second launch without an install starts nothing.
  const json again = misc::launch(json::object());
  EXPECT_EQ(again, json({{"_hint", "Already running \u2014 nothing launched."},
                         {"alreadyRunning", true},
                         {"success", true},
                         {"windowEtiquette", "background"}}));
  EXPECT_EQ(live.machine().instance_pids().size(), 1u);
}

TEST_F(Launch, WithoutBackgroundZeziruKeepsTheFront) {
  json reply;
  {
    clocks::TestClock clock;
    reply = misc::launch({{"background", false}, {"install", "ad24"}, {"waitSec", 100000}});
  }
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["windowEtiquette"], "foreground");
  // Null because no window was given the front back; the new main window keeps it.
  EXPECT_EQ(reply["foregroundReturnedTo"], nullptr);
  EXPECT_EQ(reply["agentProjectsRemovedFromLastWorkspace"], json::array());
  const auto pids = live.machine().instance_pids();
  ASSERT_EQ(pids.size(), 1u);
  // The ASSERT on the count comes first, as pids[0] needs an entry.
  EXPECT_EQ(live.machine().foreground(), *live.machine().main_window(pids[0]));
}

TEST_F(Launch, TimesOutWhenTheMainWindowDoesNotComeAndNamesUnknownInstalls) {
  // A wait of zero is over before a main window can be seen, and the error text repeats the number
  // of seconds.
  const json timed_out = misc::launch({{"waitSec", 0}});
  EXPECT_EQ(timed_out, json({{"error", "no Zeziru main window after 0s"},
                             {"errorCode", "launch_timeout"},
                             {"success", false}}));

  const json unknown = misc::launch({{"install", "AD99"}});
  EXPECT_EQ(unknown["errorCode"], "install_not_found");
  // The requested name comes back in lower case, AD99 as ad99, and the installs that do exist are
  // listed beside it.
  EXPECT_EQ(unknown["error"], "no Zeziru install matches ad99");
  EXPECT_EQ(unknown["installs"].size(), 2u);
}

namespace {

class Close : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", (live.dir.path() / "local").c_str(), 1);
    // Events kept from an earlier test would otherwise mix with this one's, and the tests below
    // look at the last entry and at exact counts.
    dialogs::clear_stores();
  }
  void TearDown() override { restore_isolated_env("LOCALAPPDATA"); }
  LiveStandin live{two_installs(json::array({{{"install", "ADDevelop"},
                                              {"documents", {{{"name", "Board.PcbDoc"}}}}}}))};
};

}  // namespace

TEST_F(Close, AClosedZeziruAnswersClosedAndNothingRunningAnswersWasRunningFalse) {
  const json closed = misc::close(json::object());
  ASSERT_EQ(closed["success"], true) << closed;
  EXPECT_EQ(closed["engineFreed"], nullptr);
  // No loop was running, so the teardown succeeds with an empty list; that is not a failure of the
  // close.
  EXPECT_EQ(closed["agentTeardown"], json({{"stopped", json::array()}, {"success", true}, {"wasRunning", false}}));
  EXPECT_LT(closed["closedInSec"].get<double>(), 20);
  EXPECT_TRUE(live.machine().instance_pids().empty());
  EXPECT_EQ(live.machine().forwarded().back()["process"], "Client:QuitFromEDAClient");

  // With no instance left the answer is shorter: there is no teardown and no closing time to
  // report.
  EXPECT_EQ(misc::close(json::object()), json({{"success", true}, {"wasRunning", false}}));
}

TEST_F(Close, ASavePromptIsReportedAndOnlyDiscardChangesAnswersIt) {
  ASSERT_TRUE(live.machine().set_dirty(live.pid(), "Board.PcbDoc", true));
  const json refused = misc::close(json::object());
  ASSERT_EQ(refused["errorCode"], "unsaved_changes") << refused;
  ASSERT_EQ(refused["dialogs"].size(), 1u);
  EXPECT_EQ(refused["dialogs"][0]["category"], "save_prompt");
  EXPECT_TRUE(refused["dialogs"][0]["shot"].is_string());
  // The refusal leaves the instance running, so the next call has something to close.
  EXPECT_EQ(live.machine().instance_pids().size(), 1u);

  const json discarded = misc::close({{"discardChanges", true}});
  ASSERT_EQ(discarded["success"], true) << discarded;
  EXPECT_TRUE(live.machine().instance_pids().empty());
  const json events = dialogs::recent_dialog_events(10);
  // Guards the back() calls below, which need at least one event.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["category"], "save_prompt_discarded");
  EXPECT_EQ(events.back()["pressed"], "No");
  EXPECT_EQ(events.back()["ok"], true);
}

TEST_F(Close, ADialogBlocksTheCloseUntilForceKills) {
  // This box is not a save prompt, so the close answers close_blocked_by_dialog and not
  // unsaved_changes.
  const auto box = live.machine().raise_dialog({.title = "Some Question", .body = "Go on?", .buttons = {"OK", "Cancel"}});
  ASSERT_TRUE(box);
  const json blocked = misc::close(json::object());
  EXPECT_EQ(blocked["errorCode"], "close_blocked_by_dialog") << blocked;

  // With force the box is dismissed and reported by title, and the process is killed and reported
  // by pid.
  const json forced = misc::close({{"force", true}});
  ASSERT_EQ(forced["success"], true) << forced;
  EXPECT_EQ(forced["dismissedDialogs"], json::array({"Some Question"}));
  EXPECT_EQ(forced["killedPids"].size(), 1u);
  EXPECT_TRUE(live.machine().instance_pids().empty());
}

TEST(CloseTimeout, AZeroWaitAnswersCloseTimeoutAfterOneQuitRequest) {
  LiveStandin live{machine_with({"ADDevelop"})};
  // The unsaved document holds the quit at its save prompt, so the instance cannot close before
  // the zero wait is over.
  ASSERT_TRUE(live.machine().set_dirty(live.pid(), "Board.PcbDoc", true));
  const json reply = misc::close({{"waitSec", 0}});
  EXPECT_EQ(reply["errorCode"], "close_timeout") << reply;
  EXPECT_FALSE(reply.contains("agentTeardown"));
  EXPECT_EQ(live.machine().forwarded().size(), 1u);
}

// ---------------------------------------------------------------------------
// The close watchdog

namespace {

// No agent loop runs here: a written hb.txt plays its heartbeat, and a stop file in the inbox
// shows that the watchdog asked it to leave. The ticks are called directly, and a test clock in
// the timed tests moves past the 45 second limit without waiting.
class Watchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", (live.dir.path() / "local").c_str(), 1);
    dialogs::clear_stores();
    // agent_root_dir follows LOCALAPPDATA, so the variable has to be set first. beat() also needs
    // the inbox to lie inside the machine's folder, since it writes by relative path.
    inbox = agent::agent_root_dir() / "ADDevelop";
    fs::create_directories(inbox);
    beat();
  }
  void TearDown() override { restore_isolated_env("LOCALAPPDATA"); }
  // A loop that heartbeats in the inbox.
  void beat() { live.dir.write(fs::relative(inbox / "hb.txt", live.dir.path()).string(), "gen=1\n"); }
  bool stop_file() const { return fs::exists(inbox / "stop"); }
  // Picks events by the presence of a key, whatever its value; the watchdog marks its events
  // closeWatchdog, zombieBreaker or frozenObserved.
  json events_with(std::string_view key) {
    json out = json::array();
    for (const auto& e : dialogs::recent_dialog_events(200)) {
      if (e.contains(key)) out.push_back(e);
    }
    return out;
  }

  LiveStandin live{machine_with({"ADDevelop"})};
  fs::path inbox;
  // Carries what one tick saw over to the next, so every tick of a test must be given this same
  // object.
  lifecycle::CloseWatchdogState state;
};

}  // namespace

TEST_F(Watchdog, AWedgedShutdownThisServiceAskedForIsTerminatedAfter45Seconds) {
  clocks::TestClock clock;
  lifecycle::agent_close_watchdog_tick(state);  // all healthy: the loop and the process are remembered
  EXPECT_EQ(state.seen_loops.size(), 1u);
  const std::uint32_t pid = live.pid();
  ASSERT_TRUE(live.machine().wedge_shutdown(pid, true));
  // The recorded request is what allows the later kill; the hung instance in the next test has
  // none and is only reported.
  lifecycle::record_close_request({pid});
  ASSERT_TRUE(win32::post_wm_close(live.main_hwnd()));
  // Other programs' X2.exe processes may run on this machine too: only ours is looked at.
  ASSERT_TRUE(std::ranges::count(win32::x2_process_ids().value(), pid) == 1);

  // The first tick that sees the shutdown stops the loop and starts the 45 second count.
  lifecycle::agent_close_watchdog_tick(state);
  EXPECT_TRUE(stop_file());
  EXPECT_TRUE(state.close_flag);
  const json stopped = events_with("closeWatchdog");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0]["closeWatchdog"], "ADDevelop");
  EXPECT_EQ(stopped[0]["closing"], true);

  // 44 s is still under the limit and must kill nothing; the 2 s added below make 46 s, and the
  // next tick ends the process.
  clock.advance(44s);
  lifecycle::agent_close_watchdog_tick(state);
  EXPECT_TRUE(events_with("zombieBreaker").empty());
  clock.advance(2s);
  lifecycle::agent_close_watchdog_tick(state);
  const json killed = events_with("zombieBreaker");
  ASSERT_EQ(killed.size(), 1u);
  EXPECT_EQ(killed[0]["zombieBreaker"], pid);
  EXPECT_EQ(killed[0]["killed"], true);
  // The kill is reported at once, but the process may take a moment to vanish, so this polls.
  EXPECT_TRUE(eventually([&] { return live.machine().instance_pids().empty(); }));
  const auto notices = live->relay_calls("notify_user");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].args["title"], "Zeziru shutdown wedged");
}

TEST_F(Watchdog, AHungZeziruWithoutACloseRequestIsReportedNeverKilled) {
  clocks::TestClock clock;
  lifecycle::agent_close_watchdog_tick(state);
  // The first tick came while the window still answered, so the watchdog already knows the loop
  // that it stops now.
  ASSERT_TRUE(live.machine().set_hung(live.main_hwnd(), true));
  lifecycle::agent_close_watchdog_tick(state);
  EXPECT_TRUE(stop_file());
  ASSERT_EQ(events_with("closeWatchdog").size(), 1u);
  EXPECT_EQ(events_with("closeWatchdog")[0]["closing"], false);

  // 46 s after the tick that first saw the hang, just past the limit.
  clock.advance(46s);
  lifecycle::agent_close_watchdog_tick(state);
  lifecycle::agent_close_watchdog_tick(state);  // reported once only
  const json frozen = events_with("frozenObserved");
  ASSERT_EQ(frozen.size(), 1u);
  EXPECT_EQ(frozen[0]["frozenObserved"], live.pid());
  EXPECT_TRUE(events_with("zombieBreaker").empty());
  EXPECT_EQ(live.machine().instance_pids().size(), 1u);
  ASSERT_EQ(live->relay_calls("notify_user").size(), 1u);
  EXPECT_EQ(live->relay_calls("notify_user")[0].args["title"], "Zeziru appears frozen");
}

TEST_F(Watchdog, AWindowLessHelperOfAnotherInstanceIsNoCloseInProgress) {
  lifecycle::agent_close_watchdog_tick(state);
  // A modal box keeps the running instance from taking "-R" requests, so the
  // helper X2.exe waits without a window of its own.
  ASSERT_TRUE(live.machine().raise_dialog({.title = "Busy", .body = "Working", .buttons = {"OK"}}));
  const std::string exe =
      (live.dir.path() / "machine" / "drive_c" / "Program Files" / "Zeziru" / "ADDevelop" / "X2.exe").string();
  // Started directly and not waited for, because the helper has to be still running during the
  // tick.
  auto helper = win32::start_process(exe, "-REditScript:Stop");
  ASSERT_TRUE(helper) << helper.error();
  // Without this wait the tick could run before the helper shows in the process list and prove
  // nothing. A failed scan counts as an empty list and is tried again.
  ASSERT_TRUE(eventually([&] { return std::ranges::count(win32::x2_process_ids().value_or(std::vector<std::uint32_t>{}), helper->pid) == 1; }));

  lifecycle::agent_close_watchdog_tick(state);
  EXPECT_FALSE(stop_file());
  EXPECT_TRUE(events_with("closeWatchdog").empty());
  // The waiting helper must not be remembered as a Zeziru process; only the instance with the main
  // window counts.
  EXPECT_FALSE(state.seen_processes.contains(helper->pid));
  (void)win32::end_child(*helper);
}
