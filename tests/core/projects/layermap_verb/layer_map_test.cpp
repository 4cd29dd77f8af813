// The layer_map verb on files in a temporary folder: get with its census,
// set, clear, from_template over a played footprint read, find_template over
// played preferences and a fake ProgramData tree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "projects/layermap_verb/layermap_verb.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Both environment folders point into the temporary folder, so the user map and the template
// search stay off the real machine. The folder is declared first because the members after it use
// its path.
struct Files {
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", dir.path().string().c_str()};
  ScopedEnv program_data{"ProgramData", (dir.path() / "pd").string().c_str()};
  // Both reads fail unless a test sets a reply, as they would without a running agent.
  json footprint_read = {{"success", false}, {"error", "no agent"}};
  json prefs = {{"success", false}};
  // The arguments of both kinds of read, in call order.
  std::vector<json> reads;
  // The footprint read comes first and the preference read second. Built anew for each run, and it
  // returns the replies as they are at that moment.
  layermap_verb::LayerMapIo io() {
    return {[this](const json& a) {
              reads.push_back(a);
              return footprint_read;
            },
            [this](const json& a) {
              reads.push_back(a);
              return prefs;
            }};
  }
  std::string lib() const { return (dir.path() / "lib" / "Parts.PcbLib").string(); }
  fs::path lib_map() const { return dir.path() / "lib" / "ovix-layer-map.json"; }
  json run(const json& args) { return layermap_verb::layer_map(args, io()); }
};

TEST(LayerMapVerb, ActionsAndScopesAreCheckedExactly) {
  Files f;
  EXPECT_EQ(f.run({{"action", "Get"}})["error"], "unknown action Get: get, set, clear, from_template or find_template");
  // Without an action the verb does a get, and that needs no library.
  EXPECT_EQ(f.run(json::object())["success"], true);
  // The order of the checks shows here: a bad scope is reported first, then a missing library
  // path, then missing content. Letter case counts, so "User" is not a scope.
  const std::pair<json, const char*> cases[] = {
      {{{"action", "set"}, {"layerMap", {{"fab", 57}}}},
       "scope is user (your default) or library (ovix-layer-map.json beside libraryPath: everyone using that folder)"},
      {{{"action", "clear"}, {"scope", "User"}},
       "scope is user (your default) or library (ovix-layer-map.json beside libraryPath: everyone using that folder)"},
      {{{"action", "set"}, {"scope", "library"}}, "scope library needs libraryPath (the library, or its folder)"},
      {{{"action", "set"}, {"scope", "user"}}, "set takes layerMap ({key: layer}) and/or template ({libraryPath, footprint})"},
      {{{"action", "from_template"}, {"libraryPath", "L"}}, "libraryPath and footprint (the template footprint) are required"},
  };
  for (const auto& [args, error] : cases) {
    const json reply = f.run(args);
    EXPECT_EQ(reply["errorCode"], "bad_args") << args;
    EXPECT_EQ(reply["error"], error) << args;
  }
}

TEST(LayerMapVerb, SetMergesOrReplacesAndAlwaysWritesTheNote) {
  Files f;
  // The file starts with a key that is about to change, one that is not, and a member the verb
  // does not know.
  f.dir.write("lib/ovix-layer-map.json", R"({"layerMap": {"courtyard": "Mechanical 15", "fab": "Mechanical 13"}, "x": 1})");
  const json set = f.run({{"action", "set"}, {"scope", "library"}, {"libraryPath", f.lib()}, {"layerMap", {{"fab", 57}}}});
  ASSERT_EQ(set["success"], true) << set;
  EXPECT_EQ(set["written"], f.lib_map().string());
  const std::string text = TempDir::read(f.lib_map());
  // The first 16 characters fix both the two-space indent and layerMap as the first member, so the
  // file stays easy to read by hand.
  EXPECT_EQ(text.substr(0, 16), "{\n  \"layerMap\": ");
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
  json stored = json::parse(text);
  EXPECT_EQ(stored["layerMap"], (json{{"courtyard", "Mechanical 15"}, {"fab", 57}}));
  EXPECT_EQ(stored["x"], 1) << "other members stay";
  EXPECT_TRUE(stored["note"].get<std::string>().starts_with("Read by ferrolink"));
  EXPECT_EQ(set["layerMap"]["keys"]["fab"]["source"], "call") << "the reply is get's for the same arguments";

  // With replace the old file's content is dropped: the courtyard entry and "x" go, and only what
  // this call gives remains.
  f.run({{"action", "set"}, {"scope", "library"}, {"libraryPath", f.lib()}, {"layerMap", {{"fab", 57}}}, {"replace", true}});
  stored = json::parse(TempDir::read(f.lib_map()));
  EXPECT_EQ(stored["layerMap"], (json{{"fab", 57}}));
  EXPECT_FALSE(stored.contains("x"));

  f.run({{"action", "set"}, {"scope", "library"}, {"libraryPath", f.lib()}, {"template", {{"libraryPath", "T.PcbLib"}}}});
  stored = json::parse(TempDir::read(f.lib_map()));
  EXPECT_EQ(stored["layerMap"], (json{{"fab", 57}})) << "a template alone keeps the map";
  EXPECT_EQ(stored["template"], (json{{"libraryPath", "T.PcbLib"}}));

  const std::string before = TempDir::read(f.lib_map());
  // Both entries are bad: pads is not a key and fab is null. With refusals the file must stay byte
  // for byte as it was, which the comparison with before checks.
  const json refused = f.run({{"action", "set"}, {"scope", "library"}, {"libraryPath", f.lib()}, {"layerMap", {{"pads", 1}, {"fab", nullptr}}}});
  EXPECT_EQ(refused["errorCode"], "bad_layer_map");
  EXPECT_EQ(refused["error"], "nothing was written");
  EXPECT_EQ(refused["refused"].size(), 2u);
  EXPECT_EQ(TempDir::read(f.lib_map()), before);
}

