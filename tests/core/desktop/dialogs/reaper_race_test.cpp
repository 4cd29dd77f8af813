// The standing reaper and zeziru_dismiss_dialogs reaching for one box: the
// one that takes it first presses it, the other leaves it alone. Pressing one
// window twice could answer the next question a dialog asks in that window.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "desktop/dialogs/dialogs.hpp"
#include "support/eventually.hpp"
#include "support/played_instance.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;

namespace {

json dismiss(std::int64_t hwnd) {
  return verbs::dispatch_verb("zeziru_dismiss_dialogs", {{"hwnd", hwnd}, {"button", "OK"}});
}

}  // namespace

TEST(ReaperAndVerb, ABoxTheReaperHasTakenIsPressedOnce) {
  PlayedInstance played;
  constexpr std::int64_t kBox = 300;
  played.desktop.add({.hwnd = kBox, .pid = 4242, .title = "Error", .class_name = "TMessageForm", .buttons = {"OK"}});
  // The reaper takes the box, then waits a moment before it presses.
  std::thread reaper([] { dialogs::sweep_dialogs(); });
  ASSERT_TRUE(eventually([] { return dialogs::was_handled(kBox); }));
  const json reply = dismiss(kBox);
  reaper.join();
  EXPECT_EQ(played.desktop.calls_for("desktop_ui_click", kBox).size(), 1u);
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["alreadyGone"], true);
  EXPECT_FALSE(played.desktop.has(kBox));
}

TEST(ReaperAndVerb, ABoxTheVerbPressesIsLeftByTheReaper) {
  PlayedInstance played;
  constexpr std::int64_t kBox = 310, kStuck = 311;
  played.desktop.add({.hwnd = kBox, .pid = 4242, .title = "Error", .class_name = "TMessageForm", .buttons = {"OK"}});
  EXPECT_EQ(dismiss(kBox)["success"], true);
  EXPECT_TRUE(dialogs::was_handled(kBox));

  // A press that failed gives the box back: the reaper still answers it.
  played.desktop.add({.hwnd = kStuck, .pid = 4242, .title = "Error", .class_name = "TMessageForm", .buttons = {"OK"},
                      .clickable = false});
  played.desktop.set_posts_work(false);
  EXPECT_EQ(dismiss(kStuck)["errorCode"], "button_not_pressed");
  EXPECT_FALSE(dialogs::was_handled(kStuck));
  instance::invalidate_instance_cache();
  EXPECT_EQ(dialogs::sweep_dialogs(), 1u);
  EXPECT_EQ(played.desktop.calls_for("desktop_ui_click", kBox).size(), 1u);
  EXPECT_EQ(played.desktop.calls_for("desktop_ui_click", kStuck).size(), 2u);
}
