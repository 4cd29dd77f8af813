// The schematic rows the agent script's own code serves under the played
// scripting engine, sent through the compiled template against the demo
// sheet: each answers ok with every member the service reads, of the type it
// reads it as; and what the template reads and changes is the sheet model the
// stand-in keeps (the next read, the saved file).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "script_host.hpp"
#include "script_model/model.hpp"
#include "support/live_agent.hpp"
#include "support/paths.hpp"
#include "template_fixture.hpp"

using nlohmann::json;

namespace {

// A row, and the control action sent before it (null for none).
struct SheetRow {
  std::string command;
  json control;
  Row row;
};

const std::vector<SheetRow>& sheet_rows() {
  using enum json::value_t;
  static const std::vector<SheetRow> table = {
      {"sch_dump",
       nullptr,
       {{}, std::nullopt, {{"k", number_unsigned}, {"page", object}, {"document", string}, {"items", array}, {"pins", array}}}},
      {"schematic_data",
       nullptr,
       {{{"params", "1"}}, std::nullopt, {{"document", string}, {"components", array}}}},
      {"schematic_data",
       {{"action", "sheet_misbehave"}, {"paramsSkipped", {"U1"}}},
       {{{"params", "1"}, {"paramBudgetMs", "60000"}}, std::nullopt, {{"paramsSkipped", array}}}},
      {"read_schematic",
       nullptr,
       {{{"params", "1"}}, std::nullopt, {{"document", string}, {"components", object}}}},
      {"doc_params", nullptr, {{{"params", "Title=Other;Revision=;Sheet=2"}}, std::nullopt, {{"set", number_unsigned}, {"params", array}}}},
      {"sheet_params",
       nullptr,
       {{{"designators", "r1,C1,X9"}, {"params", "MPN=X1;Bad;Note=n"}},
        std::nullopt,
        {{"designators", array}, {"paramsSet", array}}}},
      {"sheet_ports",
       nullptr,
       {{{"left", "1000"}, {"right", "15000"}, {"top", "9500"}}, "IN1|input\nOUT|output\nQ|bidirectional\n",
        {{"placed", array}, {"alreadyThere", array}}}},
      {"sch_ops", nullptr, {{}, "J|1|2\nX|5|5\nD|N:1,1\n", {{"results", array}}}},
      {"sch_rename_at", nullptr, {{}, "R1|R9|1100|2000\nQ1|Q2|0|0\n", {{"results", array}}}},
      {"sheet_symbol",
       nullptr,
       {{{"x", "1000"}, {"y", "5000"}, {"w", "1400"}, {"h", "400"}, {"name", "Power"}, {"file", "Power.SchDoc"}},
        "VIN|left|input|VIN\nOUT|right|output|OUT\n",
        {{"name", string}, {"file", string}, {"entries", array}}}},
      {"sch_connect",
       nullptr,
       {{}, "C1|1|NETA|label|200\nX9|1|N\n", {{"connected", number_unsigned}, {"results", array}}}},
      {"sch_edit", nullptr, {{}, "C1|moveby|100|0\nX9|move|1|1\n", {{"applied", number_unsigned}, {"results", array}}}},
      {"sch_wires", nullptr, {{}, "0|0|100|0|100|100\n", {{"wires", number_unsigned}}}},
  };
  return table;
}

const std::string kDemoSheet =
    (std::filesystem::path(FERROLINK_FIXTURES).parent_path().parent_path() / "standin/fixtures/demo/demo-sheet.json").string();

std::filesystem::path sheet_path(const std::filesystem::path& folder) {
  return folder / "drive_c/Users/Public/Documents/Zeziru/ADDevelop/Main.SchDoc";
}

json demo_sheet() {
  std::ifstream in(kDemoSheet);
  return json::parse(in);
}

class SheetTemplate : public ::testing::Test {
 protected:
  void SetUp() override { start_live_agent(live); }
  // TearDown runs before the members are destroyed, so the agent is stopped while live still
  // exists.
  void TearDown() override { stop_live_agent(); }

  // Sends one command with the timeout from its own command row and returns only the reply's data
  // member. The command must be one find_command knows, as its row is dereferenced at once. A
  // reply without data comes back as null, and calling value() on that throws.
  json send(const std::string& command, std::vector<std::pair<std::string, std::string>> params = {},
            const std::optional<std::string>& payload = std::nullopt) {
    const agent::Command* row = agent::find_command(command);
    agent::AgentRequest request{command, std::move(params), payload, row->timeout, {}};
    return agent::call_agent(request).value("data", json());
  }
  std::string sheet() { return sheet_path(live.dir.path() / "machine").string(); }