TEST(LayerMapVerb, ClearByKeysOrWholeFile) {
  Files f;
  const json user = {{"action", "clear"}, {"scope", "user"}};
  const json none = f.run(user);
  // Clearing a scope that has no file is no error. The flag says that nothing was there.
  EXPECT_EQ(none["cleared"], false);
  EXPECT_EQ(none["_hint"], "There was no map in this scope.");
  f.run({{"action", "set"}, {"scope", "user"}, {"layerMap", {{"fab", 57}, {"overlay", 33}}}, {"template", {{"libraryPath", "T"}, {"footprint", "F"}}}});
  json by_keys = user;
  // "template" is accepted among the keys and removes the whole template. "balls" was never mapped
  // and is still listed as cleared.
  by_keys["keys"] = {"template", "fab", "balls"};
  const json cleared = f.run(by_keys);
  EXPECT_EQ(cleared["cleared"], (json{"template", "fab", "balls"}));
  const json stored = json::parse(TempDir::read(layermap_verb::user_layer_map_path()));
  EXPECT_EQ(stored["layerMap"], (json{{"overlay", 33}}));
  EXPECT_FALSE(stored.contains("template"));
  json empty_keys = user;
  // An empty list of keys works like no list at all and deletes the file, so a caller must not
  // send one to mean "clear nothing".
  empty_keys["keys"] = json::array();
  EXPECT_EQ(f.run(empty_keys)["cleared"], true);
  EXPECT_FALSE(fs::exists(layermap_verb::user_layer_map_path()));
}

TEST(LayerMapVerb, CensusOfTheSavedLibrary) {
  struct Case {
    int on;
    bool bloated;
  };
  // All 1024 mechanical layers are defined in both cases, so what decides "bloated" is how many
  // are on: 16 is bloated and 600 is not.
  for (const Case c : {Case{16, true}, Case{600, false}}) {
    Files f;
    // Layer 1 is named twice and counts once, and the name without a number does not count. With
    // layer 2 that makes two layer records.
    std::string text = "|LAYER_V8_1NAME=Top|LAYER_V8_1NAME=Top|LAYER_V8_NAME=x|LAYER_V8_2NAME=Bottom";
    // Numbers 100 to 1123, one for each of the 1024 layers, with the first c.on of them switched
    // on.
    for (int i = 0; i < 1024; ++i) text += "|LAYER_V8_" + std::to_string(100 + i) + "MECHENABLED=" + (i < c.on ? "TRUE" : "FALSE");
    f.dir.write("lib/Parts.PcbLib", text);
    const json reply = f.run({{"libraryPath", f.lib()}});
    const json& layers = reply["libraryLayers"];
    EXPECT_EQ(layers["layerRecords"], 2);
    EXPECT_EQ(layers["mechanicalLayers"], 1024);
    EXPECT_EQ(layers["mechanicalLayersOn"], c.on);
    EXPECT_EQ(layers["bloated"], c.bloated) << c.on;
    EXPECT_TRUE(layers["_hint"].get<std::string>().starts_with("This file defines all 1024"));
    EXPECT_EQ(reply["files"]["library"]["exists"], false);
  }
  Files f;
  // The library was never written here. The get still answers and just leaves the census out.
  EXPECT_FALSE(f.run({{"libraryPath", f.lib()}}).contains("libraryLayers")) << "an unreadable file";
}

