// The footprint library commands the agent script's own code serves under
// the played scripting engine, against the fixture libraries: footprints
// made from pad lists and specs, bodies given to them, libraries made where
// none is; what the template builds is the library document's, and what it
// refuses leaves the library as it was.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/live_agent.hpp"
#include "support/paths.hpp"
#include "template_fixture.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// One board unit (1/10000 mil) in mm: how near a length comes back.
constexpr double kUnit = 0.0000026;

fs::path libs_of(const fs::path& machine) { return machine / "drive_c" / "Libs"; }

// One instance with the fixture's Parts.PcbLib in front; the fixture's spec
// and STEP model beside it on the played disk.
json footprint_machine(const fs::path& folder) {
  fs::create_directories(libs_of(folder));
  for (const char* name : {"Parts.PcbLib", "SOT-23.fpspec", "TH3.step"}) {
    fs::copy_file(fs::path(FERROLINK_FIXTURES) / "library" / name, libs_of(folder) / name);
  }
  return {{"installs", {{{"key", "ADDevelop"}}}},
          {"instances",
           {{{"install", "ADDevelop"}, {"documents", {{{"name", "Parts.PcbLib"}, {"path", "C:\\Libs\\Parts.PcbLib"}}}}}}}};
}

// The library the instance holds for the document at that path, and the
// document's dirty flag.
struct Held {
  json library;
  bool dirty = false;
  bool open = false;
};
Held held(LiveStandin& live, const std::string& name) {
  return live.machine().store().with([&](standin::State& s) {
    for (const auto& doc : s.instances.at(0).documents) {
      if (doc.name == name) return Held{doc.library_data, doc.dirty, true};
    }
    return Held{};
  });
}

const json* item_named(const json& library, const std::string& name) {
  for (const json& item : library["items"]) {
    if (item.value("name", "") == name) return &item;
  }
  return nullptr;
}

std::string fixture(const char* name) { return std::string(FERROLINK_FIXTURES) + "/library/" + name; }

using Params = std::vector<std::pair<std::string, std::string>>;

// A refusal: the command, what it sends, and the error (and code) it answers.
struct Refusal {
  std::string command;
  Params params;
  std::string error;
  std::string code;
};

}  // namespace

// What the template refuses answers its reason and leaves the libraries as
// they were: a pad list with a field that is not a number creates no
// library, a missing spec or model builds nothing.
TEST(AgentFootprintCommands, ARefusedBuildLeavesTheLibrariesAsTheyWere) {
  LiveStandin live{footprint_machine};
  start_live_agent(live);
  const std::vector<Refusal> refusals = {
      {"ensure_lib", {{"kind", "INTLIB"}, {"path", "C:\\Libs\\A.IntLib"}}, "kind must be PCBLIB or SCHLIB: INTLIB", ""},
      {"ensure_lib", {{"kind", "PCBLIB"}, {"path", ""}}, "path is required", ""},
      {"create_footprint",
       {{"name", "BAD"}, {"libraryPath", "C:\\Libs\\Bad.PcbLib"}, {"pads", "1,0,0,10,10,rect,0;2,x,0,10,10,rect,0"}},
       "not a number: x", "bad_number"},
      {"create_footprint", {{"name", "BAD"}, {"libraryPath", "C:\\Libs\\Bad.PcbLib"}, {"pads", "1,0,0,10,10,rect"}},
       "bad pad record: 1,0,0,10,10,rect", "bad_number"},
      {"create_footprint", {{"name", "BAD"}, {"libraryPath", "C:\\Libs\\Bad.PcbLib"}, {"pads", "1,0,0,10.5,10,rect,0"}},
       "not a number: 10.5", "bad_number"},
      {"build_footprint", {{"libraryPath", "C:\\Libs\\Bad.PcbLib"}, {"spec", fixture("None.fpspec")}},
       "spec not found: " + fixture("None.fpspec"), ""},
      {"add_body", {{"libraryPath", "C:\\Libs\\Parts.PcbLib"}}, "the library has 2 footprints: name one", "name_required"},
      {"add_body", {{"name", "0402"}, {"step", fixture("SOT-23.fpspec")}}, "could not load model " + fixture("SOT-23.fpspec"), ""},
      {"add_body", {{"name", "QFN"}}, "footprint not found: QFN", ""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.command + " " + json(r.params).dump());
    const json answer = agent_send(r.command, r.params);
    EXPECT_EQ(answer.value("ok", json()), false) << answer;
    EXPECT_EQ(answer.value("error", ""), r.error) << answer;
    EXPECT_EQ(answer.value("errorCode", ""), r.code) << answer;
  }
  EXPECT_FALSE(fs::exists(libs_of(live.dir.path() / "machine") / "Bad.PcbLib")) << "no library was made";
  const Held parts = held(live, "Parts.PcbLib");
  ASSERT_EQ(parts.library["items"].size(), 2u) << parts.library;
  EXPECT_EQ(item_named(parts.library, "0402")->value("bodies", json::array()), json::array()) << "no body was added";
  EXPECT_FALSE(parts.dirty);
  stop_live_agent();
}

