// zeziru_cross_check end to end against the demo machine: a project whose
// sheets are saved files read by the service, with the demo board opened and
// read through the stand-in's agent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/compound_writer.hpp"
#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

class CrossCheckE2e : public DemoE2e {
 protected:
  // The demo documents' files on the played machine.
  std::string document_path(std::string_view name) const {
    return (dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop" / name).string();
  }
};

}  // namespace

TEST_F(CrossCheckE2e, ProjectModeReadsTheSavedSheetsAndTheDemoBoard) {
  start_agent();
  const std::string board = document_path("Demo.PcbDoc");
  dir.write("project/Main.SchDoc", testcfb::sheet_of_parts({"U1", "R1", "R2", "Q7"}));
  dir.write("project/Broken.SchDoc", "not a sheet");
  const std::string project = dir.write("project/Demo.PrjPcb",
                                        "[Document1]\r\nDocumentPath=Main.SchDoc\r\n[Document2]\r\nDocumentPath="
                                        "Broken.SchDoc\r\n[Document3]\r\nDocumentPath=" +
                                            board + "\r\n")
                                  .string();
  const json reply = verb("zeziru_cross_check", {{"projectPath", project}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["board"], board);
  EXPECT_EQ(reply["project"], project);
  EXPECT_EQ(reply["sheets"].size(), 2u);
  ASSERT_EQ(reply["unreadSheets"].size(), 1u);
  EXPECT_EQ(reply["unreadSheets"][0]["sheet"], (dir.path() / "project/Broken.SchDoc").string());
  EXPECT_EQ(reply["schematicComponents"], 4);
  EXPECT_EQ(reply["matched"], 3);
  EXPECT_EQ(reply["onSheetNotOnBoard"], json({"Q7"}));
  EXPECT_EQ(reply["boardComponents"], 27);

  const json missing = verb("zeziru_cross_check", {{"projectPath", (dir.path() / "none.PrjPcb").string()}});
  EXPECT_EQ(missing["errorCode"], "project_not_found");
}

TEST_F(CrossCheckE2e, SheetModeOpensTheDemoBoardThenTheDemoSheet) {
  start_agent();
  const std::string board = document_path("Demo.PcbDoc");
  const std::string sheet = document_path("Demo.SchDoc");
  const json reply = verb("zeziru_cross_check", {{"board", board}, {"sheet", sheet}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["sheet"], sheet);
  EXPECT_EQ(reply["boardComponents"], 27);
  EXPECT_EQ(reply["schematicComponents"], 3);
  EXPECT_EQ(reply["matched"], 3);  // the demo sheet's R1, C1 and U1 are all placed
  EXPECT_EQ(reply["onSheetNotOnBoard"], json::array());
  EXPECT_EQ(reply["onBoardNotOnSheet"].size(), 24u);
  EXPECT_EQ(reply["sameProject"], nullptr);  // the stand-in names the board without its folder

  const json refused = verb("zeziru_cross_check", {{"board", "C:\\notes.docx"}});
  EXPECT_EQ(refused["errorCode"], "unsupported_document");
}
