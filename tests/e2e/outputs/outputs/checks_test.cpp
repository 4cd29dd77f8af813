// Zeziru's checks and the extension lanes end to end on the stand-in's demo
// machine: compile with its Messages panel, the design rule check through its
// dialog and repour prompt, the STEP export by a throwaway
// OutJob, the extension's ping, KiCad import and time-out, and its installer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "support/demo_machine.hpp"
#include "support/paths.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The demo machine with the service reading the played ProgramData (where
// the extension is installed) and its extension folder beside it.
class ChecksE2e : public DemoE2e {
 protected:
  void SetUp() override {
    DemoE2e::SetUp();
    // The client can still be null after the base SetUp, hence the test before the longer time-out
    // is set.
    if (client) client->set_read_timeout(std::chrono::seconds(240));
  }
  // Points the service's ProgramData at the played drive and copies the built extension folder
  // into the test's directory. It also sets program_data, so dll() gives a useful path only after
  // this has run.
  void adjust_environment(std::map<std::string, std::string>& env, const fs::path& machine) override {
    program_data = machine / "drive_c" / "ProgramData";
    env["ProgramData"] = program_data.string();
    fs::copy(fs::path(FERROLINK_BIN_DIR) / "extension", dir.path() / "extension", fs::copy_options::recursive);
  }
  fs::path dll() const { return program_data / "Zeziru/Zeziru Designer ADDevelop/Extensions/OvixBridge/OvixBridge.dll"; }
  // The folder where requests to the extension and its results pass as text files.
  fs::path exchange() const { return dir.path() / "public" / "OvixZeziru"; }
  fs::path program_data;
};

}  // namespace

TEST_F(ChecksE2e, CompileReadsTheMessagesPanelAndRunErcIsTheSame) {
  // No project is named, so the verb picks one itself, and the test expects the example project.
  const json reply = verb("zeziru_compile", {{"limit", 50}});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_TRUE(reply["byClass"].is_object());
  EXPECT_TRUE(reply["messageCount"].is_number()) << reply.dump();
  EXPECT_EQ(reply["project"].get<std::string>().ends_with("Bluetooth_Sentinel.PrjPcb"), true);
  const json erc = verb("zeziru_run_erc", {{"limit", 50}});
  EXPECT_EQ(erc["messages"], reply["messages"]);
  EXPECT_EQ(erc["byClass"], reply["byClass"]);
}

TEST_F(ChecksE2e, RunDrcPressesTheDialogAndTheRepourPromptAndLeavesZeziruFree) {
  const json reply = verb("zeziru_run_drc");
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 2000);
  EXPECT_TRUE(reply["board"].get<std::string>().ends_with("Bluetooth_Sentinel.PcbDoc"));
  // Dialogs the check dealt with appear under steps; this list must stay empty.
  EXPECT_EQ(reply["dialogs"], json::array());
  const json& steps = reply["steps"];
  // The steps come in a fixed order: the dialog opened, its run pressed, the repour prompt
  // answered, the violations read. The count is asserted first because the entries are then read
  // by index.
  ASSERT_EQ(steps.size(), 4u) << steps.dump();
  EXPECT_EQ(steps[0]["dialog"], "Design Rule Checker [mm]");
  EXPECT_EQ(steps[1]["result"]["success"], true) << steps[1].dump();
  EXPECT_EQ(steps[2]["uiClick"], "Repour Polygons and Run DRC");
  EXPECT_EQ(steps[2]["result"]["success"], true) << steps[2].dump();
  EXPECT_EQ(steps[3]["violations"]["success"], true);
  EXPECT_EQ(reply["violationCount"], reply["violations"].size());
  ASSERT_FALSE(reply["violations"].empty());
  EXPECT_TRUE(reply["violations"][0].contains("rule"));
  // No dialog of the check is left to block the next verb.
  const json summary = verb("zeziru_board_summary");
  EXPECT_EQ(summary["success"], true) << summary.dump().substr(0, 2000);
}

