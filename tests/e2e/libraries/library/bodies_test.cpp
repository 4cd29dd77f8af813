// Footprints built from a spec and given 3D bodies through the service and
// the stand-in's agent, with a layer map from the call and one stored beside
// the library; then saved and read back from the library file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "support/demo_machine.hpp"
#include "support/paths.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Drives the build, body, import and lint verbs on libraries in the test's temporary directory,
// and checks both the replies and the JSON that a save leaves on disk. Each test starts the agent
// first, then copies the fixtures it needs into a libs folder, so the originals are never edited.
// Within a test the calls build on one another: body counts, replaced counts and the final file
// depend on the calls before them. The lint test differs in that it makes nothing and compares
// exact lists of findings on ready-made libraries.
class BodiesE2e : public DemoE2e {};

json read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // With exceptions turned off, a missing or malformed file gives a discarded value instead of
  // throwing. Callers therefore assert is_object before they index into the result.
  return json::parse(in, nullptr, false);
}

TEST_F(BodiesE2e, AFootprintIsBuiltFromASpecAndGivenABody) {
  start_agent();
  const fs::path libs = dir.path() / "libs";
  fs::create_directories(libs);
  const fs::path fixtures = fs::path(FERROLINK_FIXTURES) / "library";
  fs::copy_file(fixtures / "SOT-23.fpspec", libs / "SOT-23.fpspec");
  fs::copy_file(fixtures / "TH3.step", libs / "TH3.step");
  // The temporary stream is closed at the end of this statement, so the map is complete on disk
  // before the first verb runs. It gives fab a different layer from the later call, to show which
  // one wins.
  std::ofstream(libs / "ovix-layer-map.json") << R"({"layerMap": {"courtyard": "Mechanical 15", "fab": "Mechanical 2"}})";
  const std::string lib = (libs / "Made.PcbLib").string();

  // The refusal has to come before anything is written: the library must still be absent here, and
  // the next build expects to report it as created.
  const json refused = verb("zeziru_build_footprint", {{"libraryPath", lib},
                                                        {"spec", (libs / "SOT-23.fpspec").string()},
                                                        {"layerMap", {{"silk", "Top Overlay"}}}});
  EXPECT_EQ(refused["errorCode"], "bad_layer_map") << refused;
  EXPECT_FALSE(fs::exists(lib)) << "nothing was built";

  const json built = verb("zeziru_build_footprint", {{"libraryPath", lib},
                                                      {"spec", (libs / "SOT-23.fpspec").string()},
                                                      {"layerMap", {{"fab", "Mechanical 13"}}}});
  ASSERT_EQ(built["success"], true) << built;
  EXPECT_EQ(built["data"]["footprint"], "SOT-23");
  EXPECT_EQ(built["data"]["pads"], 3);
  EXPECT_EQ(built["data"]["libraryState"], "created");
  // Layers are settled key by key, not map by map. The call's Mechanical 13 beats the stored
  // Mechanical 2 for fab, courtyard is missing from the call and comes from the stored map, and
  // overlay is in neither and falls back to the built-in layer.
  const json& keys = built["layerMap"]["keys"];
  EXPECT_EQ(keys["fab"]["source"], "call");
  EXPECT_EQ(keys["fab"]["layer"], "Mechanical 13");
  EXPECT_EQ(keys["courtyard"]["source"], "library");
  EXPECT_EQ(keys["courtyard"]["layer"], "Mechanical 15");
  EXPECT_EQ(keys["overlay"]["source"], "built-in");
  EXPECT_EQ(keys["overlay"]["layerId"], 33);
  EXPECT_TRUE(built["shot"].is_object()) << built;

  // A footprint spec passed as the model must fail without a picture. It must also leave no body
  // behind, which the replacedBodies count of 0 in the next call confirms.
  const json not_step = verb("zeziru_add_body", {{"libraryPath", lib}, {"step", (libs / "SOT-23.fpspec").string()}});
  EXPECT_EQ(not_step["success"], false) << not_step;
  EXPECT_NE(not_step["error"].get<std::string>().find("could not load model"), std::string::npos) << not_step;
  EXPECT_TRUE(not_step["shot"].is_null());

  // No footprint is named here, and the hint shows that SOT-23, the one footprint in the library,
  // was taken.
  const json first = verb("zeziru_add_body", {{"libraryPath", lib}, {"step", (libs / "TH3.step").string()}});
  ASSERT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["replacedBodies"], 0);
  // Only the first 35 characters are compared, which ends at the T of the next sentence, so the
  // rest of the hint may change freely.
  EXPECT_EQ(first["_hint"].get<std::string>().substr(0, 35), "SOT-23 had no 3D body; added one. T");
  EXPECT_TRUE(first["normalized"].is_array()) << first;

  // Without a step file the body is a plain box, as the saved model name shows further down. It
  // takes the place of the STEP body, so one is replaced and the total stays at 1.
  const json again = verb("zeziru_add_body", {{"libraryPath", lib}, {"footprintName", "SOT-23"},
                                               {"layerMap", {{"body3d", "Mechanical 3"}}}});
  ASSERT_EQ(again["success"], true) << again;
  EXPECT_EQ(again["replacedBodies"], 1);
  EXPECT_EQ(again["data"]["bodiesNow"], 1);
  EXPECT_EQ(again["layerMap"]["keys"]["body3d"]["layer"], "Mechanical 3");

  // keepExisting adds beside the box instead of replacing it, so the total goes from 1 to 2. No
  // layer map is passed, and the saved file shows this body on Mechanical 1: the Mechanical 3 of
  // the previous call did not carry over.
  const json kept = verb("zeziru_add_body", {{"libraryPath", lib}, {"footprintName", "SOT-23"}, {"keepExisting", "yes"},
                                              {"step", (libs / "TH3.step").string()}});
  ASSERT_EQ(kept["success"], true) << kept;
  EXPECT_EQ(kept["data"]["bodiesNow"], 2);

  // The checks below read the file itself, so the library has to be saved first.
  ASSERT_EQ(verb("zeziru_save", {{"filePath", lib}})["success"], true);
  const json saved = read_json(lib);
  ASSERT_TRUE(saved.is_object());
  ASSERT_EQ(saved["items"].size(), 1u);
  const json& fp = saved["items"][0];
  EXPECT_EQ(fp["name"], "SOT-23");
  EXPECT_EQ(fp["pads"].size(), 3u);
  // Two graphics on each of three layers, and none on Mechanical 2, the stored fab layer that the
  // call overrode. The outer parentheses are needed because the macro would otherwise split its
  // arguments at the commas inside the braces.
  EXPECT_EQ(fp["graphics"], (json{{"Top Overlay", 2}, {"Mechanical 13", 2}, {"Mechanical 15", 2}}));
  ASSERT_EQ(fp["bodies"].size(), 2u);
  // Bodies are saved in the order they were added: the box from the second call, then the STEP
  // model from the third.
  EXPECT_EQ(fp["bodies"][0]["model"], "box");
  EXPECT_EQ(fp["bodies"][1]["layer"], "Mechanical 1");
}

