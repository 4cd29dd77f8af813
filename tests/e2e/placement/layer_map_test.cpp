// The layer_map verb through the service on files in the test's folder: a
// library map set, shown, merged over by the call, and cleared.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "support/demo_machine.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class LayerMapE2e : public DemoE2e {};

// The steps build on one another: the map file written by the first call is what the second merges
// with and what the last ones remove.
TEST_F(LayerMapE2e, ALibraryMapIsSetShownAndCleared) {
  const fs::path libs = dir.path() / "libs";
  fs::create_directories(libs);
  const std::string lib = (libs / "Parts.PcbLib").string();
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before the service reads it. Its single mechanical layer is the 1 expected in
  // mechanicalLayers below.
  std::ofstream(libs / "Parts.PcbLib") << "|LAYER_V8_57NAME=Mechanical 1|LAYER_V8_57MECHENABLED=TRUE|";

  const json set = verb("zeziru_layer_map", {{"action", "set"}, {"scope", "library"}, {"libraryPath", lib},
                                              {"layerMap", {{"fab", "Mechanical 13"}, {"courtyard", "CourtyardTop"}}}});
  ASSERT_EQ(set["success"], true) << set;
  EXPECT_EQ(set["written"], (libs / "ovix-layer-map.json").string());
  EXPECT_TRUE(fs::is_regular_file(libs / "ovix-layer-map.json"));

  // No action is given, and the reply shows the map. The call's own fab wins over the file's,
  // while courtyard, which the call leaves out, still comes from the library file. The layer is
  // given as a number here and as a name in the set above.
  const json got = verb("zeziru_layer_map", {{"libraryPath", lib}, {"layerMap", {{"fab", 57}}}});
  ASSERT_EQ(got["success"], true) << got;
  EXPECT_EQ(got["files"]["library"]["exists"], true);
  EXPECT_EQ(got["layerMap"]["keys"]["fab"]["source"], "call");
  EXPECT_EQ(got["layerMap"]["keys"]["courtyard"]["source"], "library");
  EXPECT_EQ(got["layerMap"]["keys"]["courtyard"]["asked"], "CourtyardTop");
  EXPECT_EQ(got["libraryLayers"]["mechanicalLayers"], 1);
  EXPECT_EQ(got["libraryLayers"]["bloated"], false);

  // The same kind of call as the first set, so the refusal comes down to the layer name
  // "Mechanical 0".
  const json refused = verb("zeziru_layer_map", {{"action", "set"}, {"scope", "library"}, {"libraryPath", lib},
                                                  {"layerMap", {{"fab", "Mechanical 0"}}}});
  EXPECT_EQ(refused["errorCode"], "bad_layer_map") << refused;

  const json cleared = verb("zeziru_layer_map", {{"action", "clear"}, {"scope", "library"}, {"libraryPath", lib}});
  EXPECT_EQ(cleared["cleared"], true) << cleared;
  EXPECT_FALSE(fs::exists(libs / "ovix-layer-map.json"));
  // With the file gone, courtyard falls back from "library" to "built-in".
  EXPECT_EQ(verb("zeziru_layer_map", {{"libraryPath", lib}})["layerMap"]["keys"]["courtyard"]["source"], "built-in");
}

}  // namespace
