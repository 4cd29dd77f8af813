// Adding a document to a project file: the new block's place, number and line
// ends, documents already listed, the refusal with unlisted open documents,
// and the path finder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/hier/hier.hpp"
#include "board/hier/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/fake_port.hpp"

using nlohmann::json;

namespace {

// The block expected when the highest existing number is 2. Its lines end in CR LF whatever the
// file uses, and an empty line closes it.
constexpr const char* kBlock3 = "[Document3]\r\nDocumentPath=Child.SchDoc\r\nAnnotationEnabled=1\r\n\r\n";

TEST(ProjectList, NewBlockPlaceNumberAndSeparator) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The new number is one above the highest head, wherever that head stands, and a head such as
  // [DocumentX] does not count. The block goes after the last document section, and an empty line
  // is added before it only where there is none yet.
  const Case cases[] = {
      {"LF file: the existing lines keep LF, the block CR LF after one CR LF separator",
       "[Design]\nVersion=1.0\n\n[Document1]\nDocumentPath=A.SchDoc\n[Document2]\nDocumentPath=B.SchDoc\n",
       "[Design]\nVersion=1.0\n\n[Document1]\nDocumentPath=A.SchDoc\n[Document2]\nDocumentPath=B.SchDoc\n\r\n" +
           std::string(kBlock3)},
      {"before the next section, with no second empty line",
       "[Document1]\r\nDocumentPath=A.SchDoc\r\n\r\n[Document2]\r\nDocumentPath=B.SchDoc\r\n\r\n[Configuration1]\r\n"
       "Name=Default\r\n",
       "[Document1]\r\nDocumentPath=A.SchDoc\r\n\r\n[Document2]\r\nDocumentPath=B.SchDoc\r\n\r\n" +
           std::string(kBlock3) + "[Configuration1]\r\nName=Default\r\n"},
      {"heads 1, 2 and 7 give 8",
       "[Document1]\r\n[Document7]\r\n[Document2]\r\n[DocumentX]\r\n",
       "[Document1]\r\n[Document7]\r\n[Document2]\r\n[DocumentX]\r\n\r\n"
       "[Document8]\r\nDocumentPath=Child.SchDoc\r\nAnnotationEnabled=1\r\n\r\n"},
      {"no document section: Document1 at the end, the last line without an end gets CR LF CR LF",
       "[Design]\r\nVersion=1.0",
       "[Design]\r\nVersion=1.0\r\n\r\n[Document1]\r\nDocumentPath=Child.SchDoc\r\nAnnotationEnabled=1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // An empty result means the path is already listed, so a value here also shows that the block
    // was added.
    const auto got = hier::add_document_block(c.text, "Child.SchDoc");
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ProjectList, AlreadyListedInAnotherCaseOrWithSlashes) {
  const std::string text = "[Document1]\r\nDocumentPath=Sub/child.schdoc\r\n";
  EXPECT_FALSE(hier::add_document_block(text, "SUB\\Child.SchDoc").has_value());
  // Only case and slashes are evened out. A full path is not matched against a relative entry, so
  // the caller has to pass the path in the form the file uses.
  EXPECT_TRUE(hier::add_document_block(text, "C:\\P\\Sub\\Child.SchDoc").has_value());  // another form
}

TEST(ProjectList, DocumentNumbersInFileOrder) {
  // Spaces around a head and a missing last line end are both accepted. [Document] has no number,
  // and 4294967296 is one more than 32 bits can hold, so both are skipped.
  const std::string text = "[Document2]\n [Document10] \r\n[Document]\n[Document4294967296]\n[Document1]";
  std::vector<std::uint32_t> got;
  // Each call moves the position past the head it found, and the loop ends at the first empty
  // result.
  std::size_t pos = 0;
  while (auto n = hier::document_numbers_next(text, pos)) got.push_back(*n);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{2, 10, 1}));
}

// The fake port recording the agent commands and saves in order (`calls`)
// and answering the project's documents to "state".
struct FakeZeziru : FakePort {
  json documents = json::array();
  std::vector<std::string> calls;
  FakeZeziru() {
    // Every command succeeds, and only "state" carries data that matters: the open documents the
    // edit compares with the project file.
    otherwise = [this](const pcb::AgentCommand& c) {
      calls.push_back(c.command);
      if (c.command == "state") return json{{"success", true}, {"data", {{"ok", true}, {"documents", documents}}}};
      return json{{"success", true}, {"data", {{"ok", true}}}};
    };
    save_answer = [this](const json&) {
      calls.push_back("save");
      return json{{"success", true}};
    };
    // Every document is reported as having unsaved changes, which is why a save is expected before
    // the closes.
    changes = [](const std::string&) { return project::ChangeState::changed; };
  }
  // Its answers hold `this`: it is neither copied nor assigned.
  FakeZeziru(const FakeZeziru&) = delete;
  FakeZeziru& operator=(const FakeZeziru&) = delete;
};