TEST_F(BodiesE2e, APartIsImportedInOneCallAndBothLibrariesAreSaved) {
  start_agent();
  const fs::path libs = dir.path() / "libs";
  fs::create_directories(libs);
  const fs::path fixtures = fs::path(FERROLINK_FIXTURES) / "library";
  for (const char* name : {"SOT-23.fpspec", "TH3.step", "OPA2.symmodes"}) fs::copy_file(fixtures / name, libs / name);
  const std::string pcb = (libs / "Part.PcbLib").string(), sch = (libs / "Part.SchLib").string();

  // Two target libraries with no spec or model to put in them are refused under their own error
  // code.
  const json nothing = verb("zeziru_import_part", {{"pcbLib", pcb}, {"schLib", sch}});
  EXPECT_EQ(nothing["errorCode"], "nothing_to_import") << nothing;

  const json imported = verb("zeziru_import_part", {{"pcbLib", pcb},
                                                     {"schLib", sch},
                                                     {"footprintSpec", (libs / "SOT-23.fpspec").string()},
                                                     {"step", (libs / "TH3.step").string()},
                                                     {"symbolSpec", (libs / "OPA2.symmodes").string()},
                                                     {"params", {{"MPN", "OPA2-X"}}},
                                                     {"description", "Dual amplifier; SOT"}});
  ASSERT_EQ(imported["success"], true) << imported;
  EXPECT_EQ(imported["footprint"], "SOT-23");
  EXPECT_EQ(imported["symbol"], "OPA2");
  // The steps are checked by position: index 1 is the body and index 3 the model link, so a new or
  // reordered step breaks these lines.
  ASSERT_EQ(imported["steps"].size(), 4u) << imported;
  EXPECT_EQ(imported["steps"][1]["add_body"], true);
  EXPECT_EQ(imported["steps"][1]["bodiesNow"], 1);
  EXPECT_EQ(imported["steps"][3]["models"], 1);
  EXPECT_EQ(imported["layerMap"]["keys"]["overlay"]["layer"], "Top Overlay");

  // No save verb was called, so finding both files here shows that the import saved them itself.
  const json pcb_saved = read_json(pcb), sch_saved = read_json(sch);
  ASSERT_TRUE(pcb_saved.is_object() && sch_saved.is_object()) << "both libraries were saved";
  EXPECT_EQ(pcb_saved["items"][0]["bodies"].size(), 1u);
  const json& symbol = sch_saved["items"][0];
  EXPECT_EQ(symbol["name"], "OPA2");
  EXPECT_EQ(symbol["params"]["MPN"], "OPA2-X");
  // Comment was not among the params passed; it is saved with the symbol's name beside the MPN
  // that was.
  EXPECT_EQ(symbol["params"]["Comment"], "OPA2");
  ASSERT_EQ(symbol["models"].size(), 1u);
  EXPECT_EQ(symbol["models"][0]["name"], "SOT-23");
  // The semicolon of the description passed in is stored as a comma: "Dual amplifier; SOT" becomes
  // "Dual amplifier, SOT".
  EXPECT_EQ(symbol["models"][0]["description"], "Dual amplifier, SOT");

  // The built footprint's courtyard and silkscreen are read back from its layers.
  const json lint = verb("zeziru_lint_library", {{"libraryPath", pcb}});
  ASSERT_EQ(lint["checked"], 1) << lint;
  // Other findings are allowed. The loop rules out just these two, and an empty list passes as
  // well.
  for (const json& f : lint["findings"]) {
    EXPECT_NE(f["rule"], "no_courtyard") << f;
    EXPECT_NE(f["rule"], "no_silkscreen") << f;
  }
}

