// The command front around a stand-in dispatcher, against the stand-in relay:
// instance choice, badge, taskbar progress, verb times, foreground hand-back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/instance/instance.hpp"
#include "support/live_standin.hpp"
#include "base/progress/internal.hpp"
#include "support/scoped_env.hpp"
#include "zeziru/taskbar/taskbar.hpp"
#include "verbs/verbs.hpp"
#include "verbs/front.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// One stand-in machine, its own data folder and badge icon, and a dispatcher
// that records its calls and answers what the test sets.
class FrontTest : public ::testing::Test {
 protected:
  // Badge state belongs to the process and not to the machine, so badges left by an earlier test
  // are cleared here. The received calls are cleared last, so that a test counts none from the
  // setup. `profile` is already in place when this body runs.
  explicit FrontTest(json machine = machine_with({"ADDevelop"})) : s(std::move(machine)) {
    s.dir.write("resources/ovix-overlay-32.png", "\x89PNG badge");
    taskbar::set_resources_folder(s.dir.path() / "resources");
    taskbar::clear_overlay_badges();
    s->clear_received();
  }

  // Runs the real front around a recording dispatcher. The call and the selected instance are
  // noted first, then `during` plays what happens while the verb works, and then `answer` is
  // returned. If `during` throws, the call has still been recorded.
  json run(std::string_view command, const json& args = json::object()) {
    return verbs::run_command_front_with(command, args, [this](std::string_view text, const json& a) {
      dispatched.push_back({std::string(text), a});
      selected_at_dispatch = instance::selected_instance();
      if (during) during();
      return answer;
    });
  }

  // Badge, progress and flashing all travel in the same relay command and differ by the field they
  // carry, so the helpers below sort them by that field.
  std::vector<json> taskbar_calls() {
    std::vector<json> out;
    for (const auto& call : s->relay_calls("desktop_taskbar")) out.push_back(call.args);
    return out;
  }
  std::vector<json> overlay_calls() {
    std::vector<json> out;
    for (const auto& args : taskbar_calls()) {
      if (args.contains("overlay")) out.push_back(args);
    }
    return out;
  }
  // Reads the log from disk at each call, one JSON object a line. A log that does not exist yet
  // gives an empty list, which is how the tests check that nothing was logged.
  std::vector<json> verb_time_lines() {
    std::vector<json> out;
    std::ifstream in(progress::verb_times_path());
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  // The progress states sent, once the progress thread has ended (it ends by
  // stopping any flashing of the button, then leaves the running count);
  // empty when it did not end in time.
  std::vector<json> progress_until_ended() {
    std::vector<json> states;
    // Both conditions are needed: the flash call is sent before the thread leaves the count, so
    // waiting for that call alone could return while the thread is still running.
    const bool ended = eventually([&] {
      return std::ranges::any_of(taskbar_calls(), [](const json& args) { return args.contains("flash"); }) &&
             taskbar::running_progress_threads() == 0;
    }, 20s);
    if (!ended) return states;
    // Asks for the calls afresh after the wait, so the last state sent is in the list.
    for (const auto& args : taskbar_calls()) {
      if (args.contains("progress")) states.push_back(args["progress"]);
    }
    return states;
  }
  std::vector<double> samples(const std::string& key) {
    // Timings have to be flushed before the store is loaded, or samples from the run just made
    // could be missing.
    progress::flush_timings();
    const auto store = progress::load_timings();
    const auto it = store.find(key);
    return it == store.end() ? std::vector<double>{} : it->second;
  }

  // Declared first because `profile` takes its path from this machine's folder. Members are
  // destroyed in reverse order, so the environment variable is released before the folder goes.
  LiveStandin s;
  // Points the user profile at the test's folder, which is where the timing store is then found
  // (".ovix" below), away from the real profile.
  ScopedEnv profile{"USERPROFILE", s.dir.path().c_str()};
  std::vector<std::pair<std::string, json>> dispatched;
  // Empty both before the first dispatch and when the front had selected no instance, so tests
  // check that a dispatch took place as well.
  std::optional<json> selected_at_dispatch;
  std::function<void()> during;
  json answer = {{"success", true}};
};

class FrontTwoInstances : public FrontTest {
 protected:
  FrontTwoInstances() : FrontTest(machine_with({"ADDevelop", "ADOther"})) {}
};

class FrontNoZeziru : public FrontTest {
 protected:
  FrontNoZeziru() : FrontTest(json::object()) {}
};

}  // namespace

