// The simulator, library and simulation parts and the selection, served by
// the agent script's own code under the played scripting engine: each row
// answers what the service reads, of the type it reads it as; what the
// template changes is the sheet and board the stand-in keeps; a run the
// template starts is the played simulator's (its netlist, its results in the
// sheet's project folder).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "script_host.hpp"
#include "support/eventually.hpp"
#include "support/live_agent.hpp"
#include "support/paths.hpp"
#include "template_fixture.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(FERROLINK_FIXTURES).parent_path().parent_path() / "standin/fixtures/demo";

fs::path docs(const fs::path& machine) { return machine / "drive_c/Users/Public/Documents/Zeziru/ADDevelop"; }

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The RC low-pass with its project beside it (Rc), the same sheet in a
// subfolder of its project (Nested), the simulation copy's sheet with its
// project (Copy), a free sheet no project lists, the simulation parts'
// library and the demo board.
json simulation_machine(const fs::path& folder) {
  const fs::path nested = folder.parent_path() / "Nested.PrjPcb";
  std::ofstream(nested, std::ios::binary) << "[Design]\r\nVersion=1.0\r\n\r\n[Document1]\r\nDocumentPath=Sheets\\RcFilter.SchDoc\r\n";
  const auto file = [](const char* path, const char* key, const fs::path& from) { return json{{"path", path}, {key, from.string()}}; };
  return {{"installs",
           {{{"key", "ADDevelop"},
             {"files",
              {file("Rc/RcFilter.PrjPcb", "content", kFixtures / "rc-project.PrjPcb"),
               file("Rc/RcFilter.SchDoc", "sheet", kFixtures / "rc-sheet.json"),
               file("Nested/Nested.PrjPcb", "content", nested),
               file("Nested/Sheets/RcFilter.SchDoc", "sheet", kFixtures / "rc-sheet.json"),
               file("Copy/RcCopy.PrjPcb", "content", kFixtures / "simcopy-project.PrjPcb"),
               file("Copy/RcCopy.SchDoc", "sheet", kFixtures / "simcopy-sheet.json"),
               file("Free/Free.SchDoc", "sheet", kFixtures / "rc-sheet.json"),
               file("Lib/SimParts.SchLib", "library", kFixtures / "simparts-symbols.json"),
               file("Board/Board.PcbDoc", "board", fs::path(FERROLINK_FIXTURES) / "boards/demo-routing-state.json")}}}}},
          {"instances", {{{"install", "ADDevelop"}, {"documents", json::array()}}}}};
}

class SimulationTemplate : public ::testing::Test {
 public:
  // A document of the test machine by its path below the install's folder.
  std::string path(const std::string& relative) { return (docs(live.dir.path() / "machine") / relative).string(); }

 protected:
  void SetUp() override { start_live_agent(live); }
  void TearDown() override { stop_live_agent(); }

  // Opens a document through the agent, which brings it to the front.
  void open(const std::string& relative) {
    const json opened = agent_with("open", {{"path", path(relative)}});
    ASSERT_EQ(opened.value("ok", json()), true) << opened;
  }
  // The results file the run leaves, once sim_collect names it.
  std::string collected() {
    std::string sdf;
    eventually([&] {
      sdf = agent_data("sim_collect").value("sdf", std::string());
      return !sdf.empty();
    });
    return sdf;
  }

  LiveStandin live{simulation_machine};
};

// A row, the document brought to the front before it, and what it answers.
struct SimRow {
  std::string command;
  std::string front;
  Row row;
};

const std::vector<SimRow>& simulation_rows() {
  using enum json::value_t;
  static const std::vector<SimRow> table = {
      {"sim_run", "Rc/RcFilter.PrjPcb", {{{"path", "Rc/RcFilter.SchDoc"}}, std::nullopt, {}}},
      {"sim_collect", "", {{}, std::nullopt, {{"sdf", string}}}},
      {"selection", "Board/Board.PcbDoc", {{{"set", "U1;Y1"}}, std::nullopt, {{"kind", string}, {"document", string}, {"selected", array}}}},
      {"selection", "Copy/RcCopy.SchDoc", {{}, std::nullopt, {{"kind", string}, {"document", string}, {"selected", array}}}},
      {"sch_zoom", "Copy/RcCopy.SchDoc", {{{"designators", "r1,Z9"}}, std::nullopt, {{"parts", array}}}},
      {"sim_refs", "Copy/RcCopy.SchDoc", {{}, "Bias.SchDoc|Bias_sim.SchDoc\n", {{"renamed", number_unsigned}}}},
      {"sim_generic", "Copy/RcCopy.SchDoc", {{}, std::nullopt, {{"parts", array}}}},
      {"sim_part",
       "Copy/RcCopy.SchDoc",
       {{{"des", "VSIM1"}, {"x", "auto"}, {"y", "3000"}, {"comment", "5"}, {"name", "VSRC"}, {"desc", "Voltage source"},
         {"kind", "Voltage Source"}, {"subkind", "DC Source"}, {"prefix", "V"}, {"netlist", "@DESIGNATOR %1 %2 DC @VALUE"},
         {"pn1", "+"}, {"pn2", "-"}},
        std::nullopt,
        {{"atMil", array}}}},
      {"sch_place_part",
       "Lib/SimParts.SchLib",
       {{{"sch", "Copy/RcCopy.SchDoc"}, {"libref", "DIODE"}, {"libraryPath", "Lib/SimParts.SchLib"}, {"x", "2000"}, {"y", "1000"}},
        std::nullopt,
        {{"designator", string}, {"libref", string}, {"pins", number_unsigned}, {"footprints", array}, {"models", array},
         {"placement", string}, {"atMil", array}}}},
  };
  return table;
}

