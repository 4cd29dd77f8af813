// Zeziru's dialogs against a played relay and desktop: the catalogue, the
// scan, the presses, the standing reaper's sweep and its records.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/fake_desktop.hpp"
#include "desktop/instance/instance.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kPid = 4242;
constexpr std::uint32_t kOtherPid = 5151;
// The tests give their boxes handles below 1000 or from 10001 up, clear of the two main windows.
constexpr std::int64_t kMain = 1000;
constexpr std::int64_t kOtherMain = 2000;

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dialog stores outlive a test, so they are cleared on both sides of it. Otherwise a
    // handle answered in one test would count as handled in the next, and the logs would hold its
    // events.
    dialogs::clear_stores();
    desktop.add(main_window(kMain, kPid));
  }
  void TearDown() override { dialogs::clear_stores(); }

  json scan(bool owned_only = false, std::optional<std::uint64_t> pid = std::nullopt) {
    // The list of running instances is cached, and the tests change windows between calls. Without
    // this a scan could work from a main window that has since been removed or disabled.
    instance::invalidate_instance_cache();
    return dialogs::scan_dialogs(owned_only, pid);
  }
  std::size_t sweep() {
    instance::invalidate_instance_cache();
    return dialogs::sweep_dialogs();
  }
  // Gives null for a window that isn't listed.
  static json by_hwnd(const json& list, std::int64_t hwnd) {
    for (const auto& d : list) {
      if (d["hwnd"] == hwnd) return d;
    }
    return nullptr;
  }
  static std::vector<std::int64_t> hwnds(const json& list) {
    std::vector<std::int64_t> out;
    for (const auto& d : list) out.push_back(d["hwnd"].get<std::int64_t>());
    return out;
  }

  FakeDesktop desktop;
  clocks::TestClock clock;  // the reaper's waits before a press pass at once
};

// ---------------------------------------------------------------------------
// Catalogue

