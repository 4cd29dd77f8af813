// The library verbs through the service and the stand-in's agent: a
// footprint and a symbol made in new libraries, saved, proved on a sheet and
// on a test board; the item chores on the symbol library; the libraries
// registered, searched, compiled into an integrated library and extracted.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "support/demo_machine.hpp"
#include "support/paths.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Takes symbols and footprints through their whole life: made or copied in, edited, saved, then
// used on sheets, boards and in integrated libraries. Each test starts the agent and then runs a
// chain of verbs in which later calls rely on earlier ones, such as a save before the file is read
// or a registration before a search. Some calls name no library and act on the one the previous
// calls worked with, so moving a call can change its target. Results are checked in the replies
// and, where files are written, on disk.
class LibraryE2e : public DemoE2e {};

// Pins 1 to 3 leave out the side and pins 5 to 7 give it, so both forms are covered. The supply
// pins 4 and 8 have part 0 and a hidden net instead.
const json kOpAmpPins = json::array({{{"number", 1}, {"name", "OUTA"}},
                                     {{"number", 2}, {"name", "-INA"}},
                                     {{"number", 3}, {"name", "+INA"}},
                                     {{"number", 4}, {"name", "V-"}, {"part", 0}, {"hiddenNet", "GND"}},
                                     {{"number", 5}, {"name", "+INB"}, {"side", "right"}},
                                     {{"number", 6}, {"name", "-INB"}, {"side", "right"}},
                                     {{"number", 7}, {"name", "OUTB"}, {"side", "right"}},
                                     {{"number", 8}, {"name", "V+"}, {"part", 0}, {"hiddenNet", "VCC"}}});

TEST_F(LibraryE2e, AFootprintAndASymbolAreMadeSavedAndProvedOnASheetAndATestBoard) {
  start_agent();
  const std::string pcblib = (dir.path() / "libs" / "Parts.PcbLib").string();
  const std::string schlib = (dir.path() / "libs" / "Parts.SchLib").string();

  // Pads are one string, separated by semicolons, with commas between the fields: number, x, y,
  // two sizes, shape and a last 0. Pads 1 and 2 lie at y 75 and 25, a pitch of 50, and the two
  // columns stand at x -106 and 106. The second footprint has a letter where its x belongs, so it
  // must fail without stopping the first.
  const json footprint = verb("zeziru_create_footprint",
                              {{"libraryPath", pcblib},
                               {"footprints",
                                {{{"name", "SOIC-8"},
                                  {"description", "SOIC, 8 leads"},
                                  {"pads", "1,-106,75,60,24,rect,0;2,-106,25,60,24,rect,0;3,-106,-25,60,24,rect,0;"
                                           "4,-106,-75,60,24,rect,0;5,106,-75,60,24,rect,0;6,106,-25,60,24,rect,0;"
                                           "7,106,25,60,24,rect,0;8,106,75,60,24,rect,0"}},
                                 {{"name", "BAD"}, {"pads", "1,x,0,10,10,rect,0"}}}}});
  // A mixed batch is judged by its counts and by the results, which keep the order of the request.
  EXPECT_EQ(footprint["made"], 1) << footprint;
  EXPECT_EQ(footprint["failed"], 1);
  EXPECT_EQ(footprint["results"][0]["success"], true);
  EXPECT_EQ(footprint["results"][1]["success"], false);

  const json symbol = verb("zeziru_create_symbol", {{"name", "OPA2"}, {"libraryPath", schlib}, {"pins", kOpAmpPins}});
  ASSERT_EQ(symbol["success"], true) << symbol;
  // The libs folder was never made by the test, so the verbs create the path along with the
  // library.
  EXPECT_EQ(symbol["data"]["libraryState"], "created");
  EXPECT_EQ(symbol["data"]["pins"], 8);
  EXPECT_EQ(symbol["windowEtiquette"], "background");
  EXPECT_TRUE(symbol.contains("shot"));

  // The footprint library is given by file name alone; it lies in the same folder as the symbol
  // library.
  const json models = verb("zeziru_add_models", {{"libraryPath", schlib},
                                                 {"symbolName", "OPA2"},
                                                 {"models", {{{"name", "SOIC-8"}, {"pcblib", "Parts.PcbLib"}}}},
                                                 {"params", {{"Manufacturer Part Number", "OPA2"}}}});
  EXPECT_EQ(models["success"], true) << models;
  EXPECT_EQ(models["data"]["models"], 1);

  // Both libraries exist as files to be read and placed from only once saved. The check inside
  // does not stop the test, so the second save is tried even if the first fails.
  for (const auto& path : {pcblib, schlib}) {
    const json saved = verb("zeziru_save", {{"filePath", path}});
    EXPECT_EQ(saved["success"], true) << saved;
  }
  std::ifstream saved_lib(schlib);
  const json on_disk = json::parse(saved_lib, nullptr, false);
  // The parse does not throw, so this assertion is what stops the test before it indexes into a
  // value that is not an object.
  ASSERT_TRUE(on_disk.is_object()) << "the saved symbol library";
  EXPECT_EQ(on_disk["items"][0]["name"], "OPA2");
  EXPECT_EQ(on_disk["items"][0]["models"][0]["name"], "SOIC-8");

  const std::string sheet = (dir.path() / "proof" / "sheets" / "OPA2.SchDoc").string();
  const json placed = verb("zeziru_place_on_sch",
                           {{"libraryPath", schlib}, {"symbolName", "OPA2"}, {"schPath", sheet}, {"title", "Op-amp proof"}});
  ASSERT_EQ(placed["success"], true) << placed;
  EXPECT_EQ(placed["saved"], true);
  EXPECT_EQ(placed["data"]["count"], 1);
  EXPECT_TRUE(fs::is_regular_file(sheet));
  // Only the title was passed, so the hint asks for the four remaining title block fields. It is
  // looked up at index 2, so a hint added before it would shift it.
  EXPECT_TRUE(placed["_hints"][2].get<std::string>().starts_with("TITLE BLOCK INCOMPLETE: pass number, revision, drawnBy, "
                                                                 "description on this verb."));

  const std::string board = (dir.path() / "proof" / "boards" / "Test.PcbDoc").string();
  const json tested = verb("zeziru_test_board", {{"libraryPath", pcblib},
                                                 {"footprintName", "SOIC-8"},
                                                 {"pcbPath", board},
                                                 {"wMm", 20},
                                                 {"assigns", "4=GND;8=VCC"}});
  // The board file is new, so it is created and not appended to, and all eight pads made above
  // must arrive on the part.
  ASSERT_EQ(tested["success"], true) << tested;
  EXPECT_EQ(tested["saved"], true);
  EXPECT_EQ(tested["data"]["padsOnComp"], 8);
  EXPECT_EQ(tested["data"]["appended"], false);
  EXPECT_EQ(tested["windowEtiquette"], "background");
  EXPECT_FALSE(tested.contains("shot"));
  EXPECT_TRUE(fs::is_regular_file(board));

  // The same board path again adds to the board instead of replacing it: the one part from the
  // first call is counted as existing.
  const json again = verb("zeziru_test_board", {{"libraryPath", pcblib}, {"footprintName", "SOIC-8"}, {"pcbPath", board}});
  EXPECT_EQ(again["data"]["appended"], true) << again;
  EXPECT_EQ(again["data"]["existingParts"], 1);

  // The symbol name is left out too, yet the missing file is the error expected.
  const json missing = verb("zeziru_place_on_sch", {{"libraryPath", (dir.path() / "none.SchLib").string()}});
  EXPECT_EQ(missing["errorCode"], "file_not_found") << missing;
}

