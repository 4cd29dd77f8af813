/*
 * Checks the removal of agent script projects from a workspace file, along with the text helpers
 * for lines, decoding and paths. The file tests write a workspace into a temporary folder, let
 * remove_agent_projects rewrite it in place, and compare the bytes read back, so line breaks and
 * the byte order mark count too. The return value tells whether a section was removed. The helper
 * tests call the functions directly on strings, without files.
 */
#include "files/dsnwrk/dsnwrk.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

// The folders in front are only an example of a full path: AgentScriptProjects shows that a short
// folder with the right name and extension is accepted as well.
constexpr const char* kAgentProject = "C:\\Users\\u\\AppData\\Local\\Ovix Bridge\\bridges-cache\\zeziru\\agent\\ADDevelop\\OvixAgent_0123456789.PrjScr";

// The agent's section sits in the middle, as Project2, so its removal has to turn Project3 into
// Project2. The final empty entry adds a blank line after the last section.
std::string workspace(std::string_view eol) {
  std::string text;
  for (const std::string& line : std::vector<std::string>{"[Design Workspace]", "Version=1.0", "", "[Project1]", "ProjectPath=Boards\\Main.PrjPcb", "", "[Project2]",
            std::string("ProjectPath=") + kAgentProject, "", "[Project3]", "ProjectPath=C:\\Lib\\Parts.LibPkg", ""}) {
    text += line;
    text += eol;
  }
  return text;
}

// The blank lines at the end belong to the last section: two of them become one.
TEST(DesignWorkspace, TheAgentSectionGoesAndTheOthersAreRenumbered) {
  for (const std::string_view eol : {"\n", "\r\n"}) {
    TempDir dir;
    const auto file = dir.write("Workspace1.DsnWrk", workspace(eol));
    EXPECT_TRUE(dsnwrk::remove_agent_projects(file));
    std::string expected;
    for (const char* line : {"[Design Workspace]", "Version=1.0", "", "[Project1]", "ProjectPath=Boards\\Main.PrjPcb", "",
                             "[Project2]", "ProjectPath=C:\\Lib\\Parts.LibPkg"}) {
      expected += line;
      expected += eol;
    }
    EXPECT_EQ(TempDir::read(file), expected) << (eol.size() == 2 ? "CRLF" : "LF");
  }
}

// The input mixes both line breaks, with a single CRLF after the first heading. The rewrite uses
// one style throughout, and the former Project2 takes number 1.
TEST(DesignWorkspace, OneCrLfMakesTheWholeFileCrLf) {
  TempDir dir;
  const auto file = dir.write("w.DsnWrk", std::string("[Project1]\r\nProjectPath=") + kAgentProject + "\n[Project2]\nProjectPath=a.PrjPcb\n");
  EXPECT_TRUE(dsnwrk::remove_agent_projects(file));
  EXPECT_EQ(TempDir::read(file), "[Project1]\r\nProjectPath=a.PrjPcb\r\n");
}

TEST(DesignWorkspace, FilesWithoutAnAgentSectionAreLeftAlone) {
  TempDir dir;
  // [Project] and [ProjectA] are not project sections: their paths are not looked at.
  const std::string text = std::string("\xEF\xBB\xBF[Project]\nProjectPath=") + kAgentProject + "\n[ProjectA]\nProjectPath=" +
                           kAgentProject + "\n[Project7]\nProjectPath=x.PrjPcb\n";
  const auto file = dir.write("w.DsnWrk", text);
  // With nothing removed, the file stays byte for byte as it was: Project7 keeps its number
  // although no lower one exists. A missing file gives the same false, not an exception.
  EXPECT_FALSE(dsnwrk::remove_agent_projects(file));
  EXPECT_EQ(TempDir::read(file), text);
  EXPECT_FALSE(dsnwrk::remove_agent_projects(dir.path() / "missing.DsnWrk"));
}

