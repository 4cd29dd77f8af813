// Footprints across libraries and onto a board through the service and the
// stand-in's agent: footprints of the fixture library copied into a library
// made for them, then a test board's part given one of the copies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "support/demo_machine.hpp"
#include "support/paths.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Follows footprints from a vendor library into a new one and from there onto a board, as one long
// test whose steps feed each other. The copies made first are saved and read back from disk, then
// one of them replaces the part on a test board. Refused calls sit between the good ones, and the
// later item count shows that they added nothing. The board has to exist with a part on it before
// the swap, and the pin and designator checks then look at what the swap left.
class FootprintsE2e : public DemoE2e {};

json read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that is missing or is not JSON gives a discarded value instead of an exception, which
  // the is_object check in the test catches.
  return json::parse(in, nullptr, false);
}

TEST_F(FootprintsE2e, FootprintsAreCopiedIntoANewLibraryAndSwappedOntoATestBoard) {
  start_agent();
  fs::create_directories(dir.path() / "libs");
  fs::copy_file(fs::path(FERROLINK_FIXTURES) / "library" / "Parts.PcbLib", dir.path() / "libs" / "Parts.PcbLib");
  const std::string vendor = (dir.path() / "libs" / "Parts.PcbLib").string();
  // The test makes libs but not the made folder below it, so the copy has to create the folder as
  // well as the library.
  const std::string copies = (dir.path() / "libs" / "made" / "Copies.PcbLib").string();

  const json made = verb("zeziru_xcopy_footprint",
                         {{"fromLib", vendor}, {"from", "0402"}, {"to", "0402_HS"}, {"toLib", copies}});
  ASSERT_EQ(made["success"], true) << made;
  EXPECT_EQ(made["createdToLib"], true);
  EXPECT_EQ(made["data"]["to"], "0402_HS");
  EXPECT_EQ(made["data"]["primitives"], 8) << "2 pads and 6 graphics";
  EXPECT_TRUE(fs::is_regular_file(copies));

  // With no target name the copy keeps its own, SOIC-8. The createdToLib key is left out
  // altogether when the library already exists, so the test looks for its absence and not for
  // false.
  const json same_name = verb("zeziru_xcopy_footprint", {{"fromLib", vendor}, {"from", "SOIC-8"}, {"toLib", copies}});
  ASSERT_EQ(same_name["success"], true) << same_name;
  EXPECT_FALSE(same_name.contains("createdToLib")) << "the library is there now";
  EXPECT_EQ(same_name["data"]["to"], "SOIC-8");

  // The same copy again must be refused, neither overwriting nor adding a second SOIC-8. The saved
  // library's two items confirm it.
  const json twice = verb("zeziru_xcopy_footprint", {{"fromLib", vendor}, {"from", "SOIC-8"}, {"toLib", copies}});
  EXPECT_EQ(twice["success"], false) << twice;
  EXPECT_NE(twice["error"].get<std::string>().find("target already exists"), std::string::npos) << twice;

  const json absent = verb("zeziru_xcopy_footprint", {{"fromLib", vendor}, {"from", "SOT-23"}, {"toLib", copies}});
  EXPECT_EQ(absent["success"], false) << absent;

  // The target's extension is checked before anything is made, so no file may appear under the
  // refused name.
  const json not_pcb = verb("zeziru_xcopy_footprint",
                            {{"fromLib", vendor}, {"from", "0402"}, {"toLib", (dir.path() / "libs" / "New.SchLib").string()}});
  EXPECT_EQ(not_pcb["errorCode"], "bad_args") << not_pcb;
  EXPECT_FALSE(fs::exists(dir.path() / "libs" / "New.SchLib"));

  ASSERT_EQ(verb("zeziru_save", {{"filePath", copies}})["success"], true);
  const json saved = read_json(copies);
  ASSERT_TRUE(saved.is_object()) << "the saved copies";
  ASSERT_EQ(saved["items"].size(), 2u);
  // Items are saved in the order they were copied.
  EXPECT_EQ(saved["items"][0]["name"], "0402_HS");
  EXPECT_EQ(saved["items"][1]["name"], "SOIC-8");
  EXPECT_EQ(saved["items"][1]["bodies"].size(), 1u) << "the body travels with the footprint";

  const std::string board = (dir.path() / "proof" / "Swap.PcbDoc").string();
  // Sets up the part to be swapped: a SOIC-8 with nets on pads 4 and 8.
  const json tested = verb("zeziru_test_board", {{"libraryPath", vendor}, {"footprintName", "SOIC-8"}, {"pcbPath", board},
                                                 {"assigns", "4=GND;8=VCC"}});
  ASSERT_EQ(tested["success"], true) << tested;

  // No designator is passed, and the reply names U1, the part the board has. Nets are assigned
  // anew because the old ones sat on pads 4 and 8, which a two-pad footprint does not have.
  const json swapped = verb("zeziru_swap_footprint", {{"pcbPath", board},
                                                      {"libraryPath", copies},
                                                      {"footprintName", "0402_HS"},
                                                      {"assigns", "1=GND;2=VCC"}});
  ASSERT_EQ(swapped["success"], true) << swapped;
  EXPECT_EQ(swapped["windowEtiquette"], "background");
  EXPECT_EQ(swapped["data"]["placed"], "0402_HS");
  EXPECT_EQ(swapped["data"]["designator"], "U1");
  EXPECT_EQ(swapped["data"]["previous"], "SOIC-8");
  EXPECT_EQ(swapped["data"]["padsOnComp"], 2);
  // The copied 0402 brings no body and the SOIC-8's must leave with it, so a count of 1 would mean
  // a leftover.
  EXPECT_EQ(swapped["data"]["bodiesOnComp"], 0);

  const json pins = verb("zeziru_component_pins", {{"designator", "U1"}});
  ASSERT_EQ(pins["success"], true) << pins;
  ASSERT_EQ(pins["data"]["count"], 2) << "the SOIC's pads are gone";
  EXPECT_EQ(pins["data"]["pins"][0]["pin"], "1");
  EXPECT_EQ(pins["data"]["pins"][0]["net"], "GND");
  EXPECT_EQ(pins["data"]["pins"][1]["net"], "VCC");
  // Still a single U1: the part was exchanged in place, not joined by another.
  const json designators = verb("zeziru_list_designators", json::object());
  EXPECT_EQ(designators["data"]["designators"], json::array({"U1"})) << designators;

  const json unknown = verb("zeziru_swap_footprint", {{"libraryPath", copies}, {"footprintName", "QFN-16"}});
  EXPECT_EQ(unknown["success"], false) << unknown;
  // The reply states how the window was treated even when the swap fails.
  EXPECT_EQ(unknown["windowEtiquette"], "background");
}

}  // namespace
