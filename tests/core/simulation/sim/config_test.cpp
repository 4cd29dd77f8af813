// The analysis written into the project's simulation configuration file and
// the project file's entries for it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <expected>
#include <fstream>
#include <sstream>

#include "simulation/sim/sim.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void write_all(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

const json kTran = {{"type", "tran"}, {"step", 0.000001}, {"stop", 0.001}};

// Closing answers what each call leaves open, in order; the calls are kept.
struct Closer {
  std::vector<json> kept;
  std::vector<json> calls;
  sim::ConfigIo io() {
    return {[this](const json& args) {
      calls.push_back(args);
      const json list = calls.size() <= kept.size() ? kept[calls.size() - 1] : json::array();
      return json{{"success", true}, {"keptOpen", list}};
    }};
  }
};

class SimConfig : public ::testing::Test {
 protected:
  fs::path folder() const { return dir.path(); }
  std::string sheet(const char* name = "Amp.SchDoc") const { return (dir.path() / name).string(); }
  std::string project() const { return (dir.path() / "Amp.PrjPcb").string(); }
  std::expected<std::string, json> write(const json& analysis = kTran, std::vector<std::string> probes = {},
                                         const char* name = "Amp.SchDoc") {
    return sim::write_sim_config(sheet(name), project(), analysis, probes, nullptr, nullptr, nullptr, closer.io());
  }
  TempDir dir;
  Closer closer;
};

}  // namespace

TEST_F(SimConfig, NewFileByteForByteAndTheProjectListsIt) {
  write_all(project(), "[Document1]\r\nDocumentPath=Amp.SchDoc\r\nDocumentUniqueId=ABCDEFGH\r\n\r\n[Document7]\r\nDocumentPath=x.PcbDoc\r\n");
  const auto type = write({{"type", "op"}});
  ASSERT_TRUE(type) << type.error().dump();
  EXPECT_EQ(*type, "op");
  const std::string items =
      "DC_Analysis=False|AC_Analysis=False|TRAN_Analysis=False|ParamSweep_Analysis=False|"
      "MonteCarlo_Analysis=False|TempSweep_Analysis=False|Noise_Analysis=False|PZ_Analysis=False|TF_Analysis=False|"
      "TRAN_FourierAnalysis=False|OP_Analysis=True";
  const std::string expected =
      "<?xml version=\"1.0\"?>\r\n"
      "<ProjectConfig xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\r\n"
      "  <Settings>\r\n"
      "    <Version>1.1</Version>\r\n"
      "    <Affect>Document</Affect>\r\n"
      "  </Settings>\r\n"
      "  <Config>" + items + "</Config>\r\n"
      "  <Documents>\r\n"
      "    <DocumentConfig>\r\n"
      "      <Name>Amp.SchDoc</Name>\r\n"
      "      <Id>ABCDEFGH</Id>\r\n"
      "      <Config>" + items + "</Config>\r\n"
      "      <Results />\r\n"
      "    </DocumentConfig>\r\n"
      "  </Documents>\r\n"
      "</ProjectConfig>\r\n";
  EXPECT_EQ(read_all(folder() / "project_sim_config.simcfg"), expected);
  EXPECT_EQ(read_all(project()),
            "[Document1]\r\nDocumentPath=Amp.SchDoc\r\nDocumentUniqueId=ABCDEFGH\r\n\r\n[Document7]\r\nDocumentPath=x.PcbDoc"
            "\r\n\r\n[Document8]\r\nDocumentPath=project_sim_config.simcfg\r\n");
  ASSERT_EQ(closer.calls.size(), 1u);
  EXPECT_EQ(closer.calls[0], json({{"under", folder().string()}}));
}

