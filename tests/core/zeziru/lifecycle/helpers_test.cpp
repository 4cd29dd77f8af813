// The X2.exe helper processes: which program, the start behind a blocking
// dialog, the exit wait, and the modal-orphan detector. Real child processes
// are started (small system programs); windows and dialogs are played by the
// fake desktop and time by the test clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

#include "base/clocks/clocks.hpp"
#include "base/clocks/deadline.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/fake_desktop.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "support/temp_dir.hpp"
#include "desktop/win32/win32.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The fixture's main window carries this made-up process id. Tests that need a living process
// behind the window replace it with one owned by a RealX2.
constexpr std::uint32_t kPid = 4242;
constexpr std::int64_t kMain = 1000;
constexpr std::int64_t kDialog = 1100;

// "Confirm" with Yes and No and no text: the catalogue's answer is "No".
FakeWindow answerable_dialog() {
  return {.hwnd = kDialog, .pid = kPid, .title = "Confirm", .class_name = "TThemedConfirmDialog", .buttons = {"Yes", "No"}};
}

// Each test starts with a disabled main window, the state a modal dialog leaves behind. The dialog
// stores are cleared before and after, so nothing remembered about a dialog reaches another test.
class Helpers : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs::clear_stores();
    desktop.add(main_window(kMain, kPid, false));
  }
  void TearDown() override { dialogs::clear_stores(); }
  FakeDesktop desktop;
};

// A real process named X2.exe that lives until it is ended.
struct RealX2 {
  // Copying the sleep program under the name X2.exe gives a harmless process with the name the
  // tests need. The constructor uses EXPECT because the ASSERT macros return from the function,
  // which a constructor cannot do.
  RealX2() {
    const fs::path program = dir.path() / "X2.exe";
    fs::copy_file("/bin/sleep", program);
    auto started = win32::start_process(program.string(), "60");
    EXPECT_TRUE(started) << started.error();
    if (started) child = std::move(*started);
  }
  // The destructor body runs before the members are destroyed, so the child is ended before its
  // temporary folder goes.
  ~RealX2() { win32::end_child(child); }
  TempDir dir;
  win32::ChildProcess child;
};

}  // namespace

// An empty exe text in the selected record is still taken as the answer; no later source is asked.
TEST(HelperPath, TheFirstSourceWithATextWinsEvenAnEmptyOne) {
  FakeDesktop desktop;
  instance::set_selected_instance(json{{"exe", ""}, {"key", "AD25"}});
  EXPECT_EQ(lifecycle::zeziru_exe_path(), "");
  instance::set_selected_instance(json{{"exe", "C:\\Zeziru\\AD25\\X2.EXE"}, {"key", "AD25"}});
  EXPECT_EQ(lifecycle::zeziru_exe_path(), "C:\\Zeziru\\AD25\\X2.EXE");
  // The selection outlives the test when made outside a call, so it is cleared here for the tests
  // that follow.
  instance::set_selected_instance(std::nullopt);
}

TEST(HelperValues, QuotesBarsAndLineBreaksAreRefused) {
  EXPECT_TRUE(lifecycle::safe_r_argument_value("C:\\My Scripts\\Run (v2).PrjScr"));
  // The last sample is refused for its final backslash, which on a Windows command line would
  // escape the closing quote and pull the following text into the argument. Spaces, brackets and
  // inner backslashes are fine.
  for (const char* bad : {"a\"b", "a|b", "a\rb", "a\nb", "C:\\Scripts\\"}) EXPECT_FALSE(lifecycle::safe_r_argument_value(bad)) << bad;
}

TEST_F(Helpers, StartWaitsForAnAnswerableDialogToGo) {
  desktop.add(answerable_dialog());
  // Declared outside the block so that the child outlives the test clock: the dialog wait runs on
  // test time, while the exit of the real process is awaited after that clock is gone.
  std::optional<std::expected<win32::ChildProcess, std::string>> child;
  {
    clocks::TestClock clock;
    int sleeps = 0;
    clock.on_sleep([&](std::chrono::nanoseconds slept) {
      // Only the 700 ms pauses are counted. The dialog goes during the third, so the helper starts
      // after 3 x 700 = 2100 ms.
      if (slept == 700ms && ++sleeps == 3) desktop.remove(kDialog);
    });
    child = lifecycle::spawn_zeziru_helper("/bin/true", "-RClient:QuitFromEDAClient");
    EXPECT_EQ(clock.elapsed(), 2100ms);
  }
  ASSERT_TRUE(*child) << child->error();
  EXPECT_TRUE(lifecycle::wait_for_child_exit(**child, 10s));
}

TEST_F(Helpers, ADialogThatStaysOrHasNoSafeAnswerIsRefused) {
  desktop.add(answerable_dialog());
  {
    clocks::TestClock clock;
    const auto refused = lifecycle::spawn_zeziru_helper("/bin/true", "-REditScript:Stop");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "blocked_by_dialog: 'Confirm' is open on Zeziru's main window; answer it first (zeziru_check_dialogs / "
              "zeziru_dismiss_dialogs)");
    // The wait gives up after 18 pauses of 700 ms, 12600 ms in all, and no helper is started.
    EXPECT_EQ(clock.elapsed(), 12600ms);
  }
  desktop.remove(kDialog);
  // The same title and buttons, but now with a text the catalogue has no answer for. Waiting is
  // pointless then, so the refusal comes at once and the clock stays at 0 ms.
  desktop.add({.hwnd = kDialog, .pid = kPid, .title = "Confirm", .class_name = "TThemedConfirmDialog",
               .buttons = {"Yes", "No"}, .text = "Really go on?"});
  clocks::TestClock clock;
  const auto refused = lifecycle::spawn_zeziru_helper("/bin/true", "-REditScript:Stop");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("blocked_by_dialog: 'Confirm'"));
  EXPECT_EQ(clock.elapsed(), 0ms);
}