// The path parameters of a row name the test machine's documents.
std::vector<std::pair<std::string, std::string>> on_machine(SimulationTemplate& t, Row row) {
  for (auto& [name, value] : row.params) {
    if (name == "path" || name == "sch" || name == "libraryPath") value = t.path(value);
  }
  return row.params;
}

}  // namespace

TEST_F(SimulationTemplate, TheTemplateAnswersWhatTheServiceReads) {
  for (const std::string_view name : standin::script_host::simulation_commands_served()) {
    EXPECT_TRUE(std::ranges::any_of(simulation_rows(), [&](const SimRow& r) { return r.command == name; }))
        << name << ": a served simulation command this test does not send";
  }
  std::map<std::string, std::set<std::string>> checked;
  for (const SimRow& sent : simulation_rows()) {
    SCOPED_TRACE(sent.command);
    if (!sent.front.empty()) open(sent.front);
    const json data = agent_send(sent.command, on_machine(*this, sent.row), sent.row.payload);
    EXPECT_EQ(data.value("ok", json()), true) << data.dump().substr(0, 400);
    checked[sent.command];
    for (const auto& [member, type] : sent.row.types) {
      ASSERT_TRUE(data.contains(member)) << "no " << member << " in " << data.dump().substr(0, 400);
      EXPECT_TRUE(same_kind(type, data[member])) << member << " is " << data[member].type_name();
      checked[sent.command].insert(member);
    }
  }
  for (const auto& [name, members] : checked) {
    for (const std::string_view read : agent::find_command(name)->reads()) {
      const std::string member(read);
      if (member == "ok" || member == "error" || member == "errorCode") continue;
      EXPECT_TRUE(members.contains(member)) << name << ": the test names no type for " << member;
    }
  }
}

