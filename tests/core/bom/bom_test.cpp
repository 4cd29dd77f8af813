/*
 * Checks how the text of a project file becomes lists of schematic and board paths. The text and
 * its folder go into read_project_variants, which sorts the documents by extension and resolves
 * their paths against the folder. The last checks cover parent_folder_text, which gets such a
 * folder from the project's own path. The work is on text alone, so the paths need not exist.
 */
#include <gtest/gtest.h>

#include "bom/bom.hpp"

using Paths = std::vector<std::string>;

TEST(ProjectDocuments, SectionsAndKinds) {
  const std::string text =
      "[Design]\r\nDocumentPath=Design.SchDoc\r\n"
      "[Document1]\r\nDocumentPath=Main.SchDoc\r\n"
      "[Document2]\r\nDocumentPath=Board.PCBDOC\r\n"
      "[Document3]\r\n  DocumentPath=Power.SCHDOC  \r\n"
      "[Document4]\r\nDocumentPath = Spaced.SchDoc\r\nDocumentPath=Out.OutJob\r\nDocumentPath=Lib.SchLib\r\n"
      "[DeviceSheet1]\r\nDocumentPath=Device.SchDoc\r\n"
      "[GeneratedDocument1]\r\nDocumentPath=Generated.SchDoc\r\n"
      "[Document5]\nDocumentPath=Last.SchDoc";
  // The key with a space before its equals sign, the OutJob and the SchLib leave no entry, nor do
  // the design and generated sections. Extensions match in any case, and the last line needs no
  // line end.
  const auto info = bom::read_project_variants(text, "C:\\proj");
  EXPECT_EQ(info.schematic_documents,
            (Paths{"C:\\proj\\Main.SchDoc", "C:\\proj\\Power.SCHDOC", "C:\\proj\\Device.SchDoc", "C:\\proj\\Last.SchDoc"}));
  EXPECT_EQ(info.board_documents, (Paths{"C:\\proj\\Board.PCBDOC"}));
  EXPECT_TRUE(bom::read_project_variants("", "C:\\proj").schematic_documents.empty());
}

TEST(ProjectDocuments, PathsAreResolvedAgainstTheFolder) {
  // A value with one leading backslash keeps just the folder's drive, while C:x.SchDoc, relative
  // to a drive, stays as written.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"C:\\proj", "Sheets/A.SchDoc", "C:\\proj\\Sheets\\A.SchDoc"},
      {"C:\\proj\\", "Sheets\\A.SchDoc", "C:\\proj\\Sheets\\A.SchDoc"},
      {"C:/proj", "A.SchDoc", "C:\\proj\\A.SchDoc"},
      {"C:\\proj", "\\Sheets\\A.SchDoc", "C:\\Sheets\\A.SchDoc"},
      {"C:\\proj", "D:/x/B.SchDoc", "D:\\x\\B.SchDoc"},
      {"C:\\proj", "C:x.SchDoc", "C:x.SchDoc"},
      {"C:\\proj", "\\\\server\\share\\A.SchDoc", "\\\\server\\share\\A.SchDoc"},
      {"C:\\proj", "//server/share/A.SchDoc", "\\\\server\\share\\A.SchDoc"},
      {"\\\\server\\proj", "A.SchDoc", "\\\\server\\proj\\A.SchDoc"},
#ifndef _WIN32
      // A POSIX folder keeps POSIX separators.
      {"/home/p", "Sheets\\A.SchDoc", "/home/p/Sheets/A.SchDoc"},
      {"/home/p/", "A.SchDoc", "/home/p/A.SchDoc"},
      {".", "A.SchDoc", "./A.SchDoc"},
      {"/home/p", "/abs/A.SchDoc", "/abs/A.SchDoc"},
      {"/home/p", "D:/x/B.SchDoc", "D:\\x\\B.SchDoc"},
#endif
  };
  for (const auto& [folder, value, expected] : cases) {
    const auto info = bom::read_project_variants(std::string("[Document1]\nDocumentPath=") + value + "\n", folder);
    EXPECT_EQ(info.schematic_documents, Paths{expected}) << folder << " + " << value;
  }
  EXPECT_EQ(bom::parent_folder_text("C:\\p\\x.PrjPcb"), "C:\\p");
  EXPECT_EQ(bom::parent_folder_text("/x.PrjPcb"), "/");
  EXPECT_EQ(bom::parent_folder_text("x.PrjPcb"), ".");
}
