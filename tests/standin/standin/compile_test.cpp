// The stand-in agent's project compile: the nets of the sheets the open
// project lists, joined by wires at vertices and by labels and power ports of
// one name across the sheets, and a designator drawn twice as an error.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "support/live_standin.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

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
  write(folder.parent_path() / "main.json", main.dump());
  write(folder.parent_path() / "sub.json", sub.dump());
  write(proj / "Proj.PrjPcb",
        "[Design]\r\nVersion=1.0\r\n\r\n[Document1]\r\nDocumentPath=Main.SchDoc\r\n\r\n[Document2]\r\n"
        "DocumentPath=Sub\\Sub.SchDoc\r\n");
  return {{"installs", {{{"key", "ADDevelop"}}}},
          {"instances",
           {{{"install", "ADDevelop"},
             {"documents",
              {{{"name", "Main.SchDoc"}, {"path", (proj / "Main.SchDoc").string()}, {"sheet", (folder.parent_path() / "main.json").string()}},
               {{"name", "Sub.SchDoc"}, {"path", (proj / "Sub" / "Sub.SchDoc").string()}, {"sheet", (folder.parent_path() / "sub.json").string()}}}}}}}};
}

}  // namespace

TEST(StandinCompile, NetsAcrossTheProjectsSheetsAndDuplicateDesignators) {
  LiveStandin live(machine);
  auto& m = live.machine();
  const json none = m.agent_command("project_nets", json::object(), std::nullopt);
  EXPECT_EQ(none, (json{{"ok", false}, {"error", "no project is open"}}));

  const std::string project = (project_folder(live.dir.path() / "machine") / "Proj.PrjPcb").string();
  ASSERT_EQ(m.agent_command("open", {{"path", project}}, std::nullopt)["ok"], true);

  const json nets = m.agent_command("project_nets", json::object(), std::nullopt);
  EXPECT_EQ(nets, (json{{"ok", true},
                        {"project", project},
                        {"nets", {{"GND", {"U1.2", "U2.1"}}, {"NetR2_1", {"R2.1"}}, {"VCC", {"R1.1", "U1.1"}}}},
                        {"netCount", 3}}));

  const json compiled = m.agent_command("compile", {{"objectKind", "Project"}}, std::nullopt);
  const json error = {{"class", "Error"}, {"document", "Sub.SchDoc"}, {"source", "Compiler"},
                      {"text", "Duplicate Component Designators R1"}};
  EXPECT_EQ(compiled, (json{{"ok", true}, {"messages", {error}}, {"messageCount", 1}}));
  // The Messages panel holds what the compile reported.
  EXPECT_EQ(m.agent_command("messages", json::object(), std::nullopt)["messages"], json::array({error}));
  const json capped = m.agent_command("compile", {{"objectKind", "Project"}, {"limit", "0"}}, std::nullopt);
  EXPECT_EQ(capped["messages"], json::array());
  EXPECT_EQ(capped["messageCount"], 1);
}
