// Footprints from land-pattern numbers: the dry-run spec lines, the edges
// outline, the staged spec's name, and the builder and body steps over
// injected seams.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "libraries/footprint/footprint.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The pitch is a string on purpose: numbers given as text have to be accepted like the real ones
// beside it.
json soic8() {
  return {{"name", "SOIC-8 3.9x4.9mm"}, {"family", "dual"}, {"pins", 8}, {"pitch", "1.27"}, {"span", 5.4},
          {"padLength", 1.55}, {"padWidth", 0.6}, {"body", {{"w", 3.9}, {"l", 4.9}, {"height", 1.75}}}};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find('\n', pos);
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Records the arguments of the build and body calls, and its own temp folder is where specs get
// staged. The functions capture this, so the Builder must outlive them.
struct Builder {
  TempDir dir;
  std::vector<json> builds, bodies;
  json build_reply = {{"success", true}, {"shot", {{"image", "x.png"}}}};
  footprint::BuildIo io() {
    return {[this] { return dir.path(); },
            [this](const json& a) {
              builds.push_back(a);
              return build_reply;
            },
            [this](const json& a) {
              bodies.push_back(a);
              return json{{"success", true}, {"layerMap", {{"keys", {{"body3d", {{"layer", "Mechanical 13"}}}}}}}};
            }};
  }
};

}  // namespace

TEST(LandPatternFootprint, ADryRunAnswersThePadTableAndTheSpecLines) {
  json args = soic8();
  args["dryRun"] = true;
  // A dry run stops before the library is needed, so even a path that is no .PcbLib must not be
  // refused.
  args["libraryPath"] = "not a library";
  Builder b;
  const json reply = footprint::footprint_from_land_pattern(args, b.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["dryRun"], true);
  EXPECT_EQ(reply["description"], "SOIC-8 3.9x4.9mm dual, 1.27 mm pitch, 8 pads (from the datasheet land pattern)");
  const auto lines = lines_of(reply["spec"]);
  EXPECT_EQ(lines[0], "META|SOIC-8 3.9x4.9mm|SOIC-8 3.9x4.9mm dual, 1.27 mm pitch, 8 pads (from the datasheet land pattern)");
  // The columns of pads are centred at half the span, 5.4 / 2 = 2.7. With four pads a side the
  // first centre is one and a half pitches up, 1.5 * 1.27 = 1.905.
  EXPECT_EQ(lines[1], "PAD|1|-2.7000|1.9050|1.5500|0.6000|roundrect|0.000|top|25");
  EXPECT_TRUE(reply["spec"].get<std::string>().ends_with("\n"));
  EXPECT_EQ(reply["summary"]["pads"], 8);
  EXPECT_EQ(reply["summary"]["padTable"][0], (json{"1", -2.7, 1.905, 1.55, 0.6}));
  EXPECT_EQ(reply["summary"]["fabOutline"], nullptr);
  EXPECT_FALSE(reply["summary"].contains("padTableLeftOut"));
  // In a dry run the reply's spec is the text itself; nothing has been handed to the build step.
  EXPECT_TRUE(b.builds.empty());
}

// The summary's pad table lists the first twelve pads and says how many it left out.
TEST(LandPatternFootprint, ThePadTableSaysHowManyPadsItLeftOut) {
  json args = soic8();
  args["dryRun"] = true;
  args["pins"] = 20;
  Builder b;
  const json reply = footprint::footprint_from_land_pattern(args, b.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["summary"]["pads"], 20);
  EXPECT_EQ(reply["summary"]["padTable"].size(), 12u);
  EXPECT_EQ(reply["summary"]["padTableLeftOut"], 8);
}

TEST(LandPatternFootprint, EdgesGiveFiveFabLinesAndTheCornersAndOnlyTheExactWordsCount) {
  json args = soic8();
  args["dryRun"] = true;
  args["fabOutline"] = "edges";
  Builder b;
  const json reply = footprint::footprint_from_land_pattern(args, b.io());
  ASSERT_EQ(reply["success"], true) << reply;
  const json& outline = reply["summary"]["fabOutline"];
  EXPECT_EQ(outline["mode"], "edges");
  // The corners are half the body away from the centre: 3.9 / 2 = 1.95 and 4.9 / 2 = 2.45.
  EXPECT_EQ(outline["corners"]["TL"], (json{-1.95, 2.45}));
  EXPECT_EQ(outline["corners"]["BR"], (json{1.95, -2.45}));
  // The cut takes 0.975 mm off both edges at the top left corner: 2.45 - 0.975 = 1.475 down the
  // side and -1.95 + 0.975 = -0.975 along the top.
  EXPECT_EQ(outline["pin1Chamfer"], (json{{-1.95, 1.475}, {-0.975, 2.45}}));
  std::size_t fab = 0;
  for (const std::string& line : lines_of(reply["spec"])) fab += line.starts_with("LINE|fab|");
  // Four full edges and the pin-1 chamfer as a line of its own. The edges are not shortened by the
  // chamfer, so they still meet at the corners.
  EXPECT_EQ(fab, 5u);
  for (const char* word : {"EDGES", "outline"}) {
    args["fabOutline"] = word;
    const json refused = footprint::footprint_from_land_pattern(args, b.io());
    EXPECT_EQ(refused["errorCode"], "bad_args");
    EXPECT_EQ(refused["error"], std::string("fabOutline ") + word +
                                    ": chamfer (the default: one outline with the pin-1 corner cut) or edges (four "
                                    "edges meeting at the corners, for dimensions)");
  }
  args["fabOutline"] = "chamfer";
  EXPECT_EQ(footprint::footprint_from_land_pattern(args, b.io())["summary"]["fabOutline"], nullptr);
}