  LiveStandin live{[](const std::filesystem::path& folder) {
    return json{{"installs", {{{"key", "ADDevelop"}}}},
                {"instances",
                 {{{"install", "ADDevelop"},
                   {"documents", {{{"name", "Main.SchDoc"}, {"path", sheet_path(folder).string()}, {"sheet", kDemoSheet}},
                                  {{"name", "Other.PcbDoc"}}}}}}}};
  }};
};

// Returns the first match, or null when there is none. An element without the key compares as JSON
// null and so never matches. The pointer leads into the list, so it must not be used after that
// list is reassigned or destroyed.
const json* named(const json& list, const char* key, const std::string& value) {
  const auto it = std::ranges::find_if(list, [&](const json& e) { return e.value(key, json()) == value; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

TEST_F(SheetTemplate, TheTemplateAnswersWhatTheServiceReads) {
  // Guards the table itself: a command newly served by the script host fails here until it has a
  // row. EXPECT rather than ASSERT lets one run list all that are lacking.
  for (const std::string_view name : standin::script_host::sheet_commands_served()) {
    EXPECT_TRUE(std::ranges::any_of(sheet_rows(), [&](const SheetRow& r) { return r.command == name; }))
        << name << ": a served sheet command this test does not send";
  }
  // Collects the members checked per command over all its rows. schematic_data needs this: its
  // first row covers document and components, and its second adds paramsSkipped.
  std::map<std::string, std::set<std::string>> checked;
  for (const SheetRow& sent : sheet_rows()) {
    SCOPED_TRACE(sent.command);
    if (!sent.control.is_null()) {
      ASSERT_EQ(live.machine().control(sent.control)["ok"], true);
    }
    const json data = send(sent.command, sent.row.params, sent.row.payload);
    EXPECT_EQ(data.value("ok", json()), true) << data.dump().substr(0, 400);
    for (const auto& [member, type] : sent.row.types) {
      // Must stop the test here, since indexing a const object by a key it lacks is undefined
      // behaviour.
      ASSERT_TRUE(data.contains(member)) << "no " << member << " in " << data.dump().substr(0, 400);
      EXPECT_TRUE(same_kind(type, data[member])) << member << " is " << data[member].type_name();
      checked[sent.command].insert(member);
    }
  }
  for (const auto& [name, members] : checked) {
    const agent::Command* row = agent::find_command(name);
    ASSERT_NE(row, nullptr) << name;
    // The check in the other direction: a member the service declares it reads, but no row gives a
    // type for, fails the test.
    for (const std::string_view read : row->reads()) {
      const std::string member(read);
      // ok has been compared on every row above, and as all rows expect success, the two error
      // members are given no type.
      if (member == "ok" || member == "error" || member == "errorCode") continue;
      EXPECT_TRUE(members.contains(member)) << name << ": the test names no type for " << member;
    }
  }
}

// The dump is the sheet model: every item with its key, the parts as C items
// with their designator and comment places and box, and every pin at its
// outer end.
TEST_F(SheetTemplate, TheDumpIsTheSheetModel) {
  const json model = demo_sheet();
  const json dump = send("sch_dump");
  ASSERT_EQ(dump.value("ok", false), true) << dump.dump().substr(0, 400);
  EXPECT_EQ(dump["document"], sheet());
  EXPECT_EQ(dump["k"], 10000000);
  EXPECT_EQ(dump["page"], model["page"]);
  // Parts are dumped among the items, hence the sum. The fixed indices below rely on the order of
  // the fixture's items, which the dump keeps.
  ASSERT_EQ(dump["items"].size(), model["items"].size() + model["parts"].size());
  EXPECT_EQ(dump["items"][0]["key"], "W:13000000,20000000,20000000,20000000");
  EXPECT_EQ(dump["items"][0]["pts"], model["items"][0]["pts"]);
  EXPECT_EQ(dump["items"][1]["key"], dump["items"][2]["key"]) << "two labels drawn on one another share a key";
  const json& symbol = dump["items"][14];
  EXPECT_EQ(symbol["key"], "S:40000000,30000000,10000000,8000000");
  EXPECT_EQ(symbol["file"], "Power.SchDoc");
  EXPECT_EQ(symbol["entries"], model["items"][14]["entries"]);
  EXPECT_EQ(dump["items"][18]["key"], "E:10000000,5000000,11000000,6000000");
  const json* r1 = named(dump["items"], "ref", "R1");
  ASSERT_NE(r1, nullptr);
  // Dump coordinates are 10000 to the mil: 11000000 here is the 1100 that schematic_data gives as
  // xMil.
  EXPECT_EQ((*r1)["x"], 11000000);
  EXPECT_EQ((*r1)["des"], model["parts"][0]["des"]);
  EXPECT_EQ((*r1)["box"], model["parts"][0]["box"]);
  ASSERT_EQ(dump["pins"].size(), model["pins"].size());
  for (std::size_t i = 0; i < model["pins"].size(); ++i) {
    json want = model["pins"][i];
    want.erase(8);  // the length is not dumped
    EXPECT_EQ(dump["pins"][i], want) << i;
  }
}

// The parts read with their pins in mils and their parameters; a designator
// picks one part in any letter case; a filter keeps the parameters it names;
// a part the application is slow over is named in paramsSkipped.
TEST_F(SheetTemplate, SchematicDataReadsThePartsOfTheSheet) {
  const json all = send("schematic_data", {{"params", "1"}});
  ASSERT_EQ(all["count"], 3) << all.dump().substr(0, 400);
  const json& r1 = all["components"][0];
  EXPECT_EQ(r1["designator"], "R1");
  EXPECT_EQ(r1["xMil"], 1100);
  EXPECT_EQ(r1["footprint"], "0603");
  EXPECT_EQ(r1["comment"], "10k");
  EXPECT_EQ(r1["partCount"], 1);
  ASSERT_EQ(r1["pins"].size(), 2u);
  // The place is the pin's outer end, 200 mil left of the part at 1100. The connect test starts
  // its stub from the same point.
  EXPECT_EQ(r1["pins"][0], json({{"number", "1"}, {"xMil", 900}, {"yMil", 2000}, {"lengthMil", 100}, {"orientation", 180}}));
  EXPECT_NE(named(r1["params"], "name", "MPN"), nullptr) << r1["params"];
  EXPECT_EQ(all["components"][1]["orientation"], 90);

  // The lower-case u1 finds U1, pins set to 0 drops the pins member altogether, and the filter has
  // a bar before and after each name.
  const json one = send("schematic_data", {{"designator", "u1"}, {"pins", "0"}, {"params", "1"}, {"paramFilter", "|MPN|VALUE|"}});
  ASSERT_EQ(one["count"], 1) << one;
  EXPECT_FALSE(one["components"][0].contains("pins"));
  EXPECT_EQ(one["components"][0]["params"].size(), 2u) << one;
  // With paramNamesOnly the params are plain strings instead of name and value objects, and params
  // itself need not be sent.
  const json names = send("schematic_data", {{"designator", "C1"}, {"paramNamesOnly", "1"}});
  EXPECT_EQ(names["components"][0]["params"], json({"Value"}));

  ASSERT_EQ(live.machine().control({{"action", "sheet_misbehave"}, {"paramsSkipped", {"U1"}}})["ok"], true);
  const json slow = send("schematic_data", {{"params", "1"}, {"paramBudgetMs", "5000"}});
  EXPECT_EQ(slow["paramsSkipped"], json({"U1"})) << slow.dump().substr(0, 400);
  // Skipped parameters are null, not an empty array, so a reader can tell a part that was not read
  // from one that has none.
  EXPECT_TRUE(slow["components"][2]["params"].is_null());
  EXPECT_TRUE(slow["components"][0]["params"].is_array());

  const json read = send("read_schematic");
  EXPECT_EQ(read["components"]["components"].size(), 3u) << read.dump().substr(0, 400);
}

// The sheet's own parameters and its parts' parameters are set in the model:
// the next read shows them, and the batch is one undo step of the sheet.
TEST_F(SheetTemplate, ParametersSetByTheTemplateAreTheSheets) {
  // Four entries are sent and three count as set, since the one without a name is dropped.
  // Revision counts too, but with its empty value it is absent from the list that comes back.
  const json doc = send("doc_params", {{"params", "title=Other;Revision=;Sheet=2;=x"}});
  ASSERT_EQ(doc.value("ok", false), true) << doc;
  EXPECT_EQ(doc["set"], 3);
  EXPECT_EQ(doc["params"], json({{{"name", "Sheet"}, {"value", "2"}}, {{"name", "Title"}, {"value", "Other"}}}));

  // Only parts that exist are named in the answer, in the sheet's spelling, so X9 is left out. Bad
  // has no equals sign and is dropped, while paramsSet repeats the accepted entries as they were
  // sent.
  const json parts = send("sheet_params", {{"designators", "r1,U1,X9"}, {"params", "mpn=X1;Bad;Note=n"}});
  EXPECT_EQ(parts["designators"], json({"R1", "U1"})) << parts;
  EXPECT_EQ(parts["paramsSet"], json({"mpn=X1", "Note=n"}));
  const json read = send("schematic_data", {{"designator", "R1"}, {"params", "1"}, {"pins", "0"}});
  const json& params = read["components"][0]["params"];
  EXPECT_EQ(*named(params, "name", "MPN"), json({{"name", "MPN"}, {"value", "X1"}})) << "the part's own spelling stays";
  EXPECT_EQ(*named(params, "name", "Note"), json({{"name", "Note"}, {"value", "n"}}));
  // C1 was not among the designators, so it must not have gained the parameter. The temporary
  // reply lives until the end of this statement, which is as long as the pointer is needed.
  EXPECT_EQ(named(send("schematic_data", {{"designator", "C1"}, {"params", "1"}})["components"][0]["params"], "name", "Note"), nullptr);
}

// Ports the template places are the sheet's: inputs stacked at the left,
// the others at the right, 200 mil apart; a name the sheet has in any case is
// left alone.
TEST_F(SheetTemplate, PortsPlacedByTheTemplateAreOnTheSheet) {
  const json placed = send("sheet_ports", {{"left", "1000"}, {"top", "9500"}}, "IN1|input\nOUT2|output\nIN2|input\nout|output\n");
  EXPECT_EQ(placed["placed"], json({"IN1", "OUT2", "IN2"})) << placed;
  EXPECT_EQ(placed["alreadyThere"], json({"out"}));
  const json dump = send("sch_dump");
  const json* in2 = named(dump["items"], "text", "IN2");
  ASSERT_NE(in2, nullptr) << dump.dump().substr(0, 400);
  EXPECT_EQ((*in2)["x"], 10000000);
  // IN2 is the second input, so it sits one 200 mil step below the top: 9500 - 200 = 9300 mil, or
  // 93000000. OUT2 between them in the payload does not use up a step on the left.
  EXPECT_EQ((*in2)["y"], 93000000);
  EXPECT_EQ((*in2)["key"], "P:10000000,93000000,5000000");
  const json again = send("sheet_ports", {}, "in1|input\n");
  EXPECT_EQ(again["placed"], json::array());
  EXPECT_EQ(again["alreadyThere"], json({"in1"}));
}

namespace {

// Copies the pins whose first element is the designator, in dump order, so the result outlives the
// dump. It is empty when the part has none or is gone.
std::vector<json> pins_of(const json& dump, const std::string& ref) {
  std::vector<json> out;
  for (const json& pin : dump["pins"]) {
    if (pin[0] == ref) out.push_back(pin);
  }
  return out;
}

}  // namespace

// Pins tied to nets get a stub from their outer end along the pin and the
// label or port on its end; parts moved, turned, renamed and deleted take
// their pins along; the next dump shows it all.
TEST_F(SheetTemplate, ConnectsAndEditsArePartsOfTheSheet) {
  // Results line up with the payload lines, and a line that fails does not stop the others or
  // clear ok. R1's pin 1 ends at 900 mil and points left, so a 200 mil stub ends at 700.
  const json connected = send("sch_connect", {}, "R1|1|NETA|label|200\nU1|3|OUT2|port|100|output\nX9|1|N\nR1|2||label\n");
  ASSERT_EQ(connected.value("ok", false), true) << connected;
  EXPECT_EQ(connected["connected"], 2);
  EXPECT_EQ(connected["results"][0]["endMil"], json({700, 2000}));
  EXPECT_EQ(connected["results"][1]["endMil"], json({3400, 2100}));
  EXPECT_EQ(connected["results"][2]["result"], "no pin X9.1");
  EXPECT_EQ(connected["results"][3]["result"], "no net");
  json dump = send("sch_dump");
  EXPECT_NE(named(dump["items"], "key", "W:9000000,20000000,7000000,20000000"), nullptr);
  const json* label = named(dump["items"], "text", "NETA");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ((*label)["key"], "N:7000000,20000000");
  const json* port = named(dump["items"], "text", "OUT2");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ((*port)["key"], "P:34000000,21000000,5000000");

  const json edited = send("sch_edit", {}, "C1|moveby|100|0\nR1|rotate|90\nR1|rotate|45\nU1|delete\nR1|designator|R7\nX9|comment|x\n");
  ASSERT_EQ(edited.value("ok", false), true) << edited;
  // The move, the quarter turn, the deletion and the rename count; the 45 degree turn and the
  // unknown part do not. Lines run in order, so R1 has to be turned before it becomes R7.
  EXPECT_EQ(edited["applied"], 4);
  EXPECT_EQ(edited["results"][2]["result"], "rotate takes a multiple of 90 degrees");
  EXPECT_EQ(edited["results"][5]["result"], "no part X9");
  // Reassigning dump ends the use of label and port, which point into the old one; every lookup
  // below starts again.
  dump = send("sch_dump");
  EXPECT_EQ(named(dump["items"], "ref", "C1")->at("x"), 21000000);
  EXPECT_EQ(pins_of(dump, "C1")[0][4], 21000000) << "the pins move with their part";
  EXPECT_EQ(named(dump["items"], "ref", "U1"), nullptr);
  EXPECT_TRUE(pins_of(dump, "U1").empty());
  const json* r7 = named(dump["items"], "ref", "R7");
  ASSERT_NE(r7, nullptr);
  EXPECT_EQ((*r7)["rot"], 1);
  const auto r7_pins = pins_of(dump, "R7");
  ASSERT_EQ(r7_pins.size(), 2u) << "the pins follow the rename";
  // Pin 1 was at 900,2000, an offset of -200,0 from the part at 1100,2000. A quarter turn makes
  // that 0,-200, so the pin ends at 1100,1800, and its direction goes from 2 (180 degrees) to 3.
  EXPECT_EQ(r7_pins[0], json({"R7", "1", "1", 4, 11000000, 18000000, 3, false})) << "turned about the part's place";

  // One payload line is one wire however many points it has: three points give two segments but a
  // count of 1, and all three appear in the key.
  const json wires = send("sch_wires", {}, "0|0|100|0|100|100\n");
  EXPECT_EQ(wires["wires"], 1);
  EXPECT_NE(named(send("sch_dump")["items"], "key", "W:0,0,1000000,0,1000000,1000000"), nullptr);
}

// A sheet symbol with its entries 100 mil apart down each side, and the
// parts renamed where they stand.
TEST_F(SheetTemplate, SymbolsAndRenamesAreOnTheSheet) {
  const json symbol = send("sheet_symbol", {{"x", "1000"}, {"y", "5000"}, {"w", "1400"}, {"h", "400"}, {"name", "Io"}, {"file", "Io.SchDoc"}},
                           "VIN|left|input|VIN\nOUT|right|output|OUT\nEN|left|bidirectional|\n");
  ASSERT_EQ(symbol.value("ok", false), true) << symbol;
  EXPECT_EQ(symbol["entries"].size(), 3u);
  const json dump = send("sch_dump");
  const json* item = named(dump["items"], "key", "S:10000000,50000000,14000000,4000000");
  ASSERT_NE(item, nullptr) << dump.dump().substr(0, 600);
  EXPECT_EQ((*item)["text"], "Io");
  EXPECT_EQ((*item)["file"], "Io.SchDoc");
  // Each entry holds its name, side (0 left, 1 right), distance down that side and direction. The
  // sides are counted apart: VIN and OUT are both at 100 mil, and EN, second on the left, is at
  // 200.
  EXPECT_EQ((*item)["entries"], json({{"VIN", 0, 1000000, 2}, {"OUT", 1, 1000000, 1}, {"EN", 0, 2000000, 3}}));

  // A rename needs both the designator and the place to match. R1 stands at 1100,2000 and is
  // renamed; C1 exists but not at 0,0, so it is refused.
  const json renamed = send("sch_rename_at", {}, "R1|R9|1100|2000\nC1|C9|0|0\n");
  EXPECT_EQ(renamed["results"][0], json({{"result", "ok"}, {"from", "R1"}, {"to", "R9"}}));
  EXPECT_EQ(renamed["results"][1]["result"], "no part C1 there");
  EXPECT_EQ(pins_of(send("sch_dump"), "R9").size(), 2u);
}