TEST(DialogCatalogue, ClassifiesByTitleAndBody) {
  struct Case {
    const char* title;
    const char* body;
    const char* category;
    // Empty means that the catalogue names no button that may be pressed without a decision.
    std::optional<std::string> safe;
  };
  // Matching ignores case and looks at the title as well as the body, and both spellings of
  // "recognised" are known.
  const Case cases[] = {
      {"Confirm Save Locally for (2) Modified Documents", "", "save_prompt", std::nullopt},
      {"Zeziru", "File type not recognized", "unsupported_document", "OK"},
      {"file type not recognised", "", "unsupported_document", "OK"},
      {"Information", "ANOTHER SCRIPT EXECUTING", "script_busy", "OK"},
      // The first matching entry wins: "save changes" stands before "access violation".
      {"Access violation", "Save changes first?", "save_prompt", std::nullopt},
      {"Zeziru", "Access violation at address 0x1234", "zeziru_internal", "Send and Close"},
      {"New Version Available", "An update available for Zeziru", "update_notice", "Close"},
      {"Question", "Proceed?", "unknown", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = dialogs::classify_dialog(c.title, c.body);
    EXPECT_EQ(got.category, c.category) << c.title << " / " << c.body;
    EXPECT_EQ(got.safe_action, c.safe) << c.title << " / " << c.body;
    EXPECT_FALSE(got.meaning.empty());
  }
  EXPECT_EQ(dialogs::classify_dialog("Question", "Proceed?").meaning,
            "Not in the catalog \u2014 read the text and decide; never blind-dismiss.");
}

// ---------------------------------------------------------------------------
// Scan

TEST_F(Dialogs, ScanReadsClassifiesAndSkips) {
  // It has an OK button, yet the title makes it a save prompt, so no safe action is offered.
  desktop.add({.hwnd = 11, .pid = kPid, .title = "Confirm Save Locally for (2) Modified Documents",
               .class_name = "TMessageForm", .buttons = {"Save All", "Save None", "OK", "Cancel"},
               .text = "Board.PcbDoc Sheet1.SchDoc"});
  desktop.add({.hwnd = 12, .pid = kPid, .title = "Question", .class_name = "TPanelForm", .buttons = {"Yes", "No"},
               .text = "Proceed with the thing?"});
  // A lone OK on an unknown box gives no safe action in the scan. Pressing such a box is a rule of
  // the reaper, which records it as single_ok_acknowledgement.
  desktop.add({.hwnd = 13, .pid = kPid, .title = "Notice", .class_name = "TPanelForm", .buttons = {"OK"},
               .text = "Done."});
  // This box and the next differ in their text alone. Without any text it is an unreadable confirm
  // that may be answered "No"; with text that the catalogue doesn't know it is left to the reader.
  desktop.add({.hwnd = 14, .pid = kPid, .title = "Confirm", .class_name = "TThemedConfirmDialog",
               .buttons = {"Yes", "No"}});
  desktop.add({.hwnd = 15, .pid = kPid, .title = "Confirm", .class_name = "TThemedConfirmDialog",
               .buttons = {"Yes", "No"}, .text = "Really go on?"});
  // Nothing in the text is in the catalogue; the window itself marks it as a script error, and its
  // safe answer is Cancel.
  desktop.add({.hwnd = 16, .pid = kPid, .title = "X2", .class_name = "TForm", .buttons = {"OK", "Cancel"},
               .text = "Something odd"});
  // Recognised by its class, since neither the title nor the text says what kind of box it is.
  desktop.add({.hwnd = 17, .pid = kPid, .title = "Zeziru", .class_name = "TShowException",
               .buttons = {"Send and Close"}, .text = "Something broke"});
  // #32770 is the class of the standard Windows dialog, so it is sorted with the message boxes.
  // Its text is blank, and the two text controls together make the phrase that the catalogue
  // knows.
  desktop.add({.hwnd = 18, .pid = kPid, .title = "Open", .class_name = "#32770", .buttons = {"&Cancel", "Close"},
               .text = "  ", .text_controls = {"File type", "not recognised"}});
  desktop.add({.hwnd = 19, .pid = kPid, .title = "", .class_name = "TEdit"});
  desktop.add({.hwnd = 20, .pid = kPid, .title = "Projects", .class_name = "TToolPanel", .buttons = {"Refresh"}});
  // The text may come as a list: its strings are joined with spaces and the number is passed over.
  desktop.add({.hwnd = 21, .pid = kPid, .title = "Information", .class_name = "TMessageForm", .buttons = {"OK"},
               .text = json::array({"Line one", 7, "Line two"})});

  // In the order of Zeziru's window list: script error boxes, then message
  // boxes, then the other windows.
  const json found = scan();
  // 16 is the script error box; 11, 18 and 21 are the message boxes; the rest follow in the order
  // they were added. 19 has no title and 20 has no dialog button, so neither is listed.
  EXPECT_EQ(hwnds(found), (std::vector<std::int64_t>{16, 11, 18, 21, 12, 13, 14, 15, 17}));

  struct Expect {
    std::int64_t hwnd;
    const char* category;
    json safe;
  };
  const Expect expected[] = {
      {11, "save_prompt", nullptr},          {12, "unknown", nullptr},
      {13, "unknown", nullptr},              {14, "unreadable_confirm", "No"},
      {15, "unknown", nullptr},              {16, "script_runtime_error", "Cancel"},
      {17, "zeziru_internal", "Send and Close"}, {18, "unsupported_document", "OK"},
      {21, "unknown", nullptr},
  };
  for (const auto& e : expected) {
    const json d = by_hwnd(found, e.hwnd);
    EXPECT_EQ(d["category"], e.category) << d;
    EXPECT_EQ(d["safeAction"], e.safe) << d;
  }

  const json save = by_hwnd(found, 11);
  // Compares the whole entry, so a member added to the scan's reply has to be added here too. The
  // meaning is looked up by title alone, which is enough because the title already decides the
  // category.
  EXPECT_EQ(save, json({{"body", "Board.PcbDoc Sheet1.SchDoc"},
                        {"buttons", {"Save All", "Save None", "OK", "Cancel"}},
                        {"category", "save_prompt"},
                        {"className", "TMessageForm"},
                        {"hwnd", 11},
                        {"meaning", dialogs::classify_dialog(save["title"].get<std::string>(), "").meaning},
                        {"ownedByMainInstance", true},
                        {"pid", kPid},
                        {"rect", {{"height", 200}, {"left", 100}, {"top", 100}, {"width", 400}}},
                        {"safeAction", nullptr},
                        {"title", "Confirm Save Locally for (2) Modified Documents"}}));

  // The rules carry their own notes, not the catalogue's.
  EXPECT_TRUE(by_hwnd(found, 16)["meaning"].get<std::string>().find("Continue execution?") != std::string::npos);
  EXPECT_TRUE(by_hwnd(found, 17)["meaning"].get<std::string>().find("ADVPCB.DLL") != std::string::npos);
  // "&" removed, the title-bar Close never listed; an empty text falls back to the text controls.
  EXPECT_EQ(by_hwnd(found, 18)["buttons"], json({"Cancel"}));
  EXPECT_EQ(by_hwnd(found, 18)["body"], "File type not recognised");
  EXPECT_EQ(by_hwnd(found, 21)["body"], "Line one Line two");

  // An untitled ordinary window costs no relay call; a titled one without
  // dialog buttons costs the button query only.
  EXPECT_TRUE(desktop.calls_for("desktop_find_controls", 19).empty());
  EXPECT_EQ(desktop.calls_for("desktop_find_controls", 20).size(), 1u);
  EXPECT_TRUE(desktop.calls_for("desktop_ui_text", 20).empty());
  const auto asked = desktop.calls_for("desktop_find_controls", 12);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args["role"], "button");
  // The scan presses nothing.
  EXPECT_TRUE(desktop.calls("desktop_ui_click").empty());
}

