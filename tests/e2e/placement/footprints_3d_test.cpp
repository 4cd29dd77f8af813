// Footprints and 3D over HTTP against the stand-in's demo machine: a STEP
// lid placed as a board body, the footprint update plan and its apply with
// the read-back proof against the library the board's project lists, and the
// Parasolid export through the OutJob lane and, when the OutJob writes
// nothing, through File > Export.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/demo_machine.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const char* const kBoard =
    "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Bluetooth Sentinel\\Bluetooth_Sentinel.PcbDoc";
const char* const kLid = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Bluetooth Sentinel\\Enclosure-Lid.step";
const char* const kPlacement = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Placement\\Placement.PcbDoc";

class Footprints3dE2e : public DemoE2e {
 protected:
  void SetUp() override {
    DemoE2e::SetUp();
    if (client) client->set_read_timeout(std::chrono::seconds(240));
  }
  // The demo board as a file of this machine, where the service reads its project.
  std::string local_board() const {
    return (dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop/Examples/Bluetooth Sentinel/"
                         "Bluetooth_Sentinel.PcbDoc")
        .string();
  }
};

const json* entry_of(const json& footprints, const std::string& ref) {
  for (const json& e : footprints) {
    if (e["ref"] == ref) return &e;
  }
  return nullptr;
}

}  // namespace

TEST_F(Footprints3dE2e, AStepLidBecomesABoardBodyAndListsThePartsItMeets) {
  start_agent();
  const json lid = verb("zeziru_import_step",
                        {{"filePath", kBoard}, {"stepPath", kLid}, {"at", {2, 3}}, {"standoffMm", 1}, {"layer", 2}});
  ASSERT_EQ(lid["success"], true) << lid;
  EXPECT_EQ(lid["boxMm"], (json{2.0, 3.0, 62.0, 43.0}));
  EXPECT_EQ(lid["standoffMm"], 1.0);
  EXPECT_EQ(lid["heightMm"], 13.0);
  EXPECT_EQ(lid["layer"], "Mechanical 2");
  // The lid over the demo board meets the bodies of the parts under it.
  EXPECT_EQ(lid["meets"], json::parse(R"([{"overlapMm":[5.7,8.0,0.8],"ref":"U2"},{"overlapMm":[1.9,9.52,7.5],"ref":"J1"},{"overlapMm":[1.9,9.52,7.5],"ref":"J2"},{"overlapMm":[6.0,2.0,2.5],"ref":"SW1"}])"));
  EXPECT_TRUE(lid["id"].is_string());

  // On the placement board the lid sits over the parts' bodies.
  const json over = verb("zeziru_import_step", {{"filePath", kPlacement}, {"path", kLid}});
  ASSERT_EQ(over["success"], true) << over;
  EXPECT_GT(over["partsChecked"].get<int>(), 0);
  ASSERT_FALSE(over["meets"].empty()) << over;
  EXPECT_EQ(over["meets"][0]["overlapMm"].size(), 3u);

  const json missing = verb("zeziru_import_step", {{"filePath", kBoard}, {"stepPath", "C:\\nowhere\\x.step"}});
  EXPECT_EQ(missing["success"], false);
  EXPECT_EQ(missing["errorCode"], "step_not_found");
}