TEST_F(Helpers, AnEmptyArgumentStartsDespiteADialogAndAPlainErrorBoxDoesNotBlock) {
  desktop.add(answerable_dialog());
  // With an empty argument the open dialog does not hold up the start, although the same dialog
  // blocks a start with a command.
  auto started = lifecycle::spawn_zeziru_helper("/bin/true", "");
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(lifecycle::wait_for_child_exit(*started, 10s));
  desktop.remove(kDialog);
  // A message box with a lone OK button is let through, so the helper that stops a script can
  // still start while a script error is showing.
  desktop.add({.hwnd = kDialog, .pid = kPid, .title = "Error", .class_name = "TMessageForm", .buttons = {"OK"},
               .text = "Undeclared identifier: X"});
  auto child = lifecycle::spawn_zeziru_helper("/bin/true", "-REditScript:Stop");
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(lifecycle::wait_for_child_exit(*child, 10s));
}

TEST(HelperStart, AMissingProgramAnswersTheSystemsText) {
  const auto failed = win32::start_process("/nonexistent/X2.exe", "-REditScript:Stop");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), std::strerror(ENOENT));
}

TEST(HelperWait, AChildStillRunningAtTheLimitKeepsRunning) {
  auto child = win32::start_process("/bin/sleep", "60");
  ASSERT_TRUE(child) << child.error();
  {
    clocks::TestClock clock;
    EXPECT_FALSE(lifecycle::wait_for_child_exit(*child, 0s));
    EXPECT_EQ(clock.elapsed(), 0ms);  // a zero limit looks at nothing
    // The limit is checked between pauses, so the wait can overrun it by part of one: six pauses
    // make 900 ms, still under 1 s, and the seventh reaches 1050 ms.
    EXPECT_FALSE(lifecycle::wait_for_child_exit(*child, 1s));
    EXPECT_EQ(clock.elapsed(), 1050ms);  // seven 150 ms pauses
  }
  EXPECT_EQ(win32::child_state(*child), win32::ChildState::running);
  // Running into the limit leaves the child alone, so the test has to end it itself or the sleep
  // would go on for a minute.
  EXPECT_TRUE(win32::end_child(*child));
  EXPECT_EQ(win32::child_state(*child), win32::ChildState::exited);
}

// The call's own time-out ends the wait sooner, and the helper with it.
TEST(HelperWait, AChildStillRunningAtTheCallsOwnTimeOutIsEnded) {
  auto child = win32::start_process("/bin/sleep", "60");
  ASSERT_TRUE(child) << child.error();
  clocks::TestClock clock;
  // The deadline is not passed to the wait as an argument; it applies because this object is in
  // scope, so it has to live until the wait returns. Its 1 s beats the 30 s limit given below.
  const clocks::CallDeadline call(1s);
  EXPECT_FALSE(lifecycle::wait_for_child_exit(*child, 30s));
  EXPECT_LE(clock.elapsed(), 1050ms);
  EXPECT_EQ(win32::child_state(*child), win32::ChildState::exited);
}

TEST_F(Helpers, ADisabledMainWindowWithoutADialogForFourSecondsIsAnOrphan) {
  RealX2 x2;
  desktop.remove(kMain);
  // The window now belongs to a process that really exists and is named X2.exe, and the result has
  // to report that process id and this window.
  desktop.add(main_window(kMain, x2.child.pid, false));
  clocks::TestClock clock;
  const auto orphan = lifecycle::find_modal_orphan();
  ASSERT_TRUE(orphan);
  EXPECT_EQ((*orphan)["pid"], x2.child.pid);
  EXPECT_EQ((*orphan)["hwnd"], kMain);
  // The state has to last the full four seconds before it is reported, so a window that is
  // disabled only briefly is not taken for an orphan.
  EXPECT_EQ(clock.elapsed(), 4s);
}

TEST_F(Helpers, ADialogOrAWindowEnabledAgainIsNoOrphan) {
  RealX2 x2;
  desktop.remove(kMain);
  desktop.add(main_window(kMain, x2.child.pid, false));
  // An open dialog of the same process explains the disabled window, so there is nothing to
  // report.
  desktop.add({.hwnd = kDialog, .pid = x2.child.pid, .title = "Confirm", .class_name = "TThemedConfirmDialog",
               .buttons = {"Yes", "No"}});
  {
    clocks::TestClock clock;
    EXPECT_EQ(lifecycle::find_modal_orphan(), std::nullopt);
  }
  desktop.remove(kDialog);
  clocks::TestClock clock;
  // The window is swapped for an enabled one during the first pause. The detector looks again
  // after each pause and stops at 500 ms instead of watching for the full four seconds.
  clock.on_sleep([&](std::chrono::nanoseconds) {
    desktop.remove(kMain);
    desktop.add(main_window(kMain, x2.child.pid, true));
  });
  EXPECT_EQ(lifecycle::find_modal_orphan(), std::nullopt);
  EXPECT_EQ(clock.elapsed(), 500ms);
}
