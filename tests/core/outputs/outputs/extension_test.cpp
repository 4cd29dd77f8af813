// The extension's installed check under the played ProgramData, its
// refusals before any exchange, and the installer run behind its seam.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "outputs/outputs/internal.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The search starts from ProgramData and accepts the DLL under "Zeziru Designer 25" but not the
// same subtree under "Other".
TEST(Extension, TheDllCountsOnlyUnderAZeziruDesignerFolder) {
  TempDir dir;
  // Declared after dir and so destroyed before it: the variable's scope ends while the folder it
  // names still exists.
  ScopedEnv data("ProgramData", dir.path().c_str());
  EXPECT_EQ(outputs::extension_dll_path(), std::nullopt);
  dir.write("Zeziru/Other/Extensions/OvixBridge/OvixBridge.dll", "MZ");
  EXPECT_EQ(outputs::extension_dll_path(), std::nullopt);
  const fs::path dll = dir.write("Zeziru/Zeziru Designer 25/Extensions/OvixBridge/OvixBridge.dll", "MZ");
  EXPECT_EQ(outputs::extension_dll_path(), dll);
}

TEST(Extension, NotInstalledStartsNoHelperAndThePingSaysSo) {
  TempDir dir;
  ScopedEnv data("ProgramData", dir.path().c_str());
  // Points the exchange folder into dir, so that a request file, had one been written, would be
  // where the last check looks.
  ScopedEnv exchange("PUBLIC", dir.path().c_str());
  EXPECT_EQ(outputs::extension_ping(), (json{{"success", false},
                                             {"errorCode", "extension_not_installed"},
                                             {"_hint", "zeziru_install_extension (Zeziru closed), restart Zeziru, retry."},
                                             {"installedOnDisk", false}}));
  EXPECT_FALSE(fs::exists(dir.path() / "OvixZeziru" / "ping_req.txt"));
}

// Plays the installer: the script exists on disk, while running it is replaced by a runner that
// logs its arguments and returns result.
struct Installer : ::testing::Test {
  TempDir dir;
  std::vector<std::vector<std::string>> runs;
  // Exit code, output and error text, in that order. The runner copies it at the time of the call,
  // so a test can change it between runs.
  outputs::InstallerRun result;

  // The OvixBridge folder itself is not created; its path is still passed as -Source, and the
  // install succeeds without it here.
  void SetUp() override { dir.write("extension/Install-OvixBridge.ps1", "param()\n"); }
  fs::path folder() const { return dir.path() / "extension"; }
  outputs::RunInstaller runner() {
    return [this](const std::vector<std::string>& args) -> std::expected<outputs::InstallerRun, std::string> {
      runs.push_back(args);
      return result;
    };
  }
};

TEST_F(Installer, RunsTheScriptWithItsArgumentsAndKeepsTheTails) {
  result = {0, std::string(5000, 'o') + "done", "warn"};
  // The text "true" is not the boolean, so this is an install: no -Remove among the arguments, and
  // removed is false.
  const json reply = outputs::install_extension({{"remove", "true"}}, folder(), runner());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                                               (folder() / "Install-OvixBridge.ps1").string(), "-Source",
                                               (folder() / "OvixBridge").string()}));
  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["removed"], false);
  // The last 1200 characters are kept: of 5004, that is 1196 times 'o' and the four of "done".
  EXPECT_EQ(reply["output"], std::string(1196, 'o') + "done");
  EXPECT_EQ(reply["stderr"], "warn");
  EXPECT_EQ(reply["_hint"], "Start Zeziru — extensions load at startup. Then zeziru_export_step / zeziru_import_kicad.");

  // Exit code 0 is not enough: a denied access in the error text makes it a failure. That text has
  // 1016 characters, cut to 400 below.
  result = {0, "", std::string(1000, 'e') + "Access is DENIED"};
  const json removed = outputs::install_extension({{"remove", true}}, folder(), runner());
  EXPECT_EQ(runs.back().back(), "-Remove");
  EXPECT_EQ(removed["removed"], true);
  EXPECT_EQ(removed["success"], false);
  EXPECT_EQ(removed["stderr"].get<std::string>().size(), 400u);
  EXPECT_FALSE(removed.contains("errorCode"));

  // A non-zero exit code fails even with nothing in the error text.
  result = {1, "partly", ""};
  EXPECT_EQ(outputs::install_extension(json::object(), folder(), runner())["success"], false);
}

// The script is looked for before the runner is called, and both failures come back as an error
// text without an errorCode.
TEST_F(Installer, AMissingScriptOrPowershellIsAPlainFailure) {
  const fs::path elsewhere = dir.path() / "none";
  EXPECT_EQ(outputs::install_extension(json::object(), elsewhere, runner()),
            (json{{"success", false}, {"error", "installer missing at " + (elsewhere / "Install-OvixBridge.ps1").string()}}));
  const auto failing = [](const std::vector<std::string>&) -> std::expected<outputs::InstallerRun, std::string> {
    return std::unexpected("No such file or directory");
  };
  EXPECT_EQ(outputs::install_extension(json::object(), folder(), failing),
            (json{{"success", false}, {"error", "powershell failed to start: No such file or directory"}}));
  // The failing runner keeps no log, so this shows that the missing script stopped the first call
  // before its runner.
  EXPECT_TRUE(runs.empty());
}

}  // namespace
