// The pure pieces of the close and launch verbs: the do-not-save button
// lookup, the save-prompt test, the choice of the install to start and the
// WM_QUIT route without a UI thread.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/fake_desktop.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "zeziru/misc/internal.hpp"

using nlohmann::json;

// Checks the decisions behind closing and launching, mostly as plain functions fed with button
// lists and JSON. The last two tests run the whole close verb on a fake desktop: one with nothing
// to close, the other with a save prompt that changes into a confirmation box when clicked. In
// that second run the recorded clicks and the dialog events together show which buttons were
// pressed and in what order, while a test clock carries the wait.
TEST(CloseButtons, TheLabelMatchesTrimmedWithTypographicApostrophesReadAsPlainOnes) {
  struct Case {
    std::vector<std::string> buttons;
    std::string_view label;
    std::optional<std::string> found;
  };
  // The result is the label as the window has it, with blanks and the curly apostrophe kept. The
  // match covers the whole label and minds letter case, so neither "Save Nonesuch" nor "no"
  // answers to "No".
  const std::vector<Case> cases = {
      {{"Save All", " Save None ", "Cancel"}, "Save None", " Save None "},
      {{"Save", "Don\u2019t Save", "Cancel"}, "Don't Save", "Don\u2019t Save"},
      {{"Yes", "No"}, "No", "No"},
      {{"Save Nonesuch", "no"}, "No", std::nullopt},
      {{}, "OK", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(misc::find_dialog_button(c.buttons, c.label), c.found) << c.label;
}

TEST(CloseButtons, OnlyTheSavePromptCategoryIsASavePrompt) {
  EXPECT_TRUE(misc::is_save_prompt({{"category", "save_prompt"}}));
  // The category must match in full, and a title that reads like a save prompt does not count
  // without it. A value that is not an object is answered with false.
  EXPECT_FALSE(misc::is_save_prompt({{"category", "save_prompt_discarded"}}));
  EXPECT_FALSE(misc::is_save_prompt({{"title", "Confirm Save Locally"}}));
  EXPECT_FALSE(misc::is_save_prompt(json::array()));
}

TEST(LaunchChoice, FolderNamePathDevelopAndDesignerPickTheirInstall) {
  const json installs = json::array({
      {{"base_dir", "C:\\Program Files\\Zeziru\\AD24"}, {"exe", "C:\\Program Files\\Zeziru\\AD24\\X2.EXE"},
       {"name", "Zeziru Designer"}},
      {{"base_dir", "C:\\Program Files\\Zeziru\\ADDevelop"}, {"exe", "C:\\Program Files\\Zeziru\\ADDevelop\\X2.EXE"},
       {"name", "Zeziru Designer"}},
      {{"base_dir", "D:\\Builds\\Nightly"}, {"name", "Zeziru Designer Develop"}},
  });
  // A folder name or path matches whole and without regard to case, with a slash of either kind
  // allowed at its end; "ad" alone therefore picks nothing. "develop" takes the develop folder and
  // "designer" the install that is not a develop build.
  const std::vector<std::pair<std::string_view, std::optional<std::size_t>>> cases = {
      {"ad24", 0},
      {"addevelop", 1},
      {"c:\\program files\\zeziru\\addevelop\\", 1},
      {"c:\\program files\\zeziru\\ad24/", 0},
      {"develop", 1},
      {"designer", 0},
      {"nightly", 2},
      {"ad25", std::nullopt},
      {"ad", std::nullopt},
  };
  for (const auto& [wanted, index] : cases) EXPECT_EQ(misc::choose_install(installs, wanted), index) << wanted;
  // A develop build known only by its name.
  EXPECT_EQ(misc::choose_install(json::array({installs[0], installs[2]}), "develop"), 1u);
  // With only a develop build present, "designer" finds nothing and does not fall back to it.
  EXPECT_EQ(misc::choose_install(json::array({installs[1]}), "designer"), std::nullopt);
}

TEST(CloseVerb, NothingRunningIsAnsweredAtOnceAndAQuitWithoutThreadFails) {
  FakeDesktop desktop;
  EXPECT_EQ(misc::close({{"force", true}}), json({{"success", true}, {"wasRunning", false}}));
  // Even with force set, no kill is tried when nothing runs.
  EXPECT_TRUE(desktop.calls("process_kill").empty());
  EXPECT_EQ(lifecycle::quit_stuck_modal_orphan(42, 0),
            json({{"error", "no UI thread for the stuck instance"}, {"success", false}}));
  // The failure comes before any message is posted.
  EXPECT_TRUE(desktop.posts().empty());
}

// Zeziru's close-time prompt: "Save None" turns the same window into the
// "Confirm Not Saving" box, whose OK is pressed in the same pass.
TEST(CloseVerb, DiscardChangesPressesSaveNoneAndConfirmsIt) {
  FakeDesktop desktop;
  desktop.add(main_window(0x100, 4100, false));
  FakeWindow prompt{.hwnd = 0x200,
                    .pid = 4100,
                    .title = "Confirm Save Locally for (1) Modified Documents",
                    .class_name = "TMessageForm",
                    .buttons = {"Save All", "Save None", "Cancel"}};
  // A click gives the same window a new title and buttons, so both presses are recorded under
  // handle 0x200.
  prompt.click_title = "Confirm Not Saving (1) Modified Documents";
  prompt.click_buttons = {"OK", "Cancel"};
  desktop.add(prompt);
  dialogs::clear_stores();
  // Lets the four-second limit pass in test time.
  clocks::TestClock clock;
  // The fake Zeziru keeps its main window: the close runs into its limit.
  const json reply = misc::close({{"discardChanges", true}, {"waitSec", 4}, {"unsafeSkipTeardown", true}});
  EXPECT_EQ(reply["errorCode"], "close_timeout") << reply;
  EXPECT_FALSE(desktop.has(0x200));
  const auto clicks = desktop.calls_for("desktop_ui_click", 0x200);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].args["name"], "Save None");
  EXPECT_EQ(clicks[1].args["name"], "OK");
  // Keeps only the events of discarded prompts, so other records do not disturb the comparison.
  json pressed = json::array();
  for (const auto& e : dialogs::recent_dialog_events(10)) {
    if (e.value("category", "") == "save_prompt_discarded") pressed.push_back({e["title"], e["pressed"]});
  }
  // The first event holds the window's full title, while the confirmation is recorded as "Confirm
  // Not Saving", without the document count its window shows.
  EXPECT_EQ(pressed, json::array({json::array({"Confirm Save Locally for (1) Modified Documents", "Save None"}),
                                  json::array({"Confirm Not Saving", "OK"})}));
}