TEST_F(Dialogs, ModalChildrenOfADisabledMainWindow) {
  desktop.remove(kMain);
  // A disabled main window is the sign that a modal child is open. An untitled window of the same
  // process is then looked at and listed, although an ordinary untitled window would be skipped.
  desktop.add(main_window(kMain, kPid, /*enabled=*/false));
  desktop.add({.hwnd = 31, .pid = kPid, .title = "", .class_name = "TPanel", .buttons = {"Go"}, .text = "Pick one"});
  desktop.add({.hwnd = 32, .pid = kPid, .title = "", .class_name = "TThemedNotificationPopup", .buttons = {"OK"}});
  EXPECT_EQ(hwnds(scan()), (std::vector<std::int64_t>{31}));
  // The notification popup is left out by its class before the relay is asked about it, even while
  // the main window is disabled.
  EXPECT_TRUE(desktop.calls_for("desktop_find_controls", 32).empty());

  // With the main window enabled the untitled panel is an ordinary window.
  desktop.remove(kMain);
  desktop.add(main_window(kMain, kPid, /*enabled=*/true));
  EXPECT_TRUE(scan().empty());
}

TEST_F(Dialogs, OwnedOnlyKeepsTheMainInstancesProcess) {
  desktop.add(main_window(kOtherMain, kOtherPid));
  desktop.add({.hwnd = 41, .pid = kPid, .title = "Information", .class_name = "TMessageForm", .buttons = {"OK"}});
  desktop.add({.hwnd = 42, .pid = kOtherPid, .title = "Information", .class_name = "TMessageForm", .buttons = {"OK"}});

  // Without a pid the main instance is the one in kPid, so the box of the other process is
  // filtered out. The full scan lists both and marks whose they are.
  EXPECT_EQ(hwnds(scan(true)), (std::vector<std::int64_t>{41}));
  const json all = scan(false);
  EXPECT_EQ(hwnds(all), (std::vector<std::int64_t>{41, 42}));
  EXPECT_EQ(by_hwnd(all, 42)["ownedByMainInstance"], false);

  // The pid given takes the place of the main instance, so ownedByMainInstance is now true for the
  // other process's box.
  const json other = scan(true, kOtherPid);
  EXPECT_EQ(hwnds(other), (std::vector<std::int64_t>{42}));
  EXPECT_EQ(other[0]["ownedByMainInstance"], true);

  instance::set_selected_instance(json{{"pid", kOtherPid}});
  // These calls don't go through the scan() helper, so the cache has to be dropped by hand after
  // the selection changes.
  instance::invalidate_instance_cache();
  EXPECT_EQ(hwnds(dialogs::scan_selected_instance_dialogs(true)), (std::vector<std::int64_t>{42}));
  // A selection whose pid is no number names no process, and here the boxes of both processes are
  // listed.
  instance::set_selected_instance(json{{"pid", "not a number"}});
  instance::invalidate_instance_cache();
  EXPECT_EQ(hwnds(dialogs::scan_selected_instance_dialogs_jump()), (std::vector<std::int64_t>{41, 42}));
}

