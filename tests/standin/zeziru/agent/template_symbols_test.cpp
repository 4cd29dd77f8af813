// The symbol library commands the agent script serves under the played
// scripting engine, sent through the compiled template against a machine
// whose instance has the fixture symbol library Parts.SchLib in front (and
// Other.SchLib on the played disk to copy from): each row answers what the
// service reads, the selection and the listing see the library in front, and
// what the template changes is the library document's.
#include <filesystem>
#include <fstream>

#include "template_fixture.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kSpec = std::string(FERROLINK_FIXTURES) + "/library/OPA2.symmodes";

// The first send of each served row, in the order they are served.
const std::map<std::string, Row>& rows() {
  using enum json::value_t;
  static const std::map<std::string, Row> table = {
      {"lib_select", {{{"kind", "sch"}, {"name", "R"}}, std::nullopt, {{"selected", string}}}},
      {"lib_list", {{{"kind", "sch"}, {"limit", "2"}}, std::nullopt, {{"names", array}, {"count", number_unsigned}}}},
      {"set_visibility",
       {{{"name", "OPA2"}, {"param", "Manufacturer"}, {"visible", "0"}}, std::nullopt, {{"param", string}, {"visible", string}}}},
      {"read_symbol",
       {{{"name", "OPA2"}},
        std::nullopt,
        {{"libref", string}, {"description", string}, {"displayModeCount", number_unsigned}, {"pinsMode0", number_unsigned},
         {"pins", array}, {"params", array}, {"models", array}}}},
      {"clone_symbol",
       {{{"from", "OPA2"}, {"to", "OPA2_B"}},
        std::nullopt,
        {{"from", string}, {"to", string}, {"primitives", number_unsigned}, {"displayModeCount", number_unsigned}}}},
      {"rename_symbol", {{{"from", "OPA2_B"}, {"to", "OPA2_C"}}, std::nullopt, {{"renamed", string}}}},
      {"remove_symbol", {{{"name", "OPA2_C"}}, std::nullopt, {{"removed", string}}}},
      {"set_params",
       {{{"name", "R"}, {"params", "Value=10k"}, {"footprint", "0603"}, {"comment", "10k"}},
        std::nullopt,
        {{"component", string}, {"paramsSet", number_unsigned}, {"footprint", string}}}},
      {"symbol_mode",
       {{{"mode", "0"}}, std::nullopt, {{"mode", number_unsigned}, {"displayModeCount", number_unsigned}, {"libref", string}}}},
      {"build_symbol_modes",
       {{{"libraryPath", "C:\\Libs\\Parts.SchLib"}, {"spec", kSpec}},
        std::nullopt,
        {{"symbol", string}, {"libref", string}, {"displayModeCount", number_unsigned}}}},
      {"add_symbol_art",
       {{{"libref", "D"}, {"kicadRect", ""}, {"mode", "polyline"}, {"clear", "1"}}, "0,0 100,0 100,100\n", {{"drawn", number_unsigned}}}},
      {"symbol_prims",
       {{{"libref", "D"}, {"models", "1"}}, std::nullopt, {{"libref", string}, {"primitives", array}, {"models", array}}}},
      {"set_models",
       {{{"libref", "D"}, {"footprint", "SOD-123"}},
        std::nullopt,
        {{"libref", string}, {"footprint", string}, {"removed", number_unsigned}}}},
      {"lib_symbol_pins", {{{"libref", "D"}}, std::nullopt, {{"pins", array}}}},
      {"add_sim",
       {{{"libref", "D"},   {"name", "D1N4148"}, {"file", "C:\\Models\\D1N4148.mdl"}, {"fkind", "SPICE3"},
         {"desc", "diode"}, {"kind", "General"}, {"subkind", "Diode"},             {"prefix", "D"},
         {"netlist", "@DESIGNATOR %1 %2 @MODEL"}, {"map", "(1:2),(2:1)"},           {"replace", "1"}},
        std::nullopt,
        {{"replaced", number_unsigned}, {"models", array}, {"value", string}}}},
      {"xcopy_symbol", {{{"fromLib", "C:\\Libs\\Other.SchLib"}, {"from", "LED"}}, std::nullopt, {{"from", string}, {"primitives", number_unsigned}}}},
      {"place_on_sch",
       {{{"sch", "C:\\Proof\\R.SchDoc"}, {"libref", "R"}, {"title", "Proof"}, {"number", ""}, {"revision", ""},
         {"drawnBy", ""}, {"description", ""}, {"libraryPath", "C:\\Libs\\Parts.SchLib"}},
        std::nullopt,
        {{"placed", array}, {"count", number_unsigned}, {"designator", string}, {"primitives", number_unsigned}, {"sch", string}}}},
      {"create_symbol",
       {{{"name", "NEW"}, {"libraryPath", "C:\\Libs\\New.SchLib"}, {"description", "new part"}, {"designator", "U"},
         {"body_w_mil", "800"}, {"body_h_mil", "600"}, {"pins", "1,A,left,100;2,B,right,100"}},
        std::nullopt,
        {{"symbol", string}, {"library", string}, {"libraryState", string}, {"pins", number_unsigned}}}},
      {"add_models",
       {{{"libraryPath", "C:\\Libs\\Parts.SchLib"}, {"name", "R"}, {"models", "0603|C:\\Libs\\Parts.PcbLib|chip"},
         {"params", "MPN=R-1"}, {"comment", "10k"}, {"description", "resistor"}},
        std::nullopt,
        {{"symbol", string}, {"models", number_unsigned}, {"added", number_unsigned}}}},
  };
  return table;
}