TEST_F(ChecksE2e, TheStepExportRunsAThrowawayOutJobAndNamesTheOccurrences) {
  const fs::path output = dir.path() / "out" / "board.step";
  const json reply = verb("zeziru_export_step", {{"output", output.string()}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 2000);
  EXPECT_EQ(reply["lane"], "outjob");
  EXPECT_GT(reply["outputBytes"].get<std::int64_t>(), 0);
  EXPECT_GT(reply["occurrences"]["named"].get<std::int64_t>(), 20) << reply["occurrences"];
  EXPECT_EQ(reply["products"][0], "Bluetooth_Sentinel");
  std::ifstream in(output, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string step((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(step.starts_with("ISO-10303-21;"));
  // STEP strings write an apostrophe twice, so the name "pin 1's lead" must appear in the file as
  // pin 1''s lead. A single apostrophe would end the string early.
  EXPECT_NE(step.find("pin 1''s lead"), std::string::npos);
  // The throwaway folders are gone.
  std::error_code ec;
  // With an error code, is_empty returns false for a folder that doesn't exist, so the parent
  // folder has to remain and be empty.
  EXPECT_TRUE(fs::is_empty(dir.path() / "temp" / "ovix-zeziru-step", ec)) << ec.message();
}

TEST_F(ChecksE2e, TheExtensionAnswersItsPingAndImportsKiCad) {
  const json ping = verb("zeziru_extension_ping");
  ASSERT_EQ(ping["success"], true) << ping.dump();
  EXPECT_EQ(ping["installedOnDisk"], true);
  // The extension's result arrives as JSON text inside the reply, so it is parsed a second time.
  EXPECT_EQ(json::parse(ping["result"].get<std::string>())["msg"], "hello");
  std::ifstream in(exchange() / "ping_req.txt", std::ios::binary);
  // The request file is still there after the exchange, which lets the test check its exact bytes.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "Msg=hello\n");

  const fs::path source = dir.path() / "kicad" / "amp.kicad_sch";
  fs::create_directories(source.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // import reads it.
  std::ofstream(source) << "(kicad_sch)";
  const json imported = verb("zeziru_import_kicad", {{"filePath", source.string()}, {"mode", 2}});
  ASSERT_EQ(imported["success"], true) << imported.dump();
  EXPECT_TRUE(fs::exists(source.parent_path() / "Imported amp" / "amp.SchDoc"));
  // The mode is sent as the number 2 but comes back from the extension as the string "2".
  EXPECT_EQ(json::parse(imported["result"].get<std::string>())["mode"], "2");
  EXPECT_EQ(verb("zeziru_import_kicad")["error"], "filePath (.kicad_sym / .kicad_sch / .kicad_pcb) is required");

  // The extension's own failure in its result file is the verb's failure.
  const fs::path missing = dir.path() / "kicad" / "gone.kicad_pcb";
  // The source file was never written. The extension still answers, and its ok:false becomes the
  // verb's import_failed with the result kept in the reply.
  const json failed = verb("zeziru_import_kicad", {{"filePath", missing.string()}});
  EXPECT_EQ(failed["success"], false) << failed.dump();
  EXPECT_EQ(failed["errorCode"], "import_failed");
  EXPECT_NE(failed["error"].get<std::string>().find("no such file"), std::string::npos) << failed["error"];
  EXPECT_EQ(json::parse(failed["result"].get<std::string>())["ok"], false);
  EXPECT_FALSE(fs::exists(missing.parent_path() / "Imported gone"));
}

TEST_F(ChecksE2e, AnExtensionThatNeverAnswersTimesOutAndItsHelperIsEnded) {
  // Tells the played extension to stay silent, so the import below can end only by its time-out.
  ASSERT_EQ(control({{"action", "extension_misbehave"}, {"answer", false}})["ok"], true);
  // A result left by an earlier exchange is never taken for this one.
  fs::create_directories(exchange());
  std::ofstream(exchange() / "ovixbridge_importkicad.txt") << "stale";
  const json reply = verb("zeziru_import_kicad", {{"filePath", (dir.path() / "x.kicad_pcb").string()}, {"timeout", 1}});
  EXPECT_EQ(reply["errorCode"], "extension_timeout") << reply.dump();
  // At least the full second must have passed; a quicker return would mean the verb gave up
  // without waiting.
  EXPECT_GE(reply["elapsedSec"].get<double>(), 1.0);
  // The stale file is gone although the extension wrote nothing, so it was cleared and not read as
  // an answer.
  EXPECT_FALSE(fs::exists(exchange() / "ovixbridge_importkicad.txt"));
}

TEST_F(ChecksE2e, TheInstallerRefusesWhileZeziruRunsUnlessRemoving) {
  // The string "true" doesn't count as a request to remove. The call is handled as an install,
  // which is refused while Zeziru runs.
  const json refused = verb("zeziru_install_extension", {{"remove", "true"}});
  EXPECT_EQ(refused["errorCode"], "zeziru_running") << refused.dump();
  // The refusal must leave the DLL in place, or its absence after the real removal would prove
  // nothing.
  ASSERT_TRUE(fs::exists(dll()));
  // The boolean does select removal, which goes ahead with Zeziru still running.
  const json removed = verb("zeziru_install_extension", {{"remove", true}});
  ASSERT_EQ(removed["success"], true) << removed.dump();
  EXPECT_EQ(removed["removed"], true);
  EXPECT_FALSE(fs::exists(dll()));
  EXPECT_NE(removed["output"].get<std::string>().find("Removed"), std::string::npos);
  const json ping = verb("zeziru_extension_ping");
  // Once the DLL is gone, the ping reports the extension as not installed instead of running into
  // a time-out.
  EXPECT_EQ(ping["errorCode"], "extension_not_installed");
  EXPECT_EQ(ping["installedOnDisk"], false);
}
