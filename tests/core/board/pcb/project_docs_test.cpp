// Project documents: the DocumentPath list of a project text, relative paths,
// file-name matching, which open documents a project file does not list, and
// the save-then-close pass.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

using Paths = std::vector<std::string>;

// Builds the answer to the agent's "state" command from a list of documents, in the shape
// project_open_documents_of takes as its reply.
json state_reply(json documents) { return agent_ok({{"ok", true}, {"documents", std::move(documents)}}); }
json doc(const std::string& project, const json& open, const std::string& path) {
  return {{"project", project}, {"open", open}, {"path", path}};
}

}  // namespace

TEST(ProjectDocs, DocumentPathLinesAreTrimmedKeyCaseExactAndResolved) {
  // A text with no DocumentPath line gives an empty list, not an error.
  EXPECT_EQ(pcb::project_document_paths("[Design]\r\nVersion=1.0\r\n", "C:\\P"), Paths{});
  // CRLF and LF endings are mixed, and the last entry has no line end, so it must still be picked
  // up at the end of the text.
  const std::string text =
      "[Document1]\r\n  DocumentPath=  A.SchDoc  \r\n"
      "[Document2]\ndocumentpath=Skipped.SchDoc\n"
      "DocumentPath=Sub\\B.PcbDoc\n"
      "DocumentPath=D:\\Lib\\X.PcbLib\n"
      "DocumentPath=D:Rel.SchLib\n"
      "DocumentPath=\\\\server\\share\\Y.SchLib\n"
      "DocumentPath=A.SchDoc";
  // Entries keep the file's order and duplicates: A.SchDoc comes out twice. Only paths with
  // neither a drive nor a share are joined to the folder, so D:Rel.SchLib stays as written
  // although no backslash follows its drive.
  EXPECT_EQ(pcb::project_document_paths(text, "C:\\P"),
            (Paths{"C:\\P\\A.SchDoc", "C:\\P\\Sub\\B.PcbDoc", "D:\\Lib\\X.PcbLib", "D:Rel.SchLib",
                   "\\\\server\\share\\Y.SchLib", "C:\\P\\A.SchDoc"}));
}

TEST(ProjectDocs, RelativePathsAndFileNames) {
  struct Case {
    const char* folder;
    const char* path;
    const char* relative;
  };
  for (const Case& c : {Case{"C:\\Work\\", "c:/work/Sub/A.SchDoc", "Sub\\A.SchDoc"},
                        Case{"C:/Work//", "C:\\Work\\A.PcbDoc", "A.PcbDoc"},
                        Case{"C:\\Work", "C:\\Workshop\\A.PcbDoc", "C:\\Workshop\\A.PcbDoc"},
                        Case{"C:\\Work", "D:\\Work\\A.PcbDoc", "D:\\Work\\A.PcbDoc"},
                        Case{"\\\\srv\\share", "\\\\SRV\\Share\\x\\A.SchLib", "x\\A.SchLib"},
                        Case{"/tmp/p", "/tmp/p/A.SchDoc", "A.SchDoc"}}) {
    EXPECT_EQ(pcb::relative_path(c.folder, c.path), c.relative) << c.folder << " " << c.path;
  }
  struct Names {
    const char* a;
    const char* b;
    bool same;
  };
  // Only the last path component is compared, with case folded for ASCII letters alone: the UTF-8
  // bytes of Ä and ä stay different. An empty name or ".." names no file, so it does not match
  // even an identical one.
  for (const Names& n : {Names{"C:\\a\\Board.PcbDoc", "/other/BOARD.pcbdoc", true},
                         Names{"Board.PcbDoc", "Board.PcbDoc", true}, Names{"C:\\a\\..", "C:\\b\\..", false},
                         Names{"C:\\a\\", "C:\\b\\", false}, Names{"C:\\a\\\xC3\x84.SchDoc", "C:\\a\\\xC3\xA4.SchDoc", false}}) {
    EXPECT_EQ(pcb::same_file_name(n.a, n.b), n.same) << n.a << " " << n.b;
  }
}

