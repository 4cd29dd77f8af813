// zeziru_cross_check in project mode: a project file naming saved sheets
// (written with the test compound-file writer) and a board read through the
// scripted agent, compared by the engine.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent.hpp"
#include "support/board_fixtures.hpp"
#include "support/compound_writer.hpp"
#include "support/temp_dir.hpp"
#include "verbs/review.hpp"

using nlohmann::json;

namespace {

// A saved sheet holding one placed part a designator.
std::string sheet_of(std::initializer_list<const char*> designators) {
  std::vector<std::string> records;
  for (const char* d : designators) {
    const std::string owner = std::to_string(records.size());
    records.push_back("|RECORD=1|LIBREFERENCE=PART");
    records.push_back("|RECORD=34|OWNERINDEX=" + owner + "|TEXT=" + d);
  }
  return testcfb::sheet_file(records);
}

// The agent and the document opener scripted: the demo board is current.
struct FakeZeziru {
  json file = board_fixtures::standin_demo_board();
  std::optional<json> open_failure;
  std::vector<std::string> sent;
  std::vector<std::pair<std::string, std::uint64_t>> opened;

  verbs::ReviewIo io() {
    return {[this](const agent::AgentRequest& r) {
              sent.push_back(r.command);
              const json& data = r.command == "routing_state" ? file["routing_state"] : file["layer_stack"];
              // The round trip fails when the agent's data says so.
              return json{{"success", data.value("ok", false)}, {"data", data}};
            },
            [this](const std::string& path, std::uint64_t secs) {
              opened.emplace_back(path, secs);
              return open_failure;
            }};
  }
};

class CrossCheckProject : public ::testing::Test {
 protected:
  TempDir dir;
  board_fixtures::ScopedLayerTable table;
  FakeZeziru z;

  std::string project(const std::string& text) { return dir.write("Demo.PrjPcb", text).string(); }
};

}  // namespace

TEST_F(CrossCheckProject, ComparesEverySavedSheetWithTheProjectBoard) {
  dir.write("Main.SchDoc", sheet_of({"R1", "c1", "Q9"}));
  dir.write("Power.SchDoc", "not a compound file");
  const std::string path = project(
      "[Document1]\r\nDocumentPath=Main.SchDoc\r\n[Document2]\r\nDocumentPath=Power.SchDoc\r\n"
      "[Document3]\r\nDocumentPath=Demo.PcbDoc\r\n");
  const std::string main_sheet = (dir.path() / "Main.SchDoc").string();
  const std::string power_sheet = (dir.path() / "Power.SchDoc").string();
  const std::string board = (dir.path() / "Demo.PcbDoc").string();

  const json reply = verbs::cross_check({{"projectPath", path}}, z.io());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(z.opened, (std::vector<std::pair<std::string, std::uint64_t>>{{board, 60}}));
  EXPECT_EQ(z.sent, (std::vector<std::string>{"routing_state", "layer_stack"}));
  EXPECT_EQ(reply["board"], board);
  EXPECT_EQ(reply["project"], path);
  EXPECT_EQ(reply["sheets"], json({main_sheet, power_sheet}));
  ASSERT_EQ(reply["unreadSheets"].size(), 1u);
  EXPECT_EQ(reply["unreadSheets"][0]["sheet"], power_sheet);
  EXPECT_TRUE(reply["unreadSheets"][0]["error"].is_string());
  EXPECT_EQ(reply["schematicComponents"], 3);
  EXPECT_EQ(reply["matched"], 2);
  EXPECT_EQ(reply["onSheetNotOnBoard"], json({"Q9"}));
  EXPECT_EQ(reply["boardComponents"], 27);
  EXPECT_EQ(reply["onBoardNotOnSheet"][0], "C2");
  EXPECT_NE(reply["_hint"].get<std::string>().find("(update_pcb)"), std::string::npos);

  // The caller's board wins over the project's.
  z.opened.clear();
  const json own = verbs::cross_check({{"projectPath", path}, {"pcbPath", "C:\\Other\\B.PcbDoc"}}, z.io());
  EXPECT_EQ(own["board"], "C:\\Other\\B.PcbDoc");
  EXPECT_EQ(z.opened.at(0).first, "C:\\Other\\B.PcbDoc");
}

TEST_F(CrossCheckProject, FailuresInTheirOrder) {
  const std::string missing = (dir.path() / "None.PrjPcb").string();
  EXPECT_EQ(verbs::cross_check({{"projectPath", missing}}, z.io()),
            (json{{"success", false}, {"errorCode", "project_not_found"}, {"error", missing + " could not be read"}}));
  const std::string empty = project("");
  EXPECT_EQ(verbs::cross_check({{"projectPath", empty}}, z.io())["errorCode"], "project_not_found");

  const std::string sheets_only = project("[Document1]\r\nDocumentPath=Main.SchDoc\r\n");
  EXPECT_EQ(verbs::cross_check({{"projectPath", sheets_only}}, z.io()),
            (json{{"success", false}, {"errorCode", "no_board"}, {"error", "the project lists no .PcbDoc: pass board"}}));
  EXPECT_TRUE(z.opened.empty());

  z.open_failure = json{{"success", false}, {"errorCode", "file_not_found"}, {"error", "no such board"}};
  EXPECT_EQ(verbs::cross_check({{"projectPath", sheets_only}, {"board", "C:\\x.PcbDoc"}}, z.io()), *z.open_failure);
  EXPECT_TRUE(z.sent.empty());

  z.open_failure.reset();
  z.file["routing_state"] = {{"ok", false}, {"error", "no current PCB board"}};
  const json unread_board = verbs::cross_check({{"projectPath", sheets_only}, {"board", "C:\\x.PcbDoc"}}, z.io());
  EXPECT_EQ(unread_board["success"], false);
  EXPECT_FALSE(unread_board.contains("matched"));
}
