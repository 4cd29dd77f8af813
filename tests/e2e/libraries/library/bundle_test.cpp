// Library bundles through the service and the stand-in: a staged zip
// installed (unpacked under the public folder, registered in the played
// Zeziru, its symbol library opened, listed and its panel brought forward),
// then the receipt read back, whole and in the status verb.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"
#include "support/zip_bundle.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class BundleE2e : public DemoE2e {};

TEST_F(BundleE2e, ABundleIsInstalledAndItsReceiptReadBack) {
  EXPECT_EQ(verb("zeziru_install_receipt")["receipt"], nullptr);

  const fs::path staged = dir.path() / "staged" / "Sensors.zip";
  zip_bundle::write(staged, {{"Sensors/", ""},
                             {"Sensors/Sensors.SchLib", R"({"items": [{"name": "BME280"}, {"name": "SHT31"}]})"},
                             {"Sensors/Sensors.PcbLib", R"({"items": [{"name": "LGA-8"}]})"}});
  const json reply =
      verb("zeziru_install_library_bundle", {{"zipPath", staged.string()}, {"libraryName", "My Lib 2"}, {"installId", "e2e-1"}});
  ASSERT_EQ(reply["success"], true) << reply;
  const fs::path folder = dir.path() / "public" / "OvixZeziruLibs" / "My_Lib_2";
  EXPECT_TRUE(fs::is_regular_file(folder / "Sensors.SchLib"));
  EXPECT_TRUE(fs::is_regular_file(folder / "Sensors.PcbLib"));
  EXPECT_EQ(reply["library"], "My Lib 2");
  EXPECT_EQ(reply["installed"], json::parse(R"([{"lib": "Sensors.SchLib", "ok": true}, {"lib": "Sensors.PcbLib", "ok": true}])"));
  EXPECT_EQ(reply["symbolCount"], 2);
  EXPECT_EQ(reply["components"], json({"BME280", "SHT31"}));
  EXPECT_EQ(reply["panelSelected"], true);
  EXPECT_EQ(reply["shown"], true);
  EXPECT_TRUE(reply["thumbnailDataUrl"].get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_EQ(reply["agentStopped"], true);
  EXPECT_EQ(reply["installId"], "e2e-1");
  for (const char* phase : {"launch", "unpack", "register", "open", "list", "panel", "capture", "agentStop"}) {
    EXPECT_TRUE(reply["phasesMs"].contains(phase)) << phase;
  }

  // The played Zeziru has the libraries registered and the panel in front.
  const json libraries = verb("zeziru_list_installed_libraries");
  ASSERT_EQ(libraries["success"], true) << libraries;
  EXPECT_NE(libraries["libraries"].dump().find("My_Lib_2/Sensors.SchLib"), std::string::npos) << libraries;

  const json receipt = verb("zeziru_install_receipt");
  ASSERT_EQ(receipt["success"], true);
  for (const char* key : {"installId", "phasesMs", "totalMs", "atMs", "components", "shot", "installed"}) {
    EXPECT_EQ(receipt["receipt"][key], reply[key]) << key;
  }

  const json status = verb("zeziru_status");
  const json& last = status["lastInstall"];
  EXPECT_EQ(last["installId"], "e2e-1") << status;
  EXPECT_EQ(last["symbolCount"], 2);
  for (const char* large : {"thumbnailDataUrl", "shot", "components", "installed"}) EXPECT_FALSE(last.contains(large)) << large;

  // A refused bundle is the receipt too.
  const fs::path hostile = dir.path() / "staged" / "Hostile.zip";
  zip_bundle::write(hostile, {{"../evil.SchLib", "{}"}});
  const json refused = verb("zeziru_install_library_bundle", {{"zipPath", hostile.string()}, {"installId", "e2e-2"}});
  EXPECT_EQ(refused["failedAt"], "unpack");
  EXPECT_EQ(refused["error"], "zip slip: ../evil.SchLib");
  EXPECT_EQ(refused["library"], "");
  EXPECT_EQ(verb("zeziru_install_receipt")["receipt"]["installId"], "e2e-2");
  EXPECT_FALSE(fs::exists(dir.path() / "public" / "OvixZeziruLibs" / "evil.SchLib"));
}

}  // namespace
