// Proof pictures taken through the stand-in relay, and what they did to the
// window order and the user's foreground.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/live_standin.hpp"
#include "support/png_check.hpp"
#include "desktop/shot/shot.hpp"

using nlohmann::json;

namespace {
// Keeps the order of the calls, since the tests check that restoring comes before sending to the
// back. A call without a state shows up as an empty string.
std::vector<std::string> states_sent(LiveStandin& s) {
  std::vector<std::string> states;
  for (const auto& call : s->relay_calls("desktop_set_window_state")) states.push_back(call.args.value("state", ""));
  return states;
}
}  // namespace

TEST(ProofShot, MinimisedZeziruIsRestoredBehindTheUser) {
  LiveStandin s(machine_with({"ADDevelop"}, {{"minimized", true}}));
  // Read before the capture, because restoring the window takes the foreground away and the test
  // needs the window it must return to.
  const std::int64_t user = s.machine().foreground();
  const json shot = shot::capture_zeziru_background();
  ASSERT_TRUE(shot.is_object()) << shot;
  EXPECT_EQ(shot["prepared"], json({{"foregroundReturned", true}, {"restored", true}, {"sentToBack", true},
                                    {"userForeground", user}}));
  // The order matters: the window is restored first and put at the bottom afterwards, so it ends
  // up behind the others.
  EXPECT_EQ(states_sent(s), (std::vector<std::string>{"restore", "bottom"}));
  const auto restore = s->relay_calls("desktop_set_window_state").at(0).args;
  EXPECT_EQ(restore["reason"], "restore a minimized Zeziru into the background for a proof capture");
  EXPECT_EQ(restore["hwnd"], s.main_hwnd());
  // Restoring activated Zeziru; the user's window was raised again.
  EXPECT_EQ(s->relay_calls("desktop_raise_window").at(0).args["hwnd"], user);
  EXPECT_EQ(s.machine().foreground(), user);
  // The z-order runs from front to back, so the last entry is the lowest window.
  EXPECT_EQ(s.machine().z_order().back(), s.main_hwnd());
  EXPECT_EQ(shot["hwnd"], s.main_hwnd());
  EXPECT_EQ(shot["title"], "Board.PcbDoc - Zeziru Designer Develop (25.3.1)");
  EXPECT_EQ(shot["width"], 1600);
  EXPECT_EQ(shot["height"], 900);
  // The picture is decoded to show that its real size agrees with the reported width and height.
  EXPECT_EQ(decoded_png_size(shot["image"]), (std::pair<std::uint32_t, std::uint32_t>{1600, 900}));
}

TEST(ProofShot, OnlySmallOrParkedWindowsAreRestored) {
  // Each rect is left, top, right, bottom. The first window is only 50 high yet left alone, so low
  // height by itself is not enough. The last is 1000 by 890, far from small, and is restored for
  // its left edge at -32000, where Windows parks minimised windows.
  const std::pair<json, bool> cases[] = {
      {json::array({100, 100, 500, 150}), false},  // 400 wide: not minimised
      {json::array({100, 100, 400, 250}), true},   // 300 by 150: restored though on screen
      {json::array({-32000, 10, -31000, 900}), true},
  };
  for (const auto& [rect, restored] : cases) {
    LiveStandin s(machine_with({"ADDevelop"}, {{"rect", rect}}));
    const json shot = shot::capture_zeziru_background();
    ASSERT_TRUE(shot.is_object()) << rect;
    EXPECT_EQ(shot["prepared"]["restored"], restored) << rect;
    // Sending to the back does not depend on whether a restore was needed.
    EXPECT_EQ(shot["prepared"]["sentToBack"], true) << rect;
  }
}

// Without a restore nothing takes the foreground, so foregroundReturned is false because there was
// nothing to return, not because returning it failed.
TEST(ProofShot, UserStillInFrontIsNotRaised) {
  LiveStandin s(machine_with({"ADDevelop"}));
  const std::int64_t user = s.machine().foreground();
  const json shot = shot::capture_zeziru_background();
  EXPECT_EQ(shot["prepared"], json({{"foregroundReturned", false}, {"restored", false}, {"sentToBack", true},
                                    {"userForeground", user}}));
  EXPECT_TRUE(s->relay_calls("desktop_raise_window").empty());
  // The foreground is still asked for exactly twice, even when no raise follows.
  EXPECT_EQ(s->relay_calls("desktop_get_foreground").size(), 2u);
}

