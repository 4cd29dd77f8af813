// The document and library surfaces, view animation and the demo tour through
// the dispatcher, against the stand-in Zeziru with its agent loop running.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "base/clocks/clocks.hpp"
#include "support/live_agent.hpp"
#include "support/live_standin.hpp"
#include "support/paths.hpp"
#include "support/png_check.hpp"
#include "verbs/verbs.hpp"

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Found by going two directories up from FERROLINK_FIXTURES. A trailing slash on that macro would
// use up one of the two parent_path steps and end in the wrong place.
const fs::path kDemoFixture = fs::path(FERROLINK_FIXTURES).parent_path().parent_path() / "standin/fixtures/demo";

// One install holding the example designs and libraries, one running
// instance with a board and a sheet open.
json surface_machine(const fs::path&) {
  const auto fixture = [](const char* name) { return (kDemoFixture / name).string(); };
  return {{"installs",
           {{{"key", "ADDevelop"},
             {"files",
              {{{"path", "Examples/Bluetooth Sentinel/Bluetooth_Sentinel.PrjPcb"}},
               {{"path", "Examples/Bluetooth Sentinel/Bluetooth_Sentinel.SchDoc"}},
               {{"path", "Examples/Bluetooth Sentinel/Bluetooth_Sentinel.PcbDoc"}, {"board", fixture("demo-board.json")}},
               {{"path", "Examples/SpiritLevel-SL1/Libraries/SpiritLevel_2E.SchLib"},
                {"library", fixture("demo-symbols.json")}},
               {{"path", "Examples/SpiritLevel-SL1/Libraries/Spirit_Level_Project.PcbLib"},
                {"library", fixture("demo-footprints.json")}}}}}}},
          {"instances",
           {{{"install", "ADDevelop"},
             {"documents", {{{"name", "Demo.PcbDoc"}, {"board", fixture("demo-board.json")}}, {{"name", "Demo.SchDoc"}}}}}}}};
}

class Surfaces : public ::testing::Test {
 protected:
  void SetUp() override { start_live_agent(live); }
  void TearDown() override { stop_live_agent(); }

