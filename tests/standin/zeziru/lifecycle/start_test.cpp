// Starting and recovering the resident agent against the stand-in Zeziru: the
// StartAgent hand-off goes through a real X2.exe helper process, the played
// engine runs the installed script, and its design workspace is kept unmodified.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "base/clocks/deadline.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/eventually.hpp"
#include "support/isolated_env.hpp"
#include "support/scoped_env.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "support/live_agent.hpp"
#include "support/live_standin.hpp"
#include "base/trace/trace.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class AgentStart : public ::testing::Test {
 protected:
  void SetUp() override { use_live_agent_dir(live); }
  void TearDown() override {
    instance::set_selected_instance(std::nullopt);
    stop_live_agent();
  }

  json control(const json& request) { return live.machine().control(request); }
  json workspace() { return control({{"action", "workspace_state"}})["workspaces"][0]; }

  LiveStandin live{machine_with({"ADDevelop"}, {{"documents",
                                                 {{{"name", "Board.PcbDoc"}}, {{"name", "Board.PrjPcb"}}}}})};
  // The played Zeziru raises no "another instance" box after these stops:
  // each recovery watches for it a short while, not the default 4 s.
  ScopedEnv box_wait{"FERROLINK_INSTANCE_BOX_WAIT_MS", "300"};
};

bool process_gone(std::int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && !fs::exists("/proc/" + std::to_string(pid));
}

}  // namespace

TEST_F(AgentStart, StartsThroughAHelperAndKeepsTheWorkspaceUnmodified) {
  const json started = lifecycle::agent_start(45s);
  ASSERT_EQ(started["success"], true) << started;
  EXPECT_TRUE(agent::agent_alive());
  EXPECT_EQ(started["generation"], started["install"]["generation"]);
  EXPECT_EQ(started["oldAgentProjectsClosed"], 0);
  EXPECT_FALSE(started.contains("resentBootstrap"));
  const json forwarded = control({{"action", "forwarded"}})["forwarded"];
  ASSERT_EQ(forwarded.size(), 1u) << forwarded;
  EXPECT_EQ(forwarded[0]["params"]["ProjectName"], started["install"]["prjscr"]);

  const json kept = started["userWorkspace"];
  EXPECT_EQ(kept["action"], "kept_unchanged") << kept;
  EXPECT_EQ(kept["changeFlagClearedNow"], true);
  EXPECT_EQ(kept["clearedAgainWhenTheAgentStops"], true);
  EXPECT_EQ(kept["agentEntriesRemovedFromFile"], false);
  EXPECT_EQ(workspace()["modified"], false) << workspace();
  std::ifstream keep(agent::agent_inbox_dir() / "keep_ws.txt", std::ios::binary);
  const std::string keep_text((std::istreambuf_iterator<char>(keep)), {});
  EXPECT_EQ(keep_text, kept["workspace"].get<std::string>() + "\r\n" +
                           workspace()["projects"][0].get<std::string>() + "\r\n");

  // A live loop of the same generation is left as it is.
  const json again = lifecycle::agent_start(45s);
  EXPECT_EQ(again, json({{"success", true}, {"alreadyRunning", true}, {"generation", started["generation"]}}));
  EXPECT_EQ(control({{"action", "forwarded"}})["forwarded"].size(), 1u);
}

TEST_F(AgentStart, ALoopOfAnotherGenerationIsReplaced) {
  ASSERT_EQ(lifecycle::agent_start(45s)["success"], true);
  ASSERT_EQ(control({{"action", "agent_misbehave"}, {"generation", "OvixAgent_0000000000"}})["ok"], true);
  (void)eventually([] { return lifecycle::heartbeat_generation() == "OvixAgent_0000000000"; }, 5s);
  const json replaced = lifecycle::agent_start(45s);
  EXPECT_EQ(replaced["success"], true) << replaced;
  EXPECT_FALSE(replaced.contains("alreadyRunning"));
  EXPECT_EQ(replaced["generation"], replaced["install"]["generation"]);
  EXPECT_EQ(control({{"action", "forwarded"}})["forwarded"].size(), 2u) << "StartAgent sent again";
}

