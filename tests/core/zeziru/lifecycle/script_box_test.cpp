// The batch reply, the script-error box reply and the workspace picker probe,
// against a played relay and desktop with a test clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/fake_desktop.hpp"
#include "desktop/instance/instance.hpp"
#include "verbs/verbs.hpp"
#include "libraries/library/internal.hpp"
#include "zeziru/misc/lanes.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Plays dialogs and windows on a FakeDesktop and lets a TestClock carry the waits, so limits of
// several seconds are checked without spending them. The fixture starts with one main window; a
// test adds a box, calls the handler or verb, and checks the reply, the recorded desktop calls and
// the elapsed time. Dialog records live in stores outside the fixture, so they are cleared before
// and after a test. The batch and box-recognition tests need no desktop and work on JSON alone.
constexpr std::uint32_t kPid = 4242;
constexpr std::int64_t kMain = 1000;

// Fails for the name "bad" and otherwise echoes its arguments, so a test can see what the batch
// code passed in.
json make(const json& args) {
  if (args.value("name", "") == "bad") return {{"success", false}, {"errorCode", "bad_args"}, {"error", "no"}};
  return {{"success", true}, {"made", args}};
}

TEST(BatchResults, OneItemModeAndLists) {
  // No array: the handler's reply as it is.
  const json single = {{"symbols", {{"name", "R1"}}}, {"lib", "L"}};
  // The inner braces build the object {"name": "R1"}, not a list, so this takes the one-item path.
  EXPECT_EQ(library::batch_results_reply(single, "symbols", make), make(single));

  // The plain string among the elements makes the JSON library build an array here.
  const json list = {{"symbols", {{{"name", "A"}, {"lib", "M"}}, {{"name", "bad"}}, "text"}}, {"lib", "L"}};
  std::vector<json> seen;
  const json reply = library::batch_results_reply(list, "symbols", [&seen](const json& item) {
    seen.push_back(item);
    return make(item);
  });
  ASSERT_EQ(seen.size(), 3u);
  // An element's own key wins over the shared one: lib is M, not L. The list itself is not handed
  // on.
  EXPECT_EQ(seen[0], json({{"lib", "M"}, {"name", "A"}}));
  EXPECT_EQ(seen[2], json({{"lib", "L"}})) << "a text element runs with the other arguments only";
  EXPECT_EQ(reply["made"], 2);
  EXPECT_EQ(reply["failed"], 1);
  // One failed item is enough to make the whole reply unsuccessful, although two were made.
  EXPECT_EQ(reply["success"], false);
  // Rows keep the input order and have the same four keys, with null where there is nothing to
  // tell. The text element has no name, so its row shows null.
  EXPECT_EQ(reply["results"],
            json::array({{{"error", nullptr}, {"errorCode", nullptr}, {"name", "A"}, {"success", true}},
                         {{"error", "no"}, {"errorCode", "bad_args"}, {"name", "bad"}, {"success", false}},
                         {{"error", nullptr}, {"errorCode", nullptr}, {"name", nullptr}, {"success", true}}}));

  const json empty = library::batch_results_reply({{"symbols", json::array()}}, "symbols", make);
  EXPECT_EQ(empty["made"], 0);
  EXPECT_EQ(empty["failed"], 0);
  EXPECT_EQ(empty["results"], json::array());
  // Nothing failed, so an empty list counts as a success.
  EXPECT_EQ(empty["success"], true);
  // A reply without a boolean success counts as failed.
  const json odd = library::batch_results_reply({{"symbols", {1}}}, "symbols", [](const json&) { return json(5); });
  EXPECT_EQ(odd["failed"], 1);
}

TEST(ScriptErrorBox, WhichDialogIsTheBox) {
  const auto box = [](json title, json buttons, json hwnd = 9) {
    return json::array({{{"title", title}, {"buttons", buttons}, {"hwnd", hwnd}}});
  };
  // Blanks around the title and the labels are ignored. The cases below show that letter case, the
  // number of buttons and their order do matter, and that the handle must be a number, not text.
  EXPECT_TRUE(dialogs::find_script_error_box(box("X2 ", {" OK", "Cancel"})));
  EXPECT_FALSE(dialogs::find_script_error_box(box("x2", {"OK", "Cancel"})));
  EXPECT_FALSE(dialogs::find_script_error_box(box("X2", {"OK", "Cancel", "Help"})));
  EXPECT_FALSE(dialogs::find_script_error_box(box("X2", {"Cancel", "OK"})));
  EXPECT_FALSE(dialogs::find_script_error_box(box("X2", {"OK", "Cancel"}, "9")));
}

