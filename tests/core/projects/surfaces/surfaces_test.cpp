// Surface verbs' refusals and rules that need no agent: the path-key check,
// the animation refusals, the tour's launch flag and its end replies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/eventually.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "support/fake_desktop.hpp"
#include "desktop/instance/instance.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;
using namespace std::chrono_literals;

// Sends verbs through dispatch_verb, or calls the surfaces functions directly, and compares the
// JSON replies field by field or whole. The instance cache and the demo launcher outlive a single
// test, so tests that install a fake desktop or launcher reset them. WithZeziru supplies a desktop
// that already shows a main window, while the launch test uses one without a window, so that the
// live tour has to start the program first.
TEST(SurfacePathCheck, ADocumentUnderAnUnknownKeyIsRefused) {
  const json board = verbs::dispatch_verb("zeziru_show_2d_board", {{"path", "C:\\w\\B.PcbDoc"}});
  EXPECT_EQ(board, json({{"_hint", "Pass the document as 'filePath'."},
                         {"error", "'path' is not an argument of this verb, so C:\\w\\B.PcbDoc would have been ignored "
                                   "and the bundled demo opened instead"},
                         {"errorCode", "unknown_argument"},
                         {"success", false}}));
  // The ending is matched without regard to case: a.SCHLIB in the next check is caught just like
  // B.PcbDoc above.
  EXPECT_EQ(verbs::dispatch_verb("zeziru_show_project", {{"projectPath", "a.PrjPcb"}})["errorCode"], "unknown_argument");
  EXPECT_EQ(verbs::dispatch_verb("zeziru_list_library", {{"path", "a.SCHLIB"}})["_hint"],
            "Pass the document as 'libraryPath' or 'filePath'.");
  // Other endings and other kinds are never questioned.
  EXPECT_EQ(surfaces::check_surface_path({{"path", "notes.txt"}, {"n", 3}}, {"filePath"}), std::nullopt);
  // No Zeziru here: the example is asked for, the guard refuses, and the reply still says so.
  const json fallback = verbs::dispatch_verb("zeziru_show_2d_board", {{"path", "notes.txt"}});
  EXPECT_EQ(fallback["demoFallback"], true) << fallback;
  EXPECT_EQ(fallback["success"], false);
}

TEST(SurfaceArgs, FootprintNameAndLibraryLane) {
  // SO-G3 stands in only when neither a library nor a name is given. With a library the name stays
  // empty, and footprintName wins over name.
  EXPECT_EQ(surfaces::footprint_surface_args(json::object())["footprintName"], "SO-G3");
  EXPECT_EQ(surfaces::footprint_surface_args({{"libraryPath", "a.PcbLib"}})["footprintName"], "");
  EXPECT_EQ(surfaces::footprint_surface_args({{"name", "X"}})["footprintName"], "X");
  EXPECT_EQ(surfaces::footprint_surface_args({{"footprintName", "Y"}, {"name", "X"}})["footprintName"], "Y");
  EXPECT_EQ(surfaces::library_surface_kind({{"filePath", "C:\\l\\A.PCBLIB"}}),
            (std::pair<std::string, std::string>{"pcb", "C:\\l\\A.PCBLIB"}));
  // libraryPath wins over filePath when both are present, so the .SchLib decides the kind.
  EXPECT_EQ(surfaces::library_surface_kind({{"libraryPath", "a.SchLib"}, {"filePath", "b.PcbLib"}}).first, "sch");
}

// Puts one main window on the fake desktop before dropping the cached instance, so the next lookup
// finds that window.
class WithZeziru : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop.add(main_window(1000, 4242));
    dialogs::clear_stores();
    instance::set_selected_instance(std::nullopt);
    instance::invalidate_instance_cache();
  }
  // Runs while desktop still exists. A cached instance left behind would carry this window into
  // the next test.
  void TearDown() override { instance::invalidate_instance_cache(); }
  FakeDesktop desktop;
};

