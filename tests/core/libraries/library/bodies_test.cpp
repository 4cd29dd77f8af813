// Footprints built from a spec and 3D bodies, with the guard, the open and the
// agent played by the test: the parameters each sends, the layer-map check
// before any agent call, and the body note.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "support/library_ports.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

namespace {

// The played ports, with the user's and the libraries' map files in a folder of the test's own.
struct Fake : LibraryPortsFake {
  // Declared before local on purpose: members are initialised in declaration order, and the
  // initialiser of local reads home.path(). With the two swapped it would use a folder object that
  // is not constructed yet.
  TempDir home;
  ScopedEnv local{"LOCALAPPDATA", home.path().string().c_str()};
};

TEST(BuildFootprint, SendsLibrarySpecAndTheLayerMapInOrder) {
  Fake f;
  // The fab row of layersUsed carries the layer id as its third value: the 69 here is the 69
  // expected below in layerMap.keys.fab.layerId.
  f.answers = {{{"success", true},
                {"data", {{"ok", true}, {"footprint", "SOIC-8"}, {"layersUsed", {{"fab", "Mechanical 13", 69, 0}}}}}}};
  const json args = {{"libraryPath", "C:\\lib\\Parts.PcbLib"},
                     {"spec", "C:\\specs\\soic8.txt"},
                     {"layerMap", {{"fab", "Mechanical 13"}, {"overlay", 33}}},
                     {"template", {{"libraryPath", "C:/t/Base.PcbLib"}, {"footprint", "BASE"}}},
                     {"timeout", 30}};
  const json reply = library::build_footprint(f.ports(), args);
  ASSERT_EQ(f.calls.size(), 1u);
  EXPECT_EQ(f.calls[0].command, "build_footprint");
  // Params is a vector of pairs, so this comparison covers the order as well as the values.
  // "Mechanical 13" goes out as m13 and the bare number 33 as i33, with a semicolon before,
  // between and after the entries. The template path is given with forward slashes and has to
  // arrive with backslashes.
  EXPECT_EQ(f.calls[0].params, (Params{{"libraryPath", "C:\\lib\\Parts.PcbLib"},
                                       {"spec", "C:\\specs\\soic8.txt"},
                                       {"lmap", ";fab>m13;overlay>i33;"},
                                       {"tplLib", "C:\\t\\Base.PcbLib"},
                                       {"tplFp", "BASE"}}));
  EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(30));
  EXPECT_EQ(reply["layerMap"]["keys"]["fab"]["layerId"], 69);
  EXPECT_EQ(reply["layerMap"]["keys"]["fab"]["source"], "call");
  EXPECT_EQ(reply["shot"], (json{{"image", "png"}}));
  EXPECT_EQ(reply["windowEtiquette"], "background");
}

TEST(BuildFootprint, RequiredArgumentsAndRefusedMapsStopBeforeTheAgent) {
  struct Case {
    json args;
    const char* error;
    const char* code;  // "" for none
  };
  // An empty spec counts as a missing one, so the first two cases share a message. The last two
  // have both required arguments and fail on the map alone, one of them because mechanical layer 0
  // lies below the accepted range, which starts at 1.
  const Case cases[] = {
      {{{"spec", "s"}}, "libraryPath (.PcbLib) and spec (Windows path to a specforge spec) are required", ""},
      {{{"libraryPath", "L"}, {"spec", ""}}, "libraryPath (.PcbLib) and spec (Windows path to a specforge spec) are required", ""},
      {{{"libraryPath", "L"}, {"spec", "s"}, {"layerMap", {{"pads", "Top Overlay"}}}}, "the layerMap was refused: nothing was built",
       "bad_layer_map"},
      {{{"libraryPath", "L"}, {"spec", "s"}, {"layerMap", {{"fab", "Mechanical 0"}}}}, "the layerMap was refused: nothing was built",
       "bad_layer_map"},
  };
  for (const auto& c : cases) {
    Fake f;
    const json reply = library::build_footprint(f.ports(), c.args);
    EXPECT_TRUE(f.calls.empty()) << c.args;
    EXPECT_EQ(reply["success"], false);
    EXPECT_EQ(reply["error"], c.error);
    // The first character of code is zero for the empty string, so this reads as "an errorCode
    // exactly when the case names one". Absent keys are tested with contains() because reply is
    // const, and nlohmann leaves operator[] undefined for a missing key on a const object.
    EXPECT_EQ(reply.contains("errorCode"), *c.code != 0) << c.args;
    if (*c.code) {
      EXPECT_EQ(reply["errorCode"], c.code);
      EXPECT_EQ(reply["refused"].size(), 1u);
      EXPECT_EQ(reply["_hint"], "zeziru_layer_map {action:'get'} shows the keys and the layer forms it takes.");
    } else {
      EXPECT_FALSE(reply.contains("_hint"));
    }
  }
}