TEST_F(AgentStart, AWorkspaceTheUserChangedKeepsItsChangeFlag) {
  // The saved file no longer lists the project Zeziru has open: a change of the user's.
  std::ofstream(workspace()["path"].get<std::string>(), std::ios::trunc) << "[Design]\r\nVersion=1.0\r\n";
  const json started = lifecycle::agent_start(45s);
  ASSERT_EQ(started["success"], true) << started;
  EXPECT_EQ(started["userWorkspace"]["action"], "none");
  EXPECT_EQ(started["userWorkspace"]["modified"], true);
  EXPECT_EQ(workspace()["modified"], true);
  EXPECT_FALSE(fs::exists(agent::agent_inbox_dir() / "keep_ws.txt"));
}

TEST_F(AgentStart, TheIdleLoopLeavesAndClearsTheChangeFlagAgain) {
  // Long enough that the start's own commands all come before the loop
  // leaves, however slowly they are answered.
  control({{"action", "agent_settings"}, {"idleExitSec", 2}});
  ASSERT_EQ(lifecycle::agent_start(45s)["success"], true);
  // The flag the agent's project set is cleared again when the loop ends.
  EXPECT_TRUE(eventually([&] { return control({{"action", "agent_state"}})["running"] == false; }));
  EXPECT_FALSE(agent::agent_alive());
  EXPECT_EQ(workspace()["modified"], false);
}

TEST_F(AgentStart, StrayHelpersOfEarlierBootstrapsAreEnded) {
  const json left = control({{"action", "leave_helper"},
                             {"argument", "-RScriptingSystem:RunScript(ProjectName=\"x.PrjScr\"|ProcName=\"StartAgent\")"}});
  ASSERT_EQ(left["ok"], true) << left;
  const json started = lifecycle::agent_start(45s);
  EXPECT_EQ(started["success"], true) << started;
  EXPECT_TRUE(process_gone(left["pid"].get<std::int64_t>()));
  EXPECT_FALSE(started.contains("strayHelpersKilled")) << "only a failed hand-off names them";
}

TEST_F(AgentStart, AParkedEngineIsRecoveredBeforeTheCommand) {
  ASSERT_EQ(lifecycle::agent_start(45s)["success"], true);
  const json installed = lifecycle::install_agent_script();
  ASSERT_EQ(control({{"action", "park_engine"}, {"script", installed["pas"]}})["ok"], true);
  // The parked loop beats no more: its last beat is older than 15 s by now.
  fs::last_write_time(agent::agent_inbox_dir() / "hb.txt", fs::file_time_type::clock::now() - 20s);
  instance::invalidate_instance_cache();
  EXPECT_TRUE(agent::agent_script_name_matches(agent::main_window_title())) << agent::main_window_title();

  const json reply = agent::call_agent({"ping", {}, std::nullopt, 10s});
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["enginePreviouslyParked"], true);
  EXPECT_TRUE(reply["_parkedNote"].get<std::string>().starts_with("Before this verb the agent was found stopped"));
  const json events = dialogs::recent_dialog_events(50);
  EXPECT_TRUE(std::ranges::any_of(events, [](const json& e) { return e.value("category", "") == "engine_parked_cleared"; }))
      << events;
  const json forwarded = control({{"action", "forwarded"}})["forwarded"];
  EXPECT_TRUE(std::ranges::any_of(forwarded, [](const json& f) { return f["process"] == "EditScript:Stop"; }))
      << forwarded;
}

// The recovery on the way to a command brings the agent's script forward to
// stop it; the document the user had in front is given the focus back.
TEST_F(AgentStart, ARecoveredEngineGivesTheUsersDocumentTheFocusBack) {
  ASSERT_EQ(lifecycle::agent_start(45s)["success"], true);
  instance::invalidate_instance_cache();
  const std::string before = instance::instance_state().value("document", "");
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(agent::agent_script_name_matches(before)) << before;
  const json installed = lifecycle::install_agent_script();
  ASSERT_EQ(control({{"action", "park_engine"}, {"script", installed["pas"]}})["ok"], true);
  fs::last_write_time(agent::agent_inbox_dir() / "hb.txt", fs::file_time_type::clock::now() - 20s);
  instance::invalidate_instance_cache();
  ASSERT_TRUE(agent::agent_script_name_matches(agent::main_window_title())) << agent::main_window_title();

  const json reply = agent::call_agent({"ping", {}, std::nullopt, 10s});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["enginePreviouslyParked"], true);
  instance::invalidate_instance_cache();
  EXPECT_EQ(instance::instance_state().value("document", ""), before);
}

