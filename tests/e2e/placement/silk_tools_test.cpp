// The silkscreen verbs over HTTP against the stand-in: the silk check of a
// footprint library, SVG artwork placed as board regions, and designators
// moved beside their parts on the demo machine's tools board.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"
#include "support/paths.hpp"

using nlohmann::json;

namespace {

// These are paths on the demo machine's own C: drive, whereas the SVG in the artwork test is found
// through FERROLINK_FIXTURES.
const char* const kBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Tools\\Tools.PcbDoc";
const char* const kLibrary = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Silk\\Silk.PcbLib";

}  // namespace

TEST_F(DemoE2e, TheSilkCheckPassesTheCleanFootprintAndFailsTheCrossingOne) {
  start_agent();
  const json reply = verb("zeziru_check_silkscreen", {{"libraryPath", kLibrary}, {"footprints", {"CLEAN", "CROSSING"}}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 800);
  // One failing footprint fails the whole reply, even though CLEAN passes on its own.
  EXPECT_EQ(reply["result"], "FAIL");
  EXPECT_EQ(reply["footprints"][0]["result"], "PASS");
  EXPECT_EQ(reply["footprints"][0]["under"], json::array());
  const json& crossing = reply["footprints"][1];
  EXPECT_EQ(crossing["result"], "FAIL");
  ASSERT_EQ(crossing["under"].size(), 2u) << crossing;  // the line over each pad, and not the text
  EXPECT_EQ(crossing["closest"]["overlaps"], true);
  EXPECT_EQ(crossing["closest"]["silk"]["kind"], "line");
  EXPECT_EQ(reply["notes"].size(), 1u);
  EXPECT_EQ(reply["unsavedChanges"], false);

  const json clean = verb("zeziru_check_silkscreen", {{"libraryPath", kLibrary}, {"footprint", "CLEAN"}});
  EXPECT_EQ(clean["result"], "PASS");
  // A footprint the library lacks is no error of the call: success stays true and only result says
  // FAIL. A caller that looks at success alone would miss it.
  const json gone = verb("zeziru_check_silkscreen", {{"libraryPath", kLibrary}, {"footprint", "GONE"}});
  EXPECT_EQ(gone["success"], true);
  EXPECT_EQ(gone["result"], "FAIL");
}

TEST_F(DemoE2e, SvgArtworkIsPlacedAsRegionsAfterADryRun) {
  start_agent();
  const std::string svg = std::string(FERROLINK_FIXTURES) + "/svg/ring.svg";
  // Neither a board nor a layer is named, so the layer in the reply, F.SilkS, is the default.
  const json dry = verb("zeziru_import_svg", {{"svgPath", svg}, {"at", {5, 15}}, {"dryRun", true}});
  ASSERT_EQ(dry["success"], true) << dry.dump().substr(0, 600);
  // The ring is one polygon with one hole. The hole is counted apart and does not become a second
  // region, which is why the real run below applies 1.
  EXPECT_EQ(dry["polygons"], 1);
  EXPECT_EQ(dry["holes"], 1);
  EXPECT_EQ(dry["layer"], "F.SilkS");

  const json placed = verb("zeziru_import_svg", {{"svgPath", svg}, {"at", {5, 15}}, {"filePath", kBoard}});
  ASSERT_EQ(placed["success"], true) << placed.dump().substr(0, 800);
  EXPECT_EQ(placed["applied"], 1);
  EXPECT_EQ(placed["polygons"], 1);
  EXPECT_NE(placed["revision"], placed["revisionBefore"]) << "placed artwork is a new revision";
  // The region's id is the one the graphics list gives it: it can be removed by it.
  ASSERT_EQ(placed["ids"].size(), 1u) << placed["ids"];
  EXPECT_TRUE(placed["ids"][0].get<std::string>().starts_with("polygon-")) << placed["ids"];
  // The ids go back exactly as the import returned them, which proves they name the placed region.
  // It also takes the silkscreen ring off the board before the copper import puts one at the same
  // position.
  const json removed = verb("zeziru_remove_graphics", {{"ids", placed["ids"]}});
  ASSERT_EQ(removed["success"], true) << removed.dump().substr(0, 600);
  EXPECT_EQ(removed["removed"].size(), 1u);

  const json copper = verb("zeziru_import_svg", {{"svgPath", svg}, {"at", {5, 15}}, {"layer", "F.Cu"}, {"net", "N1"}});
  ASSERT_EQ(copper["success"], true) << copper.dump().substr(0, 600);
  EXPECT_EQ(copper["_hint"], "On copper the artwork is graphics on the net given: run zeziru_run_drc.");
  // This differs from the default F.SilkS only in its letter case, so layer names must be spelled
  // exactly.
  const json unknown = verb("zeziru_import_svg", {{"svgPath", svg}, {"at", {5, 15}}, {"layer", "f.silks"}});
  EXPECT_EQ(unknown["errorCode"], "bad_args");
}

TEST_F(DemoE2e, DesignatorsArePlannedThenMovedBesideTheirParts) {
  start_agent();
  // The plan has to come before the real run, because onPadsBefore describes the board while R1's
  // designator is still on its pad.
  const json dry = verb("zeziru_silk_designators", {{"filePath", kBoard}, {"dryRun", true}});
  ASSERT_EQ(dry["success"], true) << dry.dump().substr(0, 800);
  EXPECT_EQ(dry["dryRun"], true);
  EXPECT_EQ(dry["planned"].size(), 3u) << dry["unplaced"];
  // R1's designator sits on its pad 1.
  EXPECT_EQ(dry["onPadsBefore"], json::parse(R"([{"pad": "R1.1", "ref": "R1"}])"));

  // No refs are given, so every designator planned above is moved: 3 planned, 3 placed, 3 applied.
  // The empty onPadsAfter then shows that the overlap at R1.1 is gone.
  const json applied = verb("zeziru_silk_designators", json::object());
  ASSERT_EQ(applied["success"], true) << applied.dump().substr(0, 800);
  EXPECT_EQ(applied["placed"], 3);
  EXPECT_EQ(applied["applied"], 3);
  EXPECT_EQ(applied["onPadsAfter"], json::array());
  EXPECT_EQ(applied["labelOverlapsAfter"], json::array());
  EXPECT_EQ(applied["sizeMm"], 1.0);

  // An empty refs list is not the same as leaving refs out: it selects no part, so nothing is
  // placed, and the call still succeeds.
  const json none = verb("zeziru_silk_designators", {{"refs", json::array()}});
  EXPECT_EQ(none["placed"], 0);
  EXPECT_EQ(none["success"], true);
}