TEST(ProjectDocs, OpenAndUnlistedDocuments) {
  const std::string project = "C:\\P\\Demo.PrjPcb";
  const std::string text = "DocumentPath=Main.SchDoc\nDocumentPath=Elsewhere\\BOARD.pcbdoc\n";
  const json reply = state_reply({doc("demo.prjpcb", true, "C:\\P\\Main.SchDoc"),        // listed
                                  doc("Demo.PrjPcb", true, "C:/p/Board.PcbDoc"),         // listed in another folder
                                  doc("Demo.PrjPcb", true, "C:/P/Extra.SchDoc"),         // unlisted
                                  doc("Demo.PrjPcb", true, "C:\\P\\Sub\\Deep.SchDoc"),   // subfolder: never unlisted
                                  doc("Demo.PrjPcb", false, "C:\\P\\Closed.SchDoc"),     // not open
                                  doc("Other.PrjPcb", true, "C:\\P\\Other.SchDoc"),      // another project
                                  {{"project", "Demo.PrjPcb"}, {"path", "C:\\P\\NoFlag.SchDoc"}},
                                  {{"project", "Demo.PrjPcb"}, {"open", "true"}, {"path", "C:\\P\\Text.SchDoc"}}});
  const auto docs = pcb::project_open_documents_of(project, text, reply);
  // A document counts as open only when `open` is the boolean true; a missing flag or the text
  // "true" does not count. The project name matches in any case, and paths keep the agent's order
  // and spelling.
  EXPECT_EQ(docs.open, (Paths{"C:\\P\\Main.SchDoc", "C:/p/Board.PcbDoc", "C:/P/Extra.SchDoc", "C:\\P\\Sub\\Deep.SchDoc"}));
  // Listing goes by file name alone: Board.PcbDoc is covered by the entry Elsewhere\BOARD.pcbdoc,
  // which leaves only Extra.SchDoc.
  EXPECT_EQ(docs.unlisted, Paths{"C:/P/Extra.SchDoc"});

  // Unreadable project file: every open document of its folder is unlisted.
  EXPECT_EQ(pcb::project_open_documents_of(project, std::nullopt, reply).unlisted,
            (Paths{"C:\\P\\Main.SchDoc", "C:/p/Board.PcbDoc", "C:/P/Extra.SchDoc"}));
  // A failed "state": nothing is open.
  const auto failed = pcb::project_open_documents_of(project, text, json{{"success", false}, {"errorCode", "agent_timeout"}});
  EXPECT_TRUE(failed.open.empty());
  // A project path without a folder: "." is its folder.
  const auto bare = pcb::project_open_documents_of(
      "Demo.PrjPcb", "", state_reply({doc("Demo.PrjPcb", true, "./Loose.SchDoc"), doc("Demo.PrjPcb", true, "Bare.SchDoc")}));
  // The empty project text lists neither document, but Bare.SchDoc has no folder part to equal
  // ".", so only the other is reported.
  EXPECT_EQ(bare.unlisted, Paths{"./Loose.SchDoc"});
}

TEST(ProjectDocs, OpenProjectDocumentsReadsTheFileAndAsksOnce) {
  TempDir dir;
  // The project has to exist on disk, because open_project_documents is given just its path and
  // reads the list from there.
  const std::string project = dir.write("Demo.PrjPcb", "DocumentPath=A.SchDoc\r\n").string();
  ScriptedAgent agent;
  agent.answers["state"] = [&](const pcb::AgentCommand&) {
    return state_reply({doc("Demo.PrjPcb", true, (dir.path() / "A.SchDoc").string()),
                        doc("Demo.PrjPcb", true, (dir.path() / "B.SchDoc").string())});
  };
  const auto docs = pcb::open_project_documents(project, agent);
  // A.SchDoc is missing here only because the file's text was read; with an unreadable file both
  // documents would be unlisted.
  EXPECT_EQ(docs.unlisted, Paths{(dir.path() / "B.SchDoc").string()});
  // Stops the test on a wrong count, since the next line indexes the first command.
  ASSERT_EQ(agent.sent.size(), 1u);
  EXPECT_EQ(agent.sent[0].timeout, std::chrono::seconds(30));
}

TEST(ProjectDocs, CloseSavesLibrariesOnlyWhenChangedAndClosesThePrimaryLast) {
  ScriptedAgent agent;
  std::vector<std::string> saved;
  // Each save is recorded and then refused, so the checks below also show that a failed save does
  // not stop the remaining saves or the closing.
  agent.save_answer = [&](const json& args) {
    saved.push_back(args["filePath"]);
    return json{{"success", false}};
  };
  agent.changes = [](const std::string& path) {
    if (path.ends_with("Clean.PcbLib")) return project::ChangeState::not_changed;
    if (path.ends_with("Dirty.SchLib")) return project::ChangeState::changed;
    // Unknown.PCBLIB lands here, as do the board and the sheet.
    return project::ChangeState::cannot_tell;
  };
  const Paths others{"C:\\P\\Board.PcbDoc", "C:\\P\\Clean.PcbLib", "C:\\P\\Dirty.SchLib", "C:\\P\\Unknown.PCBLIB",
                     "C:\\P\\Sheet.SchDoc"};
  pcb::close_document(std::string("C:\\P\\Demo.PrjPcb"), others, agent);
  // Clean.PcbLib is the only one of the others left unsaved: a library whose state cannot be told
  // is saved like a changed one. The project file itself gets no save.
  EXPECT_EQ(saved, (Paths{"C:\\P\\Board.PcbDoc", "C:\\P\\Dirty.SchLib", "C:\\P\\Unknown.PCBLIB", "C:\\P\\Sheet.SchDoc"}));
  Paths closed;
  // The first parameter of each close command carries the document's path.
  for (const auto* c : agent.of("close_document")) closed.push_back(c->params.at(0).second);
  // Documents close in the order given, the unsaved clean library included, and the project
  // follows once they are all closed.
  Paths expected = others;
  expected.push_back("C:\\P\\Demo.PrjPcb");
  EXPECT_EQ(closed, expected);
}