TEST_F(FrontTest, DrivingVerbBadgesOnceDispatchesOnceAndRecordsItsTime) {
  // Taken before the first run, to give the badge time a lower bound that holds even if the second
  // changes during the test.
  const std::uint64_t before = clocks::unix_secs();
  const json first = run("zeziru_board_summary", {{"x", 1}});
  const json second = run("board_summary");
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[0], (std::pair<std::string, json>{"zeziru_board_summary", {{"x", 1}}}))
      << "the command text goes to the dispatcher as the request gave it";
  EXPECT_EQ(dispatched[1].first, "board_summary");
  ASSERT_TRUE(selected_at_dispatch);
  EXPECT_EQ((*selected_at_dispatch)["pid"], s.pid());

  const auto overlays = overlay_calls();
  ASSERT_EQ(overlays.size(), 1u) << "one badge per window";
  EXPECT_EQ(overlays[0]["hwnd"], s.main_hwnd());
  EXPECT_EQ(overlays[0]["overlay"]["tooltip"], "Ovix is driving Zeziru Designer");
  // An estimate needs stored samples, and this test starts with none, so the one badge call is all
  // the taskbar sees.
  EXPECT_EQ(taskbar_calls().size(), 1u) << "no progress for a verb without an estimate";

  // The user's browser stayed in front: nothing handed back, the window left in the background.
  EXPECT_EQ(first, (json{{"success", true}, {"windowEtiquette", "background"}}));
  EXPECT_EQ(second, first);
  EXPECT_TRUE(s->relay_calls("desktop_raise_window").empty());

  const auto lines = verb_time_lines();
  ASSERT_EQ(lines.size(), 2u);
  // The log and the timing key use the name without its prefix, so the prefixed and the bare call
  // count as the same verb and share the key with two samples.
  EXPECT_EQ(lines[0]["verb"], "board_summary");
  EXPECT_EQ(lines[0]["ok"], true);
  EXPECT_EQ(lines[0]["note"], "");
  EXPECT_EQ(samples("verb:board_summary:warm").size(), 2u);
  // The badge is stamped while the verb runs, which may fall in an earlier second than now.
  EXPECT_GE(taskbar::badge_time(), before);
  EXPECT_LE(taskbar::badge_time(), clocks::unix_secs());
}

TEST_F(FrontTest, BadgeClearedAfterAgentStopAndClose) {
  // The second pass matters: it again expects two overlay calls, so clearing must also forget that
  // the window had a badge. Otherwise the "one badge per window" rule would leave the next driving
  // verb without one.
  for (const char* clearing : {"zeziru_agent_stop", "zeziru_close"}) {
    s->clear_received();
    run("zeziru_read_board");
    ASSERT_TRUE(taskbar::badge_active()) << clearing;
    const json reply = run(clearing);
    const auto overlays = overlay_calls();
    // The first overlay is the badge set by the board read, the second takes it off the same
    // window.
    ASSERT_EQ(overlays.size(), 2u) << clearing;
    EXPECT_EQ(overlays[1]["hwnd"], s.main_hwnd()) << clearing;
    EXPECT_EQ(overlays[1]["overlay"], json({{"badge", "none"}})) << clearing;
    EXPECT_FALSE(taskbar::badge_active()) << clearing;
    EXPECT_FALSE(reply.contains("agentResident")) << clearing;
  }
}

// The reply must equal the dispatcher's answer unchanged, and no foreground is read, so there is
// nothing to hand back afterwards. The list mixes prefixed and bare names and includes an a365
// name that is not listed.
TEST_F(FrontTest, ObservingVerbsLeaveTheDesktopAlone) {
  for (const char* command : {"zeziru_status", "zeziru_describe", "readiness", "zeziru_agent_status",
                              "zeziru_a365_status", "zeziru_a365_not_listed"}) {
    s->clear_received();
    dispatched.clear();
    const json reply = run(command);
    EXPECT_EQ(reply, answer) << command << ": no windowEtiquette, no agentResident";
    EXPECT_EQ(dispatched.size(), 1u) << command;
    EXPECT_TRUE(s->relay_calls("desktop_taskbar").empty()) << command;
    EXPECT_TRUE(s->relay_calls("desktop_get_foreground").empty()) << command;
  }
  EXPECT_FALSE(taskbar::badge_active());
}

