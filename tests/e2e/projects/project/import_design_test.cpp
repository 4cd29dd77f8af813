// An EAGLE design imported end to end: the stand-in's Import Wizard driven
// through the relay (importer chosen, both files added, the output folder
// set, the pages stepped to Finish), the new project found, its board read
// back and compared with the EAGLE board, the importer's errors collected
// and the project renamed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

class ImportDesignE2e : public DemoE2e {
 protected:
  std::filesystem::path design_folder() {
    const auto folder = dir.path() / "designs";
    std::filesystem::create_directories(folder);
    for (const char* name : {"Blinky.sch", "Blinky.brd"}) {
      std::filesystem::copy_file(std::filesystem::path(FERROLINK_FIXTURES) / "eagle" / name, folder / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    return folder;
  }
};

// A service that reads the wizard's list for the EAGLE row one second instead
// of fifteen before it gives up, as a user's setting shortens that wait.
class ImportDesignShortRowWaitE2e : public ImportDesignE2e {
 protected:
  void adjust_environment(std::map<std::string, std::string>& environment, const std::filesystem::path&) override {
    environment["FERROLINK_IMPORT_ROW_WAIT_SEC"] = "1";
  }
};

}  // namespace

TEST_F(ImportDesignE2e, EagleDesignThroughTheWizard) {
  client->set_read_timeout(std::chrono::seconds(300));
  start_agent();
  // The played importer works a third of a second on the output page.
  ASSERT_EQ(control({{"action", "import_wizard"}, {"outputMs", 300}})["ok"], true);
  const auto folder = design_folder();
  const std::string out = (folder / "Imported").generic_string();
  const json reply = verb("zeziru_import_design", {{"format", "EAGLE"}, {"filePath", (folder / "Blinky.brd").string()},
                                                   {"outputDir", out}, {"name", "Blinky2"}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["files"], json::array({(folder / "Blinky.sch").generic_string(), (folder / "Blinky.brd").generic_string()}));
  const json& check = reply["check"];
  EXPECT_EQ(check["source"], (json{{"components", 4}, {"nets", 3}, {"vias", 2}}));
  EXPECT_EQ(check["matchesSource"], true) << check;
  EXPECT_EQ(check["saved"], true);
  EXPECT_EQ(reply["parts"], 4);
  EXPECT_EQ(reply["nets"], 3);
  EXPECT_EQ(reply["warnings"], json::array({"Hole not imported (2 times)"}));
  EXPECT_EQ(reply["agentRestarted"], true);
  EXPECT_EQ(reply["renamed"]["success"], true) << reply["renamed"];
  EXPECT_EQ(reply["project"], out + "/Blinky2.PrjPcb");
  EXPECT_TRUE(std::filesystem::exists(out + "/Blinky2.PrjPcb"));
  bool output_dir = false, finished = false;
  for (const json& step : reply["steps"]) {
    if (step["step"] == "output_dir") output_dir = true;
    if (step["step"] == "finish") finished = true;
  }
  EXPECT_TRUE(output_dir && finished) << reply["steps"];
  // The wizard's windows are gone.
  const auto left = relay->Post("/command", json{{"command", "desktop_find_window"}, {"args", {{"titleContains", "Import Wizard"}}}}.dump(),
                                "application/json");
  ASSERT_TRUE(left);
  json output = json::parse(left->body, nullptr, false)["output"];
  if (output.is_string()) output = json::parse(output.get<std::string>(), nullptr, false);
  EXPECT_EQ(output["windows"], json::array()) << left->body;
}

TEST_F(ImportDesignShortRowWaitE2e, WizardWithoutTheEagleRowFailsAndIsClosed) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  ASSERT_EQ(control({{"action", "import_wizard"}, {"noEagleRow", true}})["ok"], true);
  const auto folder = design_folder();
  const json reply = verb("zeziru_import_design", {{"format", "eagle"}, {"filePath", (folder / "Blinky.sch").string()}});
  EXPECT_EQ(reply["errorCode"], "wizard_failed") << reply;
  EXPECT_EQ(reply["error"], "no EAGLE row in the Import Wizard's list");
  EXPECT_EQ(reply["agentRestarted"], true);
}
