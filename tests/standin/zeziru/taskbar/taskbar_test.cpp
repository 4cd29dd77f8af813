// Zeziru's taskbar button through the stand-in relay: progress, badge and its
// idle clear, the progress thread driven by a test clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clocks/clocks.hpp"
#include "support/live_standin.hpp"
#include "zeziru/taskbar/taskbar.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Calls that carry only an overlay or a flash have no "progress" key and are skipped, so tests
// compare the progress updates alone, in the order they were sent.
std::vector<json> progress_sent(LiveStandin& s) {
  std::vector<json> out;
  for (const auto& call : s->relay_calls("desktop_taskbar")) {
    if (call.args.contains("progress")) out.push_back(call.args["progress"]);
  }
  return out;
}

// Must run before show_driving_badge in a test that expects a badge: without the icon file no
// badge call is sent, as NoIconNoBadge shows.
void use_resources(LiveStandin& s) {
  s.dir.write("resources/ovix-overlay-32.png", "\x89PNG badge");
  taskbar::set_resources_folder(s.dir.path() / "resources");
}

}  // namespace

TEST(Taskbar, ProgressValuesClampedAndSentToTheMainWindow) {
  LiveStandin s(machine_with({"ADDevelop"}));
  EXPECT_TRUE(taskbar::taskbar_progress("normal", 130));
  EXPECT_TRUE(taskbar::taskbar_progress("normal", -5));
  EXPECT_TRUE(taskbar::taskbar_progress("indeterminate", std::nullopt));
  const auto sent = progress_sent(s);
  // 130 is cut to 100 and -5 raised to 0. The indeterminate update has no "value" key at all,
  // rather than a null one.
  EXPECT_EQ(sent, (std::vector<json>{{{"state", "normal"}, {"value", 100}},
                                     {{"state", "normal"}, {"value", 0}},
                                     {{"state", "indeterminate"}}}));
  EXPECT_EQ(s->relay_calls("desktop_taskbar").at(0).args["hwnd"], s.main_hwnd());
  // The window keeps just the latest update, so nothing of the two "normal" ones remains.
  EXPECT_EQ(s.machine().window_state(s.main_hwnd())["taskbar"]["progress"], json({{"state", "indeterminate"}}));
}

// The machine is built from an empty object, so there is no window to select and the update fails
// before any relay call.
TEST(Taskbar, NoMainWindowSendsNothing) {
  LiveStandin s(json::object());
  EXPECT_FALSE(taskbar::taskbar_progress("normal", 50));
  EXPECT_FALSE(taskbar::selected_main_hwnd());
  EXPECT_TRUE(s->relay_calls("desktop_taskbar").empty());
}

TEST(Taskbar, WhatCountsAsDone) {
  LiveStandin s(machine_with({"ADDevelop"}));
  // The J delimiter is needed because the text itself contains a closing parenthesis followed by a
  // quote, which would end a plain raw string.
  s->script("desktop_taskbar", {200, R"J({"note":"Taskbar updated (overlay)"})J"});
  s->script("desktop_taskbar", {200, R"({"success":"true"})"});
  EXPECT_TRUE(taskbar::send_taskbar({{"hwnd", 1}}));
  EXPECT_FALSE(taskbar::send_taskbar({{"hwnd", 1}}));
  EXPECT_TRUE(taskbar::send_taskbar({{"hwnd", s.main_hwnd()}}));
  EXPECT_FALSE(taskbar::send_taskbar({{"hwnd", 424242}}));
}

TEST(Taskbar, BadgeOncePerWindowThenClearedWhenIdle) {
  clocks::TestClock clock;
  LiveStandin s(machine_with({"ADDevelop"}));
  use_resources(s);
  taskbar::show_driving_badge();
  taskbar::show_driving_badge();
  const auto sets = s->relay_calls("desktop_taskbar");
  // The second show_driving_badge sends nothing, because the window already has its badge.
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].args["overlay"], json({{"icon", "iVBORyBiYWRnZQ=="},
                                           {"tooltip", "Ovix is driving Zeziru Designer"}}));
  EXPECT_TRUE(taskbar::badge_active());
  // Both sides read the test clock, which moves only when told to, so exact equality holds.
  EXPECT_EQ(taskbar::badge_time(), clocks::unix_secs());
  EXPECT_TRUE(s.machine().window_state(s.main_hwnd())["taskbar"].contains("overlay"));

  clock.advance(16s);
  taskbar::idle_clear_tick();
  EXPECT_TRUE(taskbar::badge_active()) << "16 s is not idle yet";
  // This brings the idle time to 17 s, the first whole second at which the tick clears the badge.
  clock.advance(1s);
  taskbar::idle_clear_tick();
  EXPECT_FALSE(taskbar::badge_active());
  const auto calls = s->relay_calls("desktop_taskbar");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].args["overlay"], json({{"badge", "none"}}));
  EXPECT_FALSE(s.machine().window_state(s.main_hwnd())["taskbar"].contains("overlay"));
}