TEST_F(FrontTest, InstanceFreeVerbsSelectNone) {
  // Leaves an instance selected on purpose, so that the next verb has something to clear. It must
  // be gone both while that verb runs and afterwards.
  run("zeziru_read_board");
  ASSERT_TRUE(instance::selected_instance());
  run("zeziru_instances");
  EXPECT_FALSE(selected_at_dispatch);
  EXPECT_FALSE(instance::selected_instance());
}

TEST_F(FrontTwoInstances, AmbiguousOrUnknownInstanceIsAnsweredBeforeAnything) {
  // With two instances running, leaving out the name is ambiguous, and a name that matches none is
  // a different error. Both are answered by the front itself.
  const std::pair<json, const char*> cases[] = {
      {json::object(), "ambiguous_instance"},
      {{{"instance", "nothing-like-it"}}, "instance_not_found"},
  };
  for (const auto& [args, code] : cases) {
    const json reply = run("zeziru_read_board", args);
    EXPECT_EQ(reply["errorCode"], code);
    EXPECT_EQ(reply["success"], false);
    EXPECT_FALSE(reply.contains("windowEtiquette"));
  }
  EXPECT_TRUE(dispatched.empty());
  EXPECT_TRUE(s->relay_calls("desktop_taskbar").empty());
  EXPECT_TRUE(s->relay_calls("desktop_get_foreground").empty());
  // No line in the log either, because the verb did not run. The named call further down adds the
  // first.
  EXPECT_TRUE(verb_time_lines().empty());

  // Naming one goes through, with that one selected.
  run("zeziru_read_board", {{"instance", "ADOther"}});
  ASSERT_EQ(dispatched.size(), 1u);
  ASSERT_TRUE(selected_at_dispatch);
  // Instances count from 0, so index 1 is the second one, "ADOther".
  EXPECT_EQ((*selected_at_dispatch)["pid"], s.pid(1));
  EXPECT_EQ(verb_time_lines().size(), 1u);
}

TEST_F(FrontNoZeziru, AVerbStillReachesTheDispatcher) {
  // Plants an old selection. With no Zeziru to choose, the front must drop it before dispatching,
  // or the verb would work on an instance that is not there.
  instance::set_selected_instance(json{{"pid", 1}});
  answer = {{"errorCode", "zeziru_not_running"}, {"success", false}};
  const json reply = run("zeziru_read_board");
  EXPECT_EQ(dispatched.size(), 1u);
  EXPECT_FALSE(selected_at_dispatch);
  EXPECT_EQ(reply["errorCode"], "zeziru_not_running");
  const auto lines = verb_time_lines();
  ASSERT_EQ(lines.size(), 1u);
  // A failed verb is logged too, with `ok` taken from the reply's success.
  EXPECT_EQ(lines[0]["ok"], false);
}

TEST_F(FrontTest, WindowEtiquetteOfVerbsThatTakeTheForeground) {
  answer = {{"success", true}};
  for (const char* command : {"zeziru_launch", "zeziru_foreground"}) {
    s->clear_received();
    EXPECT_EQ(run(command), answer) << command;
    // These verbs bring Zeziru forward by design. The front does not even ask which window was in
    // front, so it cannot give the screen back and undo their work.
    EXPECT_TRUE(s->relay_calls("desktop_get_foreground").empty()) << command;
  }
  // A verb that says it brought Zeziru forward keeps that while the user's window stayed in front.
  answer = {{"success", true}, {"windowEtiquette", "foreground"}};
  EXPECT_EQ(run("zeziru_read_board"), answer);
}

