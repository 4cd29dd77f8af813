// The dialog verbs through the dispatcher, against a played relay and desktop.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/fake_desktop.hpp"
#include "desktop/instance/instance.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;

namespace {

// Drives the dialog verbs through verbs::dispatch_verb against a fake desktop, so the reply and
// the windows left behind can be checked together. The fixture starts each test with one main
// window and empty dialog stores; the tests add message boxes under the same pid, which is what
// ties them to the running instance. A box that gets pressed disappears from the desktop, while a
// skipped or failed one stays, and the tests use this to tell a real press from a mere report.
constexpr std::uint32_t kPid = 4242;
constexpr std::int64_t kMain = 1000;

class DialogVerbs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stores sit outside the fixture, so events of an earlier test in the same process would
    // otherwise be counted here, where DialogLog expects exactly 5.
    dialogs::clear_stores();
    desktop.add(main_window(kMain, kPid));
  }
  void TearDown() override { dialogs::clear_stores(); }

  json run(std::string_view verb, const json& args) {
    // Tests add and remove windows between calls; dropping the cached instance makes the verb look
    // at the desktop as it is now.
    instance::invalidate_instance_cache();
    return verbs::dispatch_verb(verb, args);
  }
  // Boxes the reaper presses: one picture and one event each.
  void reap(int count) {
    for (int i = 0; i < count; ++i) {
      // The numbering ties title to handle: i = 4 gives "Note 4" with hwnd 504, the window whose
      // picture DialogLog looks for.
      desktop.add({.hwnd = 500 + i, .pid = kPid, .title = "Note " + std::to_string(i), .class_name = "TMessageForm",
                   .buttons = {"OK"}});
    }
    instance::invalidate_instance_cache();
    // A failed ASSERT leaves only this helper, not the calling test, and it compiles only in a
    // function that returns void.
    ASSERT_EQ(dialogs::sweep_dialogs(), static_cast<std::size_t>(count));
  }

  FakeDesktop desktop;
  // No test reads it; it is there for the pause the reaper makes before it presses a box.
  clocks::TestClock clock;
};

TEST_F(DialogVerbs, DialogLog) {
  reap(5);
  const json plain = run("zeziru_dialog_log", json::object());
  EXPECT_EQ(plain["success"], true);
  EXPECT_EQ(plain["running"], true);
  // Pictures not asked for are null, which tells them apart from an empty list of pictures.
  EXPECT_EQ(plain["shots"], nullptr);
  EXPECT_EQ(plain["reaped"].size(), 5u);
  EXPECT_EQ(plain["declined"], json::array());
  for (const char* hint : {"_hint", "_declinedHint", "_shotsHint"}) EXPECT_TRUE(plain[hint].is_string()) << hint;

  const json three = run("dialog_log", {{"limit", 3}, {"shots", true}});
  ASSERT_EQ(three["shots"].size(), 3u);
  // A limit keeps the newest events but lists them oldest first: of Notes 0 to 4, limit 3 leaves
  // 2, 3 and 4, so index 2 is Note 4.
  EXPECT_EQ(three["shots"][0]["title"], "Note 2");
  EXPECT_EQ(three["shots"][2]["title"], "Note 4");
  EXPECT_EQ(three["shots"][2]["shot"], fake_picture(504));
  ASSERT_EQ(three["reaped"].size(), 3u);
  EXPECT_EQ(three["reaped"][0]["title"], "Note 2");

  // Zero is a valid limit and must not fall back to the default.
  EXPECT_EQ(run("dialog_log", {{"limit", 0}})["reaped"], json::array());
  // Only the JSON value true asks for pictures; a limit that is no whole number counts as 25.
  EXPECT_EQ(run("dialog_log", {{"shots", "true"}})["shots"], nullptr);
  // With 5 events stored, the fallback of 25 shows all 5; reading "3" as a number would show 3,
  // and cutting 2.5 down would show 2.
  for (const json& limit : {json(-1), json(2.5), json("3")}) {
    EXPECT_EQ(run("dialog_log", {{"limit", limit}})["reaped"].size(), 5u) << limit;
  }
  // 2.0 is stored as a floating-point number but is whole, so it counts as 2.
  EXPECT_EQ(run("dialog_log", {{"limit", 2.0}})["reaped"].size(), 2u);
}