TEST(BuildFootprint, AStoredRefusalDoesNotStopACallWithoutLayerMap) {
  Fake f;
  // The file lies in the folder of the library passed below, so it is found through libraryPath
  // and not through an argument. One entry is out of range and one is good, which lets the test
  // see them treated separately.
  f.home.write("lib/ovix-layer-map.json", R"({"fab": "Mechanical 2000", "courtyard": "Mechanical 15"})");
  const std::string lib = (f.home.path() / "lib" / "Parts.PcbLib").string();
  const json reply = library::build_footprint(f.ports(), {{"libraryPath", lib}, {"spec", "s"}});
  ASSERT_EQ(f.calls.size(), 1u);
  // The bad fab entry is dropped while courtyard still goes out as m15. A refused entry in the
  // call's own layerMap stops the build, but a refused stored entry is merely reported. No
  // template is passed, so lmap is the last parameter and back() finds it.
  EXPECT_EQ(f.calls[0].params.back(), (std::pair<std::string, std::string>{"lmap", ";courtyard>m15;"}));
  EXPECT_EQ(reply["layerMap"]["refused"], json::array({"fab (library): Mechanical 2000 is out of 1..1024"}));
}

// The resolved map stays in the reply after the agent fails, so a caller can still see which
// layers were asked for. The shot key is present but null, and the count of 0 shows that no
// picture was even tried.
TEST(BuildFootprint, AgentFailureKeepsTheLayerMapAndNullShot) {
  Fake f;
  f.answers = {{{"success", false}, {"errorCode", "bad_number"}, {"error", "no"}}};
  const json reply = library::build_footprint(f.ports(), {{"libraryPath", "L"}, {"spec", "s"}});
  EXPECT_EQ(reply["errorCode"], "bad_number");
  EXPECT_TRUE(reply["shot"].is_null());
  EXPECT_TRUE(reply["layerMap"].is_object());
  EXPECT_EQ(f.shots, 0);
}

TEST(AddBody, KeepExistingReadings) {
  // Strings are trimmed and compared without regard to case, so "  YES " counts as yes. The number
  // must be the integer 1: the floating-point 1.0 is read as false although it compares equal to
  // 1. Null and an array give false and no error.
  const std::pair<json, bool> cases[] = {{true, true},       {1, true},       {"  YES ", true}, {"True", true},
                                         {"1", true},        {1.0, false},    {false, false},   {0, false},
                                         {"no", false},      {nullptr, false}, {json::array(), false}};
  for (const auto& [value, keep] : cases) EXPECT_EQ(library::keep_existing({{"keepExisting", value}}), keep) << value;
  EXPECT_FALSE(library::keep_existing(json::object()));
}

TEST(AddBody, SendsTheBoxTheStepAndOnlyTheLmap) {
  Fake f;
  // Of the four box sizes just bwMil is given, so the expected parameters below also pin the
  // defaults: 100 for bh_mil, 40 for h_mil and 0 for so_mil. The template is there to show that
  // add_body ignores it, since no tplLib or tplFp is expected.
  const json args = {{"libraryPath", "C:\\lib\\Parts.PcbLib"},
                     {"footprintName", "SOIC-8"},
                     {"step", "C:\\m\\soic8.step"},
                     {"bwMil", 200},
                     {"keepExisting", "  YES "},
                     {"layerMap", {{"body3d", "Mechanical 3"}}},
                     {"template", {{"libraryPath", "C:\\T.PcbLib"}, {"footprint", "T"}}}};
  // Two answers are queued because a successful add_body is followed by normalize_bodies. The
  // shifts text of the second answer comes back as reply["normalized"].
  f.answers = {{{"success", true}, {"data", {{"footprint", "SOIC-8"}, {"bodiesBefore", 1}, {"bodiesNow", 2}}}},
               {{"success", true}, {"data", {{"shifts", "SOIC-8 0,0"}}}}};
  const json reply = library::add_body(f.ports(), args);
  EXPECT_EQ(f.opened, std::vector<std::string>{"C:\\lib\\Parts.PcbLib"});
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[0].command, "add_body");
  // The box sizes are sent even though a step file is given too. keepExisting is reduced to "1",
  // whatever accepted spelling the caller used.
  EXPECT_EQ(f.calls[0].params, (Params{{"name", "SOIC-8"},
                                       {"step", "C:\\m\\soic8.step"},
                                       {"bw_mil", "200"},
                                       {"bh_mil", "100"},
                                       {"h_mil", "40"},
                                       {"so_mil", "0"},
                                       {"keep", "1"},
                                       {"lmap", ";body3d>m3;"}}));
  EXPECT_EQ(f.calls[0].timeout, std::chrono::seconds(90));
  EXPECT_EQ(f.calls[1].command, "normalize_bodies");
  EXPECT_EQ(f.calls[1].params, (Params{{"name", "SOIC-8"}}));
  EXPECT_EQ(reply["normalized"], "SOIC-8 0,0");
  // The agent's data has no replacedBodies here, and the reply shows that as an explicit null.
  EXPECT_TRUE(reply["replacedBodies"].is_null());
  EXPECT_EQ(reply["layerMap"]["keys"]["body3d"]["source"], "call");
  EXPECT_EQ(reply["shot"], (json{{"image", "png"}}));
  EXPECT_EQ(reply["_hint"],
            "keepExisting: the new body was ADDED next to the 1 already on SOIC-8; it now has 2. Then zeziru_save "
            "{filePath: libraryPath}; placed parts pick the change up with PCB:UpdateFootprints.");
}