TEST_F(AgentStart, RecoveryWithoutVerificationStopsAndMarksTheInbox) {
  standin::DialogSpec box;
  box.title = "X2";
  box.buttons = {"OK"};
  ASSERT_TRUE(live.machine().raise_dialog(box));
  const json recovered = lifecycle::agent_recover_jump_a("closing soon");
  EXPECT_EQ(recovered["success"], true) << recovered;
  EXPECT_EQ(recovered["engineFree"], nullptr);
  EXPECT_EQ(recovered["errorCode"], nullptr);
  EXPECT_TRUE(recovered["_hint"].get<std::string>().find("NOT verified") != std::string::npos);
  const json steps = recovered["steps"];
  ASSERT_GE(steps.size(), 3u) << steps;
  EXPECT_EQ(steps[0], json({{"reason", "closing soon"}}));
  EXPECT_EQ(steps[1], json({{"dialog", "X2"}, {"pressed", "OK"}}));
  EXPECT_TRUE(std::ranges::any_of(steps, [](const json& s) { return s.value("editScriptStop", "") == "sent"; })) << steps;
  std::ifstream marker(agent::agent_inbox_dir() / "agent.json");
  const std::string text((std::istreambuf_iterator<char>(marker)), {});
  EXPECT_EQ(text, R"({"stoppedBy":"bridge recover","stoppedTick":0})");
  EXPECT_EQ(trace::healing_depth(), 0);
}

TEST_F(AgentStart, RecoveryLeavesOtherDialogsAndRefuses) {
  standin::DialogSpec prompt;
  prompt.title = "Confirm";
  prompt.body = "Save changes to Board.PcbDoc?";
  prompt.buttons = {"&Yes", "&No", "Cancel"};
  ASSERT_TRUE(live.machine().raise_dialog(prompt));
  const json refused = lifecycle::agent_recover_jump_b("requested");
  EXPECT_EQ(refused["errorCode"], "blocked_by_dialog") << refused;
  EXPECT_EQ(refused["steps"][1]["dialog"], "Confirm");
  EXPECT_TRUE(refused["steps"][1].contains("left"));
  EXPECT_EQ(refused["dialog"]["title"], "Confirm");
  EXPECT_TRUE(control({{"action", "forwarded"}})["forwarded"].empty()) << "nothing was stopped";
}

TEST_F(AgentStart, VerifiedRecoveryStartsAFreshLoop) {
  const json recovered = lifecycle::agent_recover_jump_b("requested");
  EXPECT_EQ(recovered["success"], true) << recovered;
  EXPECT_EQ(recovered["engineFree"], true);
  EXPECT_TRUE(agent::agent_alive());
  EXPECT_TRUE(std::ranges::any_of(recovered["steps"], [](const json& s) {
    return s.value("verifiedByRestartingTheAgent", false);
  })) << recovered;
}

TEST_F(AgentStart, VerbsStartStopAndUninstall) {
  const json bad_wait = verbs::dispatch_verb("zeziru_agent_start", {{"waitSec", "10"}});
  ASSERT_EQ(bad_wait["success"], true) << bad_wait;
  EXPECT_EQ(bad_wait["_hint"],
            "Agent resident. zeziru_eval / zeziru_run_command / zeziru_state now go through it (~ms). Do NOT use "
            "zeziru_run_script while it is up.");
  const json stopped = verbs::dispatch_verb("zeziru_agent_stop", json::object());
  EXPECT_EQ(stopped["success"], true) << stopped;
  EXPECT_FALSE(agent::agent_alive());

  const json dry = verbs::dispatch_verb("zeziru_uninstall", {{"dryRun", true}});
  EXPECT_EQ(dry["removed"], json::array());
  EXPECT_TRUE(fs::exists(agent::bridge_cache_dir()));
  const json removed = verbs::dispatch_verb("zeziru_uninstall", json::object());
  EXPECT_EQ(removed["success"], true);
  EXPECT_EQ(removed["removed"], json::array({agent::bridge_cache_dir().string()}));
  EXPECT_EQ(removed["dryRun"], false);
  EXPECT_FALSE(fs::exists(agent::bridge_cache_dir()));
  EXPECT_EQ(verbs::dispatch_verb("zeziru_uninstall", json::object())["removed"], json::array());
}