// Without arguments the verb sweeps every box it detects. A lone OK is not enough to be pressed:
// box 22 has no other button, yet its title marks it as a question, so it is left for an explicit
// answer.
TEST_F(DialogVerbs, DismissSweepPressesPlainBoxesOnly) {
  desktop.add({.hwnd = 21, .pid = kPid, .title = "Information", .class_name = "TMessageForm", .buttons = {"OK"}});
  desktop.add({.hwnd = 22, .pid = kPid, .title = "Confirm Save Locally for (1) Modified Documents",
               .class_name = "TMessageForm", .buttons = {"OK"}});
  desktop.add({.hwnd = 23, .pid = kPid, .title = "Question", .class_name = "TMessageForm", .buttons = {"Yes", "No"}});
  const json reply = run("zeziru_dismiss_dialogs", json::object());
  EXPECT_EQ(reply["success"], true);
  // Skipped boxes count as detected too: one pressed and two skipped make 3. The main window is
  // not among them.
  EXPECT_EQ(reply["detected"], 3);
  const std::string skipped = "asks a question: answer it explicitly with {hwnd, button}";
  EXPECT_EQ(reply["pressed"],
            json::array({{{"button", "OK"}, {"hwnd", 21}, {"ok", true}, {"title", "Information"}},
                         {{"skipped", skipped}, {"title", "Confirm Save Locally for (1) Modified Documents"}},
                         {{"skipped", skipped}, {"title", "Question"}}}));
  const std::string rule =
      "a dialog the USER has to dismiss is a defect in this bridge \u2014 pre-empt it, don't clean up after it.";
  EXPECT_NE(reply["_hint"].get<std::string>().find(rule), std::string::npos);
  EXPECT_FALSE(desktop.has(21));
  EXPECT_TRUE(desktop.has(22));
  EXPECT_TRUE(desktop.has(23));
}

TEST_F(DialogVerbs, DismissByTitlePressesQuestionsButNeverASavePrompt) {
  // This box matches the title and has the requested Cancel button, so only its being a save
  // prompt can keep it from being pressed.
  desktop.add({.hwnd = 31, .pid = kPid, .title = "Information: saved", .class_name = "TMessageForm",
               .buttons = {"Save All", "Cancel"}, .text = "Save changes?"});
  desktop.add({.hwnd = 33, .pid = kPid, .title = "Information", .class_name = "TMessageForm",
               .buttons = {"Retry", "Cancel"}, .text = "Library not found."});
  // Matches none of the titles, so it is missing from the reply altogether instead of being listed
  // as skipped.
  desktop.add({.hwnd = 32, .pid = kPid, .title = "Warning", .class_name = "TMessageForm", .buttons = {"OK"}});
  // The 7 is not a string and is passed over without failing the call. Naming a title and a button
  // lets the verb answer box 33, although it offers a choice.
  const json reply = run("dismiss_dialogs", {{"titles", {"Information", 7}}, {"button", "Cancel"}});
  EXPECT_EQ(reply["pressed"],
            json::array({{{"skipped", "asks a question: answer it explicitly with {hwnd, button}"},
                          {"title", "Information: saved"}},
                         {{"button", "Cancel"}, {"hwnd", 33}, {"ok", true}, {"title", "Information"}}}));
  EXPECT_TRUE(desktop.has(31)) << "the unsaved work is still there to be saved";
  EXPECT_FALSE(desktop.has(33));
  EXPECT_TRUE(desktop.has(32));
  // Leaves box 32 as the only one open, so that the sweep below detects exactly 1.
  desktop.remove(31);

  // An empty list of titles presses nothing; a hwnd written as text runs the sweep.
  EXPECT_EQ(run("dismiss_dialogs", {{"titles", json::array()}})["pressed"], json::array());
  // The reply shows which path ran: "detected" belongs to the sweep, and the reply for a single
  // window, compared whole in DismissOneDialog, does not have it.
  const json by_text = run("dismiss_dialogs", {{"hwnd", "32"}});
  EXPECT_EQ(by_text["detected"], 1);
  EXPECT_EQ(by_text["pressed"][0]["hwnd"], 32);
  EXPECT_FALSE(desktop.has(32));
}