TEST(DesignWorkspace, TheByteOrderMarkIsKeptByTheRewrite) {
  TempDir dir;
  const auto file = dir.write("w.DsnWrk", std::string("\xEF\xBB\xBF[Design Workspace]\n[Project1]\nProjectPath=") + kAgentProject + "\n");
  EXPECT_TRUE(dsnwrk::remove_agent_projects(file));
  // The last section runs to the end of the file and takes the final line break with it.
  EXPECT_EQ(TempDir::read(file), "\xEF\xBB\xBF[Design Workspace]");
}

TEST(DesignWorkspace, ProjectPathValuesFromUtf8AndLatin1) {
  EXPECT_EQ(dsnwrk::decode_workspace_text("\xEF\xBB\xBFProjectPath=a"), "ProjectPath=a");
  // Without a byte order mark, the lone byte E9 is not valid UTF-8, so the text is read as Latin-1
  // and E9 becomes C3 A9.
  const std::string latin1 = dsnwrk::decode_workspace_text("projectPATH= C:\\D\xE9signs\\b.PrjPcb \r\nx\n");
  // The key matches in any case. The space after the equals sign stays in the value, while the
  // trailing space and CR go.
  EXPECT_EQ(dsnwrk::project_path_values(latin1), std::vector<std::string>{" C:\\D\xC3\xA9signs\\b.PrjPcb"});
  // A key may be indented, but a ProjectPath line without an equals sign gives no value.
  EXPECT_EQ(dsnwrk::project_path_values("[S]\n  ProjectPath=1\nProjectPath\n ProjectPath=2"),
            (std::vector<std::string>{"1", "2"}));
}

TEST(DesignWorkspace, SplitLinesKeepsTheLastPiece) {
  EXPECT_EQ(dsnwrk::split_lines("a\r\nb\n\n"), (std::vector<std::string_view>{"a", "b", "", ""}));
  EXPECT_EQ(dsnwrk::split_lines(""), (std::vector<std::string_view>{""}));
  // Only LF splits, and a CR is dropped just before one, so bare CRs stay inside the piece.
  EXPECT_EQ(dsnwrk::split_lines("a\r\rb"), (std::vector<std::string_view>{"a\r\rb"}));
}

TEST(DesignWorkspace, AgentScriptProjects) {
  EXPECT_TRUE(dsnwrk::is_agent_script_project(kAgentProject));
  EXPECT_TRUE(dsnwrk::is_agent_script_project("c:/x/OVIXAGENT_ab.prjSCR"));
  EXPECT_FALSE(dsnwrk::is_agent_script_project("OvixAgent_ab.PrjScr"));  // no folder before the name
  EXPECT_FALSE(dsnwrk::is_agent_script_project("C:\\x\\OvixAgent_ab.PrjPcb"));
}

TEST(DesignWorkspace, NormalizedProjectPaths) {
  struct Case {
    const char* folder;
    const char* path;
    const char* expected;
  };
  // Relative paths are joined to the folder, slashes become backslashes and letters are lowered,
  // also outside ASCII (C3 84 to C3 A4). Surplus ".." steps stop at the root: "C:\" stays the
  // drive, and in the UNC case the first step drops the share while the second cannot drop the
  // server.
  const Case cases[] = {
      {"C:\\Designs\\WS", "Sub/Board.PrjPcb", "c:\\designs\\ws\\sub\\board.prjpcb"},
      {"C:\\Designs\\WS\\\\", " C:\\Designs\\WS\\..\\Lib\\.\\A.PrjPcb ", "c:\\designs\\lib\\a.prjpcb"},
      {"C:\\", "..\\..\\X.PrjPcb", "c:\\x.prjpcb"},
      {"C:\\W", "\\\\Server\\Share\\..\\..\\P.PrjPcb", "\\\\server\\p.prjpcb"},
      {"C:\\W", "D:/\xC3\x84rger/B.PrjPcb", "d:\\\xC3\xA4rger\\b.prjpcb"},
  };
  for (const Case& c : cases) EXPECT_EQ(dsnwrk::normalize_project_path(c.folder, c.path), c.expected) << c.path;
}

}  // namespace
