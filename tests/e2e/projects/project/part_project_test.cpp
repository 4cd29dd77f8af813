// A library part through the service and the stand-in: the demo machine's
// PartDemo symbol library (a compound file whose symbol names its SOIC-8
// footprint) and the footprint library beside it turned into a part project,
// exported into libraries of its own with its STEP model, and the footprint
// of the project's library edited and read back.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/demo_machine.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class PartProjectE2e : public DemoE2e {
 protected:
  // The board update inside a part project runs Zeziru's change order, which
  // takes longer than the client's default wait for a reply.
  void SetUp() override {
    DemoE2e::SetUp();
    if (client) client->set_read_timeout(std::chrono::seconds(120));
  }
  // The played change order is done at once: the service reads it a quarter
  // of a second apart until it stays the same, as a user's setting paces it.
  void adjust_environment(std::map<std::string, std::string>& environment, const fs::path&) override {
    environment["FERROLINK_CHANGE_ORDER_SETTLE_MS"] = "250";
  }
  std::string demo() const {
    return (dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop/Examples/PartDemo").string();
  }
  std::string symbols() const { return demo() + "/PartDemo.SchLib"; }
  std::string footprints() const { return demo() + "/PartDemo.PcbLib"; }
};

TEST_F(PartProjectE2e, APartBecomesAProjectAndItsFootprintIsEdited) {
  start_agent();
  const json made = verb("zeziru_create_part_project", {{"part", "Op Amp/Dual"}, {"libraryPath", symbols()}});
  ASSERT_EQ(made["success"], true) << made;
  const std::string folder = demo() + "/part-projects/Op_Amp_Dual-demo";
  EXPECT_EQ(made["project"], folder + "/Op_Amp_Dual-demo.PrjPcb");
  EXPECT_EQ(made["board"], folder + "/Op_Amp_Dual-demo.PcbDoc");
  const json& steps = made["steps"];
  ASSERT_EQ(steps.size(), 5u) << steps;
  EXPECT_EQ(steps[1]["symbolPlaced"], true);
  EXPECT_EQ(steps[2]["updatePcb"], true);
  EXPECT_EQ(steps[3]["moved"], true);
  EXPECT_EQ(steps[4]["outline"], true);

  const json files = verb("zeziru_project_info", {{"project", made["project"]}});
  ASSERT_EQ(files["success"], true) << files;
  EXPECT_NE(files.dump().find("PartDemo.PcbLib"), std::string::npos) << "the project lists the footprint library";

  const json board = verb("zeziru_routing_state", json::object());
  ASSERT_EQ(board["success"], true) << board;
  double min_x = 1e9, min_y = 1e9;
  for (const json& pad : board["pads"]) {
    min_x = std::min(min_x, pad["x"].get<double>() - pad["sizeX"].get<double>());
    min_y = std::min(min_y, pad["y"].get<double>() - pad["sizeY"].get<double>());
  }
  EXPECT_NEAR(min_x, 5.0, 0.01) << "the part's box lies 5 mm inside the outline";
  EXPECT_NEAR(min_y, 5.0, 0.01);

  const json again = verb("zeziru_create_part_project", {{"part", "Op Amp/Dual"}, {"libraryPath", symbols()}});
  EXPECT_EQ(again["errorCode"], "exists") << again;
  const json replaced =
      verb("zeziru_create_part_project", {{"part", "Op Amp/Dual"}, {"libraryPath", symbols()}, {"overwrite", true}});
  EXPECT_EQ(replaced["success"], true) << replaced;

  const json moved = verb("zeziru_edit_footprint", {{"libraryPath", footprints()},
                                                    {"name", "SOIC-8"},
                                                    {"pads", {{{"number", "1"}, {"set", {{"at", {-3, 2}}}}}}}});
  ASSERT_EQ(moved["success"], true) << moved;
  const json back = verb("zeziru_read_footprint", {{"libraryPath", footprints()}, {"name", "SOIC-8"}});
  ASSERT_EQ(back["success"], true) << back;
  EXPECT_EQ(back["pads"][0]["at"], json({-3, 2}));
}

TEST_F(PartProjectE2e, APartIsExportedWithItsModel) {
  start_agent();
  const json exported = verb("zeziru_export_library_part", {{"part", "Op Amp/Dual"}, {"libraryPath", symbols()}});
  ASSERT_EQ(exported["success"], true) << exported;
  EXPECT_EQ(exported["complete"], true) << exported;
  const std::string folder = demo() + "/exports/Op Amp_Dual";
  EXPECT_EQ(exported["outputDir"], folder);
  EXPECT_EQ(exported["exports"], json({{"symbol", folder + "/Op Amp_Dual.SchLib"},
                                       {"footprint", folder + "/SOIC-8.PcbLib"},
                                       {"model", folder + "/SOIC-8.step"}}));
  for (const char* file : {"Op Amp_Dual.SchLib", "SOIC-8.PcbLib", "SOIC-8.step"}) {
    EXPECT_TRUE(fs::is_regular_file(folder + "/" + file)) << file;
  }
  const json listed = verb("zeziru_list_library", {{"libraryPath", folder + "/SOIC-8.PcbLib"}});
  EXPECT_EQ(listed["data"]["names"], json({"SOIC-8"})) << listed;

  const json bare = verb("zeziru_export_library_part", {{"part", "Op Amp Bare"}, {"libraryPath", symbols()}});
  EXPECT_EQ(bare["success"], false) << bare;
  EXPECT_EQ(bare["exports"].size(), 1u) << "the symbol alone";
  EXPECT_EQ(bare["missing"].size(), 2u);
}

TEST_F(PartProjectE2e, APartWithoutFootprintMakesNoProject) {
  start_agent();
  const json none = verb("zeziru_create_part_project", {{"part", "Op Amp Bare"}, {"libraryPath", symbols()}});
  EXPECT_EQ(none["errorCode"], "no_footprint") << none;
}

}  // namespace