TEST_F(Dialogs, UnreachableRelayListsNothing) {
  ::setenv("OVIX_DIRECT_API_URL", "http://127.0.0.1:1", 1);
  // A relay that can't be reached gives an empty list and a sweep of zero, and no exception
  // reaches the caller.
  EXPECT_TRUE(scan().empty());
  EXPECT_EQ(sweep(), 0u);
}

// ---------------------------------------------------------------------------
// Pressing one button

TEST_F(Dialogs, PressResults) {
  struct Case {
    const char* label;
    bool clickable;
    bool posts_work;
    bool success;
    const char* via;
    const char* clicked;
    bool note;
    bool clicks;        // a UI Automation click was asked for
    std::size_t posts;  // WM_CLOSE posts tried
  };
  // "Send and Close", in any case, is not clicked: the box gets one WM_CLOSE. Other labels are
  // clicked first. If the click fails, OK falls back to WM_CLOSE, and Retry does not, even though
  // a post would work. When the fallback fails too, the result names the click as its way, not the
  // post.
  const Case cases[] = {
      {"Send and Close", true, true, true, "wm_close", "close (no report sent)", true, false, 1},
      {"send AND close", true, false, false, "wm_close", "send AND close", false, false, 1},
      {"OK", true, true, true, "uia", "OK", false, true, 0},
      {"OK", false, true, true, "wm_close_fallback", "OK", true, true, 1},
      {"OK", false, false, false, "uia", "OK", false, true, 1},
      {"Retry", false, true, false, "uia", "Retry", false, true, 0},
  };
  std::int64_t hwnd = 60;
  for (const auto& c : cases) {
    // A new handle for each case, because a box whose press failed may still be on the desktop.
    ++hwnd;
    // Also empties the list of posts, so the counts below belong to this case alone.
    desktop.forget_calls();
    desktop.set_posts_work(c.posts_work);
    desktop.add({.hwnd = hwnd, .pid = kPid, .title = "Box", .class_name = "TMessageForm",
                 .buttons = {"OK", "Retry", "Send and Close"}, .clickable = c.clickable});
    const json result = dialogs::close_crash_report_box(hwnd, c.label);
    const std::string what = std::string(c.label) + " " + result.dump();
    EXPECT_EQ(result["success"], c.success) << what;
    EXPECT_EQ(result["via"], c.via) << what;
    EXPECT_EQ(result["clicked"], c.clicked) << what;
    EXPECT_EQ(result["hwnd"], hwnd) << what;
    EXPECT_EQ(result.contains("note"), c.note) << what;
    // The "ob" member is there when a click was tried, whether or not it worked.
    EXPECT_EQ(result.contains("ob"), c.clicks) << what;
    EXPECT_EQ(desktop.posts().size(), c.posts) << what;
    const auto clicks = desktop.calls("desktop_ui_click");
    ASSERT_EQ(clicks.size(), c.clicks ? 1u : 0u) << what;
    if (c.clicks) {
      EXPECT_EQ(clicks[0].args["hwnd"], hwnd);
      EXPECT_EQ(clicks[0].args["name"], c.label);
      EXPECT_EQ(clicks[0].args["role"], "button");
    }
    if (c.success) {
      EXPECT_FALSE(desktop.has(hwnd)) << what;
    }
  }
}