// rule: name of each finding.
std::vector<std::string> rules_of(const json& reply) {
  // Order and duplicates are kept as the reply has them, so comparing with a vector demands
  // exactly those findings in that sequence.
  std::vector<std::string> out;
  for (const json& f : reply["findings"]) out.push_back(f["rule"].get<std::string>() + ": " + f["name"].get<std::string>());
  return out;
}

TEST_F(BodiesE2e, TheLintFindsThePlantedFaults) {
  start_agent();
  const fs::path libs = dir.path() / "libs";
  fs::create_directories(libs);
  const fs::path fixtures = fs::path(FERROLINK_FIXTURES) / "library";
  for (const char* name : {"Parts.PcbLib", "Parts.SchLib", "SOIC-8.step"}) {
    // copy_file throws when its source is missing, so an absent fixture is skipped here. If one of
    // the two libraries were absent, the lint calls below would show it.
    if (fs::exists(fixtures / name)) fs::copy_file(fixtures / name, libs / name);
  }
  const json footprints = verb("zeziru_lint_library", {{"libraryPath", (libs / "Parts.PcbLib").string()}});
  ASSERT_EQ(footprints["kind"], "pcb") << footprints;
  EXPECT_EQ(footprints["checked"], 2) << footprints;
  EXPECT_EQ(footprints["unread"], json::array());
  EXPECT_EQ(rules_of(footprints), (std::vector<std::string>{"duplicate_pad_number: SOIC-8", "no_3d_body: 0402"}))
      << footprints["findings"].dump(1);

  const json symbols = verb("zeziru_lint_library", {{"libraryPath", (libs / "Parts.SchLib").string()}});
  ASSERT_EQ(symbols["kind"], "sch") << symbols;
  // The call named just the symbol library, yet the reply lists the footprint library lying in the
  // same folder. The pad check on OPA2 needs such a library to compare pins with.
  EXPECT_EQ(symbols["footprintLibraries"], (json{(libs / "Parts.PcbLib").string()}));
  // The diode carries no part number: an information, beside OPA2's unpadded pin 9.
  EXPECT_EQ(rules_of(symbols), (std::vector<std::string>{"pin_without_pad: OPA2", "no_part_number: D"}))
      << symbols["findings"].dump(1);
}

}  // namespace
