// The script-error box after a script run, against a played relay and desktop:
// a box that is up is photographed and answered OK; with none the watch gives
// up after 3.5 s of driven time.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/played_instance.hpp"
#include "verbs/verbs.hpp"
#include "zeziru/misc/lanes.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

TEST(ScriptErrorBox, AnOpenBoxIsPhotographedAndAnsweredOk) {
  PlayedInstance played;
  FakeDesktop& desktop = played.desktop;
  clocks::TestClock clock;
  EXPECT_EQ(misc::handle_script_error_box(0, "agent"), std::nullopt);
  EXPECT_GE(clock.elapsed(), 3500ms);

  // A lower-case title is not the box; the one titled "X2 " is.
  desktop.add({.hwnd = 76, .pid = 4242, .title = "x2", .class_name = "TMessageForm", .buttons = {"OK", "Cancel"}});
  desktop.add({.hwnd = 77, .pid = 4242, .title = "X2 ", .class_name = "TMessageForm", .buttons = {"OK", "Cancel"}});
  instance::invalidate_instance_cache();
  const auto reply = misc::handle_script_error_box(0, "cli_run_script_text");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["errorCode"], "script_error");
  EXPECT_EQ((*reply)["lane"], "cli_run_script_text");
  EXPECT_EQ((*reply)["success"], false);
  EXPECT_EQ((*reply)["errorShot"], fake_picture(77));
  EXPECT_FALSE(desktop.has(77));
  EXPECT_TRUE(desktop.has(76));
  dialogs::clear_stores();
}
