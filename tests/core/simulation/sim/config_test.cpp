// The analysis written into the project's simulation configuration file and
// the project file's entries for it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <expected>
#include <fstream>
#include <sstream>

#include "simulation/sim/internal.hpp"
#include "simulation/sim/sim.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR and LF as stored, which the byte comparisons below depend on. A file that
// cannot be opened reads as an empty string.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// The stream is a temporary, so the file is flushed and closed by the end of the statement and can
// be read straight away.
void write_all(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The default analysis of the fixture's `write`; its stop time is what a later test looks for as
// TRAN_StopTime=0.001.
const json kTran = {{"type", "tran"}, {"step", 0.000001}, {"stop", 0.001}};

// Close commands carry backslashed paths, so expected paths are converted before comparing.
std::string backslashed(std::string text) {
  std::ranges::replace(text, '/', '\\');
  return text;
}

// The agent lists the open documents of `listed`, one entry for each "docs"
// asked in turn (none open after them); the closes asked are kept.
struct Closer {
  std::vector<json> listed;
  FakePort port;
  // The answer captures `this`, so a Closer must stay where it was built and not be copied or
  // moved.
  Closer() {
    port.answers["docs"] = [this](const pcb::AgentCommand&) {
      // The count includes the ask being answered: the first gives `listed[0]`, and with two
      // entries a third ask gives an empty array.
      const std::size_t n = port.of("docs").size();
      return agent_ok({{"ok", true}, {"documents", n <= listed.size() ? listed[n - 1] : json::array()}});
    };
  }
  std::vector<std::string> closed() const {
    std::vector<std::string> out;
    // The path is taken from the command's first parameter; `at` throws if a close was sent
    // without one.
    for (const auto* c : port.of("close_document")) out.push_back(c->params.at(0).second);
    return out;
  }
};

class SimConfig : public ::testing::Test {
 protected:
  fs::path folder() const { return dir.path(); }
  std::string sheet(const char* name = "Amp.SchDoc") const { return (dir.path() / name).string(); }
  std::string project() const { return (dir.path() / "Amp.PrjPcb").string(); }
  // Writes through the fixture's single `closer`, so its count of asks runs on across several
  // writes in one test.
  std::expected<std::string, json> write(const json& analysis = kTran, std::vector<std::string> probes = {},
                                         const char* name = "Amp.SchDoc") {
    return sim::write_sim_config(sheet(name), project(), analysis, probes, nullptr, nullptr, nullptr, closer.port);
  }
  TempDir dir;
  Closer closer;
};

}  // namespace

TEST_F(SimConfig, NewFileByteForByteAndTheProjectListsIt) {
  // The section numbers have a gap on purpose: the new entry must become Document8, one above the
  // highest, and not fill in Document2.
  write_all(project(), "[Document1]\r\nDocumentPath=Amp.SchDoc\r\nDocumentUniqueId=ABCDEFGH\r\n\r\n[Document7]\r\nDocumentPath=x.PcbDoc\r\n");
  TempDir elsewhere;
  closer.listed = {json::array({{{"file", project()}}, {{"file", (elsewhere.path() / "Other.SchDoc").string()}}})};
  const auto type = write({{"type", "op"}});
  ASSERT_TRUE(type) << type.error().dump();
  EXPECT_EQ(*type, "op");
  // The same items are expected twice, in the project-wide block and in the sheet's own, with just
  // the operating point analysis switched on.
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
  // Only the documents under the project's folder are closed.
  EXPECT_EQ(closer.port.of("docs").size(), 1u);
  EXPECT_EQ(closer.closed(), std::vector<std::string>{backslashed(project())});
}

