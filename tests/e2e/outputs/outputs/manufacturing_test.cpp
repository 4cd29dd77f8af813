// OutJobs and the manufacturing package end to end on the stand-in's demo
// machine: the demo project's package passing both checks, the outline
// repaired when no Gerber carries it, one format copied out, an OutJob run
// through Zeziru's health check, and an OutJob read with Zeziru's files only.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/demo_machine.hpp"
#include "support/gerber_reader.hpp"
#include "support/run_tool.hpp"
#include "support/xml_check.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class OutputsE2e : public DemoE2e {
 protected:
  void SetUp() override {
    DemoE2e::SetUp();
    if (client) client->set_read_timeout(std::chrono::seconds(120));
  }
  // The path of an open document of the demo instance.
  std::string document(const std::string& name) {
    const json docs = control({{"action", "documents"}});
    for (const json& d : docs["documents"]) {
      if (d.value("name", "") == name) return d.value("path", "");
    }
    ADD_FAILURE() << docs.dump();
    return {};
  }
};

// The demo machine with its board's outline left off every Gerber, and its
// project's health check raising Zeziru's dialog.
class OutlineOffE2e : public OutputsE2e {
 protected:
  fs::path fixture_folder() override {
    const fs::path copy = fixture_copy.path() / "demo";
    fs::copy(DemoE2e::fixture_folder(), copy, fs::copy_options::recursive);
    json board = json::parse(TempDir::read(copy / "demo-board.json"));
    board["outlineOnGerbers"] = false;
    board["healthIssues"] = true;
    std::ofstream(copy / "demo-board.json", std::ios::binary | std::ios::trunc) << board.dump();
    return copy;
  }
  TempDir fixture_copy;
};

}  // namespace