std::string read_all(const std::filesystem::path& p) {
  // Binary mode keeps CR LF as it is on disk, which the comparisons depend on.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProjectEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("hier-edit-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    project = (dir / "Demo.PrjPcb").string();
    // The stream is a temporary, so the file is written and closed by the end of this statement.
    std::ofstream(project, std::ios::binary) << "[Document1]\r\nDocumentPath=Main.SchDoc\r\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::string project;
};

TEST_F(ProjectEdit, WritesClosesAndReopens) {
  FakeZeziru z;
  // The one open document is also listed in the project file, so closing the project loses nothing
  // and the edit may go on.
  z.documents = json::array({{{"project", "Demo.PrjPcb"}, {"open", true}, {"path", (dir / "Main.SchDoc").string()}}});
  const auto added = hier::edit_project_documents(project, (dir / "Child.SchDoc").string(), z);
  ASSERT_TRUE(added.has_value()) << added.error().dump();
  EXPECT_TRUE(*added);
  // The full path passed in is written relative to the project's folder, as the existing entry is.
  EXPECT_EQ(read_all(project), "[Document1]\r\nDocumentPath=Main.SchDoc\r\n\r\n[Document2]\r\nDocumentPath=Child.SchDoc"
                               "\r\nAnnotationEnabled=1\r\n\r\n");
  // The order matters: changes are saved before anything is closed, and the project is opened
  // again once at the end.
  EXPECT_EQ(z.calls, (std::vector<std::string>{"state", "save", "close_document", "close_document"}));
  EXPECT_EQ(z.opened, std::vector<std::string>{project});
  // The folder holds only the project file, so no temporary or backup copy is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

  FakeZeziru again;
  // The path differs from the new entry only in case. The result is a success holding false:
  // already listed, nothing written.
  const auto second = hier::edit_project_documents(project, (dir / "CHILD.schdoc").string(), again);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  EXPECT_TRUE(again.calls.empty());  // Zeziru left alone
}

TEST_F(ProjectEdit, UnlistedOpenDocumentsRefuseWithNothingWrittenOrClosed) {
  FakeZeziru z;
  // Loose.SchDoc is open under the project but missing from its file, so reopening from that file
  // would drop it from the project. The edit refuses instead.
  z.documents = json::array({{{"project", "Demo.PrjPcb"}, {"open", true}, {"path", (dir / "Loose.SchDoc").string()}}});
  const auto before = read_all(project);
  const auto added = hier::edit_project_documents(project, (dir / "Child.SchDoc").string(), z);
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error()["errorCode"], "project_has_unlisted_documents");
  EXPECT_EQ(added.error()["error"], project + " is open with documents its file does not list: " +
                                        (dir / "Loose.SchDoc").string());
  EXPECT_EQ(read_all(project), before);
  // Asking for the state is the only command sent; the refusal comes before any save or close.
  EXPECT_EQ(z.calls, std::vector<std::string>{"state"});
  EXPECT_TRUE(z.opened.empty());
}

TEST_F(ProjectEdit, UnreadableOrEmptyProject) {
  // Opening with trunc and writing nothing leaves an empty file, which must be refused with the
  // same error as a missing one.
  std::ofstream(project, std::ios::binary | std::ios::trunc);
  for (const std::string& p : {project, (dir / "None.PrjPcb").string()}) {
    FakeZeziru z;
    const auto added = hier::edit_project_documents(p, "X.SchDoc", z);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error(), (json{{"success", false}, {"errorCode", "project_not_found"},
                                   {"error", p + " could not be read"}}));
    // The project file is read first, so a failure there reaches no agent command.
    EXPECT_TRUE(z.calls.empty());
  }
}

TEST_F(ProjectEdit, OutsideTheFolderWritesTheFullPath) {
  FakeZeziru z;
  ASSERT_TRUE(hier::edit_project_documents(project, "C:\\Other\\Far.SchDoc", z).has_value());
  // No relative path leads from the project's folder to this one, so the entry keeps the full
  // path.
  EXPECT_NE(read_all(project).find("DocumentPath=C:\\Other\\Far.SchDoc\r\n"), std::string::npos);
}

TEST(FindDocumentByPath, ByNameUpToTheFirstDot) {
  const std::vector<std::string> list = {"C:\\L\\PowerSupply.SchLib", "D:/x/POWER.Old.SchLib", "power.SchLib"};
  // The stem must match as a whole, so PowerSupply is passed over. POWER.Old counts as POWER, and
  // it wins over power.SchLib because it comes earlier. The result keeps the list's own spelling.
  EXPECT_EQ(hier::find_document_by_path(list, std::nullopt, "Power"), "D:/x/POWER.Old.SchLib");
  EXPECT_EQ(hier::find_document_by_path(list, "c:/l/powersupply.schlib", std::nullopt), "C:\\L\\PowerSupply.SchLib");
  // With neither a path nor a name nothing matches, rather than everything.
  EXPECT_EQ(hier::find_document_by_path(list, std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
