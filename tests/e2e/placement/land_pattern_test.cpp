// Footprints from datasheet land-pattern numbers over HTTP against the
// stand-in: the dry run's pad table and spec lines, then a real build into a
// new .PcbLib with its extruded body, saved and read back from the file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "support/demo_machine.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The fixture adds nothing to DemoE2e; the separate name only groups these two tests. Both start
// from the same soic8() arguments, one for a dry run and one for a real build.
class LandPatternE2e : public DemoE2e {};

// Returns a fresh object on each call, so a test can add its own keys, such as dryRun or
// libraryPath, without changing what the other test sends.
json soic8() {
  return {{"name", "SOIC-8 3.9x4.9mm"}, {"family", "dual"},      {"pins", 8},
          {"pitch", 1.27},              {"span", 5.4},           {"padLength", 1.55},
          {"padWidth", 0.6},            {"body", {{"w", 3.9}, {"l", 4.9}, {"height", 1.75}}}};
}

}  // namespace

TEST_F(LandPatternE2e, ADryRunAnswersThePadTableAndTheSpec) {
  json args = soic8();
  args["dryRun"] = true;
  // No libraryPath is sent and the test does not call start_agent() first, unlike the build below.
  const json reply = verb("zeziru_footprint_from_land_pattern", args);
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["dryRun"], true);
  EXPECT_EQ(reply["summary"]["pads"], 8);
  EXPECT_EQ(reply["summary"]["padTable"].size(), 8u);
  const std::string spec = reply["spec"].get<std::string>();
  EXPECT_TRUE(spec.starts_with("META|SOIC-8 3.9x4.9mm|SOIC-8 3.9x4.9mm dual, 1.27 mm pitch, 8 pads")) << spec;
  // The closing \n pins these as the last fields of a spec line, so a field added after the 25
  // would fail here.
  EXPECT_NE(spec.find("|roundrect|0.000|top|25\n"), std::string::npos) << spec;

  const json refused = verb("zeziru_footprint_from_land_pattern", {{"name", "X"}, {"family", "dual"}, {"fabOutline", "EDGES"}});
  EXPECT_EQ(refused["errorCode"], "bad_args") << refused;
}

TEST_F(LandPatternE2e, AFootprintIsBuiltIntoANewLibraryWithItsBody) {
  start_agent();
  const fs::path libs = dir.path() / "libs";
  // Only the folder is made. Land.PcbLib itself must not exist yet, or libraryState could not be
  // "created".
  fs::create_directories(libs);
  const std::string lib = (libs / "Land.PcbLib").string();
  json args = soic8();
  args["libraryPath"] = lib;
  args["fabOutline"] = "edges";
  const json built = verb("zeziru_footprint_from_land_pattern", args);
  ASSERT_EQ(built["success"], true) << built;
  EXPECT_EQ(built["data"]["footprint"], "SOIC-8 3.9x4.9mm");
  EXPECT_EQ(built["data"]["pads"], 8);
  EXPECT_EQ(built["data"]["libraryState"], "created");
  EXPECT_EQ(built["body3d"]["success"], true) << built["body3d"];
  EXPECT_EQ(built["body3d"]["layer"], "Mechanical 1");
  EXPECT_EQ(built["summary"]["fabOutline"]["mode"], "edges");
  // In the dry run spec held the text itself; here it is the path of a staged file. The
  // footprint's spaces and dots became underscores in the file name while the hyphen stayed, so
  // "SOIC-8 3.9x4.9mm" gives "SOIC-8_3_9x4_9mm".
  const std::string staged = built["spec"].get<std::string>();
  EXPECT_TRUE(fs::path(staged).filename().string().starts_with("SOIC-8_3_9x4_9mm.")) << staged;
  EXPECT_TRUE(fs::exists(staged)) << staged;

  // The checks below read the library from disk rather than from a reply, so it has to be saved
  // first.
  ASSERT_EQ(verb("zeziru_save", {{"filePath", lib}})["success"], true);
  std::ifstream in(lib, std::ios::binary);
  // With exceptions off, a missing or malformed file gives a discarded value, which the
  // is_object() assertion reports instead of a throw.
  const json saved = json::parse(in, nullptr, false);
  ASSERT_TRUE(saved.is_object());
  ASSERT_EQ(saved["items"].size(), 1u);
  const json& fp = saved["items"][0];
  EXPECT_EQ(fp["pads"].size(), 8u);
  EXPECT_EQ(fp["pads"][0]["shape"], "roundrect");
  EXPECT_EQ(fp["graphics"]["Mechanical 13"], 5) << fp["graphics"];  // four fab edges and the pin-1 chamfer
  ASSERT_EQ(fp["bodies"].size(), 1u);
  // 3.9 x 4.9 x 1.75 mm sent as 154, 193 and 69 mil.
  EXPECT_DOUBLE_EQ(fp["bodies"][0]["box"][0].get<double>(), 154 * 0.0254);
  // Whole mils set the expected value: 1.75 / 0.0254 is 68.9, rounded to 69, which comes back as
  // 1.7526 mm. Comparing with 1.75 would fail.
  EXPECT_DOUBLE_EQ(fp["bodies"][0]["box"][2].get<double>(), 69 * 0.0254);
}