TEST_F(LibraryE2e, ItemChoresSearchAndIntegratedLibraries) {
  start_agent();
  const std::string schlib = (dir.path() / "libs" / "Chores.SchLib").string();
  // Here the pins are the short string form, while the other test passes a JSON array; the verb
  // takes both.
  ASSERT_EQ(verb("zeziru_create_symbol", {{"name", "R"}, {"libraryPath", schlib}, {"pins", "1,A,left,100;2,B,right,100"}})
                ["success"],
            true);
  // The clone leaves R in place, which the rename further down needs.
  EXPECT_EQ(verb("zeziru_clone_symbol", {{"libraryPath", schlib}, {"from", "R"}, {"to", "R_0402"}})["data"]["to"], "R_0402");
  const json params = verb("zeziru_set_params", {{"libraryPath", schlib}, {"symbolName", "R_0402"},
                                                 {"params", {{"Value", "10k"}, {"Tolerance", "1%"}}}});
  EXPECT_EQ(params["data"]["paramsSet"], 2) << params;
  // No library path is given, so this acts on the library already in use. The flag goes in as a
  // boolean and comes back as the string "0".
  EXPECT_EQ(verb("zeziru_set_visibility", {{"symbolName", "R_0402"}, {"param", "Value"}, {"visible", false}})["data"]["visible"],
            "0");
  const json read = verb("zeziru_read_symbol", {{"symbolName", "R_0402"}});
  ASSERT_EQ(read["success"], true) << read;
  EXPECT_EQ(read["data"]["pinsMode0"], 2);
  // A json object keeps its keys sorted, so Tolerance is sent before Value although it is written
  // second, which fits Value standing at index 1. Setting visible to false reads back as hidden
  // true.
  EXPECT_EQ(read["data"]["params"][1], json({{"name", "Value"}, {"value", "10k"}, {"hidden", true}}));
  EXPECT_EQ(verb("zeziru_rename_symbol", {{"from", "R"}, {"to", "RES"}})["data"]["renamed"], "RES");
  // Removing a name that is not there is a failure, not a silent success.
  EXPECT_EQ(verb("zeziru_remove_symbol", {{"symbolName", "nope"}})["success"], false);
  // Saved before it is registered and packed, so the file on disk already holds the clone and the
  // renamed symbol.
  ASSERT_EQ(verb("zeziru_save", {{"filePath", schlib}})["success"], true);

  const json installed = verb("zeziru_install_library", {{"libraryPath", schlib}});
  EXPECT_EQ(installed["success"], true) << installed;
  EXPECT_EQ(installed["_hint"], "Registered in Zeziru's Installed Libraries (IntegratedLibraryManager.InstallLibrary).");
  // The query is lower case and just part of the name, and still has to find R_0402. One library
  // is registered, so one is searched.
  const json found = verb("zeziru_find_symbol", {{"query", "r_04"}});
  ASSERT_EQ(found["success"], true) << found;
  EXPECT_EQ(found["searched"], 1);
  EXPECT_EQ(found["best"]["name"], "R_0402");

  // The package lists two sources, one saved above and one that does not exist, to test a compile
  // with something missing.
  const fs::path package = dir.write("libs/Chores.LibPkg", "[Document1]\r\nDocumentPath=Chores.SchLib\r\n"
                                                           "[Document2]\r\nDocumentPath=Gone.PcbLib\r\n");
  // An error code does not mean that nothing was written here: the integrated library is made from
  // the source that exists, and the reply carries both facts. A caller that stops at the error
  // would overlook the file.
  const json compiled = verb("zeziru_compile_intlib", {{"libpkgPath", package.string()}});
  EXPECT_EQ(compiled["errorCode"], "libpkg_sources_missing") << compiled;
  EXPECT_EQ(compiled["written"], true);
  EXPECT_EQ(compiled["error"], "the LibPkg lists 1 source library that is not on disk, so the IntLib was written without "
                               "its parts");
  const std::string intlib = compiled["intlib"];
  EXPECT_TRUE(fs::is_regular_file(intlib)) << intlib;
  // The output goes into a folder named after the package, Chores.
  EXPECT_NE(intlib.find("Project Outputs for Chores"), std::string::npos);

  const json extracted = verb("zeziru_extract_intlib", {{"intlibPath", intlib}});
  ASSERT_EQ(extracted["success"], true) << extracted;
  // Two sources were listed but one was missing at compile time, so just one can be extracted.
  ASSERT_EQ(extracted["data"]["sources"].size(), 1u);
  EXPECT_TRUE(fs::is_regular_file(extracted["data"]["sources"][0].get<std::string>()));
}