  json verb(const std::string& name, const json& args) { return verbs::dispatch_verb(name, args); }
  fs::path documents() { return live.dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop"; }
  json focused_document() {
    const json listed = live.machine().control({{"action", "documents"}});
    for (const auto& d : listed["documents"]) {
      if (d["focused"] == true) return d;
    }
    // Becomes a JSON null. Looking up a key such as "view" in it gives null again, so a comparison
    // with an expected value fails without throwing.
    return nullptr;
  }
  json processes() { return live.machine().agent_processes(); }

  LiveStandin live{&surface_machine};
};

TEST_F(Surfaces, TwoDBoardOpensSetsTheViewAndAnswersThePicture) {
  const std::string board = (documents() / "Demo.PcbDoc").string();
  const json reply = verb("zeziru_show_2d_board", {{"filePath", board}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["demoFallback"], false);
  EXPECT_EQ(reply["surface"], "2d_board");
  EXPECT_EQ(reply["windowEtiquette"], "background");
  EXPECT_NE(reply["title"].get<std::string>().find("Demo.PcbDoc"), std::string::npos) << reply["title"];
  EXPECT_TRUE(decoded_png_size(reply["shot"]["image"].get<std::string>())) << reply["shot"];
  // Fatal on purpose: the reply is const, and indexing past the end of a const array is undefined,
  // so the count must hold before the steps are read.
  ASSERT_EQ(reply["steps"].size(), 3u) << reply["steps"];
  EXPECT_EQ(reply["steps"][0]["open"], board);
  EXPECT_EQ(reply["steps"][1]["process"], "PCB:SwitchTo2D");
  EXPECT_EQ(reply["steps"][2]["params"], "Action=Board");
  // The whole object is compared, so the view may hold nothing beyond what the two steps set: the
  // switch gives mode 2D and Action=Board gives the zoom.
  EXPECT_EQ(focused_document()["view"], json({{"mode", "2D"}, {"zoom", "Board"}}));
}

TEST_F(Surfaces, WithoutAPathTheExampleIsShownAndSaysSo) {
  const json board = verb("zeziru_show_3d_board", json::object());
  ASSERT_EQ(board["success"], true) << board;
  EXPECT_EQ(board["demoFallback"], true);
  // The example has taken the focus from the Demo documents the instance started with.
  EXPECT_EQ(focused_document()["name"], "Bluetooth_Sentinel.PcbDoc");
  EXPECT_EQ(focused_document()["view"]["mode"], "3D");

  const json project = verb("zeziru_show_project", json::object());
  EXPECT_EQ(project["success"], true) << project;
  EXPECT_EQ(project["steps"].size(), 1u) << "a project has no view steps";
  EXPECT_EQ(project["demoFallback"], true);
}

TEST_F(Surfaces, ASchematicStepOnABoardLeavesTheBoardsView) {
  // The schematic zoom the agent script runs with a board in focus finds no
  // sheet to zoom: the step runs and the board's view keeps no zoom.
  const json reply = verb("zeziru_show_schematic", {{"filePath", (documents() / "Demo.PcbDoc").string()}});
  EXPECT_EQ(reply["success"], true) << reply.dump().substr(0, 600);
  EXPECT_EQ(reply["steps"][1]["ok"], true) << reply["steps"];
  EXPECT_FALSE(focused_document()["view"].contains("zoom")) << focused_document()["view"];
  EXPECT_TRUE(reply["shot"].is_object());
}

TEST_F(Surfaces, AMissingDocumentAnswersTheOpenFailureWithItsStep) {
  const json reply = verb("zeziru_show_2d_board", {{"filePath", (documents() / "None.PcbDoc").string()}});
  EXPECT_EQ(reply["success"], false) << reply;
  EXPECT_EQ(reply["demoFallback"], false);
  ASSERT_EQ(reply["steps"].size(), 1u);
  EXPECT_TRUE(processes().empty()) << "no view step after a failed open";
}

TEST_F(Surfaces, LibraryItemsAreSelectedByName) {
  const json footprint = verb("zeziru_show_footprint", json::object());
  ASSERT_EQ(footprint["success"], true) << footprint;
  // Neither a library nor a name was passed, so both the example library and the item in it were
  // chosen by the verb.
  EXPECT_EQ(footprint["selected"], "SO-G3");
  EXPECT_EQ(footprint["demoFallback"], true);
  EXPECT_EQ(footprint["steps"][1]["lib_select"], "SO-G3");
  // The title and the hint name the library just opened, not the document
  // that was in front before it.
  EXPECT_EQ(footprint["_hint"], "footprint: SO-G3 in Spirit_Level_Project.PcbLib. shot.image is the frame.");
  EXPECT_TRUE(footprint["title"].get<std::string>().starts_with("Spirit_Level_Project.PcbLib - ")) << footprint["title"];

  const std::string symbols = (documents() / "Examples/SpiritLevel-SL1/Libraries/SpiritLevel_2E.SchLib").string();
  // This is an example library too, but its path is passed in, so demoFallback is false below: the
  // flag tells whether the path was left out, not which file was shown.
  const json first = verb("zeziru_show_symbol", {{"libraryPath", symbols}});
  // With no name given, the step records the placeholder "(first)" while "selected" carries the
  // name it came to, LIS3DH, which also heads the "available" list below.
  EXPECT_EQ(first["steps"][1]["lib_select"], "(first)");
  EXPECT_EQ(first["selected"], "LIS3DH");
  EXPECT_EQ(first["demoFallback"], false);
  EXPECT_EQ(first["_hint"], "symbol: LIS3DH in SpiritLevel_2E.SchLib. shot.image is the frame.");

  const json missing = verb("zeziru_show_symbol", {{"libraryPath", symbols}, {"name", "X"}});
  EXPECT_EQ(missing["success"], false) << missing;
  EXPECT_EQ(missing["errorCode"], "component_not_found");
  // The open went through and only the selection failed. json::array makes it plain that a list of
  // one name is still an array.
  EXPECT_EQ(missing["failedSteps"], json::array({"lib_select"}));
  EXPECT_EQ(missing["available"], json({"LIS3DH", "STM32L031", "LED", "RES"}));
  const auto lists = live->relay_calls("desktop_caption");  // none: surfaces never caption
  EXPECT_TRUE(lists.empty());
}

TEST_F(Surfaces, LibraryListingAndTheLibrarySurface) {
  const std::string footprints = (documents() / "Examples/SpiritLevel-SL1/Libraries/Spirit_Level_Project.PcbLib").string();
  const json listed = verb("zeziru_list_library", {{"libraryPath", footprints}, {"limit", 2}});
  ASSERT_EQ(listed["success"], true) << listed;
  EXPECT_EQ(listed["kind"], "pcb");
  EXPECT_EQ(listed["data"]["names"], json({"SO-G3", "LGA16-3x3"}));
  // The limit cuts the names, not the count: two names are returned out of three in the library.
  EXPECT_EQ(listed["data"]["count"], 3);
  EXPECT_EQ(listed["demoFallback"], false);

  const json shown = verb("zeziru_show_library", json::object());
  ASSERT_EQ(shown["success"], true) << shown;
  EXPECT_EQ(shown["surface"], "library");
  EXPECT_EQ(shown["componentCount"], 4);
  EXPECT_EQ(shown["components"].size(), 4u);
  EXPECT_EQ(shown["demoFallback"], true);
}

TEST_F(Surfaces, AnimationSendsThePresetWithItsPauses) {
  verb("zeziru_open_document", {{"filePath", (documents() / "Demo.PcbDoc").string()}});
  clocks::TestClock clock;
  std::vector<std::chrono::nanoseconds> pauses;
  // Splits the sleeps at 100 ms. Longer ones are the animation's pauses, which are noted and
  // return at once; shorter ones really wait, because the agent loop needs real time to answer. A
  // pause under 100 ms in a test would therefore not be recorded.
  clock.on_sleep([&](std::chrono::nanoseconds slept) {
    if (slept >= 100ms) {
      pauses.push_back(slept);
    } else {
      std::this_thread::sleep_for(slept);  // the agent's polls wait for the real loop
    }
  });
  const json reply = verb("zeziru_animate_view", {{"preset", "punch_in"}});
  EXPECT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["stepsRun"], 4);
  // One pause for each step, in order. Together they make 5000 ms that the test does not wait
  // through.
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{1000ms, 1800ms, 1400ms, 800ms}));
  json sent = json::array();
  for (const auto& p : processes()) sent.push_back(p["params"]);
  // An exact match, so it also shows that opening the document beforehand ran no process of its
  // own.
  EXPECT_EQ(sent, json({"Action=All", "Action=In", "Action=Out", "Action=All"}));

  // The hook keeps appending to the same vector, so the preset's four pauses must go before the
  // next call is checked.
  pauses.clear();
  // Three forms of step: "top" takes the call's 500 ms, the object overrides it with its own 250
  // ms, and 7 is neither a name nor an object and is passed over. That leaves two steps run, with
  // pauses of 500 and 250 ms.
  const json own = verb("zeziru_animate_view",
                        {{"pauseMs", 500}, {"steps", {"top", {{"step", "orbit_left"}, {"pauseMs", 250}}, 7}}});
  EXPECT_EQ(own["stepsRun"], 2);
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{500ms, 250ms}));
  // The camera is where the last step, orbit_left, put it.
  EXPECT_EQ(focused_document()["view"]["camera"], "30DegreeLeft");

  const json sch = verb("zeziru_animate_view", {{"lane", "sch"}, {"preset", "showcase3d"}});
  EXPECT_EQ(sch["success"], false);
  // One step of the preset is known to the sch lane and still runs, though the call as a whole
  // fails. The seven others are listed in their order with repeats kept, so orbit_left appears
  // three times.
  EXPECT_EQ(sch["stepsRun"], 1);
  EXPECT_EQ(sch["unknownSteps"],
            json({"view_3d", "isometric", "orbit_left", "orbit_left", "orbit_left", "orbit_up", "isometric"}));
  EXPECT_EQ(sch["error"], "unknown steps for lane sch: [\"view_3d\", \"isometric\", \"orbit_left\", \"orbit_left\", "
                          "\"orbit_left\", \"orbit_up\", \"isometric\"] — every OTHER step still ran");
}