TEST_F(SimConfig, MergeKeepsForeignItemsAndFlipsThePreviousAnalysis) {
  // Uses bare LF endings and gives the sheet no id, so the lines added to the project must follow
  // the file's own line ending.
  write_all(project(), "[Document1]\nDocumentPath=Amp.SchDoc\n");
  ASSERT_TRUE(write());
  // A foreign item in the sheet's block stays through the next write.
  std::string text = read_all(folder() / "project_sim_config.simcfg");
  // Searching from "<Name>" skips the project-wide block and finds the sheet's one; 8 is the
  // length of "<Config>", so the item lands first inside it.
  const auto at = text.find("<Config>", text.find("<Name>"));
  text.insert(at + 8, "Foreign=1|");
  write_all(folder() / "project_sim_config.simcfg", text);
  ASSERT_TRUE(write({{"type", "ac"}, {"start", 1}, {"stop", 1000}}));
  const std::string after = read_all(folder() / "project_sim_config.simcfg");
  // Cut at the name for the same reason: a match in the project-wide block must not satisfy the
  // checks below.
  const std::string block = after.substr(after.find("<Name>"));
  EXPECT_NE(block.find("<Config>Foreign=1|"), std::string::npos);
  EXPECT_NE(block.find("TRAN_Analysis=False"), std::string::npos);
  EXPECT_NE(block.find("AC_Analysis=True"), std::string::npos);
  EXPECT_NE(block.find("TRAN_StopTime=0.001"), std::string::npos);  // kept from the first run
  // Listed once: the second write adds no section; LF stays LF.
  const std::string prj = read_all(project());
  EXPECT_EQ(prj.find("\r"), std::string::npos);
  // The first and last occurrence coincide when the file is listed a single time.
  EXPECT_EQ(prj.find("simcfg"), prj.rfind("simcfg"));
}

TEST_F(SimConfig, AmpersandNameEscapedAndFoundAgain) {
  write_all(project(), "[Document1]\r\nDocumentPath=A&B.SchDoc\r\n");
  ASSERT_TRUE(write(kTran, {}, "A&B.SchDoc"));
  // The second write has to recognise the sheet by its escaped name; otherwise it would append
  // another DocumentConfig, which the find and rfind comparison would catch.
  ASSERT_TRUE(write(kTran, {}, "A&B.SchDoc"));
  const std::string text = read_all(folder() / "project_sim_config.simcfg");
  EXPECT_NE(text.find("<Name>A&amp;B.SchDoc</Name>"), std::string::npos);
  EXPECT_EQ(text.find("<DocumentConfig>"), text.rfind("<DocumentConfig>"));
  // The project file is not XML, so the ampersand stays unescaped there.
  EXPECT_NE(read_all(project()).find("DocumentPath=A&B.SchDoc\r\nDocumentUniqueId="), std::string::npos);
}

TEST_F(SimConfig, DocumentUniqueIdCases) {
  // An empty id is treated like a missing one and filled in, and a new id line goes directly below
  // DocumentPath, ahead of "Other=1". A sheet of the same name in a subfolder is a different
  // document, so its section is left as it is.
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
    // A fresh folder and Closer per row keep one row's configuration file from being merged into
    // the next.
    TempDir d;
    const std::string prj = (d.path() / "Amp.PrjPcb").string();
    write_all(prj, c.project);
    Closer closer;
    ASSERT_TRUE(sim::write_sim_config((d.path() / "Amp.SchDoc").string(), prj, kTran, {}, nullptr, nullptr, nullptr,
                                      closer.port));
    const std::string after = read_all(prj);
    const std::string cfg = read_all(d.path() / "project_sim_config.simcfg");
    if (!c.id_line) {
      // Compares just the original length, because the entry for the configuration file is
      // appended after it.
      EXPECT_EQ(after.substr(0, std::string(c.project).size()), c.project) << c.project;
      if (std::string(c.project).find("ABCDEFGH") != std::string::npos) {
        EXPECT_NE(cfg.find("<Id>ABCDEFGH</Id>"), std::string::npos);
      }
    } else {
      const auto at = after.find(c.id_line);
      ASSERT_NE(at, std::string::npos) << after;
      // The eight characters after the equals sign are the generated id. It must be upper-case
      // letters and be the same in the project and in the configuration file, which is how the two
      // refer to one sheet.
      const std::string id = after.substr(at + std::string(c.id_line).size(), 8);
      EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << id;
      EXPECT_NE(cfg.find("<Id>" + id + "</Id>"), std::string::npos);
    }
  }
}

TEST_F(SimConfig, ExistingFileInAnyCaseIsMergedAndListedOnlyWhenNamed) {
  // The project names the file in lower case while the disk has "Design.SIMCFG"; both the search
  // for a configuration file and the check that it is listed must ignore case.
  write_all(project(), "[Document1]\r\nDocumentPath=Amp.SchDoc\r\n\r\n[Document2]\r\nDocumentPath=design.simcfg\r\n");
  write_all(folder() / "Design.SIMCFG",
            "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<ProjectConfig>\r\n  <Settings>\r\n  </Settings>\r\n  <Config>Keep=1</Config>\r\n</ProjectConfig>\r\n");
  ASSERT_TRUE(write());
  const std::string text = read_all(folder() / "Design.SIMCFG");
  // The byte order mark is dropped on rewriting, existing items stay in front of the new ones, and
  // the missing Documents part is created.
  EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
  EXPECT_NE(text.find("<Config>Keep=1|OP_Analysis=False"), std::string::npos);
  EXPECT_NE(text.find("  <Documents>\r\n    <DocumentConfig>"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder() / "project_sim_config.simcfg"));
  EXPECT_EQ(read_all(project()).find("[Document3]"), std::string::npos);
}