const std::multimap<std::string, Row>& other_ops() {
  using enum json::value_t;
  static const std::multimap<std::string, Row> table = {
      {"symbol_prims", {{{"libref", "D"}, {"models", "0"}}, std::nullopt, {{"models", null}}}},
  };
  return table;
}

constexpr const char* kOther = R"({"items": [
  {"name": "LED", "description": "Light emitting diode", "designator": "D",
   "pins": [{"number": "1", "name": "A", "side": "left", "offset": 100}, {"number": "2", "name": "K", "side": "right", "offset": 100}],
   "params": {"Colour": "red"}, "models": []}
]})";

// One instance with Parts.SchLib (the fixture) open in front, the demo board
// open behind it, and Other.SchLib on the played disk, not open.
json symbol_machine(const fs::path& folder) {
  const fs::path libs = folder / "drive_c" / "Libs";
  fs::create_directories(libs);
  fs::copy_file(fs::path(FERROLINK_FIXTURES) / "library" / "Parts.SchLib", libs / "Parts.SchLib");
  std::ofstream(libs / "Other.SchLib") << kOther;
  json machine = demo_machine();
  json& documents = machine["instances"][0]["documents"];
  documents.insert(documents.begin(), json{{"name", "Parts.SchLib"}, {"path", "C:\\Libs\\Parts.SchLib"}});
  return machine;
}

// The library the instance's Parts.SchLib document holds, as the template left it.
json symbols_held(LiveStandin& live) {
  return live.machine().store().with([](standin::State& s) {
    for (const standin::Document& doc : s.instances.at(0).documents) {
      if (doc.name == "Parts.SchLib") return doc.library_data;
    }
    return json();
  });
}

const json* symbol_in(const json& library, const std::string& name) {
  for (const json& item : library["items"]) {
    if (item.value("name", "") == name) return &item;
  }
  return nullptr;
}

void focus(LiveStandin& live, std::size_t document) {
  live.machine().store().with([&](standin::State& s) { s.instances.at(0).focused = document; });
}

}  // namespace

TEST(AgentSymbolLibraryRows, TheTemplateAnswersWhatTheServiceReads) {
  LiveStandin live{symbol_machine};
  start_live_agent(live);
  expect_rows_answer(standin::script_host::symbol_library_commands_served(), rows(), other_ops());
  stop_live_agent();
}