// A run the template starts is the played simulator's: the netlist of the
// sheet beside its project, the results in the project's folder once ngspice
// is done, also for a sheet kept in a subfolder of its project.
TEST_F(SimulationTemplate, TheRunLeavesItsResultsInTheProjectFolder) {
  const struct {
    const char* project;
    const char* sheet;
  } cases[] = {{"Rc/RcFilter.PrjPcb", "Rc/RcFilter.SchDoc"}, {"Nested/Nested.PrjPcb", "Nested/Sheets/RcFilter.SchDoc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet);
    open(c.project);
    const json run = agent_with("sim_run", {{"path", path(c.sheet)}});
    ASSERT_EQ(run.value("ok", json()), true) << run;
    const std::string sdf = collected();
    ASSERT_FALSE(sdf.empty()) << "no results named";
    const fs::path folder = fs::path(path(c.project)).parent_path();
    EXPECT_EQ(fs::path(sdf).parent_path(), folder) << sdf;
    EXPECT_TRUE(read(sdf).starts_with("SDF:1.0\n"));
    const std::string netlist = read(folder / "RcFilter.nsx");
    EXPECT_NE(netlist.find("R1 in out 1k\n"), std::string::npos) << netlist;
    EXPECT_NE(netlist.find("C1 out 0 1u\n"), std::string::npos) << netlist;
  }
}

// A sheet that cannot be opened is answered as such; one that no project
// lists is not simulated: the simulator's error box comes up and no results
// are named.
TEST_F(SimulationTemplate, WhatTheSimulatorDoesNotRun) {
  const json missing = agent_with("sim_run", {{"path", path("Rc/Gone.SchDoc")}});
  EXPECT_EQ(missing.value("ok", json()), false) << missing;
  EXPECT_EQ(missing["errorCode"], "file_not_found");

  const json free = agent_with("sim_run", {{"path", path("Free/Free.SchDoc")}});
  ASSERT_EQ(free.value("ok", json()), true) << free;
  json dialogs;
  EXPECT_TRUE(eventually([&] {
    dialogs = dialogs::scan_selected_instance_dialogs(true);
    return dialogs.is_array() && !dialogs.empty();
  })) << "no error box";
  ASSERT_FALSE(dialogs.empty());
  EXPECT_EQ(dialogs[0].value("title", std::string()), "Simulation Error") << dialogs;
  EXPECT_EQ(agent_data("sim_collect")["sdf"], "");
}

// The generic models the template gives the bare passives, and the source it
// places, are the parts' simulation models: the next run netlists them.
TEST_F(SimulationTemplate, GenericModelsAndPlacedSourcesAreNetlisted) {
  open("Copy/RcCopy.PrjPcb");
  open("Copy/RcCopy.SchDoc");
  const json generic = agent_data("sim_generic");
  ASSERT_EQ(generic.value("ok", json()), true) << generic;
  EXPECT_EQ(generic["parts"],
            json::parse(R"([{"designator":"R1","kind":"Resistor","value":"1k","from":"value","result":"ok"},
                            {"designator":"C1","kind":"Capacitor","value":"1u","from":"value","result":"ok"}])"));
  EXPECT_EQ(agent_data("sim_generic")["parts"][0]["result"], "has_model") << "a part keeps the model it was given";
  // The models of one call are one undo step of the sheet (the second call
  // changed nothing): undone, both passives are bare again, and get them anew.
  ASSERT_EQ(agent_with("run_process", {{"process", "Sch:Undo"}}).value("ok", json()), true);
  const json again = agent_data("sim_generic");
  EXPECT_EQ(again["parts"][0]["result"], "ok") << again;
  EXPECT_EQ(again["parts"][1]["result"], "ok") << again;

  const json source = agent_with("sim_part", {{"des", "VSIM1"}, {"x", "auto"}, {"y", "3000"}, {"comment", "5"},
                                              {"name", "VSRC"}, {"desc", "Voltage source"}, {"kind", "Voltage Source"},
                                              {"subkind", "DC Source"}, {"prefix", "V"},
                                              {"netlist", "@DESIGNATOR %1 %2 DC @VALUE"}, {"pn1", "+"}, {"pn2", "-"}});
  ASSERT_EQ(source.value("ok", json()), true) << source;
  // 1000 mil right of the rightmost part's box (C1 to 3050 mil), on the grid.
  EXPECT_EQ(source["atMil"], json({4100, 3000}));
  const json dump = agent_data("sch_dump");
  std::vector<json> pins;
  for (const json& pin : dump["pins"]) {
    if (pin[0] == "VSIM1") pins.push_back(pin);
  }
  ASSERT_EQ(pins.size(), 2u) << dump.dump().substr(0, 600);
  EXPECT_EQ(pins[0], json({"VSIM1", "1", "+", 4, 41000000, 34000000, 1, false})) << "pin 1 on top, 300 mil long";
  EXPECT_EQ(pins[1], json({"VSIM1", "2", "-", 4, 41000000, 26000000, 3, false}));

  const json tied = agent_send("sch_connect", {}, "VSIM1|1|OUT|label|200\nVSIM1|2|GND|power|200\n");
  ASSERT_EQ(tied.value("connected", 0), 2) << tied;

  ASSERT_EQ(agent_with("sim_run", {{"path", path("Copy/RcCopy.SchDoc")}}).value("ok", json()), true);
  ASSERT_FALSE(collected().empty());
  const std::string netlist = read(fs::path(path("Copy/RcCopy.nsx")));
  // The netlister writes each model's SPICE prefix before its element.
  EXPECT_NE(netlist.find("\nRR1 in out 1k\n"), std::string::npos) << netlist;
  EXPECT_NE(netlist.find("\nCC1 out 0 1u\n"), std::string::npos) << netlist;
  EXPECT_NE(netlist.find("\nVVSIM1 out 0 DC 5\n"), std::string::npos) << netlist;
}

// A library symbol placed by the template is a part of the sheet with its
// pins where the library puts them, turned as asked, and its footprint.
TEST_F(SimulationTemplate, LibraryPartsArePlacedOnTheSheet) {
  open("Lib/SimParts.SchLib");
  const auto place = [&](const char* libref, std::vector<std::pair<std::string, std::string>> extra) {
    std::vector<std::pair<std::string, std::string>> params = {
        {"sch", path("Copy/RcCopy.SchDoc")}, {"libref", libref}, {"libraryPath", path("Lib/SimParts.SchLib")}};
    params.insert(params.end(), extra.begin(), extra.end());
    return agent_with("sch_place_part", params);
  };
  const json diode = place("DIODE", {{"x", "2040"}, {"y", "1000"}, {"designator", "D7"}, {"rotation", "90"}});
  ASSERT_EQ(diode.value("ok", json()), true) << diode;
  EXPECT_EQ(diode["designator"], "D7");
  EXPECT_EQ(diode["pins"], 2);
  EXPECT_EQ(diode["footprints"], json({"SOD-123"}));
  EXPECT_EQ(diode["models"], json({"PCBLIB"}));
  EXPECT_EQ(diode["atMil"], json({2000, 1000})) << "x on the 100 mil grid";
  const json res = place("RES", {{"footprint", "0603"}, {"pcblib", path("Lib/Parts.PcbLib")}});
  ASSERT_EQ(res.value("ok", json()), true) << res;
  EXPECT_EQ(res["designator"], "R?");
  EXPECT_EQ(res["footprints"], json({"0603"}));
  EXPECT_EQ(res["atMil"], json({1000, 1000}));
  const json missing = place("NOPE", {});
  EXPECT_EQ(missing.value("ok", json()), false) << missing;

  const json dump = agent_data("sch_dump");
  std::vector<json> pins;
  for (const json& pin : dump["pins"]) {
    if (pin[0] == "D7") pins.push_back(pin);
  }
  // Unturned, pin 1 ends 300 mil left of the origin and 100 mil up, pin 2
  // 1300 mil right of it; a quarter turn puts pin 1 100 mil left and 300 mil
  // down, pointing down, and pin 2 1300 mil up. The library names no
  // electrical type for them: they are passive (4), as the library reads them.
  ASSERT_EQ(pins.size(), 2u) << dump.dump().substr(0, 600);
  EXPECT_EQ(pins[0], json({"D7", "1", "K", 4, 19000000, 7000000, 3, false}));
  EXPECT_EQ(pins[1], json({"D7", "2", "A", 4, 19000000, 23000000, 1, false}));
  const json data = agent_with("schematic_data", {{"designator", "R?"}, {"params", "1"}, {"pins", "0"}});
  ASSERT_EQ(data["count"], 1) << data;
  EXPECT_EQ(data["components"][0]["footprint"], "0603");
  // Each placed part has a unique id of its own.
  const json all = agent_with("schematic_data", {{"pins", "0"}, {"limit", "100"}});
  std::set<std::string> ids;
  for (const json& part : all["components"]) ids.insert(part.value("uniqueId", std::string()));
  EXPECT_EQ(ids.size(), 4u) << "R1, C1, D7 and R? each with their own: " << all;
  EXPECT_FALSE(ids.contains(""));
}

// The selection the template sets is the document's: on a board each part
// with its place, turn in thousandths of a degree, side, footprint and size;
// on a sheet with its place in mils, orientation, symbol and comment; a read
// without set keeps it, the clearing value clears it.
TEST_F(SimulationTemplate, TheSelectionIsTheDocuments) {
  open("Board/Board.PcbDoc");
  const json board = agent_with("selection", {{"set", "u1;Q9;Y1"}});
  ASSERT_EQ(board.value("ok", json()), true) << board;
  EXPECT_EQ(board["kind"], "board");
  ASSERT_EQ(board["selected"].size(), 2u) << board;
  EXPECT_EQ(board["selected"][0][0], "U1");
  EXPECT_EQ(board["selected"][0][1], 9842520);
  EXPECT_EQ(board["selected"][0][4], false);
  EXPECT_EQ(board["selected"][0][5], "QFN16-4x4");
  EXPECT_GT(board["selected"][0][6].get<std::int64_t>(), 0);
  EXPECT_EQ(agent_data("selection")["selected"].size(), 2u);
  EXPECT_EQ(agent_with("selection", {{"set", std::string("\x01") + "none"}})["selected"], json::array());

  open("Copy/RcCopy.SchDoc");
  const json sheet = agent_with("selection", {{"set", "c1"}});
  ASSERT_EQ(sheet.value("ok", json()), true) << sheet;
  EXPECT_EQ(sheet["kind"], "sheet");
  EXPECT_EQ(sheet["selected"], json::parse(R"([["C1",3000,2500,1,"CAP","1u"]])"));
  const json zoom = agent_with("sch_zoom", {{"designators", "r1,Z9"}});
  EXPECT_EQ(zoom["parts"], json::parse(R"([{"designator":"R1"}])")) << zoom;
  EXPECT_EQ(agent_data("selection")["selected"][0][0], "R1") << "the parts framed are the ones selected";
}
