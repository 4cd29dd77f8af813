// Stopping agent loops through stop files, the legacy-inbox loop, the
// heartbeat's generation, the dialogs that block a helper and the close
// request record. The loops are played by heartbeat files; the test clock's
// sleep hook lets a "loop" leave when its stop file shows up.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "support/temp_dir.hpp"
#include "support/isolated_env.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Plays agent loops as heartbeat files in inbox folders and checks how the stop calls end them. A
// loop counts as live while its hb.txt is there; a stop call drops a stop file beside it and polls
// on the test clock until the heartbeat goes or the limit is reached. The sleep hook from
// leave_on_stop plays the loop's side by removing the heartbeat once the stop file shows up, and
// without that hook a loop keeps beating. The root folder stands for the legacy inbox and the
// folders below it for keyed instances. The remaining tests cover the generation read from the
// heartbeat, the plain error box and the close request record.
class Stop : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    instance::set_selected_instance(std::nullopt);
    // Read after LOCALAPPDATA points at the temp folder, so the played loops stay inside it.
    root = agent::agent_root_dir();
    // The folder name equals the key the tests select, which makes this the selected instance's
    // inbox.
    mine = root / "ADMine";
    other = root / "ADOther";
  }
  void TearDown() override {
    instance::set_selected_instance(std::nullopt);
    restore_isolated_env("LOCALAPPDATA");
  }

  // Written in binary so that the \r\n line ends reach the parser unchanged.
  static void beat(const fs::path& folder, std::string_view text = "gen=OvixAgent_0123456789\r\n") {
    fs::create_directories(folder);
    std::ofstream(folder / "hb.txt", std::ios::binary) << text;
  }
  static bool has_stop(const fs::path& folder) { return fs::exists(folder / "stop"); }
  static std::string text(const fs::path& p) { return p.string(); }

  // Loops that leave (their heartbeat goes) once their stop file lies there.
  static void leave_on_stop(clocks::TestClock& clock, std::vector<fs::path> folders) {
    // The folders are captured by value because the hook runs after this function has returned.
    clock.on_sleep([folders](std::chrono::nanoseconds) {
      for (const auto& f : folders) {
        if (has_stop(f)) fs::remove(f / "hb.txt");
      }
    });
  }

  TempDir dir;
  fs::path root, mine, other;
};

}  // namespace

TEST_F(Stop, NothingLiveAnswersWasRunningFalseAndWritesNothing) {
  EXPECT_EQ(lifecycle::agent_stop(), json({{"success", true}, {"wasRunning", false}}));
  EXPECT_EQ(lifecycle::stop_all_agent_loops(), json({{"stopped", json::array()}, {"success", true}, {"wasRunning", false}}));
  EXPECT_FALSE(has_stop(root));
  // Having no stranded loop gives no value at all, unlike the two calls above, which answer with a
  // reply.
  EXPECT_EQ(lifecycle::stop_stranded_legacy_loop(), std::nullopt);
}

TEST_F(Stop, SelectedAndStrandedLoopsStopButAnotherInstancesLoopIsLeft) {
  instance::set_selected_instance(json{{"key", "ADMine"}});
  beat(mine);
  beat(root);
  beat(other);
  clocks::TestClock clock;
  // The other loop would leave too if it were told to, so its survival below shows that it got no
  // stop file.
  leave_on_stop(clock, {mine, root, other});
  const json reply = lifecycle::agent_stop();
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["stopped"], json::array({text(root), text(mine)}));
  EXPECT_EQ(reply["strandedLoopStopped"], text(root));
  EXPECT_FALSE(reply.contains("wasRunning"));
  // The loops are gone after the first 0.2 s pause, so stopping two takes no longer than stopping
  // one.
  EXPECT_NEAR(reply["stoppedInSec"].get<double>(), 0.2, 1e-9);
  std::ifstream stop_file(root / "stop", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stop_file), {}), "1");
  EXPECT_FALSE(has_stop(other));

  // Stopping all loops reaches the other instance's loop too.
  const json all = lifecycle::stop_all_agent_loops();
  EXPECT_EQ(all["success"], true) << all;
  // The first call already ended the root and the selected loop, which leaves one to list.
  EXPECT_EQ(all["stopped"], json::array({text(other)}));
  EXPECT_TRUE(has_stop(other));
}