TEST_F(FrontTest, HandsTheUsersWindowBackWhenZeziruTookTheForeground) {
  const std::int64_t user = s.machine().foreground();
  ASSERT_NE(user, s.main_hwnd());
  answer = {{"success", true}, {"windowEtiquette", "foreground"}};
  // Zeziru takes the foreground while the verb runs, after the front has noted the user's window.
  // The ASSERT inside works because `during` returns nothing, which GoogleTest's fatal checks
  // require.
  during = [this] { ASSERT_TRUE(s.machine().set_foreground(s.main_hwnd())); };
  const json reply = run("zeziru_read_board");
  // After the hand-back the verb's own "foreground" is no longer true, so the front overwrites it
  // with "background" and names the window it gave the screen to.
  EXPECT_EQ(reply, (json{{"foregroundReturnedTo", user}, {"success", true}, {"windowEtiquette", "background"}}));
  const auto raised = s->relay_calls("desktop_raise_window");
  ASSERT_EQ(raised.size(), 1u);
  EXPECT_EQ(raised[0].args["hwnd"], user);
  EXPECT_EQ(s.machine().foreground(), user);

  // Zeziru itself in front before the verb: it is not the user's window to give back.
  s->clear_received();
  during = nullptr;
  answer = {{"success", true}};
  EXPECT_EQ(run("zeziru_read_board"), (json{{"success", true}, {"windowEtiquette", "background"}}))
      << "the user's window is already back in front";
  ASSERT_TRUE(s.machine().set_foreground(s.main_hwnd()));
  // The foreground moves away and back during the verb. What counts is that Zeziru was in front
  // both before and after, so no raise is sent. These moves are made on the machine directly and
  // leave no relay call.
  during = [this, user] { ASSERT_TRUE(s.machine().set_foreground(user)); ASSERT_TRUE(s.machine().set_foreground(s.main_hwnd())); };
  EXPECT_EQ(run("zeziru_read_board"), (json{{"success", true}, {"windowEtiquette", "background"}}));
  EXPECT_TRUE(s->relay_calls("desktop_raise_window").empty());
}

TEST_F(FrontTest, ElapsedTimeComesThroughTheClock) {
  // The front measures with this clock, so a two-hour verb takes no real time; `during` moves it
  // forward by the length of the case.
  clocks::TestClock clock;
  const std::pair<std::chrono::nanoseconds, bool> cases[] = {
      {7200500ms, false}, {7200s, true}, {2345ms, true}, {0s, true}};
  for (const auto& [takes, logged] : cases) {
    const auto before = verb_time_lines().size();
    during = [&clock, takes] { clock.advance(takes); };
    run("zeziru_board_summary");
    // Two hours is the longest run that is kept, the limit included: 7200 s is logged and 7200.5 s
    // is not. A run of 0 s counts as well.
    EXPECT_EQ(verb_time_lines().size(), before + (logged ? 1 : 0)) << takes.count();
  }
  const auto lines = verb_time_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["seconds"], 7200.0);
  // Seconds are rounded to two places before they are stored, so 2.345 becomes 2.35 in both the
  // log and the samples.
  EXPECT_EQ(lines[1]["seconds"], 2.35);
  EXPECT_EQ(samples("verb:board_summary:warm"), (std::vector<double>{7200.0, 2.35, 0.0}))
      << "the 7200.5 s run left no sample";
}

TEST_F(FrontTest, LongVerbShowsProgressAndEndsIt) {
  clocks::TestClock clock;  // the progress thread's waits pass at once
  // Three earlier runs of ten seconds give the verb an estimate, without which no progress would
  // be shown. This key has no "verb:" in front: it holds phase samples, apart from the whole-verb
  // times.
  s.dir.write(".ovix/ferrolink-timings.json", R"({"board_summary:warm":[10,10,10]})");
  // The failed run has to come first. It must leave the three stored samples as they are, and the
  // good run then makes four; the other way round, the count after the failure would also be four.
  for (const bool ok : {false, true}) {
    s->clear_received();
    answer = {{"success", ok}};
    run("zeziru_board_summary");
    // The progress thread goes on after the verb has returned, so its last states can be judged
    // only once it has ended.
    const auto states = progress_until_ended();
    ASSERT_FALSE(states.empty()) << ok;
    EXPECT_EQ(states.back(), json({{"state", "none"}})) << ok;
    // A failure shows as a full bar in the error state before the button is cleared; a good run
    // must not show it at all.
    const bool saw_error = std::ranges::find(states, json({{"state", "error"}, {"value", 100}})) != states.end();
    EXPECT_EQ(saw_error, !ok) << "a failed verb's thread sees failed when it sees done";
    EXPECT_EQ(samples("board_summary:warm").size(), ok ? 4u : 3u) << "only a good run adds a phase sample";
  }
}

