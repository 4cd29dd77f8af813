// The standing reaper against the stand-in's own dialogs: it answers a plain
// acknowledgement box by itself and never touches a save prompt.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "support/live_standin.hpp"
#include "support/temp_dir.hpp"
#include "zeziru/zeziru/zeziru.hpp"

using nlohmann::json;

namespace {

bool window_open(LiveStandin& s, std::int64_t hwnd) {
  const json desktop = s.machine().desktop_windows();
  for (const auto& w : desktop["windows"]) {
    if (w.value("hwnd", std::int64_t{0}) == hwnd) return true;
  }
  return false;
}

}  // namespace

TEST(ReaperOnStandin, PressesTheAcknowledgementAndLeavesTheSavePrompt) {
  clocks::TestClock clock;
  dialogs::clear_stores();
  LiveStandin s(machine_with({"ADDevelop"}, json::parse(R"({"documents": [{"name": "Board.PcbDoc", "dirty": true}]})")));

  standin::DialogSpec save;
  save.title = "Confirm";
  save.body = "Save changes to Board.PcbDoc?";
  save.buttons = {"Yes", "No", "Cancel"};
  const auto save_hwnd = s.machine().raise_dialog(save);
  standin::DialogSpec info;
  info.title = "Information";
  info.body = "Operation complete.";
  info.buttons = {"OK"};
  const auto info_hwnd = s.machine().raise_dialog(info);
  ASSERT_TRUE(save_hwnd && info_hwnd);

  // Both dialogs are open at this point, so one sweep has to tell them apart.
  dialogs::sweep_dialogs();

  EXPECT_FALSE(window_open(s, *info_hwnd));
  EXPECT_TRUE(window_open(s, *save_hwnd));
  const auto clicks = s->relay_calls("desktop_ui_click");
  // Exactly one click in total also shows that the save prompt received none; the lines below read
  // clicks[0], hence the assertion.
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].args.value("hwnd", std::int64_t{0}), *info_hwnd);
  EXPECT_EQ(clicks[0].args.value("name", ""), "OK");
  // A second sweep leaves the prompt for the user as well.
  dialogs::sweep_dialogs();
  EXPECT_TRUE(window_open(s, *save_hwnd));
  // The recorded calls add up over the test, so a count still at 1 means the second sweep clicked
  // nothing.
  EXPECT_EQ(s->relay_calls("desktop_ui_click").size(), 1u);
}

TEST(GuardOnStandin, ReadyUntilAModalBlocksTheMainWindow) {
  clocks::TestClock clock;
  dialogs::clear_stores();
  LiveStandin s(machine_with({"ADDevelop"}));
  const auto chosen = instance::select_instance(json::number_unsigned_t{s.pid()});
  ASSERT_TRUE(chosen) << chosen.error().dump();
  instance::set_selected_instance(*chosen);
  EXPECT_EQ(zeziru::require_zeziru_ready(), std::nullopt);

  standin::DialogSpec box;
  box.title = "Confirm";
  box.body = "Save changes to Board.PcbDoc?";
  box.buttons = {"Yes", "No", "Cancel"};
  ASSERT_TRUE(s.machine().raise_dialog(box));
  // The readiness check above may have left a window snapshot, and the test clock stands still, so
  // that snapshot would never age; dropping it lets the next check see the new dialog.
  instance::invalidate_instance_cache();
  const auto blocked = zeziru::require_zeziru_ready();
  ASSERT_TRUE(blocked);
  EXPECT_EQ((*blocked)["errorCode"], "blocked_by_dialog");
  ASSERT_EQ((*blocked)["dialogs"].size(), 1u);
  EXPECT_EQ((*blocked)["dialogs"][0]["title"], "Confirm");
  EXPECT_TRUE((*blocked)["dialogs"][0]["shot"].is_string());
  // The check only reports the dialog: it presses no button.
  EXPECT_TRUE(s->relay_calls("desktop_ui_click").empty());
}