TEST_F(Stop, WithNothingSelectedTheRootIsTheInboxAndNoStrandedKeyIsAdded) {
  beat(root);
  clocks::TestClock clock;
  leave_on_stop(clock, {root});
  const json reply = lifecycle::agent_stop();
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["stopped"], json::array({text(root)}));
  // Here the root is the selected inbox itself, so its loop is not a stranded one.
  EXPECT_FALSE(reply.contains("strandedLoopStopped"));
}

TEST_F(Stop, ALoopThatLeavesAtTheFirstPauseStopsInOneStep) {
  instance::set_selected_instance(json{{"key", "ADMine"}});
  beat(mine);
  clocks::TestClock clock;
  leave_on_stop(clock, {mine});
  const json reply = lifecycle::agent_stop();
  EXPECT_EQ(reply["success"], true);
  EXPECT_NEAR(reply["stoppedInSec"].get<double>(), 0.2, 1e-9);
  // Exactly one pause in test time, with no further sleep once the heartbeat is gone.
  EXPECT_EQ(clock.elapsed(), 200ms);
}

TEST_F(Stop, LoopsThatKeepBeatingAreReportedAfterTwelveSeconds) {
  instance::set_selected_instance(json{{"key", "ADMine"}});
  beat(mine);
  beat(other);
  clocks::TestClock clock;
  // No sleep hook is set, so the heartbeats stay and the call runs to its limit.
  const json reply = lifecycle::agent_stop();
  // On failure "stopped" lists the loops that were told to stop, not those that ended. The other
  // instance's loop is live as well but does not appear.
  EXPECT_EQ(reply, json({{"_hint", "agent_recover"},
                         {"error", "the loop did not exit"},
                         {"stopped", {text(mine)}},
                         {"success", false}}));
  EXPECT_GE(clock.elapsed(), 12s);
  // The limit may be overrun by one 200 ms pause at most.
  EXPECT_LE(clock.elapsed(), 12s + 200ms);

  const auto start = clock.elapsed();
  const json all = lifecycle::stop_all_agent_loops();
  EXPECT_EQ(all["success"], false);
  EXPECT_EQ(all["error"], "one or more loops did not exit");
  std::vector<std::string> still = all["stillAlive"];
  // Sorted first, so the test does not depend on the order in which the loops are listed.
  std::ranges::sort(still);
  EXPECT_EQ(still, (std::vector<std::string>{text(mine), text(other)}));
  EXPECT_EQ(all["_hint"], "agent_recover");
  // Measured from the second call, because the clock already holds the first one's twelve seconds.
  EXPECT_GE(clock.elapsed() - start, 12s);
  EXPECT_LE(clock.elapsed() - start, 12s + 200ms);
}

TEST_F(Stop, AStopFileThatCannotBeWrittenFailsAtOnce) {
  instance::set_selected_instance(json{{"key", "ADMine"}});
  beat(mine);
  // The inner folder keeps "stop" from being empty, so a plain remove could not clear it out of
  // the way either.
  fs::create_directories(mine / "stop" / "in-the-way");  // a folder where the file belongs
  const json reply = lifecycle::agent_stop();
  EXPECT_EQ(reply["success"], false);
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with("cannot drop the stop file in " + text(mine) + ": "))
      << reply;
}