TEST_F(DialogVerbs, DismissOneDialog) {
  desktop.add({.hwnd = 41, .pid = kPid, .title = "Question", .class_name = "TMessageForm", .buttons = {"Yes", "No"}});
  // Handle and button together are the explicit answer that the sweep asks for, so a question box
  // is pressed here.
  const json pressed = run("dismiss_dialogs", {{"hwnd", 41}, {"button", "No"}});
  // The extra braces around the button entry make "pressed" an array holding one object, the same
  // shape the sweep returns.
  EXPECT_EQ(pressed, json({{"success", true},
                           {"pressed", {{{"button", "No"}, {"hwnd", 41}, {"ok", true}}}},
                           {"errorCode", nullptr},
                           {"_hint", "Pressed on that one dialog only. zeziru_check_dialogs to confirm it is gone."}}));

  // A window that has just closed: not an error, with what the reaper did.
  dialogs::record_dialog_event({{"title", "earlier"}});
  // Box 41 closed with the press above, so the same handle now names no window; the log in the
  // reply holds just the event recorded before this call.
  const json gone = run("dismiss_dialogs", {{"hwnd", 41}});
  EXPECT_EQ(gone["success"], true);
  EXPECT_EQ(gone["alreadyGone"], true);
  EXPECT_EQ(gone["hwnd"], 41);
  EXPECT_EQ(gone["dialogLog"].size(), 1u);

  // A button the box does not have, and the box is still there.
  desktop.add({.hwnd = 42, .pid = kPid, .title = "Question", .class_name = "TMessageForm", .buttons = {"Yes", "No"}});
  // Box 42 is still open, so a missing button is a real failure and the attempt is listed with ok
  // false, unlike the closed window above.
  const json failed = run("dismiss_dialogs", {{"hwnd", 42}, {"button", "Maybe"}});
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["errorCode"], "button_not_pressed");
  EXPECT_EQ(failed["pressed"], json::array({{{"button", "Maybe"}, {"hwnd", 42}, {"ok", false}}}));
  EXPECT_TRUE(desktop.has(42));
}

TEST_F(DialogVerbs, CheckDialogsListsWhatIsOpen) {
  // The main window is on the desktop here, so a count of 0 also shows that it is not taken for a
  // dialog.
  const json none = run("check_dialogs", json::object());
  EXPECT_EQ(none["dialogsDetected"], 0) << none;
  EXPECT_EQ(none["engineParked"], false);
  EXPECT_EQ(none["_hint"], "No Zeziru dialogs open.");

  desktop.add({.hwnd = 43, .pid = kPid, .title = "Question", .class_name = "TMessageForm", .buttons = {"Yes", "No"}});
  const json one = run("check_dialogs", {{"screenshots", false}});
  EXPECT_EQ(one["success"], true);
  EXPECT_EQ(one["dialogsDetected"], 1) << one;
  // With pictures turned off the key is left out, not set to null as "shots" is in the dialog log.
  EXPECT_FALSE(one["dialogs"][0].contains("shot"));
  EXPECT_TRUE(one["_hint"].get<std::string>().starts_with("ANALYZE before acting"));
}

}  // namespace
