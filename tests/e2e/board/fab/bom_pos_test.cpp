// The bill of materials, the write-back of part numbers and the
// pick-and-place files over HTTP against the demo machine: the BOM folder
// with its five CSV files and bom.json, an MPN written onto a sheet part that
// the next BOM shows, and the demo board's placement list and CPL.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Takes the demo project through the BOM, part number and placement verbs and holds the answers
// against the files on disk. A BOM line can group several designators, so line_of searches within
// each line; it returns a pointer into the reply, which must outlive it, or nullptr when no line
// has the part. The steps of the BOM test build on each other: C1 starts without a part number,
// gets one on the sheet and must show it in the next BOM.
const json* line_of(const json& bom, const std::string& designator) {
  for (const json& line : bom["lines"]) {
    for (const json& d : line["designators"]) {
      if (d == designator) return &line;
    }
  }
  return nullptr;
}

}  // namespace

TEST_F(DemoE2e, BomWritesTheFilesAndShowsAWrittenPartNumber) {
  client->set_read_timeout(std::chrono::seconds(120));
  start_agent();
  // The conversion to std::string throws when the reply holds no project string, which ends the
  // test here and not at some later path.
  const std::string project = verb("zeziru_document_info")["project"];
  const std::filesystem::path folder = std::filesystem::path(project).parent_path();

  const json first = verb("zeziru_bom", {{"projectPath", project}});
  ASSERT_EQ(first["success"], true) << first;
  EXPECT_EQ(first["sheets"].size(), 1u);
  // The sheet has 3 parts and the board 27, so the two counts cannot be mixed up unnoticed.
  EXPECT_EQ(first["sheets"][0]["components"], 3);
  EXPECT_EQ(first["board"]["components"], 27);
  EXPECT_EQ(first["variants"], json{"Lite"});
  ASSERT_EQ(first["files"].size(), 6u) << first;
  for (const char* name : {"bom.csv", "bom-jlcpcb.csv", "cpl-jlcpcb.csv", "bom-mouser.csv", "bom-digikey.csv", "bom.json"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "BOM" / name)) << name;
  }
  const json* r1 = line_of(first, "R1");
  ASSERT_NE(r1, nullptr) << first;
  EXPECT_EQ((*r1)["mpn"], "RC0603FR-0710KL");
  EXPECT_EQ((*r1)["lcsc"], "C98220");
  EXPECT_NE(first["checks"]["missingMpn"].dump().find("C1"), std::string::npos) << first["checks"];
  EXPECT_NE(first["_hint"].get<std::string>().find("zeziru_sheet_params"), std::string::npos);

  // The project calls the variant "Lite". It is found without regard to case, and this verb gives
  // the name back as it was asked for, while the placement export below answers with the project's
  // spelling.
  const json lite = verb("zeziru_bom", {{"projectPath", project}, {"variant", "lite"}, {"write", false}});
  ASSERT_EQ(lite["success"], true) << lite;
  EXPECT_EQ(lite["variant"], "lite");
  EXPECT_EQ(lite["checks"]["dnp"], json{"C1"});

  // Designators match without regard to case too: "c1" updates C1. The parameters go in as an
  // object here and come back as NAME=value text.
  const json written = verb("zeziru_sheet_params",
                            {{"projectPath", project}, {"designators", "c1"}, {"params", {{"MPN", "GRM188R71C104KA01D"}}}});
  ASSERT_EQ(written["success"], true) << written;
  EXPECT_EQ(written["updated"], json{"C1"});
  EXPECT_EQ(written["sheets"][0]["paramsSet"], json{"MPN=GRM188R71C104KA01D"});

  const json again = verb("zeziru_bom", {{"projectPath", project}, {"write", false}});
  ASSERT_EQ(again["success"], true) << again;
  const json* c1 = line_of(again, "C1");
  ASSERT_NE(c1, nullptr) << again;
  EXPECT_EQ((*c1)["mpn"], "GRM188R71C104KA01D");

  const json missing = verb("zeziru_sheet_params", {{"projectPath", project}, {"designators", "Q7"}, {"params", "MPN=x"}});
  EXPECT_EQ(missing["success"], false);
  EXPECT_EQ(missing["errorCode"], "designator_not_found");
}

TEST_F(DemoE2e, ExportPosWritesTheDemoBoardsPlacementAndCpl) {
  client->set_read_timeout(std::chrono::seconds(60));
  start_agent();
  const std::string project = verb("zeziru_document_info")["project"];
  const std::filesystem::path folder = std::filesystem::path(project).parent_path();
  const std::string board = (folder / "Demo.PcbDoc").string();

  const json reply = verb("zeziru_export_pos", {{"filePath", board}, {"fab", "jlcpcb"}});
  ASSERT_EQ(reply["success"], true) << reply;
  const std::filesystem::path out = folder / "Pick Place";
  EXPECT_EQ(reply["files"], (json{(out / "Demo-pos.csv").string(), (out / "Demo-cpl-jlcpcb.csv").string()}));
  // The sides must add up: 25 + 2 = 27, the number of board components the BOM test expects.
  EXPECT_EQ(reply["parts"], (json{{"front", 25}, {"back", 2}, {"total", 27}}));
  const std::string csv = TempDir::read(out / "Demo-pos.csv");
  EXPECT_TRUE(csv.starts_with("Designator,Comment,Layer,Footprint,Center-X(mm),Center-Y(mm),Rotation\r\n"
                              "C1,,TopLayer,0603,21.0000,24.8000,0\r\n"))
      << csv;
  EXPECT_NE(csv.find("H3,M3,BottomLayer,MH-3.2,"), std::string::npos) << csv;
  // The same placement of C1 in the fab's form: the unit stands in each value instead of the
  // header, and the layer is Top, not TopLayer.
  const std::string cpl = TempDir::read(out / "Demo-cpl-jlcpcb.csv");
  EXPECT_TRUE(cpl.starts_with("Designator,Mid X,Mid Y,Layer,Rotation\r\nC1,21.0000mm,24.8000mm,Top,0\r\n")) << cpl;

  // The Lite variant of the project beside the board leaves C1 out; smdOnly
  // the parts with drilled pads: the two headers, the switch and the
  // mounting holes.
  const json lite = verb("zeziru_export_pos", {{"filePath", board}, {"variant", "LITE"}, {"smdOnly", true}, {"side", "front"}});
  ASSERT_EQ(lite["success"], true) << lite;
  EXPECT_EQ(lite["variant"], "Lite");
  EXPECT_EQ(lite["excluded"], (json{{"dnp", {"C1"}}, {"throughHole", {"J1", "J2", "SW1", "H1", "H2", "H3"}}}));
  // 27 parts less C1 and the six with drilled pads leave 20. The front alone gives 20 as well, 25
  // - 1 - 4, as both back parts are among those six. H3 is listed as excluded although it lies on
  // the back, so the list is not narrowed to the side asked for.
  EXPECT_EQ(lite["parts"]["total"], 20);
}
