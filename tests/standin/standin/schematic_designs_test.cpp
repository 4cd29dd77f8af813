// The played Zeziru's project compile, through the agent script: the nets of
// the sheets the open project lists, joined by wires at vertices and by
// labels and power ports of one name across the sheets, and a designator
// drawn twice as an error.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "support/live_agent.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

fs::path project_folder(const fs::path& machine) { return machine.parent_path() / "proj"; }

// Main: U1.1 and R1.1 on one wire labelled VCC, U1.2 on a stub labelled GND,
// R1.2 left open. Sub (in a subfolder): U2.1 under a GND power port, a second
// R1 without pins, and R2.1 on a wire stub of its own.
json machine(const fs::path& folder) {
  const fs::path proj = project_folder(folder);
  const json main = {
      {"items",
       {{{"t", "W"}, {"pts", {{0, 0}, {500, 0}, {1000, 0}}}},
        {{"t", "N"}, {"text", "VCC"}, {"x", 500}, {"y", 0}},
        {{"t", "W"}, {"pts", {{0, 100}, {-200, 100}}}},
        {{"t", "N"}, {"text", "GND"}, {"x", -200}, {"y", 100}}}},
      {"parts", {{{"ref", "U1"}}, {{"ref", "R1"}}}},
      {"pins",
       {{"U1", "1", "A", 0, 0, 0, 0, false, 100},
        {"U1", "2", "B", 0, 0, 100, 0, false, 100},
        {"R1", "1", "", 0, 1000, 0, 0, false, 100},
        {"R1", "2", "", 0, 1000, 100, 0, false, 100}}}};
  const json sub = {{"items",
                     {{{"t", "O"}, {"text", "GND"}, {"x", 0}, {"y", 0}},
                      {{"t", "W"}, {"pts", {{300, 0}, {400, 0}}}}}},
                    {"parts", {{{"ref", "U2"}}, {{"ref", "R1"}}, {{"ref", "R2"}}}},
                    {"pins", {{"U2", "1", "", 0, 0, 0, 0, false, 100}, {"R2", "1", "", 0, 300, 0, 0, false, 100}}}};
  TempDir::write_at(folder.parent_path() / "main.json", main.dump());
  TempDir::write_at(folder.parent_path() / "sub.json", sub.dump());
  TempDir::write_at(proj / "Proj.PrjPcb",
        "[Design]\r\nVersion=1.0\r\n\r\n[Document1]\r\nDocumentPath=Main.SchDoc\r\n\r\n[Document2]\r\n"
        "DocumentPath=Sub\\Sub.SchDoc\r\n");
  return {{"installs", {{{"key", "ADDevelop"}}}},
          {"instances",
           {{{"install", "ADDevelop"},
             {"documents",
              {{{"name", "Main.SchDoc"}, {"path", (proj / "Main.SchDoc").string()}, {"sheet", (folder.parent_path() / "main.json").string()}},
               {{"name", "Sub.SchDoc"}, {"path", (proj / "Sub" / "Sub.SchDoc").string()}, {"sheet", (folder.parent_path() / "sub.json").string()}}}}}}}};
}

json send(const std::string& command, std::vector<std::pair<std::string, std::string>> params = {},
          std::optional<std::string> payload = std::nullopt) {
  return send_to_agent(command, std::move(params), std::move(payload));
}

}  // namespace

TEST(StandinCompile, NetsAcrossTheProjectsSheetsAndDuplicateDesignators) {
  LiveStandin live(machine);
  start_live_agent(live);
  EXPECT_EQ(send("project_nets"), (json{{"ok", false}, {"error", "no project is open"}}));
  EXPECT_EQ(send("compile"), (json{{"ok", false}, {"error", "no project is open"}}));

  const std::string project = (project_folder(live.dir.path() / "machine") / "Proj.PrjPcb").string();
  ASSERT_EQ(send("open", {{"path", project}})["ok"], true);
  // Zeziru flattens a project's netlist when it compiles it.
  EXPECT_EQ(send("project_nets"), (json{{"ok", false}, {"error", "the project is not compiled"}}));
  EXPECT_EQ(send("messages"), (json{{"ok", true}, {"messages", json::array()}}));

  const json compiled = send("compile", {{"objectKind", "Project"}});
  const json nets = send("project_nets");
  EXPECT_EQ(nets, (json{{"ok", true},
                        {"project", project},
                        {"nets", {{"GND", {"U1.2", "U2.1"}}, {"NetR2_1", {"R2.1"}}, {"VCC", {"R1.1", "U1.1"}}}},
                        {"netCount", 3}}));

  const json error = {{"class", "Error"}, {"document", "Sub.SchDoc"}, {"source", "Compiler"},
                      {"text", "Duplicate Component Designators R1"}};
  const auto warning = [](const char* document, const char* text) {
    return json{{"class", "Warning"}, {"document", document}, {"source", "Compiler"}, {"text", text}};
  };
  // Then the ERC's warnings: R1.2 left open, the stub on Sub ending nowhere, R2.1 alone on its net.
  const json messages = {error, warning("Main.SchDoc", "Unconnected Pin R1-2 at 1000,100"),
                         warning("Sub.SchDoc", "Dangling Wire at 400,0"),
                         warning("Sub.SchDoc", "Net NetR2_1 has only one pin (Pin R2-1)")};
  EXPECT_EQ(compiled, (json{{"ok", true}, {"messages", messages}, {"messageCount", 4}}));
  // The Messages panel holds what the compile reported.
  EXPECT_EQ(send("messages")["messages"], messages);
  const json capped = send("compile", {{"objectKind", "Project"}, {"limit", "1"}});
  EXPECT_EQ(capped["messages"], json::array({error}));
  EXPECT_EQ(capped["messageCount"], 4);
  stop_live_agent();
}

