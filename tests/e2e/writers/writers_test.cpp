// The board writers over HTTP against the stand-in's writers board: the DXF
// files of three layers written into a temporary folder and read by ezdxf.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/demo_machine.hpp"
#include "support/dxf_check.hpp"

using nlohmann::json;

namespace {

const char* const kBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Writers\\Writers.PcbDoc";

}  // namespace

TEST_F(DemoE2e, DxfFilesOfTheWritersBoard) {
  start_agent();
  const std::filesystem::path out = dir.path() / "dxf out";
  const json reply = verb("zeziru_export_dxf", {{"filePath", kBoard},
                                                {"layers", {"Edge.Cuts", "F.Cu", "B.Cu"}},
                                                {"contours", true},
                                                {"outputDir", out.string()}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 800);
  EXPECT_EQ(reply["poursAsDrawn"], json::array());
  ASSERT_EQ(reply["files"].size(), 3u);
  std::vector<std::filesystem::path> paths;
  for (const json& f : reply["files"]) {
    paths.emplace_back(f["path"].get<std::string>());
    EXPECT_TRUE(std::filesystem::is_regular_file(paths.back())) << f;
  }
  EXPECT_EQ(paths[1], out / "Writers-F_Cu.dxf");
  const auto read = ezdxf_read(paths);
  ASSERT_EQ(read.size(), 3u);
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i]["errors"], 0) << paths[i];
    EXPECT_EQ(read[i]["entities"], reply["files"][i]["entities"]) << paths[i];
  }
  // The outline is one closed polyline whose arc edge reads back as its quarter turn.
  EXPECT_EQ(reply["files"][0]["entities"], 1);
  EXPECT_EQ(read[0]["arcs"].size(), 1u) << read[0];
  // F.Cu: a track, an arc, three pads and the through pad, two vias, the fill and its hole.
  EXPECT_EQ(reply["files"][1]["entities"], 1 + 1 + 3 + 1 + 2 + 2);
}
