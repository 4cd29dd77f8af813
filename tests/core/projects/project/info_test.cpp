// Project info from the saved files, with what Zeziru would add answered by
// the test: the same reply from any path of the project, the board record in
// both forms, missing documents, text variables and file times.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// REV has a Value before its Name and two after it. The expected text is B, so the early value is
// dropped and the last one after the Name wins. [Other] has the same keys but is no parameter
// section, so X must not appear in the reply.
constexpr const char* kProject =
    "[Design]\r\nVersion=1.0\r\n\r\n"
    "[Document1]\r\nDocumentPath=Main.SchDoc\r\n\r\n"
    "[Document2]\r\nDocumentPath=Board.PcbDoc\r\n\r\n"
    "[Document3]\r\nDocumentPath=Gone.SchDoc\r\n\r\n"
    "[PARAMETER1]\r\nValue=ignored\r\nName=REV\r\nValue=A\r\nValue=B\r\n\r\n"
    "[Parameter2]\r\nname=lower\r\nName=Count\r\nValue=3\r\n\r\n"
    "[Other]\r\nName=X\r\nValue=Y\r\n";

// Answers for both sources that project_info asks: the port for the open documents, and io() for
// the sheets and the board. Tests change ready and open_list between calls, and the next info()
// uses the new values.
struct Fake {
  bool ready = false;
  json open_list = json::object();
  std::vector<std::string> boards_opened;
  // Zeziru as `ready` says, its agent listing `open_list`.
  FakePort port;

  // The answer reads open_list when "docs" is sent, not when the fake is built. The lambda holds
  // this, so a copied fake would answer from the first one's list; hence the deleted copy.
  Fake() {
    port.answers["docs"] = [this](const pcb::AgentCommand&) {
      json data = open_list;
      data["ok"] = true;
      return agent_ok(data);
    };
  }
  Fake(const Fake&) = delete;
  // The sheet answer is the same for each path. The board answer records the path it was given,
  // which shows whether the board was opened at all.
  project::ProjectInfoIo io() {
    return {[](const std::string&) { return json{{"tree", {{"file", "Main.SchDoc"}}}, {"problems", json::array()}}; },
            [this](const std::string& board) -> std::optional<json> {
              boards_opened.push_back(board);
              return json{{"file", board}, {"layers", 4}, {"nets", 7}, {"parts", 12}, {"sizeMm", {50.0, 40.0}}};
            }};
  }
  json info(const json& args) {
    port.refusal = ready ? std::nullopt : std::optional<json>(json{{"success", false}, {"errorCode", "zeziru_not_running"}});
    return project::project_info(args, port, io());
  }
};

}  // namespace

TEST(ProjectInfo, SameReplyFromAnyPathWithoutZeziru) {
  TempDir dir;
  const std::string prj = dir.write("Demo.PrjPcb", kProject).string();
  dir.write("Main.SchDoc", "sheet");
  const std::string board = dir.write("Board.PcbDoc", "board!").string();
  Fake fake;
  const json reply = fake.info({{"project", prj}});
  ASSERT_EQ(reply["success"], true) << reply;
  // The folder and a sheet must lead to the same .PrjPcb, and the whole reply is compared, so no
  // field may depend on the path that was given.
  for (const std::string& path : {dir.path().string(), (dir.path() / "Main.SchDoc").string()}) {
    EXPECT_EQ(fake.info({{"projectPath", path}}), reply) << path;
  }
  EXPECT_EQ(reply["name"], "Demo");
  EXPECT_EQ(reply["project"], prj);
  EXPECT_EQ(reply["open"], false);
  EXPECT_EQ(reply["board"], (json{{"file", board}, {"note", "not open in Zeziru: open it for layers, parts, nets and size"}}));
  EXPECT_EQ(reply["textVariables"], (json{{"Count", "3"}, {"REV", "B"}}));
  EXPECT_EQ(reply["netClasses"], json::array());
  EXPECT_EQ(reply["sheets"], (json{{"file", "Main.SchDoc"}}));
  EXPECT_EQ(reply["sheetProblems"], json::array());
  const json& files = reply["files"];
  // The project file comes first, without a kind, and then the three documents in their listed
  // order.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0]["bytes"], std::string(kProject).size());
  EXPECT_FALSE(files[0].contains("kind"));
  EXPECT_EQ(files[2]["bytes"], 6);
  EXPECT_EQ(files[2]["kind"], "board");
  EXPECT_EQ(files[2]["exists"], true);
  // A listed document that is not on disk keeps its row, with null for size and time.
  EXPECT_EQ(files[3], (json{{"bytes", nullptr}, {"exists", false}, {"kind", "schematic"}, {"modified", nullptr},
                            {"path", (dir.path() / "Gone.SchDoc").string()}}));
  EXPECT_TRUE(fake.boards_opened.empty());
}

TEST(ProjectInfo, OpenBoardFromZeziru) {
  TempDir dir;
  const std::string prj = dir.write("Demo.PrjPcb", kProject).string();
  const std::string board = dir.write("Board.PcbDoc", "b").string();
  Fake fake;
  fake.ready = true;
  // Only the project file is listed as open, which sets open but leaves the board with its note.
  fake.open_list = {{"documents", {{{"file", prj}}}}};
  const json project_open = fake.info({{"project", prj}});
  EXPECT_EQ(project_open["open"], true);
  EXPECT_TRUE(project_open["board"].contains("note"));  // the board itself is not open

  // The listed path differs from the project's only in case and must still match. The board is
  // then opened under the project's spelling, and the single entry in boards_opened shows that the
  // first call opened none.
  std::string upper = board;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fake.open_list = {{"documents", {{{"file", upper}}}}};
  const json board_open = fake.info({{"project", prj}});
  EXPECT_EQ(board_open["open"], true);
  EXPECT_EQ(board_open["board"]["layers"], 4);
  EXPECT_EQ(board_open["board"]["sizeMm"], (json{50.0, 40.0}));
  EXPECT_EQ(fake.boards_opened, std::vector<std::string>{board});
}

TEST(ProjectInfo, RefusalsAndTimes) {
  Fake fake;
  EXPECT_EQ(fake.info(json::object()),
            (json{{"success", false}, {"errorCode", "bad_args"},
                  {"error", "project: the project file, its folder or any of its documents"}}));
  TempDir dir;
  // The folder x is never made, so the search must cope with a missing folder, and the error
  // repeats the path as given.
  const std::string missing = (dir.path() / "x" / "A.SchDoc").string();
  EXPECT_EQ(fake.info({{"project", missing}})["error"], "no .PrjPcb found for " + missing);

  const auto file = dir.write("T.SchDoc", "x");
  namespace fs = std::filesystem;
  // The epoch of file_clock depends on the platform, so the Unix seconds go through from_sys.
  const auto at = [](std::int64_t secs) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(secs)));
  };
  // 951782400 seconds fall on 29 February 2000, a leap day in a century year that divides by 400.
  fs::last_write_time(file, at(951782400));
  EXPECT_EQ(project::file_modified_text(file.string()), "2000-02-29T00:00:00Z");
  // A time before 1970 gives no text, the same answer as for a file that does not exist.
  fs::last_write_time(file, at(-100));
  EXPECT_EQ(project::file_modified_text(file.string()), std::nullopt);
  EXPECT_EQ(project::file_modified_text((dir.path() / "none").string()), std::nullopt);
  EXPECT_EQ(project::text_variables("[Design]\r\nName=A\r\nValue=1\r\n"), json::object());
}
