// The layer-map parameters a footprint build sends, and the description of
// the map that comes back in its reply.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files/layermap/layermap.hpp"
#include "projects/layermap_verb/layermap_verb.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// A library folder and a user folder inside one temporary folder. LOCALAPPDATA points into it, so
// a real user map on the machine cannot change a result.
struct MapFolder {
  TempDir dir;
  // Declared after dir, whose path it uses. Members are destroyed in reverse, so this goes before
  // the folder does.
  ScopedEnv local{"LOCALAPPDATA", dir.path().string().c_str()};
  // The library itself is never written: the map is found through the folder this path lies in.
  std::string library() const { return (dir.path() / "lib" / "Parts.PcbLib").string(); }
  void library_file(const json& value) const { dir.write("lib/ovix-layer-map.json", value.dump()); }
  void user_file(const json& value) const {
    dir.write("Ovix Bridge/bridges-cache/zeziru/layer-map.json", value.dump());
  }
};

using Params = std::vector<std::pair<std::string, std::string>>;

// With no map anywhere the build gets no parameters, and the reply still describes all ten keys
// from the built-in values.
TEST(LayerMapAgentParams, NothingMappedSendsNothingAndDescribesBuiltIns) {
  MapFolder f;
  const auto out = layermap_verb::layer_map_agent_params({{"libraryPath", f.library()}}, f.library());
  EXPECT_TRUE(out.params.empty());
  const json reply = layermap_verb::add_layer_map_to_reply({{"success", true}}, out.merged);
  const json& keys = reply["layerMap"]["keys"];
  ASSERT_EQ(keys.size(), 10u);
  for (const auto& [key, d] : keys.items()) EXPECT_EQ(d["source"], "built-in") << key;
  EXPECT_EQ(keys["overlay"]["asked"], "Top Overlay");
  EXPECT_EQ(keys["fab"]["asked"], "Mechanical 13");
  // The outline is marked as unused, while a key that is in use has no "used" member at all.
  EXPECT_EQ(keys["outline"]["used"], false);
  EXPECT_FALSE(keys["fab"].contains("used"));
  EXPECT_FALSE(reply["layerMap"].contains("template"));
  EXPECT_FALSE(reply["layerMap"].contains("refused"));
}

// The overlay is set in two places and the call wins. Courtyard comes from the library file and
// fab from the user file, so the result mixes all three sources key by key.
TEST(LayerMapAgentParams, CallOverLibraryOverUserInEntryOrder) {
  MapFolder f;
  f.library_file({{"layerMap", {{"overlay", "Mechanical 2"}, {"courtyard", "Mechanical 15"}}}});
  // The bare form, with the keys at the top level and no layerMap around them. The note is not a
  // layer key and is passed over without a refusal.
  f.user_file({{"fab", "Mechanical 13"}, {"note", "ignored in the bare form"}});
  const json args = {{"layerMap", {{"overlay", "top overlay"}}}};
  const auto out = layermap_verb::layer_map_agent_params(args, f.library());
  // Semicolons enclose each entry, at both ends too. "i" goes before a layer id and "m" before a
  // mechanical layer's number, so "top overlay" becomes i33 and "Mechanical 15" becomes m15.
  EXPECT_EQ(out.params, (Params{{"lmap", ";overlay>i33;courtyard>m15;fab>m13;"}}));
  const json described = layermap_verb::add_layer_map_to_reply({{"success", true}}, out.merged)["layerMap"]["keys"];
  EXPECT_EQ(described["overlay"]["source"], "call");
  // The caller's own spelling is kept, not the name in its usual capitals.
  EXPECT_EQ(described["overlay"]["asked"], "top overlay");
  EXPECT_EQ(described["courtyard"]["source"], "library");
  EXPECT_EQ(described["fab"]["source"], "user");
}

// A relative template path is taken from the library's folder. A drive path and one that starts
// with a slash stay as they are, apart from the slashes.
TEST(LayerMapAgentParams, TemplatePathsTravelWithBackslashes) {
  struct Case {
    std::string stored;
    std::string sent_suffix;  // what tplLib ends with
    bool relative;
  };
  const Case cases[] = {{"Templates/Base.PcbLib", "lib\\Templates\\Base.PcbLib", true},
                        {"C:/Libs/Base.PcbLib", "C:\\Libs\\Base.PcbLib", false},
                        {"/abs/Base.PcbLib", "\\abs\\Base.PcbLib", false}};
  for (const auto& c : cases) {
    MapFolder f;
    f.library_file({{"template", {{"libraryPath", c.stored}, {"footprint", "BASE"}}}});
    const auto out = layermap_verb::layer_map_agent_params(json::object(), f.library());
    ASSERT_EQ(out.params.size(), 2u) << c.stored;
    EXPECT_EQ(out.params[0].first, "tplLib");
    // The temporary folder's path changes from run to run, so a relative case can be compared by
    // its end alone. An absolute one is compared in full below.
    EXPECT_TRUE(out.params[0].second.ends_with(c.sent_suffix)) << out.params[0].second;
    if (!c.relative) {
      EXPECT_EQ(out.params[0].second, c.sent_suffix);
    }
    EXPECT_EQ(out.params[1], (std::pair<std::string, std::string>{"tplFp", "BASE"}));
  }
}

