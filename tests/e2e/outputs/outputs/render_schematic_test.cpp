// The sheet picture of the demo project end to end: Zeziru's print through the
// project beside the sheet, the stand-in powershell's render, a baseline set,
// a wire added and the drift the comparison reports.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/demo_machine.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

class RenderSchematicE2e : public DemoE2e {
 protected:
  fs::path folder() const { return dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop"; }
};

}  // namespace

TEST_F(RenderSchematicE2e, BaselineThenAWireThenTheDrift) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  const std::string sheet = (folder() / "Demo.SchDoc").string();
  const fs::path out = dir.path() / "pictures";
  const json set = verb("zeziru_render_schematic",
                        {{"sheet", sheet}, {"outputDir", out.string()}, {"baseline", "set"}});
  ASSERT_EQ(set["success"], true) << set.dump().substr(0, 800);
  EXPECT_EQ(set["width"], 2000);
  EXPECT_EQ(set["png"], (out / "Demo.png").string());
  EXPECT_EQ(set["baseline"], (out / "baselines" / "Demo-2000.png").string());
  EXPECT_TRUE(fs::exists(out / "baselines" / "Demo-2000.json"));

  // In a folder the caller names, the next picture replaces the last with overwrite.
  const json same = verb("zeziru_render_schematic",
                         {{"sheet", sheet}, {"outputDir", out.string()}, {"baseline", "compare"}, {"overwrite", true}});
  ASSERT_EQ(same["success"], true) << same.dump().substr(0, 800);
  EXPECT_EQ(same["driftPercent"], 0);
  EXPECT_EQ(same["pass"], true);
  EXPECT_EQ(same["rendererChanged"], false);
  EXPECT_FALSE(same.contains("diffPng"));

  const json wire = verb("zeziru_sch_wire", {{"sheet", sheet}, {"points", {{60, 120}, {200, 120}}}});
  ASSERT_EQ(wire["success"], true) << wire.dump().substr(0, 800);

  // A threshold below the wire's drift prints and renders once more.
  const json drift = verb("zeziru_render_schematic", {{"sheet", sheet},
                                                      {"outputDir", out.string()},
                                                      {"baseline", "compare"},
                                                      {"threshold", 0.001},
                                                      {"overwrite", true}});
  ASSERT_EQ(drift["success"], true) << drift.dump().substr(0, 800);
  EXPECT_GT(drift["driftPercent"].get<double>(), 0) << drift.dump();
  EXPECT_EQ(drift["reprinted"], true);
  EXPECT_EQ(drift["diffPng"], (out / "Demo-diff.png").string());
  EXPECT_TRUE(fs::exists(out / "Demo-diff.png"));
  ASSERT_TRUE(drift["changedRegionMm"].is_array()) << drift.dump();
  // The wire's run from 60 to 200 mm along y 120 mm, within the strokes' width.
  const json region = drift["changedRegionMm"];
  EXPECT_NEAR(region[0].get<double>(), 60, 1) << region;
  EXPECT_NEAR(region[1].get<double>(), 120, 1) << region;
  EXPECT_NEAR(region[2].get<double>(), 200, 1) << region;
  EXPECT_NEAR(region[3].get<double>(), 120, 1) << region;
  EXPECT_EQ(drift["pass"], false);

  // Every call's work folder is gone.
  EXPECT_TRUE(fs::is_empty(dir.path() / "temp" / "ovix-zeziru-render"));
}
