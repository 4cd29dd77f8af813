// The Components panel end to end: a workspace search typed into the demo
// instance's panel (opened by the panel command on the first look), and the
// second row placed on the demo sheet by double-click, drop and Escape, moved
// and saved with its workspace link.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

class WorkspaceE2e : public DemoE2e {
 protected:
  // The demo machine whose workspace answers a search 300 ms after its Enter
  // (the played default is a second): the rows still come after the panel's
  // first look, and the search costs the tests less of their time.
  std::filesystem::path fixture_folder() override {
    const std::filesystem::path folder = dir.path() / "fixture";
    std::filesystem::copy(DemoE2e::fixture_folder(), folder, std::filesystem::copy_options::recursive);
    std::ifstream in(folder / "machine.json", std::ios::binary);
    json machine = json::parse(in);
    in.close();
    machine["instances"][0]["workspaceSearchDelayMs"] = 300;
    std::ofstream(folder / "machine.json", std::ios::binary) << machine.dump();
    return folder;
  }

  std::string sheet() const {
    return (dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop/Demo.SchDoc").string();
  }
};

}  // namespace

TEST_F(WorkspaceE2e, SearchAnswersTheRows) {
  // The panel driver is paced by Zeziru's own waits (panel, search box, rows).
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  ASSERT_EQ(verb("zeziru_open_document", {{"filePath", sheet()}})["success"], true);

  const json found = verb("zeziru_workspace_search", {{"query", "100nF 0402"}});
  ASSERT_EQ(found["success"], true) << found;
  EXPECT_EQ(found["count"], 2);
  ASSERT_EQ(found["results"].size(), 2u);
  EXPECT_EQ(found["results"][1], (json{{"index", 1}, {"name", "CL05B104KO5NNNC"},
                                       {"description", "Capacitor 100nF 16V X7R 0402"}, {"footprint", "CAPC1005X55N"}}));
  EXPECT_TRUE(found["elapsedSec"].is_number());
}

TEST_F(WorkspaceE2e, SearchForAnUnknownPartAnswersNoRows) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  ASSERT_EQ(verb("zeziru_open_document", {{"filePath", sheet()}})["success"], true);

  const json none = verb("zeziru_workspace_search", {{"query", "no such part"}, {"limit", 0}});
  ASSERT_EQ(none["success"], true) << none;
  EXPECT_EQ(none["count"], 0);
  EXPECT_EQ(none["results"], json::array());
}

TEST_F(WorkspaceE2e, PlaceTheSecondRow) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  ASSERT_EQ(verb("zeziru_open_document", {{"filePath", sheet()}})["success"], true);

  const json placed = verb("zeziru_workspace_place",
                           {{"sheet", sheet()}, {"query", "100nF 0402"}, {"pick", 1}, {"x", 1000}, {"y", 2000}});
  ASSERT_EQ(placed["success"], true) << placed;
  EXPECT_EQ(placed["picked"]["name"], "CL05B104KO5NNNC");
  EXPECT_EQ(placed["placed"], (json{{"designator", "C?"}, {"libReference", "CMP-1001-00117"}, {"comment", "100nF"},
                                    {"itemGuid", "2D8E4B61-0A9C-4F3E-B5D7-6C1E8F2A9B02"},
                                    {"sourceLibrary", "Zeziru 365 Workspace"}, {"xMil", 1000}, {"yMil", 2000}}));
  EXPECT_EQ(placed["saved"], true);
  ASSERT_EQ(placed["steps"].size(), 2u) << placed;
  EXPECT_EQ(placed["steps"][0]["pickRow"], "CL05B104KO5NNNC");
  EXPECT_EQ(placed["steps"][1]["ok"], true);

  // The sheet holds the part once, where it was moved to.
  const json data = verb("zeziru_schematic_data", {{"filePath", sheet()}});
  ASSERT_EQ(data["success"], true) << data;
  int with_link = 0;
  for (const json& c : data["data"]["components"]) {
    if (c.value("itemGuid", "") == "2D8E4B61-0A9C-4F3E-B5D7-6C1E8F2A9B02") ++with_link;
  }
  EXPECT_EQ(with_link, 1) << data;
}