// The install's sheet templates, and a sheet drawn from its part and pin
// lines with the symbols of the open library, compiled inside its project.
TEST(StandinBuildSchematic, DrawsTheSheetItsProjectCompiles) {
  LiveStandin live([](const fs::path& folder) {
    const fs::path proj = project_folder(folder);
    const json symbols = {{"items",
                           {{{"name", "RES"}, {"pins", {{{"number", "1"}, {"name", "A"}}, {{"number", "2"}, {"name", "B"}}}}},
                            {{"name", "LDO"},
                             {"pins", {{{"number", "1"}, {"name", "IN"}}, {{"number", "2"}, {"name", "GND"}}, {{"number", "3"}, {"name", "OUT"}}}}}}}};
    TempDir::write_at(proj / "Parts.SchLib", symbols.dump());
    TempDir::write_at(proj / "Proj.PrjPcb", "[Design]\r\n\r\n[Document1]\r\nDocumentPath=Main.SchDoc\r\n");
    return json{{"installs", {{{"key", "ADDevelop"}}}}, {"instances", {{{"install", "ADDevelop"}, {"documents", json::array()}}}}};
  });
  start_live_agent(live);
  const fs::path machine = live.dir.path() / "machine";
  const fs::path templates = machine / "drive_c/Users/Public/Documents/Zeziru/ADDevelop/Templates";
  for (const char* name : {"ANSI B Landscape.SchDot", "ANSI C Landscape.SchDot", "ANSI D Landscape.SchDot"}) {
    std::ifstream in(templates / name, std::ios::binary);
    std::string magic(4, '\0');
    in.read(magic.data(), 4);
    EXPECT_EQ(magic, "\xD0\xCF\x11\xE0") << name << ": a compound file";
  }

  const fs::path proj = project_folder(machine);
  // The sheet is a copy of the template of its size, as the service makes it.
  fs::copy_file(templates / "ANSI C Landscape.SchDot", proj / "Main.SchDoc");
  ASSERT_EQ(send("open", {{"path", (proj / "Proj.PrjPcb").string()}})["ok"], true);
  const json refused = send("build_schematic", {{"sch", (proj / "Main.SchDoc").string()}}, "C|U1|LDO|||");
  EXPECT_EQ(refused, (json{{"ok", false}, {"error", "build_schematic: no schematic library is open"}}));
  ASSERT_EQ(send("open", {{"path", (proj / "Parts.SchLib").string()}})["ok"], true);

  const std::string script =
      "C|U1|LDO|core|3V3|SOT23\nC|R1|RES|out||0603\nC|X1|NOPE|||\nP|U1|3|VCC\nP|R1|1|VCC\nP|R1|9|VCC\nP|X1|1|VCC\nP|R1|2|GND";
  const json built = send(
      "build_schematic", {{"sch", (proj / "Main.SchDoc").string()}, {"tplW", "22000"}, {"tplH", "17000"}, {"title", "Demo"}},
      script);
  EXPECT_EQ(built, (json{{"ok", true}, {"placed", 2}, {"wires", 3}, {"labels", 3}, {"pinsWithoutNet", "U1.1;U1.2"},
                         {"sheetMil", {22000, 17000}}}));
  // The sheet is saved and current.
  std::ifstream saved(proj / "Main.SchDoc", std::ios::binary);
  std::string magic(4, '\0');
  saved.read(magic.data(), 4);
  EXPECT_EQ(magic, "\xD0\xCF\x11\xE0");
  const json dump = send("sch_dump");
  ASSERT_EQ(dump["ok"], true) << dump;
  EXPECT_EQ(dump["pins"].size(), 5u);

  // The ERC warns of U1.1 and U1.2 left without a net and of GND's single pin.
  EXPECT_EQ(send("compile", {{"objectKind", "Project"}})["messageCount"], 3);
  const json nets = send("project_nets");
  EXPECT_EQ(nets["nets"], (json{{"GND", {"R1.2"}}, {"VCC", {"R1.1", "U1.3"}}}));

  // Drawn again on a fresh copy of the template put in place of the saved
  // sheet, the sheet holds the new drawing alone.
  ASSERT_EQ(send("close_document", {{"path", (proj / "Main.SchDoc").string()}})["ok"], true);
  fs::copy_file(templates / "ANSI C Landscape.SchDot", proj / "Main.SchDoc", fs::copy_options::overwrite_existing);
  ASSERT_EQ(send("open", {{"path", (proj / "Parts.SchLib").string()}})["ok"], true);
  EXPECT_EQ(send("build_schematic",
                 {{"sch", (proj / "Main.SchDoc").string()}, {"tplW", "22000"}, {"tplH", "17000"}, {"title", "Demo"}}, script),
            built);
  EXPECT_EQ(send("sch_dump")["pins"].size(), 5u);
  stop_live_agent();
}