// A footprint from a pad list in mils lands in the library at its path: a
// library that is not there is made, saved at once and opened in front; a
// second footprint goes into it as it is.
TEST(AgentFootprintCommands, APadListMakesAFootprintInTheLibraryAtItsPath) {
  LiveStandin live{footprint_machine};
  start_live_agent(live);
  const Params made = {{"name", "R0603"}, {"libraryPath", "C:\\Libs\\Chips.PcbLib"}, {"description", "chip"},
                       {"pads", "1,-30,0,35,37,rect,0;2,30,0,35,37,round,0;3,0,100,60,60,round,32"}};
  const json first = agent_send("create_footprint", made);
  EXPECT_EQ(first, json({{"ok", true}, {"footprint", "R0603"}, {"library", "C:\\Libs\\Chips.PcbLib"},
                         {"libraryState", "created"}, {"pads", 3}}));
  EXPECT_TRUE(fs::is_regular_file(libs_of(live.dir.path() / "machine") / "Chips.PcbLib")) << "saved when made";
  Params second = made;
  second[0].second = "R0805";
  EXPECT_EQ(agent_send("create_footprint", second)["libraryState"], "opened");

  const Held chips = held(live, "Chips.PcbLib");
  ASSERT_TRUE(chips.open);
  EXPECT_TRUE(chips.dirty) << "the footprints are not saved yet";
  ASSERT_EQ(chips.library["items"].size(), 2u) << chips.library;
  const json& fp = chips.library["items"][0];
  EXPECT_EQ(fp["name"], "R0603");
  EXPECT_EQ(fp["description"], "chip");
  ASSERT_EQ(fp["pads"].size(), 3u);
  const json& pad = fp["pads"][0];
  EXPECT_EQ(pad["name"], "1");
  EXPECT_NEAR(pad["offset"][0].get<double>(), -0.762, kUnit);
  EXPECT_NEAR(pad["size"][1].get<double>(), 0.9398, kUnit);
  EXPECT_EQ(pad["shape"], "rect");
  EXPECT_EQ(pad["layer"], "top");
  EXPECT_EQ(fp["pads"][1]["shape"], "round");
  EXPECT_EQ(fp["pads"][2]["layer"], "multi") << "a pad with a hole goes through";
  EXPECT_NEAR(fp["pads"][2]["drill"].get<double>(), 0.8128, kUnit);
  stop_live_agent();
}