TEST_F(Surfaces, StepwiseDemoStopAnswersItsPicture) {
  const json reply = verb("zeziru_demo", {{"stage", 1}});
  ASSERT_EQ(reply["success"], true) << reply;
  ASSERT_EQ(reply["screenshots"].size(), 1u);
  EXPECT_EQ(reply["screenshots"][0]["label"], "footprint");
  // Stages count from 0 while the hint counts beats from 1: stage 1 is beat 2 of 6, and the next
  // call asks for stage 2.
  EXPECT_EQ(reply["nextCall"], json({{"verb", "zeziru_demo"}, {"args", {{"stage", 2}}}}));
  EXPECT_EQ(reply["_hint"], "Beat 2/6 (footprint). Narrate, show the screenshot, then call zeziru_demo {stage:2}.");
  EXPECT_EQ(reply["failedSteps"], json::array());
}

TEST_F(Surfaces, LiveDemoStopCaptionsRaisesOnceAndAnimates) {
  clocks::TestClock clock;
  // The same 100 ms split as in the animation test, but the long pauses are simply skipped here.
  clock.on_sleep([](std::chrono::nanoseconds slept) {
    if (slept < 100ms) std::this_thread::sleep_for(slept);
  });
  // Leaving out the stage starts at the first stop, so the next call carries stage 1.
  const json first = verb("zeziru_demo", {{"live", true}});
  ASSERT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["label"], "Stop 1/6 — The symbol");
  EXPECT_EQ(first["animation"]["stepsRun"], 4);
  EXPECT_EQ(first["nextCall"], json({{"verb", "zeziru_demo"}, {"args", {{"live", true}, {"stage", 1}}}}));
  EXPECT_EQ(live->relay_calls("desktop_raise_window").size(), 1u);
  const json captions = live.machine().control({{"action", "captions"}});
  EXPECT_EQ(captions["showing"]["text"], "Stop 1/6 — The symbol");
  EXPECT_EQ(captions["showing"]["id"], "zeziru-demo");

  const json second = verb("zeziru_demo", {{"live", true}, {"stage", 1}});
  EXPECT_EQ(second["success"], true) << second;
  // The recorded calls add up over the whole test, so a count still at 1 means the second stop
  // added none.
  EXPECT_EQ(live->relay_calls("desktop_raise_window").size(), 1u) << "later stops do not raise again";

  // The six stops are stages 0 to 5, so stage 6 lies past the last one: it ends the tour and takes
  // the caption down.
  const json end = verb("zeziru_demo", {{"live", true}, {"stage", 6}});
  EXPECT_EQ(end["done"], true);
  EXPECT_TRUE(live.machine().control({{"action", "captions"}})["showing"].is_null());
}