// ---------------------------------------------------------------------------
// The reaper

TEST_F(Dialogs, ReaperNeverAnswersSavePromptsOrUnknownBoxes) {
  // Both save prompts have buttons that would make them go away, and both are left alone: this one
  // is known by its title, the next by its text.
  desktop.add({.hwnd = 71, .pid = kPid, .title = "Confirm Save Locally for (2) Modified Documents",
               .class_name = "TMessageForm", .buttons = {"Save All", "Save None", "OK", "Cancel"}});
  desktop.add({.hwnd = 72, .pid = kPid, .title = "Zeziru", .class_name = "TMessageForm",
               .buttons = {"Yes", "No", "Cancel"}, .text = "Do you want to save changes to Board.PcbDoc?"});
  desktop.add({.hwnd = 73, .pid = kPid, .title = "Question", .class_name = "TPanelForm", .buttons = {"Yes", "No"}});
  // Its only button discards the documents: not an acknowledgement to press.
  desktop.add({.hwnd = 75, .pid = kPid, .title = "Confirm Not Saving (2) Modified Documents",
               .class_name = "TMessageForm", .buttons = {"OK"}});
  // A catalogue "Cancel" box whose buttons have no Cancel is left alone too.
  desktop.add({.hwnd = 74, .pid = kPid, .title = "Zoom value", .class_name = "TMessageForm", .buttons = {"Yes", "No"}});
  // Three sweeps, because a box that was passed over is looked at again the next time and must
  // still not be pressed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sweep(), 0u);
  EXPECT_TRUE(desktop.calls("desktop_ui_click").empty());
  // Pictures are taken for boxes about to be pressed, so a box left alone leaves neither a picture
  // nor an event.
  EXPECT_TRUE(desktop.calls("desktop_screenshot_base64").empty());
  EXPECT_TRUE(desktop.posts().empty());
  EXPECT_TRUE(dialogs::recent_dialog_events(100).empty());
  EXPECT_TRUE(dialogs::reaper_shots().empty());
  for (const std::int64_t h : {71, 72, 73, 74, 75}) EXPECT_TRUE(desktop.has(h));
}

