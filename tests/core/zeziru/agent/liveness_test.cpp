// Inbox folders and the heartbeat thresholds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "zeziru/agent/agent.hpp"
#include "desktop/instance/instance.hpp"
#include "base/support/folders.hpp"
#include "support/temp_dir.hpp"
#include "support/isolated_env.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Checks which folder serves as the agent's inbox and how the age of the hb.txt in it is judged.
// The fixture points LOCALAPPDATA at a temporary folder and clears the selected instance, so a
// test starts from the root inbox without a heartbeat. Tests then back-date the file instead of
// waiting, and ask the agent functions what they make of that age. Ages run on the real clock, so
// expected values need some margin.
class Liveness : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", dir.path().c_str(), 1);
    instance::set_selected_instance(std::nullopt);
  }
  void TearDown() override { restore_isolated_env("LOCALAPPDATA"); }

  // The write time is set after the text is written, since writing stamps the file with the
  // current time. The temporary stream closes at the end of its statement, so no late flush undoes
  // the back-dating. A negative `ago` puts the beat in the future.
  void beat(const fs::path& folder, std::chrono::milliseconds ago) {
    fs::create_directories(folder);
    std::ofstream(folder / "hb.txt") << "gen=OvixAgent_0123456789\r\n";
    fs::last_write_time(folder / "hb.txt", fs::file_time_type::clock::now() - ago);
  }

  TempDir dir;
};

}  // namespace

TEST_F(Liveness, FoldersFollowTheEnvironmentAndTheSelectedKey) {
  const fs::path root = dir.path() / "Ovix Bridge" / "bridges-cache" / "zeziru" / "agent";
  EXPECT_EQ(agent::agent_root_dir(), root);
  EXPECT_EQ(agent::agent_inbox_dir(), root);
  instance::set_selected_instance(nlohmann::json{{"key", "ADDevelop"}});
  EXPECT_EQ(agent::agent_inbox_dir(), root / "ADDevelop");
  // Asking for the inbox is what created this folder; the test itself makes none.
  EXPECT_TRUE(fs::is_directory(root / "ADDevelop"));
  // A key that is not a string counts as no selection and leads back to the root.
  instance::set_selected_instance(nlohmann::json{{"key", 7}});
  EXPECT_EQ(agent::agent_inbox_dir(), root);
  instance::set_selected_instance(std::nullopt);
}

// Off Windows the default local application-data folder under the home folder
// stands in for the Windows fallback C:\Users\Public.
TEST_F(Liveness, WithoutLocalAppDataTheDefaultFolderIsUsed) {
  ::unsetenv("LOCALAPPDATA");
  const auto home = support::home_folder();
  EXPECT_EQ(agent::agent_root_dir(),
            home / ".local/share/ferrolink/LocalAppData/Ovix Bridge/bridges-cache/zeziru/agent");
}