// The template's layers become a proposal, which is written to a file only when "save" names a
// scope.
TEST(LayerMapVerb, FromTemplateProposesAndSaves) {
  Files f;
  // One layer for each outcome: 33 is known as the top overlay, 69 has a kind, 71 has a name but
  // no kind, and the last has an id alone and appears as "?" in the notes.
  f.footprint_read = {{"success", true},
                      {"layerDetails", {{{"id", 33}, {"name", "Top Overlay"}},
                                        {{"id", 69}, {"zeziruName", "Mechanical 13"}, {"kind", "AssemblyTop"}},
                                        {{"id", 71}, {"zeziruName", "Mechanical 15"}},
                                        {{"id", 67108870}}}},
                      {"texts", {{{"text", ".Designator"}}, {{"text", "REF"}}}}};
  const std::string tpl = (f.dir.path() / "tpl" / "Base.PcbLib").string();
  const json reply = f.run({{"action", "from_template"}, {"libraryPath", tpl}, {"footprint", "BASE"}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(f.reads[0], (json{{"libraryPath", tpl}, {"name", "BASE"}}));
  // The assembly layer is proposed by its kind and not as "Mechanical 13". The two layers without
  // a kind are not proposed.
  EXPECT_EQ(reply["proposal"]["layerMap"], (json{{"fab", "AssemblyTop"}, {"overlay", "Top Overlay"}}));
  EXPECT_EQ(reply["notes"], (json{"Mechanical 15 has no layer type: map a key to it by name if the template means it",
                                  "? has no layer type: map a key to it by name if the template means it",
                                  "the template has no 3D body layer in use: body3d keeps Mechanical 1 unless you set it"}));
  // ".Designator" is kept as a special string, while the plain text "REF" is not.
  EXPECT_EQ(reply["templateCopy"]["keeps"]["specialStrings"], (json{{{"text", ".Designator"}}}));
  EXPECT_TRUE(reply["templateCopy"]["keeps"]["centroidLayer"].is_null());
  EXPECT_FALSE(reply.contains("written"));

  const json saved = f.run({{"action", "from_template"}, {"libraryPath", tpl}, {"footprint", "BASE"}, {"save", "library"}});
  ASSERT_EQ(saved["success"], true) << saved;
  // The library scope means the folder of the template's own library, since that is the
  // libraryPath given.
  EXPECT_EQ(saved["written"], (f.dir.path() / "tpl" / "ovix-layer-map.json").string());
  EXPECT_EQ(saved["_hint"], "Saved: footprints built in that scope now use these layers and start from the template.");
  EXPECT_EQ(f.run({{"action", "from_template"}, {"libraryPath", tpl}, {"footprint", "BASE"}, {"save", "team"}})["errorCode"],
            "bad_args");

  f.footprint_read = {{"success", false}, {"errorCode", "not_found"}};
  // A failed read is returned as it came, with its own error code.
  EXPECT_EQ(f.run({{"action", "from_template"}, {"libraryPath", tpl}, {"footprint", "X"}}), f.footprint_read);
}

TEST(LayerMapVerb, FindTemplateMatchesCachedCopiesByGuid) {
  Files f;
  EXPECT_EQ(f.run({{"action", "find_template"}})["success"], false) << "a failed preference read";
  // The first preference holds entries parted by a semicolon. Each is cut at its first "=", so the
  // later ones in the PCBLIB value stay in it, and "|junk" is dropped from the SCHLIB value.
  f.prefs = {{"success", true},
             {"edition", "26"},
             {"current",
              {{"A Template Files", "PCBLIB=vault://x?ItemGUID={ABCD-1234}&rev=2;SCHLIB=plain|junk"},
               {"B Template Path", (f.dir.path() / "local").string()}}}};
  // The folder's name is the GUID in lower case without braces and the file lies a level deeper,
  // so the match must ignore both and search below the folder.
  f.dir.write("pd/Zeziru/Install1/VaultsFileCache/abcd-1234/1/Template.PcbLib", "x");
  // Listed among the cached libraries but not under the GUID, so it must not be taken as the
  // template.
  f.dir.write("pd/Zeziru/Install1/VaultsFileCache/other/Other.PCBLIB", "x");
  f.dir.write("local/Mine.PcbLib", "x");
  const json reply = f.run({{"action", "find_template"}, {"edition", "26"}});
  // The caller's edition is passed on to the preference read.
  EXPECT_EQ(f.reads.back(), (json{{"under", "WorkspaceManager"}, {"edition", "26"}}));
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["entries"], (json{{{"kind", "PCBLIB"}, {"value", "vault://x?ItemGUID={ABCD-1234}&rev=2"}, {"itemGuid", "{ABCD-1234}"}},
                                    {{"kind", "SCHLIB"}, {"value", "plain"}, {"itemGuid", nullptr}}}));
  ASSERT_EQ(reply["cachedLibraries"].size(), 2u);
  EXPECT_TRUE(reply["template"]["libraryPath"].get<std::string>().ends_with("Template.PcbLib")) << reply;
  EXPECT_TRUE(reply["cachedLibraries"][0]["modifiedUnix"].is_number_integer());
  EXPECT_EQ(reply["localLibraries"].size(), 1u);

  // A second library under the same GUID. Neither can be chosen over the other, so no template is
  // named and a hint is given in its place.
  f.dir.write("pd/Zeziru/Install1/VaultsFileCache/ABCD-1234/Second.PcbLib", "x");
  const json two = f.run({{"action", "find_template"}});
  EXPECT_FALSE(two.contains("template"));
  EXPECT_TRUE(two["_hint"].get<std::string>().starts_with("Your Template Files names a PCB library template"));
}

}  // namespace