// A spec builds its footprint with the pads and drawings it lists: a key the
// layer map names lands where it says, every other key on its built-in
// layer; building it again replaces it.
TEST(AgentFootprintCommands, ASpecBuildsItsFootprintOnTheMappedLayers) {
  struct Case {
    std::string lmap;
    json graphics;
    json used;
  };
  const std::vector<Case> cases = {
      {"", {{"Top Overlay", 2}, {"Mechanical 13", 2}, {"Mechanical 15", 2}},
       {{"overlay", "Top Overlay", 33, 0}, {"fab", "Mechanical 13", 69, 0}, {"courtyard", "Mechanical 15", 71, 0}}},
      {";fab>m2;courtyard>i34;", {{"Top Overlay", 2}, {"Mechanical 2", 2}, {"Bottom Overlay", 2}},
       {{"overlay", "Top Overlay", 33, 0}, {"fab", "Mechanical 2", 58, 0}, {"courtyard", "Bottom Overlay", 34, 0}}},
      {";overlay>nMechanical 7;", {{"Mechanical 7", 2}, {"Mechanical 13", 2}, {"Mechanical 15", 2}},
       {{"overlay", "Mechanical 7", 63, 0}, {"fab", "Mechanical 13", 69, 0}, {"courtyard", "Mechanical 15", 71, 0}}},
  };
  LiveStandin live{footprint_machine};
  start_live_agent(live);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lmap);
    Params params = {{"libraryPath", "C:\\Libs\\Parts.PcbLib"}, {"spec", fixture("SOT-23.fpspec")}};
    if (!c.lmap.empty()) params.emplace_back("lmap", c.lmap);
    const json built = agent_send("build_footprint", params);
    EXPECT_EQ(built.value("ok", json()), true) << built;
    EXPECT_EQ(built["footprint"], "SOT-23");
    EXPECT_EQ(built["description"], "SOT-23, 3 leads, 0.95 mm pitch");
    EXPECT_EQ(built["pads"], 3);
    EXPECT_EQ(built["throughHolePads"], 0);
    EXPECT_EQ(built["drawingPrimitives"], 6);
    EXPECT_EQ(built["layersUsed"], c.used);
    EXPECT_FALSE(built.contains("template"));
    const Held parts = held(live, "Parts.PcbLib");
    ASSERT_EQ(parts.library["items"].size(), 3u) << "built again, the footprint is replaced";
    const json* fp = item_named(parts.library, "SOT-23");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ((*fp)["graphics"], c.graphics);
    ASSERT_EQ((*fp)["shapes"].size(), 6u);
    const json& line = (*fp)["shapes"][0];
    EXPECT_EQ(line["kind"], "track");
    EXPECT_NEAR(line["x1"].get<double>(), -0.7, kUnit);
    EXPECT_NEAR(line["y2"].get<double>(), 1.5, kUnit);
    EXPECT_NEAR(line["width"].get<double>(), 0.12, kUnit);
    EXPECT_NEAR((*fp)["pads"][1]["offset"][1].get<double>(), 0.95, kUnit);
  }
  // Pad shapes as the spec names them: rounded rectangles and octagons keep
  // theirs, ovals are rounded, anything else rectangular.
  const fs::path spec = live.dir.path() / "Shapes.fpspec";
  std::ofstream(spec) << "META|name=SHAPES\nPAD|1|0|0|1|0.6|roundrect|0|top|25\nPAD|2|1|0|1|1|octagonal|0.5\n"
                         "PAD|3|2|0|1|1|oval|0\nPAD|4|3|0|1|1|square|0\n";
  const json shaped = agent_send("build_footprint", {{"libraryPath", "C:\\Libs\\Parts.PcbLib"}, {"spec", spec.string()}});
  EXPECT_EQ(shaped["throughHolePads"], 1) << shaped;
  json shapes = json::array();
  const Held parts = held(live, "Parts.PcbLib");
  for (const json& pad : (*item_named(parts.library, "SHAPES"))["pads"]) shapes.push_back(pad["shape"]);
  EXPECT_EQ(shapes, json({"roundrect", "octagonal", "round", "rect"}));
  stop_live_agent();
}

// Bodies: a STEP model read by the played Zeziru, a drawn box in mils that
// replaces it, and a model kept beside the box; each on the layer the map
// gives the body key, else Mechanical 1.
TEST(AgentFootprintCommands, BodiesAreModelsOrBoxesOnTheBodyLayer) {
  LiveStandin live{footprint_machine};
  start_live_agent(live);
  const json model = agent_send("add_body", {{"name", "0402"}, {"step", fixture("TH3.step")}, {"keep", "0"}});
  EXPECT_EQ(model.value("ok", json()), true) << model;
  EXPECT_EQ(model["body"], fixture("TH3.step"));
  EXPECT_EQ(model["bodiesBefore"], 0);
  EXPECT_EQ(model["bodiesNow"], 1);
  EXPECT_EQ(model["layersUsed"], json({{"body3d", "Mechanical 1", 57, 0}}));

  const json box = agent_send("add_body", {{"name", "0402"}, {"bw_mil", "100"}, {"bh_mil", "50"}, {"h_mil", "40"},
                                           {"so_mil", "5"}, {"keep", "0"}, {"lmap", ";body3d>m3;"}});
  EXPECT_EQ(box["replacedBodies"], 1) << box;
  EXPECT_EQ(box["bodiesNow"], 1);
  EXPECT_EQ(box["keptExisting"], false);
  const json kept = agent_send("add_body", {{"name", "0402"}, {"step", fixture("TH3.step")}, {"keep", "1"}});
  EXPECT_EQ(kept["replacedBodies"], 0) << kept;
  EXPECT_EQ(kept["bodiesBefore"], 1);
  EXPECT_EQ(kept["bodiesNow"], 2);

  const Held parts = held(live, "Parts.PcbLib");
  EXPECT_TRUE(parts.dirty);
  const json& bodies = (*item_named(parts.library, "0402"))["bodies"];
  ASSERT_EQ(bodies.size(), 2u) << bodies;
  EXPECT_EQ(bodies[0]["model"], "box");
  EXPECT_EQ(bodies[0]["layer"], "Mechanical 3");
  ASSERT_EQ(bodies[0]["box"].size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(bodies[0]["box"][i].get<double>(), json({2.54, 1.27, 1.016, 0.127})[i].get<double>(), kUnit) << i;
  }
  EXPECT_EQ(bodies[1]["model"], fixture("TH3.step"));
  EXPECT_EQ(bodies[1]["layer"], "Mechanical 1");
  EXPECT_NEAR(bodies[1]["overallHeight"].get<double>(), 1.27, kUnit) << "the model's height";
  stop_live_agent();
}