TEST_F(Dialogs, ReaperAnswersBoxesWithASafeButton) {
  struct Case {
    FakeWindow window;
    const char* category;
    const char* pressed;
    std::chrono::milliseconds wait;
  };
  // The handle and pid are filled in by the loop. The first case is unknown to the catalogue and
  // is pressed because OK is its only button. The unreadable confirm gets a wait of 1800 ms before
  // its "No", three times that of the others.
  const Case cases[] = {
      {{.title = "Warning", .class_name = "TPanelForm", .buttons = {"OK"}, .text = "Nothing known"},
       "single_ok_acknowledgement", "OK", 600ms},
      {{.title = "Zeziru", .class_name = "TMessageForm", .buttons = {"OK"}, .text = "Could not start Vault Explorer"},
       "zeziru_extension_broken", "OK", 600ms},
      {{.title = "New Version Available", .class_name = "TForm", .buttons = {"Update Now", "Close"},
        .text = "An update available"},
       "update_notice", "Close", 600ms},
      {{.title = "X2", .class_name = "TForm", .buttons = {"OK", "Cancel"}}, "script_runtime_error", "Cancel", 600ms},
      {{.title = "Zeziru", .class_name = "TShowException", .buttons = {"Send and Close"}}, "zeziru_internal",
       "Send and Close", 600ms},
      {{.title = "Confirm", .class_name = "TThemedConfirmDialog", .buttons = {"Yes", "No"}}, "unreadable_confirm", "No",
       1800ms},
  };
  std::int64_t hwnd = 80;
  for (const auto& c : cases) {
    FakeWindow w = c.window;
    w.hwnd = ++hwnd;
    w.pid = kPid;
    desktop.add(w);
    desktop.forget_calls();
    // The test clock moves on by the waits asked for, so the difference is exactly the reaper's
    // delay and takes no real time.
    const auto before = clock.elapsed();
    EXPECT_EQ(sweep(), 1u) << c.category;
    EXPECT_EQ(clock.elapsed() - before, c.wait) << c.category;
    EXPECT_FALSE(desktop.has(hwnd)) << c.category;

    // Asking for one event gives the newest, which is that of the box just answered.
    const json event = dialogs::recent_dialog_events(1).at(0);
    EXPECT_EQ(event["category"], c.category);
    EXPECT_EQ(event["pressed"], c.pressed);
    EXPECT_EQ(event["ok"], true);
    EXPECT_EQ(event["title"], w.title);
    EXPECT_EQ(event["note"], "pre-empted by the standing reaper \u2014 the user never had to deal with it");
    EXPECT_TRUE(event["at"].is_number_unsigned());

    // The picture comes before the press; the crash box is closed without a click.
    const auto calls = desktop.calls();
    const auto shot_at =
        std::ranges::find_if(calls, [](const auto& k) { return k.operation == "desktop_screenshot_base64"; });
    ASSERT_NE(shot_at, calls.end());
    EXPECT_EQ(shot_at->args["hwnd"], hwnd);
    const auto click_at = std::ranges::find_if(calls, [](const auto& k) { return k.operation == "desktop_ui_click"; });
    if (std::string_view(c.category) == "zeziru_internal") {
      EXPECT_EQ(click_at, calls.end());
      ASSERT_EQ(desktop.posts().size(), 1u);
    } else {
      ASSERT_NE(click_at, calls.end());
      // Both iterators point into the same copy of the calls, so the greater one is the later
      // call.
      EXPECT_GT(click_at, shot_at);
      EXPECT_EQ(click_at->args["name"], c.pressed);
    }
    // The pictures are kept with the newest last.
    const json last_shot = dialogs::reaper_shots().back();
    EXPECT_EQ(last_shot["shot"], fake_picture(hwnd));
    EXPECT_EQ(last_shot["category"], c.category);
  }
  // Only the unreadable confirm answered "No" is in the declined log.
  const json declined = dialogs::dialog_ring_snapshot();
  ASSERT_EQ(declined.size(), 1u);
  EXPECT_EQ(declined[0]["title"], "Confirm");
  EXPECT_EQ(declined[0]["pressed"], "No");
  // The unreadable confirm is the last case, so hwnd still holds its handle.
  EXPECT_EQ(declined[0]["shot"], fake_picture(hwnd));
  // None of them was titled "Error".
  EXPECT_FALSE(dialogs::dialog_event_since(0));
  EXPECT_EQ(sweep(), 0u);
}

TEST_F(Dialogs, ErrorBoxBecomesTheErrorBoxRecord) {
  // Taken before the sweep, so that the record's own time can't be earlier.
  const std::uint64_t posted = dialogs::now_unix_ms();
  // The spaces round the title don't stop it from counting as "Error", and the record keeps the
  // title just as it was read.
  desktop.add({.hwnd = 91, .pid = kPid, .title = " Error ", .class_name = "TMessageForm", .buttons = {"OK"},
               .text = "Invalid pointer operation"});
  EXPECT_EQ(sweep(), 1u);
  EXPECT_EQ(dialogs::recent_dialog_events(1).at(0)["category"], "single_ok_acknowledgement");

  const auto record = dialogs::dialog_event_since(posted);
  ASSERT_TRUE(record);
  EXPECT_GE(record->at_ms, posted);
  EXPECT_EQ(record->title, " Error ");
  EXPECT_EQ(record->shot, fake_picture(91));
  EXPECT_EQ(record->to_json(), json({{"atMs", record->at_ms}, {"shot", fake_picture(91)}, {"title", " Error "}}));
  // The limit is inclusive: an event at exactly the given time is found, and one millisecond later
  // it isn't.
  EXPECT_TRUE(dialogs::dialog_event_since(record->at_ms));
  EXPECT_FALSE(dialogs::dialog_event_since(record->at_ms + 1));

  // A box whose picture fails still becomes the record, without a picture.
  desktop.add({.hwnd = 92, .pid = kPid, .title = "ERROR", .class_name = "TMessageForm", .buttons = {"OK"},
               .photographable = false});
  EXPECT_EQ(sweep(), 1u);
  // The first record also satisfies this time, so getting "ERROR" shows that the newer box is the
  // one returned.
  const auto second = dialogs::dialog_event_since(record->at_ms);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->title, "ERROR");
  EXPECT_EQ(second->shot, std::nullopt);
  EXPECT_EQ(second->to_json()["shot"], nullptr);
}