TEST_F(WithZeziru, AnimationRefusals) {
  const json presets = {"punch_in", "showcase3d", "orbit", "flip", "finale"};
  EXPECT_EQ(surfaces::animate_view({{"preset", "spin"}}),
            json({{"success", false}, {"error", "unknown preset spin"}, {"presets", presets}}));
  // An empty preset counts as no preset at all, not as an unknown one.
  for (const json& args : {json::object(), json{{"preset", ""}}}) {
    const json reply = surfaces::animate_view(args);
    EXPECT_EQ(reply["error"], "pass preset and/or steps[]") << args;
    EXPECT_EQ(reply["steps"].size(), 25u);
  }
}

// Stage 6 lies past the last beat, so the call ends the tour: a closing caption first, then a
// force-clear. Reversing the two would wipe the closing text.
TEST_F(WithZeziru, LiveTourEnd) {
  const json end = verbs::dispatch_verb("zeziru_demo", {{"live", true}, {"stage", 6}});
  EXPECT_EQ(end["done"], true);
  EXPECT_EQ(end["stage"], 6);
  const auto captions = desktop.calls("desktop_caption");
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0].args["text"], "Tour complete.");
  EXPECT_EQ(captions[0].args["duration"], 8000);
  EXPECT_EQ(captions[1].args["action"], "force-clear");
}

TEST(StepwiseTour, EndAndStageReading) {
  const json end = verbs::dispatch_verb("zeziru_demo", {{"stage", 6}});
  EXPECT_EQ(end["done"], true);
  EXPECT_EQ(end["_hint"], "Tour complete.");
  // A float counts as stage 0; with no relay to see Zeziru through the stop
  // fails, names the relay and says which beat.
  const json beat = verbs::dispatch_verb("zeziru_demo", {{"stage", 2.0}});
  EXPECT_EQ(beat["stage"], 0);
  EXPECT_EQ(beat["label"], "symbol");
  EXPECT_EQ(beat["success"], false);
  EXPECT_EQ(beat["errorCode"], "relay_unreachable") << beat;
  EXPECT_EQ(beat["failedSteps"], json::array({"symbol"}));
  // The next stage is counted from the 0 that was read, not from the 2.0 that was sent, and it is
  // offered even though the beat failed.
  EXPECT_EQ(beat["nextCall"]["args"]["stage"], 1);
}

// Holds the fake launcher inside its call until release is set, so the second verb call surely
// arrives while the first launch is still running.
TEST(LiveTourLaunch, OneLaunchWhileZeziruStarts) {
  FakeDesktop desktop;  // no Zeziru window
  instance::invalidate_instance_cache();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int launches = 0;
  json launch_args;
  surfaces::set_demo_launcher([&](const json& args) {
    std::unique_lock lock(m);
    ++launches;
    launch_args = args;
    // The predicate makes the wait return at once if release was set before the launcher got here,
    // and ignores spurious wakeups.
    cv.wait(lock, [&] { return release; });
    return json{{"success", true}};
  });
  const json first = verbs::dispatch_verb("zeziru_demo", {{"live", true}});
  EXPECT_EQ(first["status"], "launching");
  EXPECT_EQ(first["stage"], 0);
  // The next call repeats stage 0 rather than moving on, because nothing has been shown yet.
  EXPECT_EQ(first["nextCall"], json({{"verb", "zeziru_demo"}, {"args", {{"live", true}, {"stage", 0}}}}));
  const json second = verbs::dispatch_verb("zeziru_demo", {{"live", true}, {"stage", "2"}});
  // The stage comes back exactly as sent, here as text.
  EXPECT_EQ(second["stage"], "2");
  EXPECT_EQ(desktop.calls("desktop_caption").size(), 2u);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // The launcher uses m, cv and the counters by reference, so the launch must be over before they
  // are read without the lock or go out of scope.
  EXPECT_TRUE(eventually([] { return !surfaces::demo_launch_running(); }));
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(launch_args, json({{"waitSec", 240}}));
  // Drops the lambda, whose references would dangle once this test returns.
  surfaces::set_demo_launcher({});
}