TEST_F(Surfaces, CloseAndActivateDocuments) {
  const std::string sheet = (documents() / "Demo.SchDoc").string();
  const json activated = verb("zeziru_activate_document", {{"document", sheet}});
  EXPECT_EQ(activated["success"], true) << activated;
  EXPECT_EQ(activated["lane"], "agent");
  EXPECT_EQ(focused_document()["name"], "Demo.SchDoc");
  EXPECT_EQ(verb("zeziru_activate_document", {{"path", "C:/x/part.step"}})["errorCode"], "unsupported_document");

  const json closed = verb("zeziru_close_document", {{"filePath", sheet}});
  EXPECT_EQ(closed["success"], true) << closed;
  // Closing the sheet in front hands the focus back to the board that is still open.
  EXPECT_EQ(focused_document()["name"], "Demo.PcbDoc");
}

}  // namespace

// Does not use the Surfaces fixture, whose machine holds the examples, so it has to start and stop
// the agent itself.
TEST(SurfacesWithoutExamples, StepwiseTourNamesTheMissingExamples) {
  LiveStandin live(machine_with({"ADDevelop"}));
  start_live_agent(live);
  const json reply = verbs::dispatch_verb("zeziru_demo", json::object());
  EXPECT_EQ(reply["success"], false) << reply;
  EXPECT_EQ(reply["errorCode"], "demo_examples_missing");
  EXPECT_NE(reply["_hint"].get<std::string>().find("(C:\\Users\\Public\\Documents\\Zeziru\\AD26\\Examples)"),
            std::string::npos)
      << reply["_hint"];
  stop_live_agent();
}