TEST_F(Dialogs, FailedPressIsRecordedAndNotTriedAgain) {
  desktop.add({.hwnd = 95, .pid = kPid, .title = "Zeziru", .class_name = "TMessageForm", .buttons = {"OK", "Cancel"},
               .text = "Continue execution?", .clickable = false});
  // The sweep counts boxes it tried to answer, so a failed press counts as well; whether it worked
  // is in the event's "ok".
  EXPECT_EQ(sweep(), 1u);
  const json event = dialogs::recent_dialog_events(1).at(0);
  EXPECT_EQ(event["pressed"], "Cancel");
  EXPECT_EQ(event["ok"], false);
  // The handle is remembered even though the press failed. Without that, each later sweep would
  // click the same box again.
  EXPECT_TRUE(dialogs::was_handled(95));
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(desktop.calls("desktop_ui_click").size(), 1u);
  EXPECT_TRUE(desktop.posts().empty());  // only "OK" falls back to WM_CLOSE
  EXPECT_TRUE(desktop.has(95));
}

TEST_F(Dialogs, OneSweepCoversEveryZeziru) {
  desktop.add(main_window(kOtherMain, kOtherPid));
  desktop.add({.hwnd = 101, .pid = kPid, .title = "Zeziru", .class_name = "TMessageForm", .buttons = {"OK"},
               .text = "Another script executing"});
  desktop.add({.hwnd = 102, .pid = kOtherPid, .title = "Zeziru", .class_name = "TMessageForm", .buttons = {"OK"},
               .text = "File type not recognised"});
  // The selection doesn't narrow the sweep: boxes of both processes are answered.
  instance::set_selected_instance(json{{"pid", kPid}});
  EXPECT_EQ(sweep(), 2u);
  EXPECT_FALSE(desktop.has(101));
  EXPECT_FALSE(desktop.has(102));
}

TEST_F(Dialogs, ConfirmAnswerHoldsOnlyWhileItsScopeLives) {
  // A pattern without a handle; the copies made from it get their own, since a handle already
  // answered would be passed over.
  const FakeWindow confirm{
      .pid = kPid, .title = "Confirm", .class_name = "TThemedConfirmDialog", .buttons = {"Yes", "No"}};
  {
    dialogs::ConfirmAnswerScope scope("Yes");
    EXPECT_EQ(dialogs::confirm_answer_override(), "Yes");
    FakeWindow w = confirm;
    w.hwnd = 111;
    desktop.add(w);
    EXPECT_EQ(sweep(), 1u);
    EXPECT_EQ(dialogs::recent_dialog_events(1).at(0)["pressed"], "Yes");
    // While a scope lives, the answers given to confirms are collected for it. A "Yes" does not go
    // into the declined log, which the next check finds empty.
    EXPECT_EQ(dialogs::confirm_answers(),
              json::array({{{"pressed", "Yes"}, {"shot", fake_picture(111)}, {"title", "Confirm"}}}));
    EXPECT_TRUE(dialogs::dialog_ring_snapshot().empty());
    {
      dialogs::ConfirmAnswerScope inner("No");
      EXPECT_EQ(dialogs::confirm_answer_override(), "No");
      EXPECT_TRUE(dialogs::confirm_answers().empty()) << "a new run starts with an empty list";
    }
    // Scopes nest: the end of the inner one brings back the outer answer, and the end of the outer
    // one leaves none.
    EXPECT_EQ(dialogs::confirm_answer_override(), "Yes");
  }
  EXPECT_EQ(dialogs::confirm_answer_override(), std::nullopt);

  // Once the verb's run is over the catalogue's "No" is back.
  FakeWindow w = confirm;
  w.hwnd = 112;
  desktop.add(w);
  EXPECT_EQ(sweep(), 1u);
  EXPECT_EQ(dialogs::recent_dialog_events(1).at(0)["pressed"], "No");
  EXPECT_EQ(dialogs::dialog_ring_snapshot().size(), 1u);
  // The "No" pressed outside any scope goes into the declined log and not into this list.
  EXPECT_TRUE(dialogs::confirm_answers().empty());
}