TEST(ProofShot, StillMinimisedGivesNoPicture) {
  LiveStandin s(machine_with({"ADDevelop"}));
  // The relay's output field is itself JSON packed in a string, hence the doubled quoting. The
  // scripted size of 160 by 28 is that of a minimised window, although the relay reports success
  // and includes an image.
  s->script("desktop_screenshot_base64",
            {200, R"({"success":true,"output":"{\"image\":\"iVBORw0KGgo=\",\"width\":160,\"height\":28}"})"});
  const json shot = shot::capture_zeziru_background();
  EXPECT_EQ(shot["proofUnavailable"], true);
  EXPECT_EQ(shot["reason"],
            "the Zeziru window is minimized (captured 160x28) \u2014 Windows does not render a minimized window, so "
            "there is no image to prove anything");
  // The image that came with the reply must be dropped, so that nobody takes it for proof; the
  // window handle stays in the answer.
  EXPECT_FALSE(shot.contains("image"));
  EXPECT_EQ(shot["hwnd"], s.main_hwnd());
}

// The relay may name the picture base64 instead of image. A missing height counts as 0, so 120 by
// 0 is refused as minimised, but a reply with no size at all is accepted and its width comes back
// as null.
TEST(ProofShot, PictureUnderBase64AndMissingHeight) {
  LiveStandin s(machine_with({"ADDevelop"}));
  s->script("desktop_screenshot_base64", {200, R"({"success":true,"output":"{\"base64\":\"QUJD\",\"width\":120}"})"});
  const json shot = shot::capture_zeziru_background();
  EXPECT_NE(shot["reason"].get<std::string>().find("(captured 120x0)"), std::string::npos) << shot;
  s->script("desktop_screenshot_base64", {200, R"({"success":true,"output":"{\"base64\":\"QUJD\"}"})"});
  const json plain = shot::capture_zeziru_background();
  EXPECT_EQ(plain["image"], "QUJD");
  EXPECT_EQ(plain["width"], nullptr);
}

TEST(ProofShot, NothingToPhotograph) {
  {
    LiveStandin s(json::object());
    EXPECT_EQ(shot::capture_zeziru_background(), nullptr);
  }
  LiveStandin s(machine_with({"ADDevelop"}));
  (void)instance::instance_windows();  // the snapshot keeps the window while the relay goes away
  const std::string base = s->base_url();
  s.standin.reset();
  ::setenv("OVIX_DIRECT_API_URL", base.c_str(), 1);
  EXPECT_EQ(shot::capture_zeziru_background(), nullptr);
}

TEST(ProofShot, DialogPictures) {
  LiveStandin s(machine_with({"ADDevelop"}));
  const auto dialog = s.machine().raise_dialog({.title = "Confirm", .body = "Sure?", .buttons = {"OK"}});
  // One entry for each kind of handle: a real dialog with an old picture, a number given as text,
  // a negative number, no handle, and a well-formed handle that belongs to no window.
  json entries = json::array({{{"hwnd", *dialog}, {"shot", "old"}}, {{"hwnd", "12"}}, {{"hwnd", -5}}, {{"title", "x"}},
                              {{"hwnd", 999999}}});
  // The entries are changed in place: the old picture is replaced and entries without a usable
  // handle are left as they are.
  shot::capture_window(entries);
  EXPECT_EQ(decoded_png_size(entries[0]["shot"]), (std::pair<std::uint32_t, std::uint32_t>{420, 180}));
  EXPECT_FALSE(entries[1].contains("shot"));
  EXPECT_FALSE(entries[2].contains("shot"));
  EXPECT_FALSE(entries[3].contains("shot"));
  EXPECT_FALSE(entries[4].contains("shot")) << "a window the relay cannot find gets no picture";
  // Only the dialog and 999999 reach the relay; the other three entries are passed over before any
  // call is made.
  EXPECT_EQ(s->relay_calls("desktop_screenshot_base64").size(), 2u);
}