// ensure_lib makes a library that is not there, empty and saved, and opens
// one that is.
TEST(AgentFootprintCommands, ALibraryIsMadeWhereNoneIs) {
  LiveStandin live{footprint_machine};
  start_live_agent(live);
  EXPECT_EQ(agent_send("ensure_lib", {{"kind", "PCBLIB"}, {"path", "C:\\Libs\\Made.PcbLib"}}),
            json({{"ok", true}, {"path", "C:\\Libs\\Made.PcbLib"}, {"state", "created"}}));
  const fs::path file = libs_of(live.dir.path() / "machine") / "Made.PcbLib";
  ASSERT_TRUE(fs::is_regular_file(file));
  std::ifstream in(file);
  EXPECT_EQ(json::parse(in, nullptr, false), json({{"items", json::array()}}));
  EXPECT_EQ(agent_send("ensure_lib", {{"kind", "PCBLIB"}, {"path", "C:\\Libs\\Made.PcbLib"}})["state"], "opened");
  EXPECT_EQ(agent_send("ensure_lib", {{"kind", "PCBLIB"}, {"path", "C:\\Libs\\Parts.PcbLib"}})["state"], "opened");
  const Held made = held(live, "Made.PcbLib");
  EXPECT_TRUE(made.open);
  EXPECT_FALSE(made.dirty);
  EXPECT_EQ(agent_send("ensure_lib", {{"kind", "SCHLIB"}, {"path", "C:\\Libs\\Made.SchLib"}})["state"], "created");
  EXPECT_TRUE(fs::is_regular_file(libs_of(live.dir.path() / "machine") / "Made.SchLib")) << "a symbol library the same way";
  stop_live_agent();
}