// Calls that all find no loop start it once: the first runs the start, the
// others wait for its reply, and every call is then answered by the loop.
TEST_F(AgentStart, ConcurrentCallsStartTheLoopOnce) {
  constexpr int kCalls = 24;
  std::vector<json> replies(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&replies, i] { replies[static_cast<std::size_t>(i)] = agent::call_agent({"ping", {}, std::nullopt, 60s}); });
  }
  for (auto& t : threads) t.join();
  for (const json& reply : replies) EXPECT_EQ(reply["success"], true) << reply;
  const json forwarded = control({{"action", "forwarded"}})["forwarded"];
  const auto starts = std::ranges::count_if(forwarded, [](const json& f) {
    return f["process"] == "ScriptingSystem:RunScript";
  });
  EXPECT_EQ(starts, 1) << forwarded;
  const std::string desktop = control({{"action", "state"}}).dump();
  EXPECT_EQ(desktop.find("Another script executing"), std::string::npos) << desktop;
}

// A heartbeat left by a loop that died is not taken for a live loop's, nor
// for the new loop's: the start waits for a beat written after it began.
TEST_F(AgentStart, AHeartbeatLeftByADeadLoopIsNotTheNewLoops) {
  ASSERT_EQ(lifecycle::agent_start(45s)["success"], true);
  ASSERT_EQ(control({{"action", "agent_abandon"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return control({{"action", "agent_state"}})["running"] == false; }));
  const fs::path hb = agent::agent_inbox_dir() / "hb.txt";
  ASSERT_TRUE(fs::exists(hb)) << "an abandoned loop leaves its heartbeat behind";
  fs::last_write_time(hb, fs::file_time_type::clock::now() - 20s);
  instance::invalidate_instance_cache();
  // The call that finds the loop dead says so at once; the next one starts it anew.
  const json died = agent::call_agent({"ping", {}, std::nullopt, 10s});
  EXPECT_EQ(died["errorCode"], "agent_died") << died;
  EXPECT_EQ(died["pickedUp"], false);
  const json reply = agent::call_agent({"ping", {}, std::nullopt, 10s});
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(control({{"action", "agent_state"}})["running"], true);
}

// Recovery of a loop that is healthy does nothing and says so.
TEST_F(AgentStart, RecoveryLeavesAHealthyLoopAlone) {
  ASSERT_EQ(lifecycle::agent_start(45s)["success"], true);
  const auto forwarded_count = [&] { return control({{"action", "forwarded"}})["forwarded"].size(); };
  const std::size_t before = forwarded_count();
  const json healthy = verbs::dispatch_verb("zeziru_agent_recover", json::object());
  EXPECT_EQ(healthy["success"], true) << healthy;
  EXPECT_EQ(healthy["healthy"], true);
  EXPECT_EQ(healthy["changed"], false);
  EXPECT_EQ(forwarded_count(), before) << "no stop and no start was sent";
  EXPECT_TRUE(control({{"action", "agent_state"}})["running"]);
}

// True while an X2.exe helper hands over a script run of this test's own
// agent folder: a helper an earlier test or another program left never counts.
bool handing_over(const fs::path& own_folder) {
  const std::string mine = own_folder.string();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), {});
    if (line.find("-RScriptingSystem:RunScript") != std::string::npos && line.find(mine) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A start whose Zeziru ends while it waits answers at once. The start is
// pinned to this test's own instance, and begins once the service's process
// scan shows that instance running (a scan read while an earlier test's
// instances ran may still be kept for a moment).
TEST_F(AgentStart, AStartWhoseZeziruEndsWhileItWaitsAnswersAtOnce) {
  auto chosen = instance::select_instance(json::number_unsigned_t{live.pid()});
  ASSERT_TRUE(chosen) << chosen.error();
  instance::set_selected_instance(*chosen);
  const agent::LoopWatch own{agent::agent_inbox_dir(), live.pid(), false};
  ASSERT_TRUE(eventually([&] { return !agent::loop_gone(own, false); }));
  // The hung window holds the hand-off back until the instance is killed.
  ASSERT_TRUE(live.machine().set_hung(live.main_hwnd(), true));
  json reply;
  std::thread start([&] { reply = lifecycle::agent_start(45s); });
  const bool handed = eventually([&] { return handing_over(live.dir.path()); }, 20s);
  const auto killed_at = std::chrono::steady_clock::now();
  ::kill(static_cast<pid_t>(live.pid()), SIGKILL);
  EXPECT_TRUE(eventually([&] { return live.machine().instance_pids().empty(); }));
  start.join();
  ASSERT_TRUE(handed);
  EXPECT_EQ(reply["errorCode"], "zeziru_not_running") << reply;
  EXPECT_EQ(reply["pid"], chosen->at("pid"));
  // Well inside the 45 s the start would wait for a beat that cannot come.
  EXPECT_LT(std::chrono::steady_clock::now() - killed_at, 15s);
}

// A start given a call of its own time-out ends there, however long it was
// asked to wait for the first beat.
TEST_F(AgentStart, AStartEndsAtTheCallsOwnTimeOut) {
  ASSERT_TRUE(live.machine().set_hung(live.main_hwnd(), true));
  const auto began = std::chrono::steady_clock::now();
  json reply;
  {
    const clocks::CallDeadline call(2s);
    reply = lifecycle::agent_start(45s);
  }
  EXPECT_EQ(reply["errorCode"], "timeout") << reply;
  EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
  EXPECT_FALSE(handing_over(live.dir.path())) << "the helper of the hand-off was ended";
  ASSERT_TRUE(live.machine().set_hung(live.main_hwnd(), false));
}

// A start whose Zeziru has ended gives up at once, before the hand-off.
TEST_F(AgentStart, AStartWhoseZeziruHasEndedAnswersAtOnce) {
  auto chosen = instance::select_instance(nullptr);
  ASSERT_TRUE(chosen) << chosen.error();
  instance::set_selected_instance(*chosen);
  ASSERT_EQ(::kill(static_cast<pid_t>(live.pid()), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return live.machine().instance_pids().empty(); }));
  instance::invalidate_instance_cache();
  clocks::TestClock clock;
  const json reply = lifecycle::agent_start(45s);
  EXPECT_EQ(reply["errorCode"], "zeziru_not_running") << reply;
  EXPECT_LT(clock.elapsed(), 5s);
  EXPECT_TRUE(control({{"action", "forwarded"}})["forwarded"].empty()) << "nothing was handed over";
}