TEST_F(SimConfig, MergeKeepsForeignItemsAndFlipsThePreviousAnalysis) {
  write_all(project(), "[Document1]\nDocumentPath=Amp.SchDoc\n");
  ASSERT_TRUE(write());
  // A foreign item in the sheet's block stays through the next write.
  std::string text = read_all(folder() / "project_sim_config.simcfg");
  const auto at = text.find("<Config>", text.find("<Name>"));
  text.insert(at + 8, "Foreign=1|");
  write_all(folder() / "project_sim_config.simcfg", text);
  ASSERT_TRUE(write({{"type", "ac"}, {"start", 1}, {"stop", 1000}}));
  const std::string after = read_all(folder() / "project_sim_config.simcfg");
  const std::string block = after.substr(after.find("<Name>"));
  EXPECT_NE(block.find("<Config>Foreign=1|"), std::string::npos);
  EXPECT_NE(block.find("TRAN_Analysis=False"), std::string::npos);
  EXPECT_NE(block.find("AC_Analysis=True"), std::string::npos);
  EXPECT_NE(block.find("TRAN_StopTime=0.001"), std::string::npos);  // kept from the first run
  // Listed once: the second write adds no section; LF stays LF.
  const std::string prj = read_all(project());
  EXPECT_EQ(prj.find("\r"), std::string::npos);
  EXPECT_EQ(prj.find("simcfg"), prj.rfind("simcfg"));
}

TEST_F(SimConfig, AmpersandNameEscapedAndFoundAgain) {
  write_all(project(), "[Document1]\r\nDocumentPath=A&B.SchDoc\r\n");
  ASSERT_TRUE(write(kTran, {}, "A&B.SchDoc"));
  ASSERT_TRUE(write(kTran, {}, "A&B.SchDoc"));
  const std::string text = read_all(folder() / "project_sim_config.simcfg");
  EXPECT_NE(text.find("<Name>A&amp;B.SchDoc</Name>"), std::string::npos);
  EXPECT_EQ(text.find("<DocumentConfig>"), text.rfind("<DocumentConfig>"));
  EXPECT_NE(read_all(project()).find("DocumentPath=A&B.SchDoc\r\nDocumentUniqueId="), std::string::npos);
}

TEST_F(SimConfig, DocumentUniqueIdCases) {
  const struct {
    const char* project;
    const char* id_line;  // the sheet's id line afterwards; null: the project is unchanged
  } cases[] = {
      {"[Document1]\r\nDocumentPath=Amp.SchDoc\r\nDocumentUniqueId=ABCDEFGH\r\n", nullptr},
      {"[Document1]\r\nDocumentPath=Amp.SchDoc\r\nDocumentUniqueId=\r\n", "DocumentPath=Amp.SchDoc\r\nDocumentUniqueId="},
      {"[Document1]\r\nDocumentPath=Amp.SchDoc\r\nOther=1\r\n", "DocumentPath=Amp.SchDoc\r\nDocumentUniqueId="},
      {"[Document1]\r\nDocumentPath=Sheets\\Amp.SchDoc\r\n", nullptr},
  };
  for (const auto& c : cases) {
    TempDir d;
    const std::string prj = (d.path() / "Amp.PrjPcb").string();
    write_all(prj, c.project);
    Closer closer;
    ASSERT_TRUE(sim::write_sim_config((d.path() / "Amp.SchDoc").string(), prj, kTran, {}, nullptr, nullptr, nullptr,
                                      closer.io()));
    const std::string after = read_all(prj);
    const std::string cfg = read_all(d.path() / "project_sim_config.simcfg");
    if (!c.id_line) {
      EXPECT_EQ(after.substr(0, std::string(c.project).size()), c.project) << c.project;
      if (std::string(c.project).find("ABCDEFGH") != std::string::npos) {
        EXPECT_NE(cfg.find("<Id>ABCDEFGH</Id>"), std::string::npos);
      }
    } else {
      const auto at = after.find(c.id_line);
      ASSERT_NE(at, std::string::npos) << after;
      const std::string id = after.substr(at + std::string(c.id_line).size(), 8);
      EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << id;
      EXPECT_NE(cfg.find("<Id>" + id + "</Id>"), std::string::npos);
    }
  }
}