TEST_F(FrontTest, AVerbThatUnwindsEndsItsProgressAsFailed) {
  clocks::TestClock clock;
  s.dir.write(".ovix/ferrolink-timings.json", R"({"board_summary:warm":[10,10,10]})");
  // Thrown from inside the dispatcher, so the front gets no reply and must end its progress while
  // the exception passes through.
  during = [] { throw std::runtime_error("handler bug"); };
  EXPECT_THROW(run("zeziru_board_summary"), std::runtime_error) << "the panic goes on to the request handler";
  // Were the thread not told to finish, this wait would time out and give an empty list. The error
  // state must also come through, since an unwound verb counts as failed.
  const auto states = progress_until_ended();
  ASSERT_FALSE(states.empty()) << "the progress thread ended";
  EXPECT_NE(std::ranges::find(states, json({{"state", "error"}, {"value", 100}})), states.end());
  EXPECT_EQ(states.back(), json({{"state", "none"}}));
}

TEST_F(FrontTwoInstances, UnknownVerbNameIsAnsweredBeforeTheDesktopWork) {
  // Two instances and no `instance`: a verb would answer ambiguous_instance,
  // a typo answers the dispatcher's unknown-name reply and nothing else.
  answer = {{"success", false}, {"error", "Unknown command: no_such_verb"}};
  // One prefix is taken off, so the second name becomes "zeziru_board_summary", which is no verb
  // although "board_summary" is.
  for (const char* command : {"zeziru_no_such_verb", "zeziru_zeziru_board_summary"}) {
    s->clear_received();
    dispatched.clear();
    const json reply = run(command);
    EXPECT_EQ(reply, answer) << command << ": no windowEtiquette, no agentResident";
    ASSERT_EQ(dispatched.size(), 1u) << command;
    // With two instances open nothing is selected, which shows that the name is checked before the
    // instance is chosen.
    EXPECT_FALSE(selected_at_dispatch) << command;
    EXPECT_TRUE(s->relay_calls("desktop_taskbar").empty()) << command << ": no badge";
    EXPECT_TRUE(s->relay_calls("desktop_get_foreground").empty()) << command << ": no foreground memory";
    EXPECT_TRUE(s->relay_calls("desktop_raise_window").empty()) << command << ": no hand-back";
  }
  EXPECT_FALSE(taskbar::badge_active());
}

TEST_F(FrontNoZeziru, UnknownVerbNamesNeverReachTheTimingStore) {
  // Reads the keys of the timing store, so that it can be compared before and after the flood of
  // unknown names.
  const auto keys = [] {
    std::vector<std::string> out;
    for (const auto& [key, samples] : progress::timing_samples()) out.push_back(key);
    return out;
  };
  // One known verb first, to show that the store does take a key; otherwise an unchanged list
  // would prove nothing.
  run("zeziru_readiness");
  const auto before = keys();
  EXPECT_EQ(before, std::vector<std::string>{"verb:readiness:warm"});
  // If a typo could make a key, each of these names would add one and the store would grow without
  // limit.
  for (int i = 0; i < 1000; ++i) run("zeziru_no_such_verb_" + std::to_string(i));
  EXPECT_EQ(keys(), before);
  // One known call and 1000 unknown ones make 1001 lines: the log takes all names, the timing
  // store just the known.
  EXPECT_EQ(verb_time_lines().size(), 1001u) << "the log still shows every call";
}

TEST_F(FrontNoZeziru, OnePrefixIsStrippedAndTheRealDispatcherAnswers) {
  // The prefixed and the bare name must give equal replies from the real dispatcher; these two
  // calls write the first two log lines.
  EXPECT_EQ(verbs::run_command_front("zeziru_readiness", json::object()),
            verbs::run_command_front("readiness", json::object()));
  const json doubled = verbs::run_command_front("zeziru_zeziru_readiness", json::object());
  EXPECT_EQ(doubled["error"], "Unknown command: zeziru_zeziru_readiness");
  EXPECT_FALSE(doubled.contains("windowEtiquette")) << "an unknown name is answered before the desktop work";
  const json read = verbs::run_command_front("zeziru_read_board", json::object());
  EXPECT_EQ(read["success"], false) << read;
  EXPECT_FALSE(read.contains("agentResident"));
  const auto lines = verb_time_lines();
  ASSERT_EQ(lines.size(), 4u);
  // The third call came in with two prefixes and is logged with one left, while the fourth lost
  // its only one.
  EXPECT_EQ(lines[2]["verb"], "zeziru_readiness");
  EXPECT_EQ(lines[3]["verb"], "read_board");
}
