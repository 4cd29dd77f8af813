// A library footprint read and edited through the service and the stand-in's
// agent: the fixture footprint with a typed courtyard, Mechanical 15
// graphics, a text, a surface pad, a plated and an unplated hole and a body
// whose STEP file lies beside the library; a pad moved, a layer redrawn and
// the description set, the library saved and the footprint read back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "support/demo_machine.hpp"
#include "support/paths.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Takes one footprint through reading, a dry run, the real edit and a second read, then opens the
// saved library directly. The calls share one working copy of the library, so each step builds on
// the last: the pad renamed by the edit is looked up under its new number afterwards. Requests
// that must fail come after the edit. The class adds nothing to its base but a suite name of its
// own.
class FootprintEditE2e : public DemoE2e {};

TEST_F(FootprintEditE2e, AFootprintIsReadEditedSavedAndReadBack) {
  start_agent();
  const fs::path libs = dir.path() / "libs";
  fs::create_directories(libs);
  // Working on copies keeps the edits out of the shared fixtures. copy_file throws if the target
  // exists, so the folder has to start without these files.
  for (const char* name : {"Footprints.PcbLib", "TH3.step"}) {
    fs::copy_file(fs::path(FERROLINK_FIXTURES) / "library" / name, libs / name);
  }
  const std::string library = (libs / "Footprints.PcbLib").string();

  const json read = verb("zeziru_read_footprint", {{"libraryPath", library}, {"name", "TH3"}});
  ASSERT_EQ(read["success"], true) << read;
  EXPECT_EQ(read["library"], library);
  ASSERT_EQ(read["pads"].size(), 3u);
  EXPECT_EQ(read["pads"][0]["type"], "smd");
  EXPECT_EQ(read["pads"][1]["type"], "pth");
  EXPECT_EQ(read["pads"][1]["rotation"], 90);
  EXPECT_EQ(read["pads"][2]["type"], "npth");
  EXPECT_EQ(read["pads"][2]["drillMm"], 1.016);
  EXPECT_EQ(read["attributes"]["mount"], "through_hole");
  // The order is left, bottom, right, top in millimetres. The box is 5.588 on both sides but not
  // centred in y.
  EXPECT_EQ(read["courtyardMm"], json({-2.794, -2.54, 2.794, 3.048})) << "the typed courtyard, not Mechanical 15";
  EXPECT_EQ(read["graphics"], json({{"F.SilkS", 2}, {"Mechanical 1", 1}, {"Mechanical 15", 1}, {"Top Courtyard", 1}}));
  ASSERT_EQ(read["texts"].size(), 1u);
  EXPECT_EQ(read["texts"][0]["text"], ".Designator");
  ASSERT_EQ(read["models"].size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(read["models"][0]["path"].get<std::string>())) << read["models"];
  EXPECT_EQ(read["models"][0]["heightMm"], 1.27);

  // The values are picked to show conversions: the rectangle is stored as four lines, and the bar
  // in "moved|pad" is read back as a space.
  const json args = {{"libraryPath", library},
                     {"name", "TH3"},
                     {"pads", {{{"number", "1"}, {"set", {{"at", {-1.5, 0.5}}, {"newNumber", "A1"}}}}}},
                     {"graphics", {{{"layer", "F.SilkS"}, {"mode", "replace"}, {"shapes", {{{"type", "rect"}, {"start", {-2, -2}}, {"end", {2, 2}}}}}}}},
                     {"metadata", {{"description", "moved|pad"}}}};
  json plan_args = args;
  // The dry run must change nothing: had it already renamed pad 1 to A1, the edit below would no
  // longer find number 1. Both report the same eight operations.
  plan_args["dryRun"] = true;
  const json plan = verb("zeziru_edit_footprint", plan_args);
  ASSERT_EQ(plan["success"], true) << plan;
  EXPECT_EQ(plan["operations"].size(), 8u) << plan;

  const json edited = verb("zeziru_edit_footprint", args);
  ASSERT_EQ(edited["success"], true) << edited;
  EXPECT_EQ(edited["failed"], 0);
  EXPECT_EQ(edited["changes"].size(), 8u);
  EXPECT_EQ(edited["saved"], true);
  EXPECT_EQ(edited["footprint"]["pads"], 3);
  // Replacing a layer swaps its shapes but not its text: 4 + 1 = 5, where the first read counted
  // 2.
  EXPECT_EQ(edited["footprint"]["graphics"]["F.SilkS"], 5) << "four lines and the text that stays";

  const json back = verb("zeziru_read_footprint", {{"libraryPath", library}, {"name", "TH3"}});
  ASSERT_EQ(back["success"], true) << back;
  EXPECT_EQ(back["pads"][0]["number"], "A1");
  EXPECT_EQ(back["pads"][0]["at"], json({-1.5, 0.5}));
  EXPECT_EQ(back["description"], "moved pad");

  // An unknown pad doesn't go unnoticed: it is counted as failed, and its message takes the place
  // of a change.
  const json unknown = verb("zeziru_edit_footprint",
                            {{"libraryPath", library}, {"name", "TH3"}, {"pads", {{{"number", "9"}, {"set", {{"drillMm", 1}}}}}}});
  EXPECT_EQ(unknown["success"], false) << unknown;
  EXPECT_EQ(unknown["failed"], 1);
  EXPECT_EQ(unknown["changes"], json({"err:no pad 9"}));

  std::ifstream saved(library, std::ios::binary);
  // With exceptions turned off, unreadable content gives a discarded value instead of a throw, and
  // the assertion on the next line catches it.
  const json file = json::parse(saved, nullptr, false);
  ASSERT_TRUE(file.is_object());
  EXPECT_EQ(file["items"][0]["pads"][0]["name"], "A1") << "the saved library holds the edit";

  // A name missing from an existing library is refused by the agent; the call after it names a
  // library file that doesn't exist.
  const json absent = verb("zeziru_read_footprint", {{"libraryPath", library}, {"name", "SOT-23"}});
  EXPECT_EQ(absent["errorCode"], "agent_refused") << absent;
  const json missing = verb("zeziru_read_footprint", {{"libraryPath", (libs / "None.PcbLib").string()}, {"name", "A"}});
  EXPECT_EQ(missing["success"], false) << missing;
}

}  // namespace