TEST(LandPatternFootprint, RefusesMissingNamesNumbersAndLibraries) {
  Builder b;
  // The name is checked before the numbers, so this request, which lacks both, is refused for its
  // name.
  EXPECT_EQ(footprint::footprint_from_land_pattern({{"family", "dual"}}, b.io())["error"], "name is required");
  const json numbers = footprint::footprint_from_land_pattern({{"name", "X"}, {"family", "dual"}}, b.io());
  EXPECT_EQ(numbers["errorCode"], "bad_args");
  EXPECT_TRUE(numbers["_hint"].get<std::string>().starts_with("Give the datasheet's RECOMMENDED LAND PATTERN"));
  json args = soic8();
  // The other arguments are valid here, so the refusal can only come from the .SchLib ending.
  args["libraryPath"] = "C:\\lib\\Parts.SchLib";
  EXPECT_EQ(footprint::footprint_from_land_pattern(args, b.io())["error"], "libraryPath (.PcbLib) is required");
  // A line break or "|" in the name is a space on the META line.
  args = soic8();
  args["dryRun"] = true;
  args["name"] = "A|B\r\nC";
  args["description"] = "d|e";
  // Each character is replaced on its own, so "\r\n" leaves two spaces. An unreplaced "|" would
  // add a field to the line, and a line break would split it in two.
  EXPECT_EQ(lines_of(footprint::footprint_from_land_pattern(args, b.io())["spec"])[0], "META|A B  C|d e");
}

TEST(LandPatternFootprint, StagesTheSpecUnderItsOwnNameAndBuildsWithTheBody) {
  Builder b;
  json args = soic8();
  args["libraryPath"] = "C:\\lib\\Parts.PcbLib";
  args["layerMap"] = {{"courtyard", 15}};
  const json reply = footprint::footprint_from_land_pattern(args, b.io());
  ASSERT_EQ(reply["success"], true) << reply;
  ASSERT_EQ(b.builds.size(), 1u);
  EXPECT_EQ(b.builds[0]["timeout"], 240);
  EXPECT_EQ(b.builds[0]["layerMap"], args["layerMap"]);
  const fs::path staged = b.builds[0]["spec"].get<std::string>();
  EXPECT_EQ(staged.parent_path(), b.dir.path() / "footprints");
  // The blank and the dots of the name become underscores in the file name. What follows the next
  // dot differs from build to build, so a second build does not overwrite the first one's spec.
  EXPECT_TRUE(staged.filename().string().starts_with("SOIC-8_3_9x4_9mm.")) << staged;
  EXPECT_EQ(staged.extension(), ".spec");
  // After a real build the spec in the reply is the path of the staged file, not its text.
  EXPECT_EQ(reply["spec"], staged.string());
  ASSERT_EQ(b.bodies.size(), 1u);
  // The body sizes go out in whole mils: 3.9 / 0.0254 = 153.5 gives 154, 4.9 mm gives 193 and 1.75
  // mm gives 69. The layer map is the same one the build got.
  EXPECT_EQ(b.bodies[0], (json{{"libraryPath", "C:\\lib\\Parts.PcbLib"}, {"footprintName", "SOIC-8 3.9x4.9mm"},
                               {"bwMil", 154}, {"bhMil", 193}, {"hMil", 69}, {"soMil", 0}, {"layerMap", args["layerMap"]}}));
  // The layer is picked out of the body step's own layerMap reply, under keys and body3d.
  EXPECT_EQ(reply["body3d"], (json{{"success", true}, {"error", nullptr}, {"layer", "Mechanical 13"}}));
  EXPECT_TRUE(reply["_hint"].get<std::string>().starts_with("Built in the PcbLib (unsaved)"));
  // A second build of the same name stages a file of its own.
  const json again = footprint::footprint_from_land_pattern(args, b.io());
  EXPECT_NE(again["spec"], reply["spec"]);
}

TEST(LandPatternFootprint, AFailedBuildGetsNoHintAndNoBody) {
  Builder b;
  // The land pattern still has a height here, so the missing body step is due to the failed build
  // alone.
  b.build_reply = {{"success", false}, {"error", "library locked"}};
  json args = soic8();
  args["libraryPath"] = "C:\\lib\\Parts.PcbLib";
  json reply = footprint::footprint_from_land_pattern(args, b.io());
  EXPECT_EQ(reply["success"], false);
  EXPECT_FALSE(reply.contains("_hint"));
  EXPECT_FALSE(reply.contains("body3d"));
  EXPECT_TRUE(reply.contains("summary"));
  EXPECT_TRUE(b.bodies.empty());
  // Without a height no body step runs.
  b.build_reply = {{"success", true}};
  // Now the build succeeds and only the height is gone, which separates this condition from the
  // one above.
  args["body"].erase("height");
  reply = footprint::footprint_from_land_pattern(args, b.io());
  EXPECT_FALSE(reply.contains("body3d"));
  EXPECT_TRUE(b.bodies.empty());
}
