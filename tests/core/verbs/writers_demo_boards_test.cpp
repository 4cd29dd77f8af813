// The board writers on every demo board of the stand-in, read back by
// independent readers: each IPC-2581 Component's package pins, placed through
// its Xform, land on its own PinRef copper (xmllint's XPath), and the top
// paste DXF holds one aperture per top surface pad (ezdxf, audit clean).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "eda_checks/eda_checks.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/dxf_check.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"
#include "support/xml_check.hpp"

using nlohmann::json;

namespace {

// Directory iteration has no fixed order, so the paths are sorted to make each run visit the
// boards in the same sequence.
std::vector<std::filesystem::path> demo_boards() {
  std::vector<std::filesystem::path> out;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(FERROLINK_FIXTURES) / "../../standin/fixtures/demo")) {
    if (entry.path().filename().string().ends_with("-board.json")) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

json read_json(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

}  // namespace

TEST(WritersOnDemoBoards, PackagePinsLandOnTheirCopperAndPasteHasEveryTopPad) {
  TempDir dir;
  std::vector<std::filesystem::path> pastes;
  std::vector<std::size_t> top_pads;
  std::size_t boards = 0;
  for (const auto& file : demo_boards()) {
    const json fixture = read_json(file);
    // A fixture without routing_state has nothing to build a board model from, so it is skipped
    // and not counted.
    if (!fixture.contains("routing_state")) continue;
    ++boards;
    const std::string name = file.stem().string();
    const json board = pcb::build_board_model(fixture["routing_state"]);
    json input = {{"board", board}, {"args", {{"title", name}, {"date", "2026-01-02T03:04:05Z"}}}};
    if (fixture.contains("layer_stack")) input["stack"] = fixture["layer_stack"];
    const json ipc = eda_checks::run("export_ipc2581", input);
    ASSERT_EQ(ipc["success"], true) << name;
    const auto xml = dir.write(name + ".xml", ipc["text"].get<std::string>());
    // Comparing with an empty list, and not just a count, makes a failure print the pins that
    // missed.
    EXPECT_EQ(ipc2581_pin_landing(xml, 0.001).misses, std::vector<std::string>{}) << name;

    const json dxf = eda_checks::run("export_dxf", {{"board", board}, {"args", {{"layers", {"F.Paste"}}}}});
    ASSERT_EQ(dxf["success"], true) << name;
    std::size_t smd = 0;
    for (const json& pad : board["pads"]) {
      // A pad counts when it lies on F.Cu and has no drill above zero. A missing drill is read as
      // 0, so such a pad counts as a surface pad.
      if (pad.value("layer", "") == "F.Cu" && !(pad.value("drill", 0.0) > 0.0)) ++smd;
    }
    EXPECT_EQ(dxf["files"][0]["entities"], smd) << name;
    pastes.push_back(dir.write(name + "-F_Paste.dxf", dxf["files"][0]["text"].get<std::string>()));
    top_pads.push_back(smd);
  }
  // Without this the test would pass with nothing checked if the fixture folder held no usable
  // boards.
  EXPECT_GT(boards, 10u);
  // The files are read back in one call after the loop. Entry i belongs to pastes[i] and
  // top_pads[i], which were filled together, so the sizes must match before indexing.
  const std::vector<json> read = ezdxf_read(pastes);
  ASSERT_EQ(read.size(), pastes.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i]["errors"], 0) << pastes[i];
    EXPECT_EQ(read[i]["entities"], top_pads[i]) << pastes[i];
  }
}
