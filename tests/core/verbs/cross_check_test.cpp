// zeziru_cross_check. Project mode: a project file naming saved sheets
// (written with the test compound-file writer) and a board read through the
// scripted agent, compared by the engine. Sheet mode: one sheet and one board
// read through the scripted agent and compared by the verb.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "support/board_fixtures.hpp"
#include "support/compound_writer.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"
#include "verbs/review.hpp"

using nlohmann::json;

namespace {

// The fake port with the demo board current; an open fails with
// `refused_open`.
struct FakeZeziru : FakePort {
  // The answers are looked up in this JSON at call time, so a test can change it after
  // construction, as FailuresInTheirOrder does with `routing_state`.
  json file = board_fixtures::standin_demo_board();
  std::optional<json> refused_open;

  FakeZeziru() {
    // Only `routing_state` is told apart; every other command gets the `layer_stack` data. Data
    // without an `ok` key counts as a failure here, whereas SheetAgent below counts it as a
    // success.
    otherwise = [this](const pcb::AgentCommand& r) {
      const json& data = r.command == "routing_state" ? file["routing_state"] : file["layer_stack"];
      // The round trip fails when the agent's data says so.
      return json{{"success", data.value("ok", false)}, {"data", data}};
    };
    // The path is ignored, so a set `refused_open` applies to whichever document is opened. The
    // lambda reads the member on each call, so setting or resetting it between calls takes effect
    // at once.
    open_failure = [this](const std::string&) { return refused_open; };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  FakeZeziru(const FakeZeziru&) = delete;
  FakeZeziru& operator=(const FakeZeziru&) = delete;
  // The documents opened with their time-outs in seconds, in order.
  std::vector<std::pair<std::string, std::uint64_t>> opens() const {
    // Pairs two parallel vectors by index, so `open_timeouts` needs at least as many entries as
    // `opened`. A test that clears one must clear the other.
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (std::size_t i = 0; i < opened.size(); ++i) {
      out.emplace_back(opened[i], static_cast<std::uint64_t>(open_timeouts[i].count()));
    }
    return out;
  }
};

class CrossCheckProject : public ::testing::Test {
 protected:
  TempDir dir;
  board_fixtures::ScopedLayerTable table;
  FakeZeziru z;

