// The board writers over HTTP against the stand-in's writers board: the DXF
// files of three layers written into a temporary folder and read by ezdxf, and
// the GenCAD file passing the tests' checker; the board model and pours the
// verbs answer give an IPC-2581 document that xmllint accepts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "support/demo_machine.hpp"
#include "support/dxf_check.hpp"
#include "support/gencad_check.hpp"
#include "support/xml_check.hpp"
#include "eda_checks/eda_checks.hpp"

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

TEST_F(DemoE2e, GencadFileOfTheWritersBoard) {
  start_agent();
  const std::filesystem::path out = dir.path() / "cad";
  const json reply = verb("zeziru_export_gencad", {{"filePath", kBoard}, {"outputDir", out.string()}, {"uniquePins", true}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 800);
  EXPECT_EQ(reply["file"], (out / "Writers.cad").string());
  std::ifstream in(out / "Writers.cad", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(gencad_faults(text), std::vector<std::string>{}) << text;
  // R1 and R2 share their pattern but not their pads; U1 has none.
  EXPECT_NE(text.find("SHAPE \"SHAPE_U1\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SHAPE \"R0603_2\" 0 FLIP\n"), std::string::npos) << text;
  EXPECT_EQ(reply["counts"]["components"], 3);
  EXPECT_EQ(reply["counts"]["vias"], 2);
}

TEST_F(DemoE2e, Ipc2581OfTheWritersBoardModel) {
  start_agent();
  const json board = verb("zeziru_routing_state", {{"filePath", kBoard}});
  ASSERT_EQ(board["file"], kBoard) << board.dump().substr(0, 600);
  const json pours = verb("zeziru_pour_state");
  ASSERT_EQ(pours["success"], true) << pours.dump().substr(0, 600);
  const json reply = eda_checks::run(
      "export_ipc2581", {{"board", board}, {"pours", pours}, {"args", {{"title", "Writers"}, {"date", "2026-01-02T03:04:05Z"}}}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 600);
  EXPECT_EQ(reply["counts"]["pourIslands"], 1);
  // R2 shares R1's pattern but not its pads: it gets a package of its own, as in GenCAD.
  EXPECT_EQ(reply["counts"]["packages"], 3);
  EXPECT_NE(reply["text"].get<std::string>().find("<Component refDes=\"R2\" packageRef=\"R0603_2\""), std::string::npos);
  const auto file = dir.write("writers.xml", reply["text"].get<std::string>());
  EXPECT_EQ(ipc2581_faults(file), std::vector<std::string>{});
  EXPECT_NE(reply["text"].get<std::string>().find("<Cutout>"), std::string::npos);
}