TEST_F(SimConfig, EmptyFileIsNewAndAFileWithNoPlaceIsRefused) {
  write_all(project(), "[Document1]\r\nDocumentPath=Amp.SchDoc\r\n");
  // A file of zero length is filled in as if new, but under its existing name rather than the
  // default one.
  write_all(folder() / "a.simcfg", "");
  ASSERT_TRUE(write());
  EXPECT_NE(read_all(folder() / "a.simcfg").find("<Name>Amp.SchDoc</Name>"), std::string::npos);

  // With content but no configuration element there is nowhere to merge, so the write fails and
  // the file must stay byte for byte as it was.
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
  // Waveform windows (no file behind them) stay at the first pass and are
  // closed, changes dropped, at the second.
  const std::string amp_sdf = (folder() / "Amp.sdf").string(), b_sdf = (folder() / "b.SDF").string();
  const json waves = json::array({{{"file", amp_sdf}, {"modified", true}}, {{"file", b_sdf}}});
  // Both asks list the same windows. A third would list none, and the count of two shows that no
  // third is made.
  closer.listed = {waves, waves};
  ASSERT_TRUE(write());
  ASSERT_EQ(closer.port.of("docs").size(), 2u);
  EXPECT_EQ(closer.closed(), (std::vector<std::string>{backslashed(amp_sdf), backslashed(b_sdf)}));

  Closer unsaved;
  // The sheet now exists on disk while Amp.sdf does not, which is what separates "unsaved changes"
  // from "scratch" in the reasons below.
  write_all(sheet(), "sheet");
  unsaved.listed = {json::array({{{"file", amp_sdf}, {"modified", true}}, {{"file", sheet()}, {"modified", true}}})};
  const auto refused = sim::write_sim_config(sheet(), project(), kTran, {}, nullptr, nullptr, nullptr, unsaved.port);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()["errorCode"], "unsaved_changes");
  EXPECT_EQ(refused.error()["documents"], json::array({{{"name", "Amp.sdf"}, {"why", "scratch"}},
                                                       {{"name", "Amp.SchDoc"}, {"why", "unsaved changes"}}}));
  // The refusal comes after a single ask and closes nothing, not even the waveform window that
  // could otherwise have been dropped.
  EXPECT_EQ(unsaved.port.of("docs").size(), 1u);
  EXPECT_TRUE(unsaved.closed().empty());

  // Argument errors close nothing.
  Closer none;
  // An unknown analysis type is rejected before the agent is contacted, so no command at all is
  // sent.
  EXPECT_FALSE(sim::write_sim_config(sheet(), project(), {{"type", "x"}}, {}, nullptr, nullptr, nullptr, none.port));
  EXPECT_TRUE(none.port.sent.empty());
}

TEST(SimConfigText, SectionNumbersAndMergeItems) {
  // Surrounding blanks and a plus sign are accepted, the word is case-sensitive, and 4294967296 is
  // 2 to the power 32, one more than 32 bits hold, so it gives no number.
  EXPECT_EQ(sim::document_section_number("  [Document12] "), 12u);
  EXPECT_EQ(sim::document_section_number("[Document+3]"), 3u);
  EXPECT_EQ(sim::document_section_number("[Document4294967296]"), std::nullopt);
  EXPECT_EQ(sim::document_section_number("[document1]"), std::nullopt);
  // A=1 is untouched, the empty item between the bars disappears, B is replaced in its place,
  // Pre_x goes because its prefix is listed for removal, and C, being new, is added at the end.
  EXPECT_EQ(sim::merge_config_items("A=1||B=2|Pre_x=9", {{"B", "3"}, {"C", "4"}}, {"Pre_"}), "A=1|B=3|C=4");
  // The double quote is left alone, so the result suits element text but not a quoted attribute
  // value.
  EXPECT_EQ(sim::xml_escape("a&<>\"b"), "a&amp;&lt;&gt;\"b");
  // Negative seeds give one common id, so distinct ids cannot be expected from them.
  EXPECT_EQ(sim::new_sheet_id(-5), sim::new_sheet_id(-1));
  EXPECT_EQ(sim::new_sheet_id(123).size(), 8u);
}