TEST(Taskbar, ClearTriesTwiceAndForgetsTheWindow) {
  LiveStandin s(machine_with({"ADDevelop"}));
  use_resources(s);
  taskbar::show_driving_badge();
  s->script("desktop_taskbar", {500, "busy", standin::Scripted::Hang::none, 2});
  taskbar::clear_overlay_badges();
  // The three calls are the one that set the badge and two tries to clear it. The window is
  // forgotten although the scripted answer was an error, so a failing relay does not leave the
  // badge marked as active.
  EXPECT_EQ(s->relay_calls("desktop_taskbar").size(), 3u);
  EXPECT_FALSE(taskbar::badge_active());
}

TEST(Taskbar, NoIconNoBadge) {
  LiveStandin s(machine_with({"ADDevelop"}));
  taskbar::set_resources_folder(s.dir.path() / "missing");
  taskbar::show_driving_badge();
  EXPECT_TRUE(s->relay_calls("desktop_taskbar").empty());
  EXPECT_FALSE(taskbar::badge_active());
  // The time is recorded even when no badge could be shown.
  EXPECT_GT(taskbar::badge_time(), 0u);
}

TEST(TaskbarProgress, FillsOverTheExpectedDuration) {
  clocks::TestClock clock;
  LiveStandin s(machine_with({"ADDevelop"}));
  auto flags = std::make_shared<taskbar::ProgressFlags>();
  // progress_thread runs on the test's own thread here, so the sleep hook is the only place that
  // can end it.
  clock.on_sleep([&](std::chrono::nanoseconds) {
    if (clock.elapsed() > 7s) flags->done = true;
  });
  taskbar::progress_thread(10.0, flags);
  std::vector<std::int64_t> values;
  std::vector<std::string> states;
  for (const auto& p : progress_sent(s)) {
    states.push_back(p["state"]);
    // Only "normal" updates are read for a value, since the closing "none" update has none.
    if (p["state"] == "normal") values.push_back(p["value"]);
  }
  // One update goes out per 0.7 s round, at 95 * elapsed / 10 with the fraction dropped: 0.7 s
  // gives 6.65, so 6, and 7.0 s gives 66.5, so 66. The flag is set after 7 s, before an eleventh
  // update.
  EXPECT_EQ(values, (std::vector<std::int64_t>{6, 13, 19, 26, 33, 39, 46, 53, 59, 66}));
  EXPECT_EQ(states.back(), "none");
  const auto last = s->relay_calls("desktop_taskbar").back().args;
  // Stopping the flash is a separate call, made after the progress has been removed.
  EXPECT_EQ(last, json({{"caller", {{"aiThread", "ferrolink"}, {"source", "bridge"}}}, {"flash", "stop"}, {"hwnd", s.main_hwnd()}}));
}

TEST(TaskbarProgress, NeverPastNinetyFiveAndErrorAtTheEnd) {
  clocks::TestClock clock;
  LiveStandin s(machine_with({"ADDevelop"}));
  auto flags = std::make_shared<taskbar::ProgressFlags>();
  // Set from the start, yet the error state is sent only once done is set as well.
  flags->failed = true;
  clock.on_sleep([&](std::chrono::nanoseconds) {
    if (clock.elapsed() >= 4s) flags->done = true;
  });
  taskbar::progress_thread(2.0, flags);
  std::vector<json> sent = progress_sent(s);
  // Stops the test here on a short list, because the size() - 3 below would wrap around.
  ASSERT_GE(sent.size(), 3u);
  // The last two updates are left out: the error one is at 100 and "none" has no value. With a 2 s
  // duration, 2.1 s would already give 99.75, so the cap of 95 applies from the third round.
  for (std::size_t i = 0; i + 2 < sent.size(); ++i) EXPECT_LE(sent[i]["value"].get<int>(), 95);
  EXPECT_EQ(sent[sent.size() - 3]["value"], 95);
  EXPECT_EQ(sent[sent.size() - 2], json({{"state", "error"}, {"value", 100}}));
  EXPECT_EQ(sent.back(), json({{"state", "none"}}));
}

TEST(TaskbarProgress, IndeterminateWithoutADuration) {
  clocks::TestClock clock;
  LiveStandin s(machine_with({"ADDevelop"}));
  auto flags = std::make_shared<taskbar::ProgressFlags>();
  int sleeps = 0;
  clock.on_sleep([&](std::chrono::nanoseconds slept) {
    EXPECT_EQ(slept, 250ms);
    if (++sleeps == 3) flags->done = true;
  });
  taskbar::progress_thread(std::nullopt, flags);
  // Three waits pass but the indeterminate state is sent once, as it has no value to refresh.
  EXPECT_EQ(progress_sent(s), (std::vector<json>{{{"state", "indeterminate"}}, {{"state", "none"}}}));
}

TEST(TaskbarProgress, StopsUpdatingAfterManyFailedSends) {
  clocks::TestClock clock;
  LiveStandin s(json::object());  // no Zeziru: every send answers false
  auto flags = std::make_shared<taskbar::ProgressFlags>();
  taskbar::progress_thread(60.0, flags);
  // Nothing set the flag, so the thread gave up by itself after its sends kept failing.
  EXPECT_FALSE(flags->done.load());
  EXPECT_EQ(clock.elapsed(), 121 * 700ms) << "121 rounds of seven 100 ms waits";
}