// The selection and the listing work in the lane's editor on the library in
// front: "pcb" is the footprint editor; a name the library lacks, or no
// library of the lane in front, is refused; the count is the library's whole.
TEST(AgentSymbolLibraryRows, SelectionAndListingSeeTheLibraryInFront) {
  LiveStandin live{symbol_machine};
  start_live_agent(live);
  struct Case {
    const char* command;
    std::vector<std::pair<std::string, std::string>> params;
    json expected;  // the members of the answer that must be so
  };
  const std::vector<Case> cases = {
      {"lib_select", {{"kind", "sch"}, {"name", "d"}}, {{"ok", true}, {"selected", "D"}}},
      {"lib_select", {{"kind", "sch"}, {"name", ""}}, {{"ok", true}, {"selected", "OPA2"}}},
      {"lib_select", {{"kind", "sch"}, {"name", "X"}}, {{"ok", false}, {"selected", false}, {"error", "component not found: X"}}},
      {"lib_select", {{"kind", "pcb"}, {"name", "R"}}, {{"ok", false}, {"error", "no library document is focused"}}},
      {"lib_list", {{"kind", "sch"}, {"limit", "2"}}, {{"ok", true}, {"names", {"OPA2", "R"}}, {"count", 3}}},
      {"lib_list", {{"kind", "sch"}, {"limit", "0"}}, {{"ok", true}, {"names", {"OPA2", "R", "D"}}, {"count", 3}}},
      {"lib_list", {{"kind", "pcb"}, {"limit", "5"}}, {{"ok", false}, {"names", json::array()}, {"count", 0}}},
  };
  for (const Case& c : cases) {
    const json answer = agent_with(c.command, c.params);
    for (const auto& [member, value] : c.expected.items()) {
      EXPECT_EQ(answer.value(member, json()), value) << c.command << " " << c.params.back().second << ": " << answer;
    }
  }
  EXPECT_EQ(live.machine().store().with([](standin::State& s) { return s.instances.at(0).documents.at(0).library_current; }), "OPA2")
      << "the last selection is the editor's current symbol";

  // With the board in front neither lane has a library to list.
  focus(live, 1);
  EXPECT_EQ(agent_with("lib_list", {{"kind", "sch"}, {"limit", "5"}})["error"], "no library document is focused");
  EXPECT_EQ(agent_with("lib_select", {{"kind", "sch"}, {"name", "R"}})["ok"], false);
  stop_live_agent();
}

// The reads answer the fixture's symbol: its pins of the first display mode,
// its parameters with their visibility and its models; the item edits land in
// the library document, which is dirty after them.
TEST(AgentSymbolLibraryRows, TheSymbolEditsAreTheLibraryDocuments) {
  LiveStandin live{symbol_machine};
  start_live_agent(live);
  const json read = agent_with("read_symbol", {{"name", "opa2"}});
  EXPECT_EQ(read["libref"], "OPA2") << read;
  EXPECT_EQ(read["displayModeCount"], 2);
  EXPECT_EQ(read["pinsMode0"], 9);
  EXPECT_EQ(read["pins"][3], json({{"des", "4"}, {"name", "V-"}, {"electrical", 7}}));
  EXPECT_EQ(read["params"][0], json({{"name", "Manufacturer"}, {"value", "Maker"}, {"hidden", false}}));
  EXPECT_EQ(read["models"], json::array({{{"type", "PCBLIB"}, {"name", "SOIC-8"}, {"isCurrent", true}}}));

  struct Case {
    const char* command;
    std::vector<std::pair<std::string, std::string>> params;
    json expected;
  };
  const std::vector<Case> cases = {
      {"set_visibility", {{"name", "OPA2"}, {"param", "Nope"}, {"visible", "1"}}, {{"ok", false}, {"error", "parameter not found: Nope"}}},
      {"set_visibility", {{"name", "OPA2"}, {"param", "Manufacturer"}, {"visible", "0"}}, {{"ok", true}, {"visible", "0"}}},
      {"clone_symbol", {{"from", "OPA2"}, {"to", "R"}}, {{"ok", false}, {"error", "target already exists: R"}}},
      {"clone_symbol", {{"from", "OPA2"}, {"to", ""}}, {{"ok", false}, {"error", "the new name is empty"}}},
      {"clone_symbol", {{"from", "OPA2"}, {"to", "OPA4"}}, {{"ok", true}, {"primitives", 9}, {"displayModeCount", 2}}},
      {"rename_symbol", {{"from", "D"}, {"to", "DIODE"}}, {{"ok", true}, {"renamed", "DIODE"}}},
      {"remove_symbol", {{"name", "R"}}, {{"ok", true}, {"removed", "R"}}},
      {"remove_symbol", {{"name", "R"}}, {{"ok", false}, {"error", "component not found: R"}}},
      {"set_params",
       {{"name", "DIODE"}, {"params", "Value=1N4148;=skipped;Tolerance=5%"}, {"footprint", "SOD-123"}, {"comment", "1N4148"}},
       {{"ok", true}, {"paramsSet", 3}}},
      {"lib_symbol_pins", {{"libref", "DIODE"}}, {{"ok", true}, {"pins", json::array({json::array({"1", "A"}), json::array({"2", "K"})})}}},
      {"lib_symbol_pins", {{"libref", "DIOD"}}, {{"ok", false}, {"error", "component not found: DIOD"}}},
      {"set_models", {{"libref", "DIODE"}, {"footprint", "SOD-323"}}, {{"ok", true}, {"removed", 2}}},
      {"xcopy_symbol", {{"fromLib", "C:\\Libs\\Other.SchLib"}, {"from", "led"}}, {{"ok", true}, {"primitives", 2}}},
      {"xcopy_symbol", {{"fromLib", "C:\\Libs\\Other.SchLib"}, {"from", "LED"}}, {{"ok", false}, {"error", "target already exists: LED"}}},
      {"xcopy_symbol", {{"fromLib", "C:\\Libs\\None.SchLib"}, {"from", "LED"}}, {{"ok", false}, {"error", "source library not found: C:\\Libs\\None.SchLib"}}},
  };
  for (const Case& c : cases) {
    const json answer = agent_with(c.command, c.params);
    for (const auto& [member, value] : c.expected.items()) {
      EXPECT_EQ(answer.value(member, json()), value) << c.command << ": " << answer;
    }
  }

  const json held = symbols_held(live);
  ASSERT_EQ(held["items"].size(), 4u) << held;
  const json* opa = symbol_in(held, "OPA2");
  ASSERT_NE(opa, nullptr);
  EXPECT_EQ((*opa)["hiddenParams"], json({"Manufacturer"}));
  const json* copy = symbol_in(held, "OPA4");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ((*copy)["pins"].size(), 9u);
  EXPECT_EQ((*copy)["params"], (*opa)["params"]);
  const json* diode = symbol_in(held, "DIODE");
  ASSERT_NE(diode, nullptr);
  EXPECT_EQ((*diode)["params"], json({{"Value", "1N4148"}, {"Tolerance", "5%"}}));
  EXPECT_EQ((*diode)["comment"], "1N4148");
  ASSERT_EQ((*diode)["models"].size(), 1u);
  EXPECT_EQ((*diode)["models"][0]["name"], "SOD-323");
  EXPECT_EQ((*diode)["models"][0]["isCurrent"], true);
  ASSERT_NE(symbol_in(held, "LED"), nullptr);
  EXPECT_EQ((*symbol_in(held, "LED"))["params"], json({{"Colour", "red"}}));
  EXPECT_TRUE(live.machine().store().with([](standin::State& s) {
    for (const standin::Document& doc : s.instances.at(0).documents) {
      if (doc.name == "Parts.SchLib") return doc.dirty;
    }
    return false;
  }));
  stop_live_agent();
}

