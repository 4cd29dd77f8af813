// New designs end to end: a board built from parts, nets and an outline with
// the footprints of a library, beside a project that lists it; the board is
// on disk, reads back clean and is reopened inside its project; more parts
// are placed; and the schematic of the same netlist is drawn inside the
// project, compiled and matched, a repeat leaving the project file alone.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

class NewDesignsE2e : public DemoE2e {
 protected:
  std::filesystem::path design() const { return dir.path() / "design"; }
  std::string path(const std::string& name) const { return (design() / name).string(); }

  // A footprint library file the stand-in reads as the library document's items.
  void write_library() const {
    const json chip = {{"name", "0603"},
                       {"pads", {{{"name", "1"}, {"offset", {-0.8, 0}}, {"size", {0.8, 0.9}}, {"shape", "rect"}},
                                 {{"name", "2"}, {"offset", {0.8, 0}}, {"size", {0.8, 0.9}}, {"shape", "rect"}}}}};
    const json sot = {{"name", "SOT23"},
                      {"pads", {{{"name", "1"}, {"offset", {-0.95, -1}}, {"size", {0.6, 0.9}}},
                                {{"name", "2"}, {"offset", {0.95, -1}}, {"size", {0.6, 0.9}}},
                                {{"name", "3"}, {"offset", {0, 1}}, {"size", {0.6, 0.9}}}}}};
    dir.write("design/Parts.PcbLib", json{{"items", {chip, sot}}}.dump());
  }
  // A symbol library file: each symbol with its pins.
  void write_symbols() const {
    const auto symbol = [](const char* name, int pins) {
      json list = json::array();
      for (int i = 1; i <= pins; ++i) list.push_back({{"number", std::to_string(i)}, {"name", "P" + std::to_string(i)}});
      return json{{"name", name}, {"pins", list}};
    };
    dir.write("design/Parts.SchLib", json{{"items", {symbol("RES", 2), symbol("CAP", 2), symbol("SOT23", 3)}}}.dump());
  }
};

}  // namespace