TEST(LayerMapAgentParams, EntriesComeBeforeTheTemplate) {
  // Its files stay unwritten. It is here to point LOCALAPPDATA at an empty folder.
  MapFolder f;
  // A number is taken as a layer id, so 57 is sent as i57. "pads" is no layer key: it is refused
  // and noted with its source, and the valid key beside it is still sent.
  const json args = {{"layerMap", {{"fab", 57}, {"pads", 1}}}, {"template", {{"libraryPath", "C:\\T.PcbLib"}, {"footprint", "T"}}}};
  const auto out = layermap_verb::layer_map_agent_params(args, std::nullopt);
  EXPECT_EQ(out.params, (Params{{"lmap", ";fab>i57;"}, {"tplLib", "C:\\T.PcbLib"}, {"tplFp", "T"}}));
  ASSERT_EQ(out.merged.refusals.size(), 1u);
  EXPECT_TRUE(out.merged.refusals[0].starts_with("pads (call): not a layer key"));
}

TEST(LayerMapReply, DescribesTheLayersTheBuildUsed) {
  MapFolder f;
  const auto out = layermap_verb::layer_map_agent_params(
      {{"layerMap", {{"fab", "Mechanical 13"}, {"courtyard", "Mechanical 0"}}}}, std::nullopt);
  struct Case {
    json reply;
    const char* what;
  };
  // Each row holds a key, the layer's name, its id and a number for its kind. The rows also test
  // the reader: a second fab row must not replace the first, kind 99 has no name and is left out,
  // and an entry that is not an array is skipped.
  const json used = json::array({json::array({"fab", "Mechanical 13", 69, 1}), json::array({"fab", "other", 1, 2}),
                                 json::array({"overlay", "Top Overlay", 33, 99}), "not an array"});
  // The used layers may stand inside "data" or at the top of the reply. The second case also
  // carries a layerMap text of its own, which the description replaces.
  const Case cases[] = {
      {{{"success", true}, {"data", {{"layersUsed", used}, {"template", {{"library", "C:\\T.PcbLib"}, {"fp", "T"}}}}}},
       "in data"},
      {{{"success", true}, {"layersUsed", used}, {"layerMap", "the agent's own"}}, "top level, no data"},
  };
  for (const auto& c : cases) {
    const json reply = layermap_verb::add_layer_map_to_reply(c.reply, out.merged);
    const json& map = reply["layerMap"];
    ASSERT_TRUE(map.is_object()) << c.what;
    EXPECT_EQ(map["keys"]["fab"]["layer"], "Mechanical 13") << c.what;
    EXPECT_EQ(map["keys"]["fab"]["layerId"], 69) << c.what;
    EXPECT_EQ(map["keys"]["fab"]["kind"], "AssemblyTop") << c.what;
    EXPECT_EQ(map["keys"]["overlay"]["layerId"], 33) << c.what;
    EXPECT_FALSE(map["keys"]["overlay"].contains("kind")) << c.what;
    // No row named this key, so its entry claims no layer in use.
    EXPECT_FALSE(map["keys"]["balls"].contains("layer")) << c.what;
    // A refusal from the call reaches the reply, so the user sees why the courtyard was not
    // mapped.
    EXPECT_EQ(map["refused"], json::array({"courtyard (call): Mechanical 0 is out of 1..1024"})) << c.what;
    EXPECT_EQ(reply["success"], true);
  }
  const json with_copy = layermap_verb::add_layer_map_to_reply(cases[0].reply, out.merged);
  EXPECT_EQ(with_copy["layerMap"]["templateCopy"], (json{{"library", "C:\\T.PcbLib"}, {"fp", "T"}}));
  const json empty_library =
      layermap_verb::add_layer_map_to_reply({{"data", {{"template", {{"library", ""}}}}}}, out.merged);
  // An empty library path means there is no copy to report, so the member is left out.
  EXPECT_FALSE(empty_library["layerMap"].contains("templateCopy"));
}

}  // namespace