TEST(AddBody, FailuresAnswerBeforeOrWithoutTheNote) {
  {
    Fake f;
    const json reply = library::add_body(f.ports(), {{"footprintName", "X"}});
    // The whole reply is compared, so a shot or layerMap key added to this early refusal would
    // fail the test.
    EXPECT_EQ(reply, (json{{"success", false},
                           {"error", "libraryPath (.PcbLib) is required"},
                           {"_hint", "step:'C:/…/part.step' for a real model, else bwMil/bhMil/hMil/soMil for an extruded box"}}));
    EXPECT_TRUE(f.opened.empty());
  }
  {
    Fake f;
    // A failed open is handed back unchanged, and the empty call list proves that the open comes
    // before any agent command.
    f.open_reply = {{"success", false}, {"error", "cannot open"}};
    EXPECT_EQ(library::add_body(f.ports(), {{"libraryPath", "L"}}), f.open_reply);
    EXPECT_TRUE(f.calls.empty());
  }
  {
    Fake f;
    // The agent's own _hint has to survive: the body note describes a body that was placed, so it
    // must not overwrite the advice that comes with a failure.
    f.answers = {{{"success", false}, {"errorCode", "name_required"}, {"error", "name one"}, {"_hint", "agent's"}}};
    const json reply = library::add_body(f.ports(), {{"libraryPath", "L"}});
    EXPECT_EQ(f.calls.size(), 1u) << "no normalize_bodies after a failure";
    EXPECT_EQ(reply["errorCode"], "name_required");
    EXPECT_EQ(reply["_hint"], "agent's");
    EXPECT_TRUE(reply["shot"].is_null());
    EXPECT_TRUE(reply["layerMap"].is_object());
  }
}

TEST(AddBody, TheBodyNote) {
  // The save reminder ends every note in the table, with or without a warning, so it is kept out
  // of the cases and appended in the comparison.
  const std::string tail = " Then zeziru_save {filePath: libraryPath}; placed parts pick the change up with PCB:UpdateFootprints.";
  struct Case {
    bool keep;
    json data;
    std::string note;
  };
  // The note depends on counts in the agent's data. One replaced body gives "body" and two give
  // "bodies"; zero gives "had no 3D body". Without keep, bodiesNow of 2 adds the leftover warning,
  // while with keep a count of 3 is expected and adds none. A missing footprint name becomes "the
  // footprint", and sameNameFootprints of 2 warns in both modes.
  const Case cases[] = {
      {false, {{"footprint", "F"}, {"replacedBodies", 1}, {"bodiesNow", 1}},
       "Replaced 1 existing 3D body on F with the new one (a re-import replaces, never stacks)."},
      {false, {{"footprint", "F"}, {"replacedBodies", 2}, {"bodiesNow", 1}},
       "Replaced 2 existing 3D bodies on F with the new one (a re-import replaces, never stacks)."},
      {false, {{"footprint", "F"}, {"replacedBodies", 0}, {"bodiesNow", 1}}, "F had no 3D body; added one."},
      {false, {{"replacedBodies", 0}, {"bodiesNow", 2}},
       "the footprint had no 3D body; added one. WARNING: the footprint still reads 2 bodies after a replace: "
       "zeziru_footprint_primitives to see them, then zeziru_remove_footprint + re-import."},
      {true, {{"footprint", "F"}, {"bodiesBefore", 2}, {"bodiesNow", 3}, {"sameNameFootprints", 2}},
       "keepExisting: the new body was ADDED next to the 2 already on F; it now has 3. WARNING: 2 footprints in this "
       "library are named F; the body went to the FIRST only. Remove the stale copies (zeziru_remove_footprint) and "
       "re-import."},
      {false, {{"footprint", "F"}, {"replacedBodies", 1}, {"bodiesNow", 1}, {"sameNameFootprints", 2}},
       "Replaced 1 existing 3D body on F with the new one (a re-import replaces, never stacks). WARNING: 2 footprints "
       "in this library are named F; the body went to the FIRST only. Remove the stale copies "
       "(zeziru_remove_footprint) and re-import."},
  };
  for (const auto& c : cases) EXPECT_EQ(library::body_note(c.keep, c.data), c.note + tail) << c.data;
}

}  // namespace
