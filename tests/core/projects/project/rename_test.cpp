// Renaming a project on disk: which files are renamed, how the project text
// is rewritten, the refusals before anything is written, and the undo of a
// rename that fails part-way.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "support/fake_port.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The callback passes a held lock to the rename, which releases it when the returned object is
// destroyed. The mutex is not recursive, so the callback must not be asked for a second lock while
// the first is held.
std::mutex g_lock;

// The rename over the fake port: Zeziru ready with the agent's list of open
// documents, or not running at all (no list).
json rename_project(const json& args, std::optional<json> open_list) {
  FakePort port;
  if (open_list) {
    (*open_list)["ok"] = true;
    // Captures its own copy of the list, with "ok" already added above, so the answer doesn't
    // depend on the local parameter.
    port.answers["docs"] = [open_list](const pcb::AgentCommand&) { return agent_ok(*open_list); };
  } else {
    // A refused port does not stop a rename: the tests below rename with no list and succeed.
    port.refusal = json{{"success", false}, {"errorCode", "zeziru_not_running"}};
  }
  return project::project_rename(args, port, [](std::string_view) { return std::unique_lock<std::mutex>(g_lock); });
}

// The entries differ on purpose: "Board" against "board" in the output name, spaces around
// Document2's line, and a Power.SchDoc that must stay as it is. The line ends are LF, so a
// rewritten file, which gets CR LF, can't be mistaken for an untouched one.
constexpr const char* kBoard =
    "[Design]\nOutputPath=Project Outputs for Board\nNote=Project Outputs for board\n\n"
    "[Document1]\nDocumentPath=Board.SchDoc\n\n"
    "[Document2]\n  DocumentPath=board.power.schdoc  \n\n"
    "[Document3]\nDocumentPath=Power.SchDoc\n\n"
    "[Document4]\nDocumentPath=Board.PcbDoc\n";

}  // namespace

TEST(ProjectRename, BoardToMain) {
  TempDir dir;
  const std::string prj = dir.write("Board.PrjPcb", kBoard).string();
  for (const char* f : {"Board.SchDoc", "board.power.schdoc", "Power.SchDoc", "Board.PcbDoc"}) dir.write(f, f);
  const json reply = rename_project({{"project", prj}, {"newName", "Main"}}, std::nullopt);
  ASSERT_EQ(reply["success"], true) << reply;
  // The project file comes first, then the documents in project order. What follows the first dot
  // is kept as spelled, so board.power.schdoc becomes Main.power.schdoc. Power.SchDoc is absent
  // because its name before the dot is not Board.
  EXPECT_EQ(reply["renamed"], (json{{{"from", "Board.PrjPcb"}, {"to", "Main.PrjPcb"}},
                                    {{"from", "Board.SchDoc"}, {"to", "Main.SchDoc"}},
                                    {{"from", "board.power.schdoc"}, {"to", "Main.power.schdoc"}},
                                    {{"from", "Board.PcbDoc"}, {"to", "Main.PcbDoc"}}}));
  // Three DocumentPath lines and one OutputPath. The output line comes last here although it
  // stands first in the file.
  EXPECT_EQ(reply["changed"].size(), 4u);
  EXPECT_EQ(reply["changed"][3], (json{{"file", "Main.PrjPcb"}, {"what", "OutputPath"}}));
  EXPECT_EQ(reply["project"], (dir.path() / "Main.PrjPcb").string());
  for (const char* f : {"Main.PrjPcb", "Main.SchDoc", "Main.power.schdoc", "Power.SchDoc", "Main.PcbDoc"}) {
    EXPECT_TRUE(fs::exists(dir.path() / f)) << f;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "Board.PrjPcb"));
  // CR LF line ends, none after the last line; only the exact-case output name changes.
  EXPECT_EQ(TempDir::read(dir.path() / "Main.PrjPcb"),
            "[Design]\r\nOutputPath=Project Outputs for Main\r\nNote=Project Outputs for board\r\n\r\n"
            "[Document1]\r\nDocumentPath=Main.SchDoc\r\n\r\n"
            "[Document2]\r\nDocumentPath=Main.power.schdoc\r\n\r\n"
            "[Document3]\r\nDocumentPath=Power.SchDoc\r\n\r\n"
            "[Document4]\r\nDocumentPath=Main.PcbDoc");
}