TEST_F(SimConfig, ExistingFileInAnyCaseIsMergedAndListedOnlyWhenNamed) {
  write_all(project(), "[Document1]\r\nDocumentPath=Amp.SchDoc\r\n\r\n[Document2]\r\nDocumentPath=design.simcfg\r\n");
  write_all(folder() / "Design.SIMCFG",
            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<ProjectConfig>\r\n  <Settings>\r\n  </Settings>\r\n  <Config>Keep=1</Config>\r\n</ProjectConfig>\r\n");
  ASSERT_TRUE(write());
  const std::string text = read_all(folder() / "Design.SIMCFG");
  EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
  EXPECT_NE(text.find("<Config>Keep=1|OP_Analysis=False"), std::string::npos);
  EXPECT_NE(text.find("  <Documents>\r\n    <DocumentConfig>"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder() / "project_sim_config.simcfg"));
  EXPECT_EQ(read_all(project()).find("[Document3]"), std::string::npos);
}

TEST_F(SimConfig, EmptyFileIsNewAndAFileWithNoPlaceIsRefused) {
  write_all(project(), "[Document1]\r\nDocumentPath=Amp.SchDoc\r\n");
  write_all(folder() / "a.simcfg", "");
  ASSERT_TRUE(write());
  EXPECT_NE(read_all(folder() / "a.simcfg").find("<Name>Amp.SchDoc</Name>"), std::string::npos);

  write_all(folder() / "a.simcfg", "<Other>nothing to merge into</Other>");
  const auto refused = write();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["errorCode"], "write_failed");
  EXPECT_EQ(refused.error()["error"],
            (folder() / "a.simcfg").string() + ": no place for the analysis in this configuration file");
  EXPECT_EQ(read_all(folder() / "a.simcfg"), "<Other>nothing to merge into</Other>");
}

TEST_F(SimConfig, WaveformsOnlyAreClosedAgainAndUnsavedDocumentsRefuse) {
  write_all(project(), "[Document1]\r\nDocumentPath=Amp.SchDoc\r\n");
  closer.kept = {json::array({{{"name", "Amp.sdf"}}, "b.SDF"}), json::array()};
  ASSERT_TRUE(write());
  ASSERT_EQ(closer.calls.size(), 2u);
  EXPECT_EQ(closer.calls[1], json({{"under", folder().string()}, {"includeScratch", true}, {"discardUnsaved", true}}));

  Closer unsaved;
  unsaved.kept = {json::array({{{"name", "Amp.sdf"}}, {{"name", "Amp.SchDoc"}}})};
  const auto refused = sim::write_sim_config(sheet(), project(), kTran, {}, nullptr, nullptr, nullptr, unsaved.io());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["errorCode"], "unsaved_changes");
  EXPECT_EQ(refused.error()["documents"], unsaved.kept[0]);
  EXPECT_EQ(unsaved.calls.size(), 1u);

  // Argument errors close nothing.
  Closer none;
  EXPECT_FALSE(sim::write_sim_config(sheet(), project(), {{"type", "x"}}, {}, nullptr, nullptr, nullptr, none.io()));
  EXPECT_TRUE(none.calls.empty());
}

TEST(SimConfigText, SectionNumbersAndMergeItems) {
  EXPECT_EQ(sim::document_section_number("  [Document12] "), 12u);
  EXPECT_EQ(sim::document_section_number("[Document+3]"), 3u);
  EXPECT_EQ(sim::document_section_number("[Document4294967296]"), std::nullopt);
  EXPECT_EQ(sim::document_section_number("[document1]"), std::nullopt);
  EXPECT_EQ(sim::merge_config_items("A=1||B=2|Pre_x=9", {{"B", "3"}, {"C", "4"}}, {"Pre_"}), "A=1|B=3|C=4");
  EXPECT_EQ(sim::xml_escape("a&<>\"b"), "a&amp;&lt;&gt;\"b");
  EXPECT_EQ(sim::new_sheet_id(-5), sim::new_sheet_id(-1));
  EXPECT_EQ(sim::new_sheet_id(123).size(), 8u);
}