// add_models appends on every call and answers the footprint models the
// symbol then holds; the comment it sets is the symbol's, which the saved
// library file keeps as its Comment parameter and a reopened library reads
// back as the symbol's comment, not as one more parameter.
TEST(AgentSymbolLibraryRows, ModelsAppendAndTheCommentOutlivesASave) {
  LiveStandin live{symbol_machine};
  start_live_agent(live);
  const auto add = [&](const std::string& models) {
    return agent_with("add_models", {{"libraryPath", "C:\\Libs\\Parts.SchLib"}, {"name", "R"}, {"models", models},
                                     {"params", "MPN=R-1"}, {"comment", "10k"}, {"description", ""}});
  };
  // R holds one footprint model already.
  const json first = add("0603|C:\\Libs\\Parts.PcbLib|chip");
  EXPECT_EQ(first["models"], 2) << first;
  EXPECT_EQ(first["added"], 1);
  const json second = add("0805|C:\\Libs\\Parts.PcbLib|;|");
  EXPECT_EQ(second["models"], 3) << second;
  EXPECT_EQ(second["added"], 1) << "an empty model record adds nothing";
  EXPECT_EQ(add("")["models"], 3);
  EXPECT_EQ(agent_with("add_models", {{"libraryPath", "C:\\Libs\\Parts.SchLib"}, {"name", "NOPE"}, {"models", ""}})["error"],
            "component not found: NOPE");
  EXPECT_EQ(agent_with("add_models", {{"libraryPath", "C:\\Libs\\None.SchLib"}, {"name", "R"}, {"models", ""}})["error"],
            "file not found: C:\\Libs\\None.SchLib");

  ASSERT_EQ(agent_with("save_doc", {{"path", "C:\\Libs\\Parts.SchLib"}})["ok"], true);
  std::ifstream saved(live.dir.path() / "machine" / "drive_c" / "Libs" / "Parts.SchLib");
  const json file = json::parse(saved, nullptr, false);
  ASSERT_TRUE(file.is_object()) << "the saved library";
  const json* on_disk = symbol_in(file, "R");
  ASSERT_NE(on_disk, nullptr);
  EXPECT_EQ((*on_disk)["params"]["Comment"], "10k");
  EXPECT_FALSE(on_disk->contains("comment"));

  ASSERT_EQ(agent_with("close_document", {{"path", "C:\\Libs\\Parts.SchLib"}})["ok"], true);
  ASSERT_EQ(agent_with("open", {{"path", "C:\\Libs\\Parts.SchLib"}})["ok"], true);
  const json read = agent_with("read_symbol", {{"name", "R"}});
  ASSERT_EQ(read["ok"], true) << read;
  for (const json& param : read["params"]) EXPECT_NE(param["name"], "Comment") << read["params"];
  EXPECT_EQ(read["models"].size(), 3u) << read["models"];
  const json library = symbols_held(live);
  const json* held = symbol_in(library, "R");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ((*held)["comment"], "10k");
  EXPECT_EQ((*held)["params"]["MPN"], "R-1");
  stop_live_agent();
}