TEST_F(Stop, StrandedLegacyLoop) {
  instance::set_selected_instance(json{{"key", "ADMine"}});
  beat(mine);
  // A live loop in the selected inbox is not a legacy loop; only one in the root counts while a
  // key is selected.
  EXPECT_FALSE(lifecycle::legacy_loop_alive());
  beat(root);
  EXPECT_TRUE(lifecycle::legacy_loop_alive());
  {
    // The scope ends this clock, which has no hook, before the one with the leaving loop is made.
    clocks::TestClock clock;
    const auto outcome = lifecycle::stop_stranded_legacy_loop();
    ASSERT_TRUE(outcome);
    // A loop that stays gives a null "stopped" and its folder under "stillAlive"; one that leaves
    // has its folder under "stopped" instead.
    EXPECT_EQ(*outcome, json({{"error", "the stranded loop did not exit"}, {"stillAlive", text(root)}, {"stopped", nullptr}}));
    EXPECT_FALSE(has_stop(mine));
  }
  clocks::TestClock clock;
  leave_on_stop(clock, {root});
  const auto outcome = lifecycle::stop_stranded_legacy_loop();
  ASSERT_TRUE(outcome);
  EXPECT_EQ((*outcome)["stopped"], text(root));
  EXPECT_NEAR((*outcome)["inSec"].get<double>(), 0.2, 1e-9);
}

TEST_F(Stop, HeartbeatGeneration) {
  instance::set_selected_instance(json{{"key", "ADMine"}});
  EXPECT_EQ(lifecycle::heartbeat_generation(), std::nullopt);  // no file
  struct Case {
    std::string text;
    std::optional<std::string> generation;
  };
  // The first line that starts with gen= counts, and its value is trimmed. An indented gen= is not
  // taken, and a value that is not valid UTF-8 gives none.
  const Case cases[] = {
      {"tick=5\r\ngen=   OvixAgent_abc  \r\n", "OvixAgent_abc"},
      {"gen=OvixAgent_1\ngen=OvixAgent_2\n", "OvixAgent_1"},
      {"tick=5\n gen=OvixAgent_1\n", std::nullopt},
      {"nothing here", std::nullopt},
      {"gen=\xff\xfe\n", std::nullopt},
  };
  for (const auto& c : cases) {
    beat(mine, c.text);
    EXPECT_EQ(lifecycle::heartbeat_generation(), c.generation) << c.text;
  }
}

TEST(PlainScriptErrorBox, OnlyOneOkButtonUnderErrorOrX2) {
  struct Case {
    json dialog;
    bool plain;
  };
  // The title is trimmed and compared without regard to case, but as a whole, so "Errors" does not
  // match. A missing title, an empty button list or a second button rules the box out.
  const Case cases[] = {
      {{{"title", "  error "}, {"buttons", {"ok"}}}, true},
      {{{"title", "X2"}, {"buttons", {"OK"}}}, true},
      {{{"title", "  error "}, {"buttons", {"OK", "Cancel"}}}, false},
      {{{"title", "Errors"}, {"buttons", {"OK"}}}, false},
      {{{"buttons", {"OK"}}}, false},
      {{{"title", "Error"}, {"buttons", json::array()}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(lifecycle::is_plain_script_error_box(c.dialog), c.plain) << c.dialog;
}

TEST(CloseRequest, RecentForListedIdsUpTo299Seconds) {
  clocks::TestClock clock;
  EXPECT_FALSE(lifecycle::close_requested_recently({7}));
  lifecycle::record_close_request({7, 9});
  // One shared id is enough: 9 was recorded, 3 was not.
  EXPECT_TRUE(lifecycle::close_requested_recently({3, 9}));
  EXPECT_FALSE(lifecycle::close_requested_recently({3}));
  EXPECT_FALSE(lifecycle::close_requested_recently({}));
  clock.advance(299s);
  EXPECT_TRUE(lifecycle::close_requested_recently({7}));
  // This brings the age to 300 s, the first whole second that no longer counts as recent.
  clock.advance(1s);
  EXPECT_FALSE(lifecycle::close_requested_recently({7}));
  lifecycle::record_close_request({});
}