class ScriptBox : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs::clear_stores();
    desktop.add(main_window(kMain, kPid));
  }
  void TearDown() override { dialogs::clear_stores(); }
  FakeDesktop desktop;
  clocks::TestClock clock;
};

TEST_F(ScriptBox, AnOpenBoxIsPhotographedAndAnswered) {
  desktop.add({.hwnd = 77, .pid = kPid, .title = "X2", .class_name = "TMessageForm", .buttons = {"OK", "Cancel"}});
  const auto reply = misc::handle_script_error_box(dialogs::now_unix_ms(), "agent");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, json({{"_hint", "READ errorShot (e.g. 'Undeclared identifier: X ... Continue execution?'); the "
                                    "bridge answered OK."},
                          {"errorCode", "script_error"},
                          {"errorShot", fake_picture(77)},
                          {"lane", "agent"},
                          {"success", false}}));
  EXPECT_FALSE(desktop.has(77)) << "pressed away";
}

TEST_F(ScriptBox, TheReapersRecordAnswersAtOnceWhenItIsRecent) {
  desktop.add({.hwnd = 88, .pid = kPid, .title = "Error", .class_name = "TMessageForm", .buttons = {"OK"}});
  instance::invalidate_instance_cache();
  // Taken before the sweep, so the record it makes falls within this run.
  const std::uint64_t before = dialogs::now_unix_ms();
  ASSERT_EQ(dialogs::sweep_dialogs(), 1u);
  const auto record = dialogs::dialog_event_since(0);
  ASSERT_TRUE(record);

  // Marks the time so far, so that the checks below measure only what the handler itself waits.
  const auto swept = clock.elapsed();
  const auto reply = misc::handle_script_error_box(before, "cli_run_script_text");
  ASSERT_TRUE(reply);
  // The sweep has already dealt with the box, so the picture comes from its record.
  EXPECT_EQ((*reply)["errorShot"], fake_picture(88));
  EXPECT_EQ((*reply)["lane"], "cli_run_script_text");
  EXPECT_NE((*reply)["_hint"].get<std::string>().find("The bridge pressed it away."), std::string::npos);
  EXPECT_EQ(clock.elapsed(), swept) << "no waiting";

  // A record from before the run started is not this run's: 3.5 s, then none.
  EXPECT_EQ(misc::handle_script_error_box(record->at_ms + 1, "agent"), std::nullopt);
  EXPECT_GE(clock.elapsed() - swept, 3500ms);
  EXPECT_LT(clock.elapsed() - swept, 4s);
}

TEST_F(ScriptBox, WorkspacePicker) {
  desktop.remove(kMain);
  EXPECT_EQ(verbs::dispatch_verb("connect_workspace", json::object()),
            json({{"errorCode", "zeziru_not_running"}, {"success", false}}));

  desktop.add(main_window(kMain, kPid));
  const json closed = verbs::dispatch_verb("zeziru_connect_workspace", json::object());
  EXPECT_EQ(closed["errorCode"], "picker_not_open");
  // The clock has run since the fixture was built, so these bounds also cover the first call,
  // which found no main window.
  EXPECT_GE(clock.elapsed(), 3200ms);
  EXPECT_LT(clock.elapsed(), 4s);
  const auto expands = desktop.calls("desktop_ui_expand");
  ASSERT_EQ(expands.size(), 1u);
  const json wanted = {{"hwnd", kMain}, {"name", "Not Connected"}, {"role", "menuitem"}};
  // Only these three arguments are compared; others may be present.
  for (const auto& [key, value] : wanted.items()) {
    EXPECT_EQ(expands[0].args[key], value) << key;
  }

  // A picker that shows up in the last round is still found.
  int sleeps = 0;
  // Set after the closed case, so the count starts with the next call. The picker appears during
  // the eighth sleep and has to be seen by the look that follows it.
  clock.on_sleep([&](std::chrono::nanoseconds) {
    if (++sleeps == 8) desktop.add({.hwnd = 90, .pid = kPid, .title = "Workspaces", .class_name = "TWorkspacesForm"});
  });
  const json found = verbs::dispatch_verb("connect_workspace", json::object());
  EXPECT_EQ(found["success"], true) << found;
  EXPECT_EQ(found["picker"]["hwnd"], 90);
  EXPECT_EQ(found["windowEtiquette"], "background");
  EXPECT_TRUE(found["shot"].is_object());
  // One picture over the whole test: the probe that found no picker took none.
  ASSERT_EQ(desktop.calls("desktop_screenshot_window").size(), 1u);
  EXPECT_EQ(desktop.calls("desktop_screenshot_window")[0].args["hwnd"], 90);
}

}  // namespace