TEST_F(NewDesignsE2e, BuildsABoardBesideItsProjectAndPlacesMoreParts) {
  write_library();
  dir.write("design/Demo.PrjPcb", "[Design]\r\nVersion=1.0\r\n\r\n[Document1]\r\nDocumentPath=Board.PcbDoc\r\n");
  start_agent();

  const json parts = {{{"ref", "U1"}, {"footprint", "SOT23"}, {"x", 10}, {"y", 10}},
                      {{"ref", "R1"}, {"footprint", "0603"}, {"x", 5}, {"y", 5}, {"comment", "10k"}},
                      {{"ref", "R2"}, {"footprint", "0603"}, {"x", 5}, {"y", 8}, {"rotation", 90}},
                      {{"ref", "C1"}, {"footprint", "0603"}, {"x", 15}, {"y", 5}, {"comment", "100n"}},
                      {{"ref", "C2"}, {"footprint", "0603"}, {"x", 15}, {"y", 8}},
                      {{"ref", "Q1"}, {"footprint", "SOT23"}, {"x", 20}, {"y", 12.7}, {"rotation", 45.5}}};
  const json nets = {{"VCC", {"U1.3", "R1.1", "C1.1"}},
                     {"GND", {"U1.1", "C1.2", "C2.2", "Q1.2"}},
                     {"OUT", {"U1.2", "R2.1", "Q1.1"}},
                     {"FB", {"R1.2", "R2.2", "C2.1", "Q1.3"}}};
  const json built = verb("zeziru_build_board", {{"pcbPath", path("Board.PcbDoc")},
                                                 {"libraryPath", path("Parts.PcbLib")},
                                                 {"outline", {{"rect", {0, 0, 28, 20}}, {"cornerRadius", 1}}},
                                                 {"parts", parts},
                                                 {"nets", nets}});
  ASSERT_EQ(built["success"], true) << built.dump().substr(0, 600);
  EXPECT_TRUE(std::filesystem::is_regular_file(design() / "Board.PcbDoc"));
  EXPECT_EQ(built["placed"], 6);
  EXPECT_EQ(built["padsWired"], 14);
  EXPECT_EQ(built["wrongPins"], json::array());
  EXPECT_EQ(built["missingParts"], json::array());
  EXPECT_EQ(built["counts"]["components"], 6);
  EXPECT_EQ(built["projectReopened"]["project"], path("Demo.PrjPcb"));
  EXPECT_EQ(built["projectReopened"]["reopened"], true);

  // The board is current and inside its project.
  const json state = verb("zeziru_routing_state");
  ASSERT_EQ(state["success"], true) << state.dump().substr(0, 300);
  EXPECT_EQ(state["revision"], built["revision"]);

  // Two more parts, one given its designator, with a pad on an existing net.
  const json placed = verb("zeziru_place_parts",
                           {{"filePath", path("Board.PcbDoc")},
                            {"libraryPath", path("Parts.PcbLib")},
                            {"parts", {{{"footprint", "0603"}, {"x", 22}, {"y", 4}, {"nets", {{"1", "VCC"}}}},
                                       {{"ref", "R9"}, {"footprint", "SOT23"}, {"x", 24}, {"y", 15}, {"rotation", 90}}}}});
  ASSERT_EQ(placed["success"], true) << placed.dump().substr(0, 600);
  EXPECT_EQ(placed["results"], json({"ok", "ok"}));
  EXPECT_EQ(placed["placed"][0]["ref"], "U2");
  EXPECT_EQ(placed["placed"][1]["rotation"], 90.0);
  EXPECT_EQ(placed["counts"]["components"], 8);

  // The schematic of the same netlist, inside the same project.
  write_symbols();
  json sch_parts = json::array();
  for (const json& part : parts) {
    const std::string ref = part["ref"];
    const std::string symbol = ref[0] == 'R' ? "RES" : ref[0] == 'C' ? "CAP" : "SOT23";
    sch_parts.push_back({{"ref", ref}, {"symbol", symbol}, {"footprint", part["footprint"]},
                         {"block", ref[0] == 'U' ? "core" : "support"}});
  }
  const json sch_args = {{"schPath", path("Board.SchDoc")},     {"libraryPath", path("Parts.SchLib")},
                         {"projectPath", path("Demo.PrjPcb")},  {"pcbPath", path("Board.PcbDoc")},
                         {"pcbLibPath", path("Parts.PcbLib")},  {"parts", sch_parts},
                         {"nets", nets},                        {"title", "Demo"}};
  const json drawn = verb("zeziru_build_schematic", sch_args);
  ASSERT_EQ(drawn["success"], true) << drawn.dump().substr(0, 800);
  EXPECT_EQ(drawn["mismatches"], json::array());
  EXPECT_EQ(drawn["nets"], 4);
  EXPECT_EQ(drawn["compiledNets"], 4);
  EXPECT_EQ(drawn["placed"], 6);
  EXPECT_EQ(drawn["pinsWithoutNet"], "");
  EXPECT_EQ(drawn["projectSaved"], true);
  const std::string project_text = TempDir::read(design() / "Demo.PrjPcb");
  EXPECT_NE(project_text.find("\r\n[Document1]\r\nDocumentPath=Board.SchDoc\r\n"), std::string::npos) << project_text;
  EXPECT_NE(project_text.find("DocumentPath=Board.PcbDoc\r\n"), std::string::npos);

  const auto written = std::filesystem::last_write_time(design() / "Demo.PrjPcb");
  const json again = verb("zeziru_build_schematic", sch_args);
  ASSERT_EQ(again["success"], true) << again.dump().substr(0, 800);
  EXPECT_EQ(std::filesystem::last_write_time(design() / "Demo.PrjPcb"), written);
  EXPECT_EQ(TempDir::read(design() / "Demo.PrjPcb"), project_text);
}