TEST_F(OutputsE2e, TheDemoPackageWithOdbPassesBothChecks) {
  const std::string project = document("Demo.PrjPcb");
  const std::string pcb = document("Demo.PcbDoc");
  const json reply = verb("zeziru_export_manufacturing", {{"projectPath", project}, {"pcbPath", pcb}, {"formats", {"odb"}}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 1500);
  EXPECT_EQ(reply["fabChecks"]["outline"]["present"], true) << reply["fabChecks"];
  EXPECT_EQ(reply["fabChecks"]["copperLayers"]["ok"], true);
  EXPECT_EQ(reply["formats"]["odb"]["ok"], true);
  EXPECT_EQ(reply["formats"]["odb"]["files"], json::array({"ODB/Demo.tgz"}));
  EXPECT_FALSE(reply["fabChecks"]["outline"].contains("added"));
  EXPECT_EQ(reply["silkPrep"]["success"], true) << reply["silkPrep"];
  const fs::path outjob = reply["outjob"].get<std::string>();
  EXPECT_TRUE(fs::exists(outjob));
  EXPECT_TRUE(fs::exists(fs::path(reply["outputDir"].get<std::string>()) / "Gerber/Demo.GKO"));

  // gerbv paints copper on both layers and reads every hole of the board.
  const auto gerbv = find_gerbv();
  if (!gerbv) GTEST_SKIP() << "gerbv is not installed";
  const fs::path out = reply["outputDir"].get<std::string>();
  for (const char* layer : {"Gerber/Demo.GTL", "Gerber/Demo.GBL"}) {
    const auto area = gerber_area_mm2(*gerbv, out / layer);
    ASSERT_TRUE(area) << layer;
    EXPECT_GT(*area, 10.0) << layer;
  }
  const json state = verb("zeziru_routing_state", {{"filePath", pcb}});
  std::size_t holes = state["vias"].size();
  for (const json& p : state["pads"]) holes += p["drill"].get<double>() > 0;
  EXPECT_EQ(drill_hits(*gerbv, out / "NC Drill/Demo.DRL"), holes);
  // tar unpacks the ODB++ job, its drill layer a pad record a hole.
  const ToolRun listing = run_tool("/usr/bin/tar", {"-tzf", (out / "ODB/Demo.tgz").string()});
  ASSERT_EQ(listing.exit_code, 0) << listing.out;
  EXPECT_NE(listing.out.find("Demo/matrix/matrix\n"), std::string::npos) << listing.out;
  const fs::path unpacked = dir.path() / "odb";
  fs::create_directories(unpacked);
  ASSERT_EQ(run_tool("/usr/bin/tar", {"-xzf", (out / "ODB/Demo.tgz").string(), "-C", unpacked.string()}).exit_code, 0);
  std::ifstream drill_layer(unpacked / "Demo/steps/pcb/layers/drill/features");
  std::size_t drill_pads = 0;
  for (std::string line; std::getline(drill_layer, line);) drill_pads += line.starts_with("P ");
  EXPECT_EQ(drill_pads, holes);
  std::ifstream places(out / "Pick Place/Pick Place for Demo.csv");
  std::size_t lines = 0;
  for (std::string line; std::getline(places, line);) ++lines;
  EXPECT_EQ(lines, state["components"].size() + 1);
}

TEST_F(OutputsE2e, Ipc2581IsCopiedIntoTheCallersFolder) {
  const std::string target = (dir.path() / "handover").string();
  const json reply = verb("zeziru_export_ipc2581", {{"filePath", document("Demo.PcbDoc")}, {"outputDir", target}, {"units", "inch"}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 1500);
  EXPECT_EQ(reply["files"], json::array({target + "/IPC-2581/Demo.xml"}));
  EXPECT_TRUE(fs::exists(target + "/IPC-2581/Demo.xml"));
  EXPECT_EQ(ipc2581_faults(target + "/IPC-2581/Demo.xml"), std::vector<std::string>{});
  EXPECT_GT(xml_attribute_values(target + "/IPC-2581/Demo.xml", "Layer", "name").size(), 2u);
  EXPECT_EQ(reply["optionsNotApplied"], json::array({"units"}));
}

TEST_F(OutputsE2e, AnOutJobIsReadWithoutZeziru) {
  const std::string project = document("Demo.PrjPcb");
  const fs::path outjob = fs::path(project).parent_path() / "OutputJobs/Fabrication.OutJob";
  const json reply = verb("zeziru_outjob_info", {{"outjobPath", outjob.string()}});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  const json& group = reply["groups"][0];
  EXPECT_EQ(group["containers"][0]["name"], "Folder Structure");
  EXPECT_EQ(group["containers"][0]["outputs"], json::array({"Gerber Files", "NC Drill Files", "IPC-2581 Files"}));
  EXPECT_EQ(group["outputs"][0]["settings"]["plottedLayers"], 6);
}

TEST_F(OutlineOffE2e, TheOutlineIsDrawnOnMechanicalOneAndTheRunRepeated) {
  const json reply = verb("zeziru_export_manufacturing",
                          {{"projectPath", document("Demo.PrjPcb")}, {"pcbPath", document("Demo.PcbDoc")}, {"silkPrep", false}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 2000);
  const json& outline = reply["fabChecks"]["outline"];
  EXPECT_EQ(outline["present"], true);
  EXPECT_EQ(outline["added"]["drawn"], 5) << outline;
  EXPECT_EQ(reply["silkPrep"], (json{{"skipped", "silkPrep:false"}}));
  bool gm1 = false;
  for (const json& layer : outline["layers"]) gm1 = gm1 || (layer["file"] == "Gerber/Demo.GM1" && layer["boardShape"] == true);
  EXPECT_TRUE(gm1) << outline;
  // Both runs met the project's health check, and the watcher answered it.
  ASSERT_FALSE(reply["healthCheck"].empty());
  EXPECT_EQ(reply["healthCheck"][0]["answered"], "Generate Outputs");
  EXPECT_EQ(reply["healthCheck"][0]["clicked"], true);
}

TEST_F(OutlineOffE2e, StopAtTheHealthCheckWritesNothing) {
  const json reply = verb("zeziru_run_outjob", {{"healthCheck", "stop"}});
  EXPECT_EQ(reply["success"], false) << reply.dump().substr(0, 1500);
  ASSERT_EQ(reply["healthCheck"].size(), 1u) << reply.dump().substr(0, 1500);
  EXPECT_EQ(reply["healthCheck"][0]["answered"], "Cancel");
  EXPECT_EQ(reply["files"], json::array());
  EXPECT_EQ(reply["outputDir"], nullptr);
}

TEST_F(OutputsE2e, GerberAndBomRunTheExampleOutJobs) {
  const json gerber = verb("zeziru_export_gerber");
  ASSERT_EQ(gerber["success"], true) << gerber.dump().substr(0, 1500);
  EXPECT_EQ(gerber["surface"], "gerber");
  EXPECT_EQ(gerber["medium"], "Folder Structure");
  // The example OutJob runs in the example project, whose board names the files.
  EXPECT_TRUE(std::ranges::find(gerber["files"], json("Gerber/Bluetooth_Sentinel.GKO")) != gerber["files"].end())
      << gerber["files"];
  EXPECT_EQ(gerber["healthCheck"], json::array());
  const json bom = verb("zeziru_export_bom");
  ASSERT_EQ(bom["success"], true) << bom.dump().substr(0, 1500);
  EXPECT_EQ(bom["surface"], "bom");
  EXPECT_TRUE(bom["outjob"].get<std::string>().ends_with("Assembly.OutJob"));
  EXPECT_TRUE(std::ranges::find(bom["files"], json("Bill of Materials/Bill of Materials-Bluetooth_Sentinel.csv")) != bom["files"].end())
      << bom["files"];
}

// An OutJob named by drive paths runs in the played Zeziru's output job
// manager: what the agent says the run wrote is what the reply lists, on the
// played disk beside the project; nothing lands in the service's working
// folder; a medium the OutJob lacks writes nothing and fails.
TEST_F(OutputsE2e, AnOutJobByDrivePathsWritesOnThePlayedDisk) {
  const std::string folder = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Bluetooth Sentinel\\";
  const json args = {{"outjobPath", folder + "Fabrication.OutJob"},
                     {"projectPath", folder + "Bluetooth_Sentinel.PrjPcb"},
                     {"medium", "Nowhere"}};
  const json none = verb("zeziru_run_outjob", args);
  EXPECT_EQ(none["success"], false) << none.dump().substr(0, 1500);
  EXPECT_EQ(none["agent"]["generated"], 0);

  json run = args;
  run["medium"] = "Folder Structure";
  const json reply = verb("zeziru_run_outjob", run);
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 1500);
  EXPECT_EQ(reply["outputDir"], folder + "Project Outputs for Bluetooth_Sentinel");
  std::vector<std::string> written = reply["agent"]["files"].get<std::vector<std::string>>();
  std::ranges::sort(written);
  EXPECT_EQ(json(written), reply["files"]) << reply["agent"];
  EXPECT_EQ(reply["agent"]["generated"], written.size());
  const fs::path out = dir.path() / "machine" / "drive_c" / "Users" / "Public" / "Documents" / "Zeziru" / "ADDevelop" /
                       "Examples" / "Bluetooth Sentinel" / "Project Outputs for Bluetooth_Sentinel";
  for (const std::string& file : written) EXPECT_TRUE(fs::is_regular_file(out / file)) << file;
  EXPECT_TRUE(fs::is_directory(work_folder()) && fs::is_empty(work_folder()));
}