// Display modes from a spec, the mode the editor's toggling steps to, art
// drawn and cleared, a simulation model that replaces the earlier ones, and
// footprint models replaced without touching it.
TEST(AgentSymbolLibraryRows, ModesArtAndSimulationModels) {
  LiveStandin live{symbol_machine};
  start_live_agent(live);
  const json built = agent_with("build_symbol_modes", {{"libraryPath", "C:\\Libs\\Parts.SchLib"}, {"spec", kSpec}});
  EXPECT_EQ(built["symbol"], "OPA2") << built;
  EXPECT_EQ(built["displayModeCount"], 2);
  EXPECT_EQ(built["modes"], 2);
  EXPECT_EQ(built["lines"], 3);
  EXPECT_EQ(built["pins"], 9);
  EXPECT_EQ(built["libraryState"], "opened");
  const auto toggled_to = [&](int steps) {
    agent_with("run_process", {{"process", "Sch:ToggleComponentDisplayMode"}, {"params", "Action=Mode0"}});
    for (int i = 0; i < steps; ++i) agent_with("run_process", {{"process", "Sch:ToggleComponentDisplayMode"}, {"params", "Action=Next"}});
    return agent_with("symbol_mode", {{"mode", std::to_string(steps)}});
  };
  EXPECT_EQ(toggled_to(1)["mode"], 1);
  const json beyond = toggled_to(2);
  EXPECT_EQ(beyond["ok"], false) << beyond;
  EXPECT_EQ(beyond["error"], "the symbol has 2 display modes");
  const json held_modes = symbols_held(live);
  ASSERT_NE(symbol_in(held_modes, "OPA2"), nullptr);
  EXPECT_EQ((*symbol_in(held_modes, "OPA2"))["art"].size(), 3u) << "the spec's LINE records";

  EXPECT_EQ(agent_send("add_symbol_art", {{"libref", "R"}, {"kicadRect", ""}, {"mode", "polyline"}, {"clear", "1"}},
                       "0,0 100,0 100,100\n50,50\nbad\n10,10 20,20\n")["drawn"],
            2);
  EXPECT_EQ(agent_send("add_symbol_art", {{"libref", "R"}, {"kicadRect", ""}, {"mode", "lines"}, {"clear", "0"}}, "0,0 10,0 10,10\n")["drawn"], 1);
  const json prims = agent_with("symbol_prims", {{"libref", "R"}, {"models", "1"}});
  ASSERT_EQ(prims["primitives"].size(), 7u) << "two pins, two polylines, two lines and a parameter: " << prims;
  EXPECT_EQ(agent_send("add_symbol_art", {{"libref", "R"}, {"kicadRect", ""}, {"mode", "polyline"}, {"clear", "1"}}, "0,0 5,5\n")["drawn"], 1);
  const json held = symbols_held(live);
  const json& art = (*symbol_in(held, "R"))["art"];
  ASSERT_EQ(art.size(), 1u) << "clear takes the earlier lines and polylines off: " << art;
  EXPECT_EQ(art[0], json({{"kind", "polyline"}, {"points", {{0.0, 0.0}, {5.0, 5.0}}}}));

  const auto sim = [&](const std::string& name, const std::string& replace) {
    return agent_with("add_sim", {{"libref", "D"}, {"name", name}, {"file", ""}, {"fkind", ""}, {"desc", ""}, {"kind", "General"},
                                  {"subkind", "Diode"}, {"prefix", "D"}, {"netlist", "@DESIGNATOR %1 %2 @MODEL"},
                                  {"map", "(1:2),(2:1)"}, {"replace", replace}});
  };
  EXPECT_EQ(sim("D1", "0")["models"], json({"PCBLIB", "SIM"}));
  const json second = sim("D2", "0");
  EXPECT_EQ(second["models"], json({"PCBLIB", "SIM", "SIM"})) << second;
  const json replaced = sim("D3", "1");
  EXPECT_EQ(replaced["replaced"], 2) << replaced;
  EXPECT_EQ(replaced["models"], json({"PCBLIB", "SIM"}));
  const json models = agent_with("symbol_prims", {{"libref", "D"}, {"models", "1"}})["models"];
  ASSERT_EQ(models.size(), 2u) << models;
  EXPECT_EQ(models[1]["name"], "D3");
  EXPECT_EQ(models[1]["map"], "(1:2),(2:1)");
  EXPECT_EQ(models[1]["isCurrent"], true);

  // Setting the footprint models replaces those only: the simulation model stays.
  const json set = agent_with("set_models", {{"libref", "D"}, {"footprint", "SOD-123"}});
  EXPECT_EQ(set["removed"], 1) << set;
  EXPECT_EQ(set["kept"], json({"SIM"}));
  const json now = agent_with("symbol_prims", {{"libref", "D"}, {"models", "1"}})["models"];
  ASSERT_EQ(now.size(), 2u) << now;
  EXPECT_EQ(now[0]["name"], "D3");
  EXPECT_EQ(now[1]["name"], "SOD-123");
  stop_live_agent();
}

