// X2.exe started again with a "-R" argument, for real: the played install's
// X2.exe forwards the request to the running stand-in instance and exits, and
// the instance acts on it. Also the agent stop against a live played loop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "zeziru/agent/agent.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/eventually.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "support/live_agent.hpp"
#include "support/live_standin.hpp"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Drives one played ADDevelop machine through its own X2.exe: hand_over starts the helper and
// waits for its exit, and the test then reads the effect back from the machine as forwarded
// requests, agent state, dialogs or window titles. The fixture is built anew for each test, so the
// forwarded list starts empty. The machine exists before SetUp points the agent folder at it, and
// it outlives TearDown, so a loop still running can be stopped while its machine is there.
class SecondInstance : public ::testing::Test {
 protected:
  void SetUp() override { use_live_agent_dir(live); }
  void TearDown() override { stop_live_agent(); }

  std::string exe() const {
    return (live.dir.path() / "machine" / "drive_c" / "Program Files" / "Zeziru" / "ADDevelop" / "X2.exe").string();
  }
  // Runs the install's X2.exe with the argument and waits for it to exit.
  bool hand_over(const std::string& argument, std::chrono::seconds limit = 10s) {
    auto helper = lifecycle::spawn_zeziru_helper(exe(), argument);
    EXPECT_TRUE(helper) << helper.error();
    // EXPECT_TRUE records the failure but carries on, so this return keeps the empty result from
    // being dereferenced below.
    if (!helper) return false;
    const bool exited = lifecycle::wait_for_child_exit(*helper, limit);
    // A helper still waiting at the limit is ended, or it could deliver its request later, once
    // the instance answers again.
    if (!exited) win32::end_child(*helper);
    return exited;
  }
  json last_forwarded() {
    const json all = live.machine().forwarded();
    // back() on an empty array is undefined, so no request at all gives a null json.
    return all.empty() ? json() : all.back();
  }
  // Takes a new snapshot of the desktop on each call and matches the whole title, so a box that
  // came or went between two calls is noticed.
  std::vector<json> dialogs_titled(const std::string& title) {
    std::vector<json> out;
    const json desktop = live.machine().desktop_windows();
    for (const auto& w : desktop["windows"]) {
      if (w["title"] == title) out.push_back(w);
    }
    return out;
  }

  LiveStandin live{machine_with({"ADDevelop"})};
};

}  // namespace

TEST_F(SecondInstance, RunScriptStartAgentStartsTheLoopOnTheInstalledInbox) {
  const json installed = lifecycle::install_agent_script();
  ASSERT_EQ(installed["installed"], true) << installed;
  const std::string prjscr = installed["prjscr"].get<std::string>();
  // The bar separates the parameters and the project path is quoted. The instance reports the text
  // between "-R" and the bracket as the process, and the pairs inside as params.
  const std::string argument = "-RScriptingSystem:RunScript(ProjectName=\"" + prjscr + "\"|ProcName=\"StartAgent\")";
  ASSERT_TRUE(hand_over(argument));

  const json forwarded = last_forwarded();
  EXPECT_EQ(forwarded["process"], "ScriptingSystem:RunScript");
  EXPECT_EQ(forwarded["params"], json({{"ProcName", "StartAgent"}, {"ProjectName", prjscr}}));
  EXPECT_EQ(forwarded["commandLine"], argument);
  EXPECT_EQ(forwarded["pid"], live.pid());
  // The request is on the stand-in's record as well.
  const auto received = live->received();
  EXPECT_TRUE(std::ranges::any_of(received, [](const standin::Received& r) {
    return r.channel == "zeziru" && r.operation == "forward";
  }));

  // The helper's exit only shows that the request was taken; the loop comes up afterwards, so its
  // heartbeat is polled for.
  ASSERT_TRUE(eventually([] { return agent::agent_alive(); }));
  EXPECT_EQ(live.machine().agent_state()["inbox"], agent::agent_inbox_dir().string());

  // A second script while the loop runs brings up Zeziru's busy box.
  ASSERT_TRUE(hand_over(argument));
  ASSERT_EQ(dialogs_titled("Warning").size(), 1u);

  // The agent stop drops the stop file and sees the loop leave.
  const json stopped = lifecycle::agent_stop();
  EXPECT_EQ(stopped["success"], true) << stopped;
  EXPECT_EQ(stopped["stopped"], json::array({agent::agent_inbox_dir().string()}));
  EXPECT_FALSE(agent::agent_alive());
}

TEST_F(SecondInstance, EditScriptStopFreesAParkedEngine) {
  start_live_agent(live);
  // A fatal failure inside start_live_agent returns from that function only, so the test has to
  // stop itself here.
  if (HasFatalFailure()) return;
  const std::string pas = lifecycle::install_agent_script()["pas"].get<std::string>();
  // Parking needs the running loop started above; the halted engine then shows the script's file
  // name at the start of the main title.
  const json parked = live.machine().control({{"action", "park_engine"}, {"script", pas}});
  ASSERT_EQ(parked["ok"], true) << parked;
  const std::string name = fs::path(pas).filename().string();
  EXPECT_TRUE(parked["title"].get<std::string>().starts_with(name + " - Zeziru Designer")) << parked;
  EXPECT_TRUE(agent::agent_script_name_matches(parked["title"].get<std::string>()));
  EXPECT_TRUE(dialogs_titled("X2").empty());  // halted without an error box

  ASSERT_TRUE(hand_over("-REditScript:Stop"));
  EXPECT_EQ(last_forwarded()["process"], "EditScript:Stop");
  EXPECT_EQ(live.machine().agent_state()["running"], false);
}

TEST_F(SecondInstance, OpenObjectBringsTheDocumentForward) {
  const fs::path file = live.dir.write("work/Other.SchDoc", "sheet");
  ASSERT_TRUE(hand_over("-RWorkspaceManager:OpenObject(ObjectKind=Document|FileName=\"" + file.string() + "\")"));
  const auto main = live.machine().window_state(live.main_hwnd());
  EXPECT_TRUE(main["title"].get<std::string>().starts_with("Other.SchDoc - Zeziru Designer")) << main;
}

TEST_F(SecondInstance, QuitAsksAboutUnsavedWorkThenCloses) {
  ASSERT_TRUE(live.machine().set_dirty(live.pid(), "Board.PcbDoc", true));
  ASSERT_TRUE(hand_over("-RClient:QuitFromEDAClient"));
  ASSERT_EQ(dialogs_titled("Confirm").size(), 1u);
  // The helper has already exited, but the instance stays until its box is answered.
  EXPECT_EQ(live.machine().instance_pids().size(), 1u);
  ASSERT_TRUE(live.machine().press_button(dialogs_titled("Confirm")[0]["hwnd"].get<std::int64_t>(), "No"));
  EXPECT_TRUE(live.machine().instance_pids().empty());
}

TEST_F(SecondInstance, AHungInstanceNeverTakesTheRequestSoTheHelperWaits) {
  ASSERT_TRUE(live.machine().set_hung(live.main_hwnd(), true));
  // This wait is expected to run out, hence one second in place of the default ten.
  EXPECT_FALSE(hand_over("-REditScript:Stop", 1s));
  EXPECT_TRUE(live.machine().forwarded().empty());
  ASSERT_TRUE(live.machine().set_hung(live.main_hwnd(), false));
  EXPECT_TRUE(hand_over("-REditScript:Stop"));
}