TEST(ProjectRename, RefusalsWriteNothing) {
  TempDir dir;
  const std::string prj = dir.write("Board.PrjPcb", kBoard).string();
  dir.write("Board.SchDoc", "");
  dir.write("Main.SchDoc", "taken");
  struct Case {
    json args;
    std::optional<json> open;
    const char* code;
    const char* error;
  };
  // With dryRun the clash with Main.SchDoc is still found, so a plan is held to the same check.
  // Renaming Board to Board clashes with the project file itself. In the last case the open
  // document differs from the listed one in case only and must still count as open.
  const Case cases[] = {
      {{{"project", prj}}, std::nullopt, "bad_args", "project and newName are required"},
      {{{"project", prj}, {"newName", "a:b"}}, std::nullopt, "bad_args", "a:b is not a usable file name"},
      {{{"project", prj}, {"newName", ""}}, std::nullopt, "bad_args", " is not a usable file name"},
      {{{"project", (dir.path() / "x").string()}, {"newName", "N"}}, std::nullopt, "project_not_found", nullptr},
      {{{"project", prj}, {"newName", "Main"}, {"dryRun", true}}, std::nullopt, "exists", "Main.SchDoc exists already"},
      {{{"project", prj}, {"newName", "Board"}}, std::nullopt, "exists", "Board.PrjPcb exists already"},
      {{{"project", prj}, {"newName", "Other"}}, json{{"documents", {{{"file", (dir.path() / "BOARD.PCBDOC").string()}}}}},
       "project_open", nullptr},
  };
  for (const Case& c : cases) {
    const json reply = rename_project(c.args, c.open);
    EXPECT_EQ(reply["errorCode"], c.code) << c.args;
    // Null marks the cases where only the code is pinned and not the wording.
    if (c.error != nullptr) {
      EXPECT_EQ(reply["error"], c.error) << c.args;
    }
  }
  EXPECT_EQ(TempDir::read(prj), kBoard);

  const json plan = rename_project({{"project", prj}, {"newName", "Other"}, {"dryRun", true}}, json{{"documents", json::array()}});
  EXPECT_EQ(plan["dryRun"], true) << plan;
  // The project and three documents are planned, though only Board.SchDoc exists on disk: a dry
  // run does not mind missing files.
  EXPECT_EQ(plan["renamed"].size(), 4u);
  EXPECT_EQ(TempDir::read(prj), kBoard);
  EXPECT_TRUE(fs::exists(dir.path() / "Board.SchDoc"));
}

TEST(ProjectRename, AFailedRenameIsUndone) {
  TempDir dir;
  const std::string prj = dir.write("Board.PrjPcb", kBoard).string();
  dir.write("Board.SchDoc", "sheet");  // the other documents are missing: their renames fail
  const json reply = rename_project({{"project", prj}, {"newName", "Main"}}, std::nullopt);
  EXPECT_EQ(reply["errorCode"], "rename_failed") << reply;
  // What follows the colon is the system's own wording, which differs between platforms, so only
  // the start is compared.
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with("board.power.schdoc -> Main.power.schdoc: ")) << reply;
  // This is the whole plan, not what was carried out before the failure.
  EXPECT_EQ(reply["renamed"].size(), 4u);
  // Equal down to the LF line ends, so the original text is back and not a rewritten copy of it.
  EXPECT_EQ(TempDir::read(prj), kBoard);
  EXPECT_EQ(TempDir::read(dir.path() / "Board.SchDoc"), "sheet");
  EXPECT_FALSE(fs::exists(dir.path() / "Main.PrjPcb"));
  EXPECT_FALSE(fs::exists(dir.path() / "Main.SchDoc"));
}

TEST(ProjectRename, ListAndLines) {
  // The folder plays no part, only the file name: sub\Board.x.y is taken, and Boards.SchDoc is
  // not, because no dot follows "Board".
  const std::vector<std::string> docs = {"C:\\p\\BOARD.SchDoc", "C:\\p\\Board", "C:\\p\\Boards.SchDoc", "C:\\p\\sub\\Board.x.y"};
  const auto pairs = project::rename_list("C:\\p\\Board.prjpcb", "Main", docs);
  ASSERT_EQ(pairs.size(), 4u);
  // The project's extension comes out as .PrjPcb even though the input has it in lower case.
  EXPECT_EQ(pairs[0].to, "Main.PrjPcb");
  EXPECT_EQ(pairs[1].to, "Main.SchDoc");
  EXPECT_EQ(pairs[2].to, "Main");  // no '.' at all: an empty rest
  EXPECT_EQ(pairs[3].to, "Main.x.y");
  // The value matches in any case, and the spaces around the line are dropped from the result.
  EXPECT_EQ(project::rename_document_path_line("  DocumentPath=board.schdoc ", "Board.SchDoc", "Main.SchDoc"),
            "DocumentPath=Main.SchDoc");
  // The key, unlike the value, must have its exact case. No value means that the line is to be
  // left alone.
  EXPECT_EQ(project::rename_document_path_line("documentpath=Board.SchDoc", "Board.SchDoc", "M"), std::nullopt);
  // The whole value is compared, so an entry in a subfolder does not match the bare file name.
  EXPECT_EQ(project::rename_document_path_line("DocumentPath=sub\\Board.SchDoc", "Board.SchDoc", "M"), std::nullopt);
}