TEST_F(Liveness, AliveAndFreshThresholds) {
  const fs::path inbox = agent::agent_inbox_dir();
  struct Case {
    std::chrono::milliseconds age;
    bool alive, fresh;
  };
  // Both limits are exclusive: 59.9 s is alive but 60 s is not, and 2.9 s is fresh but 3 s is only
  // alive. A beat 5 s in the future is neither. The 100 ms below a limit is the time the three
  // checks have before the age crosses it.
  for (const Case c : {Case{59'900ms, true, false}, Case{60'000ms, false, false}, Case{2'900ms, true, true},
                       Case{3'000ms, true, false}, Case{-5'000ms, false, false}}) {
    beat(inbox, c.age);
    EXPECT_EQ(agent::agent_alive(), c.alive) << c.age.count();
    EXPECT_EQ(agent::heartbeat_fresh(), c.fresh) << c.age.count();
    EXPECT_EQ(agent::list_agent_inboxes().size(), c.alive ? 1u : 0u) << c.age.count();
  }
  fs::remove(inbox / "hb.txt");
  EXPECT_FALSE(agent::heartbeat_age(inbox));
}

TEST_F(Liveness, TheFreshestInboxIsTheRootWhenLiveElseTheFirstLiveSubfolder) {
  const fs::path root = agent::agent_root_dir();
  beat(root / "A", 1000ms);
  beat(root / "B", 70'000ms);
  auto live = agent::freshest_agent_inbox();
  ASSERT_TRUE(live);
  EXPECT_EQ(live->folder, root / "A");
  EXPECT_NEAR(live->heartbeat_age_sec, 1.0, 0.5);
  // The root wins with a beat of 2 s over A's 1 s: a live root goes first, whatever the
  // subfolders' ages.
  beat(root, 2000ms);
  EXPECT_EQ(agent::freshest_agent_inbox()->folder, root);
}

TEST(AgentScriptName, TitlesAndFileNames) {
  EXPECT_TRUE(agent::agent_script_name_matches("OvixAgent_0123456789.PrjScr - Zeziru Designer"));
  // Case is ignored, but the prefix alone is not enough: the same prefix with .txt is refused
  // below.
  EXPECT_TRUE(agent::agent_script_name_matches("ovixagent_ab.pas"));
  EXPECT_FALSE(agent::agent_script_name_matches("Demo.PcbDoc - Zeziru Designer"));
  EXPECT_FALSE(agent::agent_script_name_matches("ovixagent_notes.txt"));
}

// What a waiting call takes for a dead loop: its heartbeat file gone, or (with
// no command running in the agent, which does not beat meanwhile) a beat older
// than kBeatLostAfter. A wait that began without a heartbeat judges none.
TEST_F(Liveness, ALoopIsGoneWhenItsHeartbeatGoesOrStopsWhileNoCommandRuns) {
  const fs::path inbox = agent::agent_inbox_dir();
  EXPECT_FALSE(agent::loop_gone(agent::watch_loop(inbox), false)) << "no heartbeat seen: nothing to judge";
  beat(inbox, 100ms);
  // Taken once, while a heartbeat exists, and reused for all the cases, so that a later missing
  // file reads as a loop that ended.
  const agent::LoopWatch watch = agent::watch_loop(inbox);
  EXPECT_FALSE(watch.pid) << "no instance selected";
  struct Case {
    std::optional<std::chrono::milliseconds> beat_ago;  // none: hb.txt removed
    bool command_running;
    std::optional<std::string> error;  // none: the loop lives
  };
  // An idle loop is still alive at 0.8 s and lost at 2.5 s; with a command running even 60 s is
  // accepted.
  const Case cases[] = {
      {100ms, false, std::nullopt},
      {800ms, false, std::nullopt},
      {2500ms, true, std::nullopt},
      {60s, true, std::nullopt},
      {2500ms, false, "the agent loop stopped beating 2.5 s ago and takes no command: it is no longer running"},
      {std::nullopt, false, "the agent loop ended: its heartbeat file is gone"},
      {std::nullopt, true, "the agent loop ended: its heartbeat file is gone"},
  };
  for (const Case& c : cases) {
    if (c.beat_ago) {
      beat(inbox, *c.beat_ago);
    } else {
      // The last case finds the file already removed, which fs::remove reports as false and not as
      // an error.
      fs::remove(inbox / "hb.txt");
    }
    const auto gone = agent::loop_gone(watch, c.command_running);
    const std::string label = (c.beat_ago ? std::to_string(c.beat_ago->count()) : std::string("none")) +
                              (c.command_running ? " running" : " idle");
    // Stops the test on a mismatch, so past the `continue` both optionals hold a value and can be
    // dereferenced.
    ASSERT_EQ(gone.has_value(), c.error.has_value()) << label << " " << (gone ? gone->dump() : "");
    if (!gone) continue;
    EXPECT_EQ((*gone)["errorCode"], "agent_died") << label;
    EXPECT_EQ((*gone)["success"], false);
    EXPECT_EQ((*gone)["error"], *c.error) << label;
    EXPECT_EQ((*gone)["processAlive"], false) << "no process was watched";
  }
}

TEST_F(Liveness, AHeartbeatOlderThanAMomentIsNotWrittenSinceIt) {
  const fs::path inbox = agent::agent_inbox_dir();
  EXPECT_FALSE(agent::heartbeat_written_since(inbox, std::chrono::system_clock::now() - 1h)) << "no file";
  // One beat 5 s old is tried against two moments: it lies before the one 2 s ago and after the
  // one 10 s ago.
  beat(inbox, 5s);
  EXPECT_FALSE(agent::heartbeat_written_since(inbox, std::chrono::system_clock::now() - 2s));
  EXPECT_TRUE(agent::heartbeat_written_since(inbox, std::chrono::system_clock::now() - 10s));
}