// A symbol made in a library that is not on disk yet: the library is created
// and saved under its name, the symbol is a body with its pins laid out side
// by side, a second one of that name replaces it, and a pin record whose
// offset is not a number is refused before anything is made; display modes
// built into a missing library make it too.
TEST(AgentSymbolLibraryRows, CreatedSymbolsAndTheirLibrary) {
  LiveStandin live{symbol_machine};
  start_live_agent(live);
  const auto create = [&](const std::string& pins, const std::string& description) {
    return agent_with("create_symbol", {{"name", "AMP"}, {"libraryPath", "C:\\Libs\\Made.SchLib"}, {"description", description},
                                        {"designator", "U"}, {"body_w_mil", "800"}, {"body_h_mil", "600"}, {"pins", pins}});
  };
  const auto held = [&] {
    return live.machine().store().with([](standin::State& s) {
      const standin::Instance& inst = s.instances.at(0);
      return inst.documents.at(inst.focused).library_data;
    });
  };
  const json made = create("1,OUT,right,100;2,IN,left,200;3,V+,top,300,0,VCC", "first");
  EXPECT_EQ(made["libraryState"], "created") << made;
  EXPECT_EQ(made["pins"], 3);
  EXPECT_TRUE(fs::is_regular_file(live.dir.path() / "machine" / "drive_c" / "Libs" / "Made.SchLib")) << "saved when it was created";
  const json pins = held()["items"][0]["pins"];
  ASSERT_EQ(pins.size(), 3u) << pins;
  EXPECT_EQ(pins[0]["side"], "right");
  EXPECT_EQ(pins[0]["offset"], 100.0);
  EXPECT_EQ(pins[1]["side"], "left");
  EXPECT_EQ(pins[1]["offset"], 200.0);
  EXPECT_EQ(pins[2]["side"], "top");
  EXPECT_EQ(pins[2]["offset"], 300.0);
  EXPECT_EQ(pins[2]["part"], "0");
  EXPECT_EQ(pins[2]["hiddenNet"], "VCC");
  EXPECT_EQ(pins[2]["hidden"], true);

  const json again = create("1,OUT,right,100", "second");
  EXPECT_EQ(again["libraryState"], "opened") << again;
  const json bad = create("1,OUT,right,x", "third");
  EXPECT_EQ(bad["errorCode"], "bad_number") << bad;
  const json library = held();
  ASSERT_EQ(library["items"].size(), 1u) << library;
  const json& amp = library["items"][0];
  EXPECT_EQ(amp["description"], "second");
  EXPECT_EQ(amp["designator"], "U?");
  EXPECT_EQ(amp["pins"].size(), 1u);
  EXPECT_EQ(amp["art"][0]["kind"], "rectangle") << "the body";

  // Display modes built into a library that is not there yet make it.
  const json modes = agent_with("build_symbol_modes", {{"libraryPath", "C:\\Libs\\Fresh.SchLib"}, {"spec", kSpec}});
  EXPECT_EQ(modes["displayModeCount"], 2) << modes;
  EXPECT_EQ(modes["libraryState"], "created");
  EXPECT_TRUE(fs::is_regular_file(live.dir.path() / "machine" / "drive_c" / "Libs" / "Fresh.SchLib"));
  EXPECT_EQ(held()["items"][0]["name"], "OPA2");
  stop_live_agent();
}

