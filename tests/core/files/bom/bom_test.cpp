/*
 * Feeds project file text to the project reader and checks the sheets, boards and variants that
 * come back. The text is passed as a string beside the folder it is taken to lie in, so these
 * cases need no file on disk. One pass over the sections yields both the documents, with their
 * paths resolved against that folder, and the variants with their records by designator. The small
 * helpers for parent folders, record keys and integers are checked on their own as well.
 */
#include <gtest/gtest.h>

#include "files/bom/bom.hpp"

using Paths = std::vector<std::string>;

TEST(ProjectDocuments, SectionsAndKinds) {
  // The [Design] and [GeneratedDocument1] paths are left out, while a [DeviceSheet1] path counts
  // as a sheet. Document4 adds nothing: its first key has a blank before the equals sign, and the
  // other two values are neither sheets nor boards. Blanks around the Power line are trimmed, the
  // file ending is matched in any letter case, and the last line needs no line end.
  const std::string text =
      "[Design]\r\nDocumentPath=Design.SchDoc\r\n"
      "[Document1]\r\nDocumentPath=Main.SchDoc\r\n"
      "[Document2]\r\nDocumentPath=Board.PCBDOC\r\n"
      "[Document3]\r\n  DocumentPath=Power.SCHDOC  \r\n"
      "[Document4]\r\nDocumentPath = Spaced.SchDoc\r\nDocumentPath=Out.OutJob\r\nDocumentPath=Lib.SchLib\r\n"
      "[DeviceSheet1]\r\nDocumentPath=Device.SchDoc\r\n"
      "[GeneratedDocument1]\r\nDocumentPath=Generated.SchDoc\r\n"
      "[Document5]\nDocumentPath=Last.SchDoc";
  const auto info = bom::read_project_variants(text, "C:\\proj");
  EXPECT_EQ(info.schematic_documents,
            (Paths{"C:\\proj\\Main.SchDoc", "C:\\proj\\Power.SCHDOC", "C:\\proj\\Device.SchDoc", "C:\\proj\\Last.SchDoc"}));
  EXPECT_EQ(info.board_documents, (Paths{"C:\\proj\\Board.PCBDOC"}));
  EXPECT_TRUE(bom::read_project_variants("", "C:\\proj").schematic_documents.empty());
}

TEST(ProjectDocuments, PathsAreResolvedAgainstTheFolder) {
  // A value starting with one backslash takes only the drive of the folder, so \Sheets\A.SchDoc
  // under C:\proj becomes C:\Sheets\A.SchDoc. Values with a drive or a server name ignore the
  // folder, and C:x.SchDoc stays as it is.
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
  // A file in the root keeps "/" as its folder, and a bare file name gives ".", so the result is
  // not empty in either case.
  EXPECT_EQ(bom::parent_folder_text("/x.PrjPcb"), "/");
  EXPECT_EQ(bom::parent_folder_text("x.PrjPcb"), ".");
}

TEST(ProjectVariants, SectionsRecordsAndKinds) {
  // The last Description of a section wins, which makes the first variant "Lite". Within a record
  // the last Kind counts too: Variation9 ends in Kind=+-1, so R1 gets 0 and not 1. Variation8
  // names no designator and leaves no record.
  const std::string text =
      "Variation1=Designator=R0|Kind=1\n"  // before any variant section: ignored
      "[ProjectVariant1]\r\n"
      "Description=First\r\nDescription=Lite\r\n"
      "VariationCount=2\r\nVariation=Designator=R8|Kind=1\r\n"
      "Variation7=Designator=R1|Kind=+1\r\n"
      "Variation2=Designator=R2|Kind=x\r\n"
      "Variation3=Designator=R3|Kind=\r\n"
      "Variation4=Designator=R4\r\n"
      "Variation5=Designator=R5|Kind=-1\r\n"
      "Variation6=Designator=U1|Kind=2|AlternatePart=ALT-7|Kind=2\r\n"
      "Variation8=Kind=1\r\n"
      "Variation9=Designator=R1|Kind=1|Kind=+-1\r\n"
      "Variation10=Designator=R6|Kind=99999999999999999999\r\n"
      "[Document1]\r\nDocumentPath=A.SchDoc\r\n"
      "[ProjectVariant2]\r\nVariation1=Designator=C1|Kind=1\r\n";
  const auto info = bom::read_project_variants(text, "C:\\proj");
  ASSERT_EQ(info.variants.size(), 2u);
  const auto& lite = info.variants[0];
  EXPECT_EQ(lite.description, "Lite");
  using Want = std::pair<std::int64_t, std::string>;
  // Kind 0 stands for a missing, empty, unreadable or overflowing number alike; the record itself
  // is kept, as R2, R3, R4 and R6 show.
  const std::tuple<const char*, std::int64_t, const char*> cases[] = {
      {"R1", 0, ""},  // the later record of R1 wins; "+-1" is no integer
      {"R2", 0, ""}, {"R3", 0, ""}, {"R4", 0, ""}, {"R5", -1, ""}, {"U1", 2, "ALT-7"}, {"R6", 0, ""},
  };
  for (const auto& [designator, kind, part] : cases) {
    ASSERT_TRUE(lite.variations.contains(designator)) << designator;
    EXPECT_EQ(lite.variations.at(designator), (Want{kind, part})) << designator;
  }
  EXPECT_EQ(lite.variations.size(), 7u);  // VariationCount, a bare Variation and R0 are no records
  // Nothing carries over from the variant before: without a Description of its own the second one
  // has an empty text.
  EXPECT_EQ(info.variants[1].description, "");
  EXPECT_EQ(info.variants[1].variations.at("C1"), (Want{1, ""}));
  EXPECT_EQ(info.schematic_documents, (Paths{"C:\\proj\\A.SchDoc"}));
}

TEST(ProjectVariants, VariationKeysAndIntegers) {
  for (const char* key : {"Variation0", "Variation12", "Variation7"}) EXPECT_TRUE(bom::is_variation_key(key)) << key;
  // A key is "Variation" in exactly this case, followed by at least one digit and nothing else.
  for (const char* key : {"Variation", "VariationCount", "Variation1a", "variation1", "XVariation1"}) {
    EXPECT_FALSE(bom::is_variation_key(key)) << key;
  }
  // One sign is allowed and blanks are not. 9223372036854775808 is one more than the largest
  // 64-bit value, so it gives nothing instead of wrapping.
  const std::tuple<const char*, std::optional<std::int64_t>> ints[] = {
      {"+1", 1}, {"-1", -1}, {"0", 0}, {"x", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"+-1", std::nullopt}, {"1 ", std::nullopt}, {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, want] : ints) EXPECT_EQ(bom::parse_int64_text(text), want) << text;
}