  // The file name is fixed, so a second call in the same test returns the same path with new text
  // behind it.
  std::string project(const std::string& text) { return dir.write("Demo.PrjPcb", text).string(); }
};

}  // namespace

TEST_F(CrossCheckProject, ComparesEverySavedSheetWithTheProjectBoard) {
  // The lower-case `c1` is deliberate: it has to count as matched below, which shows that
  // designators are compared without regard to letter case.
  dir.write("Main.SchDoc", testcfb::sheet_of_parts({"R1", "c1", "Q9"}));
  // A sheet that can't be parsed must not fail the whole check. It stays in `sheets`, is listed in
  // `unreadSheets` with an error text, and adds nothing to the component count.
  dir.write("Power.SchDoc", "not a compound file");
  // The document paths are relative and are expected back joined to the project's folder.
  // Demo.PcbDoc is never written to disk, because the board is reached only through the port.
  const std::string path = project(
      "[Document1]\r\nDocumentPath=Main.SchDoc\r\n[Document2]\r\nDocumentPath=Power.SchDoc\r\n"
      "[Document3]\r\nDocumentPath=Demo.PcbDoc\r\n");
  const std::string main_sheet = (dir.path() / "Main.SchDoc").string();
  const std::string power_sheet = (dir.path() / "Power.SchDoc").string();
  const std::string board = (dir.path() / "Demo.PcbDoc").string();

  const json reply = verbs::cross_check({{"projectPath", path}}, z);
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(z.opens(), (std::vector<std::pair<std::string, std::uint64_t>>{{board, 60}}));
  EXPECT_EQ(z.commands(), (std::vector<std::string>{"routing_state", "layer_stack"}));
  EXPECT_EQ(reply["board"], board);
  EXPECT_EQ(reply["project"], path);
  EXPECT_EQ(reply["sheets"], json({main_sheet, power_sheet}));
  ASSERT_EQ(reply["unreadSheets"].size(), 1u);
  EXPECT_EQ(reply["unreadSheets"][0]["sheet"], power_sheet);
  EXPECT_TRUE(reply["unreadSheets"][0]["error"].is_string());
  EXPECT_EQ(reply["schematicComponents"], 3);
  // Of R1, c1 and Q9 only Q9 has no partner on the board, so 3 - 1 = 2 match.
  EXPECT_EQ(reply["matched"], 2);
  EXPECT_EQ(reply["onSheetNotOnBoard"], json({"Q9"}));
  EXPECT_EQ(reply["boardComponents"], 27);
  EXPECT_EQ(reply["onBoardNotOnSheet"][0], "C2");
  EXPECT_NE(reply["_hint"].get<std::string>().find("(update_pcb)"), std::string::npos);

  // The caller's board wins over the project's.
  z.opened.clear();
  // Both lists are emptied together so that they stay paired and index 0 below is the open made by
  // the second call.
  z.open_timeouts.clear();
  const json own = verbs::cross_check({{"projectPath", path}, {"pcbPath", "C:\\Other\\B.PcbDoc"}}, z);
  EXPECT_EQ(own["board"], "C:\\Other\\B.PcbDoc");
  EXPECT_EQ(z.opened.at(0), "C:\\Other\\B.PcbDoc");
}

TEST_F(CrossCheckProject, FailuresInTheirOrder) {
  const std::string missing = (dir.path() / "None.PrjPcb").string();
  // The whole reply is compared, so an extra or missing key fails the test as well as a wrong
  // value.
  EXPECT_EQ(verbs::cross_check({{"projectPath", missing}}, z),
            (json{{"success", false}, {"errorCode", "project_not_found"}, {"error", missing + " could not be read"}}));
  // A project file that exists but is empty gets the same error code as one that is missing.
  const std::string empty = project("");
  EXPECT_EQ(verbs::cross_check({{"projectPath", empty}}, z)["errorCode"], "project_not_found");

  // This replaces the empty project at the same path, so the checks on `empty` have to come before
  // it.
  const std::string sheets_only = project("[Document1]\r\nDocumentPath=Main.SchDoc\r\n");
  EXPECT_EQ(verbs::cross_check({{"projectPath", sheets_only}}, z),
            (json{{"success", false}, {"errorCode", "no_board"}, {"error", "the project lists no .PcbDoc: pass board"}}));
  EXPECT_TRUE(z.opened.empty());

  z.refused_open = json{{"success", false}, {"errorCode", "file_not_found"}, {"error", "no such board"}};
  // The port's refusal is handed back unchanged, and no command follows it.
  EXPECT_EQ(verbs::cross_check({{"projectPath", sheets_only}, {"board", "C:\\x.PcbDoc"}}, z), *z.refused_open);
  EXPECT_TRUE(z.sent.empty());

  z.refused_open.reset();
  // The open now succeeds, but the `routing_state` answer carries `ok` false, which the fake turns
  // into a failed round trip.
  z.file["routing_state"] = {{"ok", false}, {"error", "no current PCB board"}};
  const json unread_board = verbs::cross_check({{"projectPath", sheets_only}, {"board", "C:\\x.PcbDoc"}}, z);
  EXPECT_EQ(unread_board["success"], false);
  // A board that could not be read must not look like a comparison that found nothing, so the
  // reply has no `matched` key at all.
  EXPECT_FALSE(unread_board.contains("matched"));
}

namespace {

// Builds the component list in the shape the answers use: {"R1", "C1"} becomes
// [{"designator":"R1"},{"designator":"C1"}]. Starting from an array keeps an empty list as []
// instead of null.
json designators(std::initializer_list<const char*> refs) {
  json out = json::array();
  for (const char* r : refs) out.push_back({{"designator", r}});
  return out;
}

// The fake port scripted for the sheet mode: what `open`, `read_board` and
// `read_schematic` answer, and what it was sent.
struct SheetAgent : FakePort {
  json board = {{"ok", true},
                {"board", "C:\\Proj\\Board.PcbDoc"},
                {"components", {{"ok", true}, {"components", designators({"R1", "C1", "U1"})}}}};
  json sheet = {{"ok", true},
                {"document", "c:/proj/Main.SchDoc"},
                {"components", {{"ok", true}, {"components", designators({"R1", "R2", "C1"})}}}};
  json open = {{"ok", true}, {"shown", true}};