TEST(AgentStartAlone, WithoutZeziruNoInstanceResolvesAndNothingIsWritten) {
  LiveStandin live(json{{"instances", json::array()}});
  TempDir local;
  const ScopedEnv local_app_data("LOCALAPPDATA", local.path().c_str());
  clocks::TestClock clock;
  const json reply = lifecycle::agent_start(45s);
  EXPECT_EQ(reply["errorCode"], "instance_unresolved") << reply;
  EXPECT_GE(clock.elapsed(), 12s);
  EXPECT_FALSE(fs::exists(agent::agent_root_dir() / "agent.json"));
}

TEST(AgentStartAlone, AnUnreachableRelayEndsTheInstanceSearchAtOnce) {
  TempDir local;
  const ScopedEnv local_app_data("LOCALAPPDATA", local.path().c_str());
  const ScopedEnv relay("OVIX_DIRECT_API_URL", "http://127.0.0.1:9");
  instance::set_selected_instance(std::nullopt);
  instance::invalidate_instance_cache();
  clocks::TestClock clock;
  const json reply = lifecycle::agent_start(45s);
  EXPECT_EQ(reply["errorCode"], "relay_unreachable") << reply;
  EXPECT_LT(clock.elapsed(), 12s);
  EXPECT_FALSE(fs::exists(agent::agent_root_dir() / "agent.json"));
}
