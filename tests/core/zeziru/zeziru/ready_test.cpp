// The readiness guard and the first install, against a played relay and desktop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/dialogs/dialogs.hpp"
#include "desktop/installs/installs.hpp"
#include "support/fake_desktop.hpp"
#include "support/temp_dir.hpp"
#include "zeziru/zeziru/zeziru.hpp"

using nlohmann::json;

namespace {

// Plays windows and drives into a FakeDesktop and checks what the readiness guard and the install
// lookup make of them. The guard answers nullopt when Zeziru can be used and otherwise the JSON
// reply for the caller, so its tests go from no main window, through an enabled one, to a disabled
// one with message boxes. The calls the fake recorded count as much as the reply: a ready Zeziru
// costs no screenshot, and a blocked one is only looked at.
constexpr std::uint32_t kPid = 4242;
constexpr std::int64_t kMain = 1000;

TEST(ReadinessGuard, NotRunning) {
  FakeDesktop desktop;
  EXPECT_EQ(zeziru::require_zeziru_ready(),
            json({{"_hint", "zeziru_launch first."}, {"errorCode", "zeziru_not_running"}, {"success", false}}));
}

TEST(ReadinessGuard, ReadyWithoutDialogs) {
  FakeDesktop desktop;
  desktop.add(main_window(kMain, kPid));
  // A titled tool window of Zeziru is no dialog.
  desktop.add({.hwnd = 5, .pid = kPid, .title = "Projects", .class_name = "TToolPanel", .buttons = {"Refresh"}});
  EXPECT_EQ(zeziru::require_zeziru_ready(), std::nullopt);
  EXPECT_TRUE(desktop.calls("desktop_screenshot_base64").empty());
}

TEST(ReadinessGuard, BlockedListsTheDialogsWithTheirPictures) {
  // The dialog stores outlive a single test, and the last expectation here wants no recorded
  // events, so whatever an earlier test left is cleared first.
  dialogs::clear_stores();
  FakeDesktop desktop;
  // A modal box disables its owner window, which is why this main window is added disabled. The
  // second one, under pid 5151, is there so that boxes have to be told apart by process.
  desktop.add(main_window(kMain, kPid, /*enabled=*/false));
  desktop.add(main_window(2000, 5151));
  desktop.add({.hwnd = 51, .pid = kPid, .title = "Information", .class_name = "TMessageForm", .buttons = {"OK"},
               .text = "Done."});
  // The picture of this box fails, yet the box has to stay in the list, since its hwnd is what
  // zeziru_dismiss_dialogs asks for.
  desktop.add({.hwnd = 52, .pid = kPid, .title = "Confirm Save Locally for (1) Modified Documents",
               .class_name = "TMessageForm", .buttons = {"Save All", "Save None", "OK", "Cancel"},
               .photographable = false});
  // Another Zeziru's box does not block this one.
  desktop.add({.hwnd = 53, .pid = 5151, .title = "Information", .class_name = "TMessageForm", .buttons = {"OK"}});

  const auto reply = zeziru::require_zeziru_ready();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 4u) << *reply;  // no `error` text
  EXPECT_EQ((*reply)["success"], false);
  EXPECT_EQ((*reply)["errorCode"], "blocked_by_dialog");
  EXPECT_EQ((*reply)["_hint"],
            "A modal on the main window freezes scripting. Read dialogs[].shot (base64 PNG \u2014 the text is painted, "
            "not exposed), zeziru_dismiss_dialogs {hwnd, button}, retry. If it is a script error, "
            "zeziru_agent_recover.");
  const json& listed = (*reply)["dialogs"];
  ASSERT_EQ(listed.size(), 2u) << listed;
  EXPECT_EQ(listed[0]["hwnd"], 51);
  EXPECT_EQ(listed[0]["shot"], fake_picture(51));
  EXPECT_EQ(listed[0]["category"], "unknown");
  EXPECT_EQ(listed[1]["hwnd"], 52);
  EXPECT_FALSE(listed[1].contains("shot")) << "a picture that failed leaves no shot";
  EXPECT_EQ(listed[1]["category"], "save_prompt");

  const auto shots = desktop.calls("desktop_screenshot_base64");
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0].args["hwnd"], 51);
  // One look only: nothing pressed, nothing recorded.
  EXPECT_TRUE(desktop.calls("desktop_ui_click").empty());
  EXPECT_TRUE(desktop.posts().empty());
  EXPECT_TRUE(dialogs::recent_dialog_events(10).empty());
}

TEST(FirstInstall, NewestInstallOrNone) {
  FakeDesktop desktop;
  EXPECT_EQ(installs::first_zeziru_install(), std::nullopt);

  TempDir dir;
  // The executables are empty, so the lookup can only go by where they lie. Of AD24 and AD25 it
  // must take 25, and base_dir is the folder around X2.EXE, not the file.
  dir.write("C/Program Files/Zeziru/AD24/X2.EXE", "");
  dir.write("C/Program Files/Zeziru/AD25/X2.EXE", "");
  desktop.add_fixed_drive("C", (dir.path() / "C").string());
  const auto first = installs::first_zeziru_install();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["major"], "25");
  EXPECT_EQ((*first)["base_dir"], (dir.path() / "C" / "Program Files" / "Zeziru" / "AD25").string());
}

}  // namespace