// A footprint of another library (open or only on disk) copied into the one
// in front, under a new name or its own, with its pads, bodies and graphics;
// a name the destination holds, a footprint or library that is not there is
// refused.
TEST(AgentFootprintCommands, AFootprintIsCopiedAcrossLibraries) {
  LiveStandin live{[](const fs::path& folder) {
    json machine = footprint_machine(folder);
    fs::copy_file(fs::path(FERROLINK_FIXTURES) / "library" / "Parts.PcbLib", libs_of(folder) / "Vendor.PcbLib");
    return machine;
  }};
  start_live_agent(live);
  ASSERT_EQ(agent_send("ensure_lib", {{"kind", "PCBLIB"}, {"path", "C:\\Libs\\Mine.PcbLib"}})["ok"], true);
  EXPECT_EQ(agent_send("xcopy_footprint", {{"fromLib", "C:\\Libs\\Vendor.PcbLib"}, {"from", "0402"}, {"to", "0402_HS"}}),
            json({{"ok", true}, {"from", "0402"}, {"to", "0402_HS"}, {"primitives", 8}}))
      << "two pads and six graphics";
  EXPECT_EQ(agent_send("xcopy_footprint", {{"fromLib", "C:\\Libs\\Parts.PcbLib"}, {"from", "SOIC-8"}})["to"], "SOIC-8")
      << "from a library open beside it, under its own name";
  const std::vector<Refusal> refusals = {
      {"xcopy_footprint", {{"fromLib", "C:\\Libs\\Vendor.PcbLib"}, {"from", "SOIC-8"}}, "target already exists: SOIC-8", ""},
      {"xcopy_footprint", {{"fromLib", "C:\\Libs\\Vendor.PcbLib"}, {"from", "SOT-23"}}, "footprint not found: SOT-23", ""},
      {"xcopy_footprint", {{"fromLib", "C:\\Libs\\None.PcbLib"}, {"from", "0402"}}, "source library not found: C:\\Libs\\None.PcbLib", ""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(json(r.params).dump());
    const json answer = agent_send(r.command, r.params);
    EXPECT_EQ(answer.value("error", ""), r.error) << answer;
  }
  const Held mine = held(live, "Mine.PcbLib");
  ASSERT_EQ(mine.library["items"].size(), 2u) << mine.library;
  EXPECT_TRUE(mine.dirty);
  const json& copy = mine.library["items"][0];
  EXPECT_EQ(copy["name"], "0402_HS");
  EXPECT_EQ(copy["pads"].size(), 2u);
  EXPECT_EQ(copy["graphics"], json({{"Mechanical 15", 4}, {"Top Overlay", 2}}));
  EXPECT_EQ(mine.library["items"][1]["bodies"].size(), 1u) << "the body travels with the footprint";
  EXPECT_EQ(held(live, "Vendor.PcbLib").library["items"].size(), 2u) << "the source keeps its footprints";
  EXPECT_FALSE(held(live, "Vendor.PcbLib").dirty);
  stop_live_agent();
}

// The board of the document in front, as the played board editor holds it.
json front_board(LiveStandin& live) {
  return live.machine().store().with([](standin::State& s) {
    const auto& inst = s.instances.at(0);
    return inst.focused < inst.documents.size() ? inst.documents[inst.focused].board_data : json();
  });
}

// The pads of a part on a board: name to net.
std::map<std::string, std::string> pad_nets(const json& board, const std::string& ref) {
  std::map<std::string, std::string> out;
  for (const json& pad : board["routing_state"]["pads"]) {
    if (pad[0] == ref) out[pad[1].get<std::string>()] = pad[9].get<std::string>();
  }
  return out;
}

// Footprints of the library in front proved on a test board: placed along it
// on a new board saved at its path, or appended to the board that is there;
// the named pads get their nets, the board its outline; it stays in front.
TEST(AgentFootprintCommands, FootprintsAreProvedOnATestBoard) {
  LiveStandin live{footprint_machine};
  start_live_agent(live);
  const std::string pcb = "C:\\Proof\\Test.PcbDoc";
  const json tested = agent_send("test_board", {{"footprint", "SOIC-8;0402"}, {"wMm", "30"}, {"hMm", "10"}, {"pcb", pcb},
                                                {"assigns", "4=GND;1=VCC"}, {"stubs", "4=5,5"}});
  EXPECT_EQ(tested, json({{"ok", true}, {"placed", {"SOIC-8", "0402"}}, {"count", 2}, {"pcb", pcb}, {"appended", false},
                          {"existingParts", 0}, {"padsOnComp", 11}, {"bodiesOnComp", 1}}));
  const fs::path file = live.dir.path() / "machine" / "drive_c" / "Proof" / "Test.PcbDoc";
  ASSERT_TRUE(fs::is_regular_file(file)) << "saved where it was asked";
  json board = front_board(live);
  ASSERT_TRUE(board.is_object()) << "the board is in front";
  const json& state = board["routing_state"];
  ASSERT_EQ(state["comps"].size(), 2u) << state["comps"];
  EXPECT_EQ(state["comps"][0][0], "U1");
  EXPECT_EQ(state["comps"][0][5], "SOIC-8");
  EXPECT_EQ(state["comps"][1][0], "U2");
  // A new board has Zeziru's default origin; the parts and stubs are placed from it.
  ASSERT_TRUE(board["origin"].is_array()) << board["origin"];
  const std::int64_t origin_x = board["origin"][0].get<std::int64_t>();
  EXPECT_EQ(state["comps"][0][1], origin_x + 3937008) << "a third of the way along 30 mm";
  EXPECT_EQ(state["outline"].size(), 4u);
  EXPECT_EQ(pad_nets(board, "U1").at("4"), "GND");
  EXPECT_EQ(pad_nets(board, "U2").at("1"), "VCC") << "every pad of that name";
  EXPECT_EQ(pad_nets(board, "U2").at("2"), "");
  ASSERT_EQ(state["tracks"].size(), 1u) << "a stub from the one pad 4";
  EXPECT_EQ(state["tracks"][0][6], "GND") << state["tracks"];
  EXPECT_EQ(state["tracks"][0][2], origin_x + 1968504) << "to 5 mm";

  ASSERT_EQ(agent_send("open", {{"path", "C:\\Libs\\Parts.PcbLib"}})["ok"], true);
  const json again = agent_send("test_board", {{"footprint", "0402"}, {"wMm", "30"}, {"hMm", "10"}, {"pcb", pcb}});
  EXPECT_EQ(again["appended"], true) << again;
  EXPECT_EQ(again["existingParts"], 2);
  const json comps = front_board(live)["routing_state"]["comps"];
  ASSERT_EQ(comps.size(), 3u);
  EXPECT_EQ(comps[2][0], "U3") << "designators go on from the parts there";
  EXPECT_NEAR(comps[2][1].get<double>() - comps[1][1].get<double>(), 4724409, 2) << "12 mm right of the rightmost part";

  ASSERT_EQ(agent_send("open", {{"path", "C:\\Libs\\Parts.PcbLib"}})["ok"], true);
  const json one = agent_send("place_on_pcb", {{"pcb", "C:\\Proof\\One.PcbDoc"}, {"footprint", "SOIC-8"}});
  EXPECT_EQ(one, json({{"ok", true}, {"pcb", "C:\\Proof\\One.PcbDoc"}, {"placed", "SOIC-8"}, {"libFile", "C:\\Libs\\Parts.PcbLib"},
                       {"libBodies", 1}, {"primitives", 10}, {"padsOnComp", 9}, {"bodiesOnComp", 1}}));
  ASSERT_EQ(agent_send("open", {{"path", "C:\\Libs\\Parts.PcbLib"}})["ok"], true);
  const json absent = agent_send("place_on_pcb", {{"pcb", "C:\\Proof\\None.PcbDoc"}, {"footprint", "QFN"}});
  EXPECT_EQ(absent["error"], "footprint not found: QFN") << absent;
  stop_live_agent();
}

// A part of the board in front given another footprint where it sits:
// swap_footprint the first part, its nets only from the assignments;
// replace_fp a named part, its nets kept by pad number. A footprint the
// library lacks leaves the part as it was.
TEST(AgentFootprintCommands, APartTakesAnotherFootprintWhereItSits) {
  LiveStandin live{footprint_machine};
  start_live_agent(live);
  ASSERT_EQ(agent_send("test_board", {{"footprint", "SOIC-8;SOIC-8"}, {"wMm", "30"}, {"hMm", "10"}, {"pcb", "C:\\Proof\\S.PcbDoc"},
                                      {"assigns", "1=A;2=B;3=C"}})["ok"],
            true);
  const json before = front_board(live)["routing_state"]["comps"];
  const std::string lib = "C:\\Libs\\Parts.PcbLib";
  const json swapped = agent_send("swap_footprint", {{"footprint", "0402"}, {"assigns", "2=GND"}, {"libraryPath", lib}});
  EXPECT_EQ(swapped, json({{"ok", true}, {"placed", "0402"}, {"designator", "U1"}, {"previous", "SOIC-8"}, {"padsOnComp", 2},
                           {"bodiesOnComp", 0}}));
  const json replaced = agent_send("replace_fp", {{"ref", "U2"}, {"libraryPath", lib}, {"footprint", "0402"}});
  EXPECT_EQ(replaced, json({{"ok", true}, {"netsKept", 2}, {"netsBefore", 3}}));

  const json board = front_board(live);
  const json& comps = board["routing_state"]["comps"];
  ASSERT_EQ(comps.size(), 2u) << comps;
  for (const json& comp : comps) {
    const json& was = comp[0] == "U1" ? before[0] : before[1];
    EXPECT_EQ(comp[5], "0402") << comp;
    EXPECT_EQ(comp[1], was[1]) << "where it sat";
    EXPECT_EQ(comp[2], was[2]);
  }
  EXPECT_EQ(pad_nets(board, "U1"), (std::map<std::string, std::string>{{"1", ""}, {"2", "GND"}}));
  EXPECT_EQ(pad_nets(board, "U2"), (std::map<std::string, std::string>{{"1", "A"}, {"2", "B"}}));

  const std::vector<Refusal> refusals = {
      {"swap_footprint", {{"footprint", "QFN"}, {"libraryPath", lib}}, "footprint not found in " + lib + ": QFN", ""},
      {"swap_footprint", {{"footprint", "0402"}, {"libraryPath", "C:\\Libs\\None.PcbLib"}}, "library not found: C:\\Libs\\None.PcbLib", ""},
      {"swap_footprint", {{"libraryPath", lib}}, "footprint is required", ""},
      {"replace_fp", {{"ref", "U2"}, {"libraryPath", lib}, {"footprint", "QFN"}}, "footprint not found in " + lib + ": QFN", ""},
      {"replace_fp", {{"ref", "U9"}, {"libraryPath", lib}, {"footprint", "0402"}}, "no part U9 on the board", ""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.command + " " + json(r.params).dump());
    const json answer = agent_send(r.command, r.params);
    EXPECT_EQ(answer.value("error", ""), r.error) << answer;
  }
  EXPECT_EQ(front_board(live)["routing_state"]["comps"], comps) << "the refusals left the parts";
  stop_live_agent();
}

json footprints_machine(const fs::path& folder) {
  json machine = footprint_machine(folder);
  fs::copy_file(fs::path(FERROLINK_FIXTURES) / "library" / "Footprints.PcbLib", libs_of(folder) / "Footprints.PcbLib");
  fs::copy_file(fs::path(FERROLINK_FIXTURES) / ".." / ".." / "standin" / "fixtures" / "demo" / "silk-footprints.json",
                libs_of(folder) / "Silk.PcbLib");
  return machine;
}

// A footprint read as Zeziru holds it, in board units from the library
// origin: the fixture's TH3 (a surface pad, a plated and an unplated hole, a
// text, graphics on a typed courtyard and on Mechanical 15, a body beside the
// library) and a footprint whose graphics the library only counts.
TEST(AgentFootprintCommands, AFootprintIsReadAsTheLibraryHoldsIt) {
  LiveStandin live{footprints_machine};
  start_live_agent(live);
  const json th3 = agent_send("lib_fp", {{"name", "TH3"}, {"path", "C:\\Libs\\Footprints.PcbLib"}});
  ASSERT_EQ(th3.value("ok", json()), true) << th3;
  EXPECT_EQ(th3["height"], 500000);
  EXPECT_EQ(th3["pads"], json::parse(R"([["1",-500000,0,240000,400000,0,1,2,0,true],
                                         ["2",500000,0,600000,600000,320000,74,1,90000,true],
                                         ["3",0,800000,400000,400000,400000,74,1,0,false]])"));
  EXPECT_EQ(th3["layers"], json::parse(R"([[1,"Top Layer",null],[74,"Multi-Layer",null],[57,"Mechanical 1",4],
                                           [33,"Top Overlay",null],[71,"Mechanical 15",null],[67108884,"Top Courtyard",11]])"));
  ASSERT_EQ(th3["other"].size(), 5u);
  EXPECT_EQ(th3["other"][1], json::parse(R"([105,33,-300000,700000,300000,900000,".Designator"])"));
  EXPECT_EQ(th3["other"][3], json::parse(R"([104,67108884,-1100000,-1000000,1100000,1200000])"));
  EXPECT_EQ(th3["bodies"], json::parse(R"([{"layer":57,"model":"C:\\Libs\\TH3.step","overallHeight":500000,"standoff":0}])"))
      << "the model lies beside the library";

  const json geometry = agent_send("fp_geometry", {{"name", "TH3"}, {"path", "C:\\Libs\\Footprints.PcbLib"}});
  EXPECT_EQ(geometry["pads"][1], json::parse(R"(["2",500000,0,90000,74,1,600000,600000,1,600000,600000,0,0,320000,0,0])"));
  EXPECT_EQ(geometry["texts"], json::parse(R"([[33,-300000,700000,300000,900000,".Designator"]])"));
  EXPECT_EQ(geometry["tracks"].size(), 4u);
  EXPECT_EQ(geometry["arcs"], json::array());

  // A footprint its file keeps in the silkscreen check's form.
  const json crossing = agent_send("fp_geometry", {{"name", "CROSSING"}, {"path", "C:\\Libs\\Silk.PcbLib"}});
  EXPECT_EQ(crossing["tracks"], json::parse("[[33,-787402,0,787402,0,59055]]")) << crossing;
  EXPECT_EQ(crossing["texts"], json::parse(R"([[33,-196850,590551,196850,905512,"REF"]])"));
  EXPECT_EQ(crossing["pads"][0], json::parse(R"(["1",-393701,0,0,1,2,393701,393701,2,393701,393701,0,0,0,0,0])"));

  const json soic = agent_send("lib_fp", {{"name", "SOIC-8"}, {"path", "C:\\Libs\\Parts.PcbLib"}});
  ASSERT_EQ(soic["pads"].size(), 9u) << soic;
  EXPECT_EQ(soic["pads"][0], json::parse(R"(["1",-1062992,750000,590551,236220,0,1,2,0,true])"));
  EXPECT_EQ(soic["other"].size(), 8u) << "the counted graphics, each across the pads";

  const std::vector<Refusal> refusals = {
      {"lib_fp", {{"name", "TH4"}, {"path", "C:\\Libs\\Footprints.PcbLib"}}, "footprint not found: TH4", ""},
      {"lib_fp", {{"name", "th3"}, {"path", "C:\\Libs\\None.PcbLib"}}, "cannot open C:\\Libs\\None.PcbLib", ""},
      {"fp_geometry", {{"name", "TH4"}, {"path", "C:\\Libs\\Footprints.PcbLib"}}, "footprint not found: TH4", ""},
      {"edit_fp", {{"name", "TH4"}, {"path", "C:\\Libs\\Footprints.PcbLib"}}, "footprint not found: TH4", ""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.command + " " + json(r.params).dump());
    EXPECT_EQ(agent_send(r.command, r.params).value("error", ""), r.error);
  }
  stop_live_agent();
}

// The footprint edit script, one edit a line: each line answers "ok" or why
// it failed, a failed line leaves the others to run, and the edits are the
// library document's.
TEST(AgentFootprintCommands, TheEditScriptChangesTheFootprintLineByLine) {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"PS|1|at|-1.5|0.5", "ok"},
      {"PS|1|number|A1", "ok"},
      {"PS|2|size|2|1", "ok"},
      {"PS|2|shape|octagonal", "ok"},
      {"PS|3|type|pth", "ok"},
      {"PS|9|drill|1", "err:no pad 9"},
      {"PS|2|colour|red", "err:unknown pad field colour"},
      {"PA|4|0|-2|1|1|round|0.5|multi|45|npth", "ok"},
      {"GD|i33", "ok"},
      {"GL|i33|-2|-2|2|-2|0.12", "ok"},
      {"GA|k11|0|0|1|0.1|0|360", "ok"},
      {"GD|nNo Such Layer", "err:no layer nNo Such Layer"},
      {"MD|moved pad", "ok"},
      {"BD", "ok"},
      {"ZZ|1", "err:unknown line ZZ"},
  };
  LiveStandin live{footprints_machine};
  start_live_agent(live);
  std::string payload;
  for (const auto& [line, answer] : lines) payload += line + "\n";
  const json edited = agent_send("edit_fp", {{"name", "TH3"}, {"path", "C:\\Libs\\Footprints.PcbLib"}}, payload);
  ASSERT_EQ(edited.value("ok", json()), true) << edited;
  EXPECT_EQ(edited["failed"], 4);
  ASSERT_EQ(edited["results"].size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(edited["results"][i], lines[i].second) << lines[i].first;

  const Held lib = held(live, "Footprints.PcbLib");
  EXPECT_TRUE(lib.dirty);
  const json& fp = *item_named(lib.library, "TH3");
  EXPECT_EQ(fp["description"], "moved pad");
  EXPECT_EQ(fp["bodies"], json::array());
  ASSERT_EQ(fp["pads"].size(), 4u) << fp["pads"];
  EXPECT_EQ(fp["pads"][0]["name"], "A1");
  EXPECT_NEAR(fp["pads"][0]["offset"][0].get<double>(), -1.5, kUnit);
  EXPECT_NEAR(fp["pads"][0]["offset"][1].get<double>(), 0.5, kUnit);
  EXPECT_EQ(fp["pads"][1]["shape"], "octagonal");
  EXPECT_NEAR(fp["pads"][1]["size"][0].get<double>(), 2.0, kUnit);
  EXPECT_EQ(fp["pads"][2]["plated"], true) << "made a plated hole";
  EXPECT_EQ(fp["pads"][3]["name"], "4");
  EXPECT_EQ(fp["pads"][3]["plated"], false);
  EXPECT_EQ(fp["pads"][3]["rotation"], 45.0);
  EXPECT_EQ(fp["graphics"], json({{"Mechanical 1", 1}, {"Mechanical 15", 1}, {"Top Courtyard", 2}, {"Top Overlay", 2}}))
      << "the silkscreen line replaced, the text kept, an arc on the typed courtyard";
  stop_live_agent();
}