TEST_F(Dialogs, HandledWindowsHoldTheLast500) {
  constexpr std::int64_t kFirst = 10001;
  // One window more than the reaper remembers. All 501 are answered in a single sweep, and the
  // first handle is then pushed out by the last.
  for (std::int64_t h = kFirst; h < kFirst + 501; ++h) {
    desktop.add({.hwnd = h, .pid = kPid, .title = "Note " + std::to_string(h), .class_name = "TMessageForm",
                 .buttons = {"OK"}, .text = "Saved."});
  }
  EXPECT_EQ(sweep(), 501u);
  EXPECT_FALSE(dialogs::was_handled(kFirst)) << "the oldest handle made room";
  EXPECT_TRUE(dialogs::was_handled(kFirst + 1));
  EXPECT_TRUE(dialogs::was_handled(kFirst + 500));

  // The logs are bounded too: 200 events, 8 pictures (newest last).
  EXPECT_EQ(dialogs::recent_dialog_events(1000).size(), 200u);
  const json shots = dialogs::reaper_shots();
  ASSERT_EQ(shots.size(), 8u);
  EXPECT_EQ(shots.back()["title"], "Note " + std::to_string(kFirst + 500));

  // Windows that show again under the same handles: the forgotten one is
  // answered again, a remembered one never is.
  for (const std::int64_t h : {kFirst + 1, kFirst}) {
    desktop.add({.hwnd = h, .pid = kPid, .title = "Again", .class_name = "TMessageForm", .buttons = {"OK"}});
  }
  desktop.forget_calls();
  // Just kFirst is pressed. The other handle is still remembered, so its new box stays open
  // although its OK would be a lone acknowledgement.
  EXPECT_EQ(sweep(), 1u);
  EXPECT_EQ(desktop.calls_for("desktop_ui_click", kFirst).size(), 1u);
  EXPECT_TRUE(desktop.calls_for("desktop_ui_click", kFirst + 1).empty());
  EXPECT_TRUE(desktop.has(kFirst + 1));
}

TEST(DialogRing, KeepsTheNewest200OldestFirst) {
  // This test has no fixture, so it clears the shared stores itself, before and after.
  dialogs::clear_stores();
  // The recorder puts its own time in "at", whatever the caller gave, and keeps the other members.
  // With 201 events the first one drops out.
  for (int i = 1; i <= 201; ++i) dialogs::record_dialog_event({{"at", "replaced"}, {"n", i}, {"source", "test"}});
  const json all = dialogs::recent_dialog_events(1000);
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front()["n"], 2);
  EXPECT_EQ(all.back()["n"], 201);
  EXPECT_TRUE(all.back()["at"].is_number_unsigned());
  EXPECT_EQ(all.back()["source"], "test");
  const json five = dialogs::recent_dialog_events(5);
  ASSERT_EQ(five.size(), 5u);
  // The newest five, with the oldest of them first: 197 to 201.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(five[i]["n"], 197 + i);
  // Zero asks for no events and gives an empty array, not the whole log.
  EXPECT_EQ(dialogs::recent_dialog_events(0), json::array());
  dialogs::clear_stores();
}

}  // namespace
