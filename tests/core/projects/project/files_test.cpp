// Project files read without Zeziru: the documents they list, the project
// that lists a document, the project a path means, and document kinds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "zeziru/agent/agent.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "support/temp_dir.hpp"

using Paths = std::vector<std::string>;
using fs_path = std::filesystem::path;

TEST(ProjectFiles, DocumentPathsInEverySection) {
  TempDir dir;
  const std::string project = dir.write("P.PrjPcb",
                                        "[Document1]\r\nDocumentPath=Sheets/A.SchDoc\r\n"
                                        "[DeviceSheet1]\r\n  DocumentPath=Dev.SchDoc  \r\n"
                                        "[GeneratedDocument1]\r\nDocumentPath=Out.OutJob\r\n"
                                        "[Document2]\r\nDocumentPath = Spaced.SchDoc\r\nDocumentPath=D:/x/B.PcbDoc\r\n"
                                        "[Document3]\nDocumentPath=Sheets/A.SchDoc")
                                  .string();
  const std::string folder = dir.path().string();
  EXPECT_EQ(project::read_project_document_paths(project),
            (Paths{folder + "/Sheets/A.SchDoc", folder + "/Dev.SchDoc", folder + "/Out.OutJob", "D:/x/B.PcbDoc",
                   folder + "/Sheets/A.SchDoc"}));
  EXPECT_TRUE(project::read_project_document_paths(folder + "/missing.PrjPcb").empty());
}

TEST(ProjectFiles, ProjectOfADocument) {
  TempDir dir;
  dir.write("Other.PrjPcb", "[Document1]\r\nDocumentPath=B.SchDoc\r\n");
  dir.write("Bad.PrjPcb", "[Document1]\r\nDocumentPath=\xff" "a.schdoc\r\n");  // not UTF-8: passed over
  dir.write("Indented.prjpcb", "[Document1]\r\n DocumentPath=A.SchDoc\r\n");     // leading blank: no match
  const std::string lists = dir.write("Lists.PRJPCB", "[Document1]\r\nDocumentPath=sub/xa.schdoc\r\n").string();
  const std::string folder = dir.path().string();
  EXPECT_EQ(project::find_project_for_document(folder + "/A.SchDoc"), lists);
  EXPECT_EQ(project::find_project_for_document(folder + "/C.SchDoc"), std::nullopt);
  EXPECT_EQ(project::find_project_for_document("A.SchDoc"), std::nullopt);
  EXPECT_EQ(project::find_project_for_document(folder + "/nowhere/A.SchDoc"), std::nullopt);
}

TEST(ProjectFiles, ResolveFromTheProjectAFolderOrADocument) {
  TempDir dir;
  const std::string project = dir.write("Board.PrjPcb", "[Document1]\r\nDocumentPath=Board.SchDoc\r\n").string();
  dir.write("Board.SchDoc", "x");
  const std::string folder = dir.path().string();
  const std::tuple<std::string, std::optional<std::string>> cases[] = {
      {project, project},
      {folder, project},
      {folder + "/Board.SchDoc", project},
      {folder + "/Board.PcbDoc", std::nullopt},  // a document no project lists
      {folder + "/Missing.PrjPcb", std::nullopt},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(project::resolve_project_path(path), want) << path;
  TempDir empty;
  EXPECT_EQ(project::resolve_project_path(empty.path().string()), std::nullopt);
}

TEST(ProjectFiles, DocumentKinds) {
  const std::tuple<const char*, const char*> cases[] = {
      {"C:\\a\\B.PCBDOC", "board"},   {"x.LibPkg", "project"}, {"x.PrjPcb", "project"}, {"x.SchDoc", "schematic"},
      {"x.IntLib", "library"},        {"x.STP", "model"},       {"x.step", "model"},     {"x.OutJob", "other"},
      {"", "other"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(project::document_kind(path), want) << path;
}

// Files that would hold a reader forever or fill its memory: a FIFO with no
// writer, a link to /dev/zero, a 2 GB sparse file and a folder, each named as
// a project. Every reader of a caller-named project answers at once, and a
// folder scan takes regular files only.
TEST(ProjectFiles, HostileProjectFilesAnswerAtOnce) {
  TempDir dir;
  const std::string real = dir.write("Real.PrjPcb", "[Document1]\r\nDocumentPath=Board.SchDoc\r\n").string();
  const fs_path fifo = dir.path() / "Fifo.PrjPcb";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs_path zero = dir.path() / "Zero.PrjPcb";
  std::filesystem::create_symlink("/dev/zero", zero);
  const fs_path sparse = dir.path() / "Sparse.PrjPcb";
  { std::ofstream(sparse) << ""; }
  std::filesystem::resize_file(sparse, 2ull << 30);
  const fs_path folder = dir.path() / "Folder.PrjPcb";
  std::filesystem::create_directory(folder);

  const auto started = std::chrono::steady_clock::now();
  for (const fs_path& hostile : {fifo, zero, sparse, folder}) {
    const std::string path = hostile.string();
    EXPECT_TRUE(project::read_project_document_paths(path).empty()) << path;
    EXPECT_EQ(agent::stage_text_file_with_bom(path), path);
    // Named directly, only the regular file is a project (its reader then refuses its size).
    EXPECT_EQ(project::resolve_project_path(path), hostile == sparse ? std::optional(path) : std::nullopt) << path;
  }
  // The scan passes over the FIFO, the device and the folder, and reads no
  // file past the document bound, so only the real project lists the sheet.
  EXPECT_EQ(project::find_project_for_document((dir.path() / "Board.SchDoc").string()), real);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}