// A library package compiled into its integrated library in its output
// folder (the sources it lists that are on disk, as the editor holds them),
// copied where asked; the integrated library's sources extracted into a
// folder named after it, and opened.
TEST(AgentFootprintCommands, APackageCompilesIntoAnIntegratedLibraryAndBack) {
  LiveStandin live{footprint_machine};
  start_live_agent(live);
  const fs::path folder = live.dir.path() / "pkg";
  fs::create_directories(folder);
  for (const char* name : {"Parts.LibPkg", "Parts.PcbLib", "Parts.SchLib"}) {
    fs::copy_file(fs::path(FERROLINK_FIXTURES) / "library" / name, folder / name);
  }
  const std::string package = (folder / "Parts.LibPkg").string(), copy = (folder / "out" / "Copy.IntLib").string();
  const json compiled = agent_send("compile_intlib", {{"path", package}, {"outfile", copy}});
  EXPECT_EQ(compiled, json({{"ok", true}, {"projectOutputPath", (folder / "Project Outputs for Parts").string()}}));
  const fs::path intlib = folder / "Project Outputs for Parts" / "Parts.IntLib";
  std::ifstream in(intlib);
  const json written = json::parse(in, nullptr, false);
  ASSERT_TRUE(written.is_object()) << "the integrated library is written";
  ASSERT_EQ(written["sources"].size(), 2u);
  EXPECT_EQ(written["sources"][1]["name"], "Parts.PcbLib");
  EXPECT_EQ(written["sources"][1]["items"].size(), 2u);
  EXPECT_TRUE(fs::is_regular_file(copy)) << "and copied where asked";

  const json extracted = agent_send("extract_intlib", {{"path", intlib.string()}});
  ASSERT_EQ(extracted.value("ok", json()), true) << extracted;
  EXPECT_EQ(extracted["intlib"], intlib.string());
  std::set<std::string> sources;
  for (const json& s : extracted["sources"]) sources.insert(s.get<std::string>());
  const fs::path out = folder / "Project Outputs for Parts" / "Parts";
  EXPECT_EQ(sources, (std::set<std::string>{(out / "Parts.PcbLib").string(), (out / "Parts.SchLib").string()}));
  EXPECT_TRUE(held(live, "Parts.SchLib").open) << "the sources are open";

  for (const auto& [command, error] : std::vector<std::pair<std::string, std::string>>{
           {"compile_intlib", "file not found: " + (folder / "None.LibPkg").string()},
           {"extract_intlib", "file not found: " + (folder / "None.LibPkg").string()}}) {
    EXPECT_EQ(agent_send(command, {{"path", (folder / "None.LibPkg").string()}})["error"], error) << command;
  }
  stop_live_agent();
}