  SheetAgent() {
    otherwise = [this](const pcb::AgentCommand& r) {
      // The members are read at call time, so a test can replace `board`, `sheet` or `open` after
      // construction. Any command other than `open` and `read_board` gets the sheet.
      const json& data = r.command == "open" ? open : r.command == "read_board" ? board : sheet;
      // Only an explicit `ok` of false makes the round trip fail; a missing key counts as success.
      const json ok = data.contains("ok") ? data["ok"] : json(true);
      return json{{"success", ok != false}, {"data", data}};
    };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  SheetAgent(const SheetAgent&) = delete;
  SheetAgent& operator=(const SheetAgent&) = delete;
};

}  // namespace

TEST(CrossCheckSheet, ComparesOneSheetWithOneBoard) {
  SheetAgent a;
  // With no paths given nothing is opened, and both reads go to whatever documents the agent has
  // current.
  const json reply = verbs::cross_check(json::object(), a);
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(a.commands(), (std::vector<std::string>{"read_board", "read_schematic"}));
  EXPECT_EQ(a.sent[0].params, (agent::AgentRequest{"", {{"sections", "components"}}}.params));
  EXPECT_EQ(a.sent[0].timeout, std::chrono::seconds(45));
  // The board holds R1, C1, U1 and the sheet R1, R2, C1: two are shared, R2 is left on the sheet
  // and U1 on the board.
  EXPECT_EQ(reply["matched"], 2);
  EXPECT_EQ(reply["onSheetNotOnBoard"], json({"R2"}));
  EXPECT_EQ(reply["onBoardNotOnSheet"], json({"U1"}));
  EXPECT_EQ(reply["schematicComponents"], 3);
  EXPECT_EQ(reply["boardComponents"], 3);
  EXPECT_EQ(reply["board"], "C:\\Proj\\Board.PcbDoc");
  EXPECT_EQ(reply["sheet"], "c:/proj/Main.SchDoc");
  EXPECT_EQ(reply["sameProject"], true);  // the folders differ in letter case and separator only
  EXPECT_FALSE(reply.contains("_warning"));
  EXPECT_TRUE(reply["_scope"].get<std::string>().starts_with("The schematic side is ONE sheet."));
}

TEST(CrossCheckSheet, FoldersDecideSameProject) {
  struct Case {
    json sheet_document;
    // Three states: true, false, or null when the folders can't be compared.
    json same;
  };
  // In turn: a folder other than the board's, a bare file name with no folder, and no document
  // name at all. The last two leave the question open, so they expect null and not false.
  const Case cases[] = {{"C:\\Other\\Main.SchDoc", false}, {"Main.SchDoc", nullptr}, {nullptr, nullptr}};
  for (const Case& c : cases) {
    SheetAgent a;
    a.sheet["document"] = c.sheet_document;
    const json reply = verbs::cross_check({{"timeout", 5}}, a);
    EXPECT_EQ(reply["sameProject"], c.same) << c.sheet_document;
    // A null is not equal to false in this JSON comparison, so the warning is expected only when
    // the folders are known to differ.
    EXPECT_EQ(reply.contains("_warning"), c.same == false) << c.sheet_document;
    // The caller's `timeout` is in seconds and replaces the 45 used when none is given.
    EXPECT_EQ(a.sent[0].timeout, std::chrono::seconds(5));
  }
}

TEST(CrossCheckSheet, FailuresInTheirOrder) {
  SheetAgent no_board;
  no_board.board = {{"ok", false}, {"error", "no current PCB board"}};
  const json board_failed = verbs::cross_check(json::object(), no_board);
  EXPECT_EQ(board_failed["stage"], "board");
  EXPECT_EQ(board_failed["success"], false);
  EXPECT_EQ(board_failed["error"], "no current PCB board");
  EXPECT_TRUE(board_failed["_hint"].get<std::string>().starts_with("No current PCB board. Pass board:<path>"));
  EXPECT_EQ(no_board.commands(), (std::vector<std::string>{"read_board"}));  // the sheet is never read

  SheetAgent no_sheet;
  no_sheet.sheet = {{"ok", false}, {"error", "no current schematic sheet"}};
  // The board answer is still the good default, so the check gets past the board stage and fails
  // on the sheet.
  const json sheet_failed = verbs::cross_check(json::object(), no_sheet);
  EXPECT_EQ(sheet_failed["stage"], "sheet");
  EXPECT_TRUE(sheet_failed["_hint"].get<std::string>().starts_with("No current schematic sheet. Pass sheet:<path>"));

  SheetAgent refused;
  // The file's extension is refused before anything is sent to the agent.
  const json kind = verbs::cross_check({{"board", "C:\\Proj\\notes.docx"}}, refused);
  EXPECT_EQ(kind["errorCode"], "unsupported_document");
  EXPECT_TRUE(refused.sent.empty());

  SheetAgent unopened;
  unopened.open = {{"ok", false}, {"error", "file not found: C:\\Proj\\B.PcbDoc"}};
  const json open_failed = verbs::cross_check({{"board", "C:\\Proj\\B.PcbDoc"}}, unopened);
  EXPECT_EQ(open_failed, (json{{"_hint", "could not open C:\\Proj\\B.PcbDoc"},
                               {"error", "file not found: C:\\Proj\\B.PcbDoc"},
                               {"stage", "board"},
                               {"success", false}}));
  // A failed open ends the check, so no read follows it.
  EXPECT_EQ(unopened.commands(), (std::vector<std::string>{"open"}));
}

TEST(CrossCheckSheet, OpensEachSideBeforeReadingIt) {
  SheetAgent a;
  const json reply =
      verbs::cross_check(json{{"board", "C:\\Proj\\Board.PcbDoc"}, {"sheet", "C:\\Proj\\Main.SchDoc"}}, a);
  ASSERT_EQ(reply["success"], true) << reply;
  // The order matters: each document is opened directly before its own read, and the board side is
  // finished before the sheet is opened. Index 2 below is therefore the sheet's open.
  EXPECT_EQ(a.commands(), (std::vector<std::string>{"open", "read_board", "open", "read_schematic"}));
  EXPECT_EQ(a.sent[2].params, (std::vector<std::pair<std::string, std::string>>{{"path", "C:\\Proj\\Main.SchDoc"}}));
}