TEST_F(Footprints3dE2e, TheUpdatePlansFromTheProjectsLibraryAndAppliesWithProof) {
  start_agent();
  const json plan = verb("zeziru_update_footprints_from_library", {{"filePath", local_board()}});
  ASSERT_EQ(plan["success"], true) << plan.dump().substr(0, 2000);
  EXPECT_EQ(plan["plan"], true);
  EXPECT_EQ(plan["differs"], 8);
  const json& fps = plan["footprints"];
  ASSERT_NE(entry_of(fps, "C7"), nullptr);
  EXPECT_EQ((*entry_of(fps, "C7"))["status"], "up_to_date");
  EXPECT_EQ((*entry_of(fps, "D1"))["status"], "up_to_date");
  EXPECT_EQ((*entry_of(fps, "U1"))["status"], "up_to_date");
  // R2 to R5 sit with their pads the other way round the library has them.
  EXPECT_EQ((*entry_of(fps, "R2"))["diff"]["padsChanged"][0]["changes"][0], "moved from (0.8, 0) to (-0.8, 0)");
  const json& u2 = *entry_of(fps, "U2");
  EXPECT_EQ(u2["status"], "differs");
  EXPECT_EQ(u2["diff"]["padsChanged"], (json{{{"changes", {"size 3.3 x 1.6 to 3.5 x 1.6"}}, {"pad", "4"}}}));
  EXPECT_EQ((*entry_of(fps, "H2"))["diff"]["bodies3d"], (json{{"board", 0}, {"library", 1}}));
  const json& y1 = *entry_of(fps, "Y1");
  EXPECT_EQ(y1["status"], "library_not_found");
  EXPECT_EQ(y1["why"], "XTAL-3225 is in none of 1 libraries");
  EXPECT_TRUE(y1["lastError"].is_string());

  const json stale = verb("zeziru_update_footprints_from_library",
                          {{"filePath", local_board()}, {"apply", true}, {"expectedRevision", "not-the-revision"}});
  EXPECT_EQ(stale["errorCode"], "stale_board");

  const json applied = verb("zeziru_update_footprints_from_library",
                            {{"filePath", local_board()}, {"apply", true}, {"expectedRevision", plan["revision"]}});
  ASSERT_EQ(applied["success"], true) << applied.dump().substr(0, 3000);
  EXPECT_EQ(applied["mutated"], true);
  EXPECT_EQ(applied["problems"], json::array());
  ASSERT_EQ(applied["replaced"].size(), 8u);
  EXPECT_EQ(applied["replaced"][4]["ref"], "U2");
  EXPECT_EQ(applied["replaced"][0]["replaced"], true);
  EXPECT_EQ(applied["replaced"][4]["netsKept"], 4);
  EXPECT_NE(applied["revision"], plan["revision"]);

  const json again = verb("zeziru_update_footprints_from_library", {{"filePath", local_board()}, {"apply", true}});
  EXPECT_EQ(again["plan"], true);
  EXPECT_EQ(again["differs"], 0);
  EXPECT_EQ(again["_hint"], "Every footprint matches its library.");
}

TEST_F(Footprints3dE2e, ParasolidGoesThroughTheOutJobAndElseThroughTheExportMenu) {
  start_agent();
  const fs::path out = dir.path() / "out" / "Sentinel.x_t";
  const json outjob = verb("zeziru_export_3d", {{"filePath", local_board()}, {"format", "parasolid"}, {"output", out.string()}});
  ASSERT_EQ(outjob["success"], true) << outjob;
  EXPECT_EQ(outjob["lane"], "outjob");
  EXPECT_EQ(outjob["path"], out.string());
  EXPECT_EQ(outjob["bytes"], fs::file_size(out));
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(dir.path() / "temp" / "ovix-zeziru-3d", ec)) << ec.message();

  ASSERT_EQ(control({{"action", "export_3d"}, {"outjobWrites", false}})["ok"], true);
  const fs::path menu_out = dir.path() / "out" / "Sentinel.wrl";
  const json menu = verb("zeziru_export_3d", {{"filePath", local_board()}, {"format", "VRML"}, {"output", menu_out.string()}});
  ASSERT_EQ(menu["success"], true) << menu;
  EXPECT_EQ(menu["lane"], "menu");
  EXPECT_EQ(menu["exporter"], "VRML");
  EXPECT_EQ(menu["exporterIndex"], 16);
  EXPECT_EQ(menu["format"], "vrml");
  EXPECT_EQ(menu["agentRestarted"], true);
  EXPECT_EQ(menu["outjobFirst"]["errorCode"], "not_written");
  EXPECT_GT(fs::file_size(menu_out), 0u);
  // The agent answers again after the lane.
  EXPECT_EQ(verb("zeziru_board_summary")["success"], true);
}