TEST_F(LibraryE2e, SymbolArtDisplayModesAndModelsOnTheFixtureLibrary) {
  start_agent();
  const fs::path fixtures = fs::path(FERROLINK_FIXTURES) / "library";
  fs::create_directories(dir.path() / "libs");
  for (const char* name : {"Parts.SchLib", "OPA2.kicad_sym", "OPA2.symmodes"}) {
    // Work on copies: the verbs below change the library, and the fixtures have to stay as they
    // are for other tests.
    fs::copy_file(fixtures / name, dir.path() / "libs" / name);
  }
  const std::string schlib = (dir.path() / "libs" / "Parts.SchLib").string();

  const json art = verb("zeziru_add_symbol_art", {{"libraryPath", schlib},
                                                  {"symbolName", "OPA2"},
                                                  {"kicadSym", (dir.path() / "libs" / "OPA2.kicad_sym").string()}});
  ASSERT_EQ(art["success"], true) << art;
  // The count in the data and the number at the start of the hint must agree: 2 polylines.
  EXPECT_EQ(art["data"]["drawn"], 2);
  EXPECT_TRUE(art["_hints"][0].get<std::string>().starts_with("2 polylines drawn into OPA2"));

  // No symbol name is passed because the spec supplies it, as the first check shows.
  const json modes = verb("zeziru_build_symbol_modes",
                          {{"libraryPath", schlib}, {"spec", (dir.path() / "libs" / "OPA2.symmodes").string()}});
  ASSERT_EQ(modes["success"], true) << modes;
  EXPECT_EQ(modes["data"]["symbol"], "OPA2") << "named by the spec's META line";
  EXPECT_EQ(modes["data"]["displayModeCount"], 2);

  // Modes count from 0, so a symbol with 2 display modes has modes 0 and 1. Mode 1 is the last
  // valid one and mode 2, tried below, must fail.
  const json mode = verb("zeziru_symbol_mode", {{"libraryPath", schlib}, {"mode", 1}});
  ASSERT_EQ(mode["success"], true) << mode;
  EXPECT_EQ(mode["data"]["mode"], 1);
  EXPECT_EQ(mode["data"]["libref"], "OPA2");
  EXPECT_EQ(verb("zeziru_symbol_mode", {{"mode", 2}})["success"], false) << "beyond the symbol's modes";

  // Setting a model replaces what the symbol had, unlike zeziru_add_models: the one old model is
  // removed and the read below finds 0603 alone.
  const json set = verb("zeziru_set_models", {{"libraryPath", schlib}, {"symbolName", "R"}, {"footprint", "0603"}});
  EXPECT_EQ(set["data"]["removed"], 1) << set;
  // Nothing was saved in this test, so the change is read back through the verb and not from the
  // file.
  const json prims = verb("zeziru_symbol_prims", {{"libraryPath", schlib}, {"symbolName", "R"}, {"models", true}});
  ASSERT_EQ(prims["success"], true) << prims;
  EXPECT_EQ(prims["data"]["models"].size(), 1u);
  EXPECT_EQ(prims["data"]["models"][0]["name"], "0603");
}

}  // namespace