// Symbols of a library proved on a new sheet: each is a part U1..Un with its
// pins where the symbol has them, the title block is the sheet's parameters,
// a description is a text frame on it, and the sheet is saved at the path
// given; a symbol the library lacks is refused.
TEST(AgentSymbolLibraryRows, SymbolsAreProvedOnANewSheet) {
  LiveStandin live{symbol_machine};
  start_live_agent(live);
  const auto place = [&](const std::string& libref, const std::string& sch) {
    return agent_with("place_on_sch", {{"sch", sch}, {"libref", libref}, {"title", "Amplifiers"}, {"number", "7"},
                                       {"revision", "B"}, {"drawnBy", "me"}, {"description", "proof of the amplifier"},
                                       {"libraryPath", "C:\\Libs\\Parts.SchLib"}});
  };
  // A part's parameter of a title block field's name is the part's own: the
  // title block fills the sheet's.
  ASSERT_EQ(agent_with("set_params", {{"name", "OPA2"}, {"params", "Revision=X1"}, {"footprint", ""}, {"comment", ""}})["ok"], true);
  const json placed = place("OPA2;D", "C:\\Proof\\Amps.SchDoc");
  EXPECT_EQ(placed["placed"], json({"OPA2", "D"})) << placed;
  EXPECT_EQ(placed["count"], 2);
  EXPECT_EQ(placed["primitives"], 11) << "nine pins and two";
  const fs::path file = live.dir.path() / "machine" / "drive_c" / "Proof" / "Amps.SchDoc";
  EXPECT_TRUE(fs::is_regular_file(file));
  const json sheet = live.machine().store().with([](standin::State& s) {
    const standin::Instance& inst = s.instances.at(0);
    return std::pair{inst.documents.at(inst.focused).sheet_data, inst.documents.at(inst.focused).dirty};
  }).first;
  ASSERT_EQ(sheet["parts"].size(), 2u) << sheet;
  EXPECT_EQ(sheet["parts"][0]["ref"], "U1");
  EXPECT_EQ(sheet["parts"][0]["lib"], "OPA2");
  EXPECT_EQ(sheet["parts"][0]["libPath"], "Parts.SchLib");
  EXPECT_EQ(sheet["parts"][0]["footprint"], "SOIC-8");
  EXPECT_EQ(sheet["parts"][1]["ref"], "U2");
  EXPECT_EQ(sheet["parts"][1]["x"], 40000000) << "2500 mil to the right of the first";
  ASSERT_EQ(sheet["pins"].size(), 11u);
  // Pin 1 of OPA2 comes out of the body's left side 100 mil below its top.
  EXPECT_EQ(sheet["pins"][0], json({"U1", "1", "OUTA", 2, 15000000, 39000000, 0, false, 2000000}));
  EXPECT_EQ(sheet["params"], json({{"Title", "Amplifiers"}, {"DocumentNumber", "7"}, {"Revision", "B"}, {"DrawnBy", "me"}}));
  EXPECT_EQ(sheet["parts"][0]["params"]["Revision"], "X1");
  ASSERT_EQ(sheet["items"].size(), 1u);
  EXPECT_EQ(sheet["items"][0]["t"], "F");
  EXPECT_EQ(sheet["items"][0]["text"], "proof of the amplifier");

  const json missing = place("OPA2;NOPE", "C:\\Proof\\None.SchDoc");
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"], "component not found in the library: NOPE");
  stop_live_agent();
}
