/*
 * Runs the saved-sheet reader over small schematic files written into a temp folder: records out
 * of a compound file, sheet numbers and sheet symbols out of records, sheet paths out of a
 * project, the root sheet, and the walk down from a root. sheet_with builds the sheets, so a test
 * states its hierarchy as name and file pairs. Walk holds what one walk hands back, and id_of
 * repeats the id rule so that expected trees can be spelled out. Failures are checked through
 * error(), which is plain text for a sheet and a JSON reply for a project.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/compound_writer.hpp"
#include "files/schsheet/schsheet.hpp"
#include "base/support/support.hpp"
#include "support/temp_dir.hpp"

using nlohmann::json;

namespace {

// An empty file means that the symbol gets no RECORD=33 at all, not one with an empty text.
struct Symbol {
  std::string name, file;
};

// A saved sheet with one sheet symbol per entry (each with one input entry)
// and, when given, its own SheetNumber parameter.
std::string sheet_with(const std::vector<Symbol>& symbols, std::string page = "") {
  std::vector<std::string> records;
  // This record goes in first and shifts the symbols by one: with a page the first symbol is
  // record 1, without a page it is record 0.
  if (!page.empty()) records.push_back("|RECORD=41|OWNERINDEX=-1|NAME=SheetNumber|TEXT=" + page);
  for (const auto& s : symbols) {
    // Owners are named by zero-based record index, so the index must be taken before the symbol
    // itself is pushed. With a page and two symbols that have files, the first symbol is record 1
    // with its children at 2 to 4, and the second is record 5.
    const std::string at = std::to_string(records.size());
    records.push_back("|RECORD=15|LOCATION.X=100|LOCATION.Y=20|LOCATION.Y_FRAC=50000|XSIZE=50|YSIZE=30");
    records.push_back("|RECORD=32|OWNERINDEX=" + at + "|TEXT=" + s.name);
    records.push_back("|RECORD=16|OWNERINDEX=" + at + "|NAME=IN|IOTYPE=2|SIDE=1|DISTANCEFROMTOP=1");
    if (!s.file.empty()) records.push_back("|RECORD=33|OWNERINDEX=" + at + "|TEXT=" + s.file);
  }
  return testcfb::sheet_file(records);
}

// A sheet's id depends on its instance path alone, not on its file, so two instances of one file
// get different ids. Only the first 10 hex digits of the hash are kept.
std::string id_of(std::string_view instance_path) { return "sheet-" + support::fnv1a_hex(instance_path).substr(0, 10); }

struct Walk {
  json tree;
  json problems = json::array();
  std::vector<schsheet::SheetPageEntry> pages;
};
// The branch vector is the walk's working state and has to come back empty: an entry left behind
// by one subtree would still be there for its siblings.
Walk walk(const std::string& root) {
  Walk w;
  std::vector<std::string> branch;
  w.tree = schsheet::walk_sheet(root, "Root", "/Root", branch, w.problems, w.pages, nullptr);
  EXPECT_TRUE(branch.empty());
  return w;
}

}  // namespace

TEST(SavedSheets, RecordsAndTheirErrors) {
  TempDir dir;
  const auto good = dir.write("a.SchDoc", testcfb::sheet_file({"|RECORD=1"})).string();
  const auto text = dir.write("t.SchDoc", "plain text").string();
  // A valid compound file whose only stream is X/Data, so it passes the signature check and fails
  // one step later, on the FileHeader stream.
  const auto lib = dir.write("l.SchDoc", testcfb::write_compound({{"X/Data", "1"}}).bytes).string();
  const auto missing = (dir.path() / "m.SchDoc").string();
  EXPECT_EQ(*schsheet::read_sheet_records(good), (std::vector<schdoc::SchRecord>{{{"RECORD", "1"}}}));
  EXPECT_EQ(schsheet::read_sheet_records(text).error(), "not a compound file (no OLE signature)");
  EXPECT_EQ(schsheet::read_sheet_records(lib).error(), "no FileHeader stream");
  EXPECT_EQ(schsheet::read_sheet_records(missing).error(), missing + ": No such file or directory");
}

TEST(SavedSheets, SheetNumberAndSymbols) {
  using R = schdoc::SchRecord;
  // The name matches in either case and the text comes back untrimmed. A parameter counts as the
  // sheet's own when OWNERINDEX is absent, -1 or not a number ("x"); owners 0 and +2 rule it out.
  // A missing TEXT gives no number, and so does a record type other than 41.
  const std::pair<std::vector<R>, std::optional<std::string>> numbers[] = {
      {{{{"RECORD", "41"}, {"NAME", "sheetnumber"}, {"TEXT", " 7 "}}}, " 7 "},
      {{{{"RECORD", "41"}, {"NAME", "SheetNumber"}, {"OWNERINDEX", "0"}, {"TEXT", "1"}}}, std::nullopt},
      {{{{"RECORD", "41"}, {"NAME", "SheetNumber"}, {"OWNERINDEX", "+2"}, {"TEXT", "1"}},
        {{"RECORD", "41"}, {"NAME", "SheetNumber"}, {"OWNERINDEX", "x"}, {"TEXT", "3"}}},
       "3"},
      {{{{"RECORD", "41"}, {"NAME", "SheetNumber"}, {"OWNERINDEX", "-1"}}}, std::nullopt},
      {{{{"RECORD", "4"}, {"NAME", "SheetNumber"}, {"TEXT", "1"}}}, std::nullopt},
  };
  for (const auto& [records, expected] : numbers) EXPECT_EQ(schsheet::sheet_number_param(records), expected);

  // The position in this list is what OWNERINDEX refers to: the symbols are records 0 and 6, and
  // the last record hangs its file on 6. Of two names for one symbol the later one wins.
  const std::vector<R> records{
      {{"RECORD", "15"}, {"LOCATION.X", "100"}, {"LOCATION.X_FRAC", "50000"}, {"XSIZE", "40"}, {"YSIZE", "20"}},
      {{"RECORD", "32"}, {"OWNERINDEX", "0"}, {"TEXT", "First"}},
      {{"RECORD", "32"}, {"OWNERINDEX", "0"}, {"TEXT", "Later"}},
      {{"RECORD", "33"}, {"OWNERINDEX", "+0"}, {"TEXT", "signed owner is nobody's"}},
      {{"RECORD", "16"}, {"OWNERINDEX", "0"}, {"NAME", "CLK"}, {"SIDE", "2"}, {"DISTANCEFROMTOP", "3"},
       {"IOTYPE", "1"}},
      {{"RECORD", "16"}, {"OWNERINDEX", "0"}},
      {{"RECORD", "15"}},
      {{"RECORD", "33"}, {"OWNERINDEX", "6"}, {"TEXT", "Sub\\B.SchDoc"}},
  };
  const auto symbols = schsheet::sheet_symbols(records);
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(symbols[0].name, "Later");
  EXPECT_EQ(symbols[0].file, "");
  // Whole units count ten and the fraction is in 100000ths of a unit: (100 + 50000 / 100000) * 10
  // = 1005. Sizes and the entry's distance scale the same way, 40 to 400 and 3 to 30.
  EXPECT_DOUBLE_EQ(symbols[0].x, 1005.0);
  EXPECT_DOUBLE_EQ(symbols[0].width, 400.0);
  // The second entry has nothing but its owner and still counts.
  ASSERT_EQ(symbols[0].entries.size(), 2u);
  EXPECT_EQ(symbols[0].entries[0].name, "CLK");
  EXPECT_EQ(symbols[0].entries[0].side, 2);
  EXPECT_DOUBLE_EQ(symbols[0].entries[0].distance_from_top, 30.0);
  EXPECT_EQ(symbols[0].entries[0].io_type, 1);
  EXPECT_EQ(symbols[1].file, "Sub\\B.SchDoc");
}

TEST(SavedSheets, ProjectSheetsAndPaths) {
  // The cursor lives with the caller: each call moves it past what it has read, so it must start
  // at 0 and be left alone between calls.
  std::size_t pos = 0;
  const std::string text =
      "[Document1]\r\nDocumentPath=Sheets/A.SchDoc\r\n[Document2]\r\n  DocumentPath=D:\\x\\B.SCHDOC  \r\n"
      "[Document3]\r\nDocumentPath=Board.PcbDoc\r\n[GeneratedDocument1]\r\nDocumentPath=\\C.schdoc\r\n"
      "documentpath=lower.SchDoc\r\nDocumentPath =spaced.SchDoc\r\nDocumentPath=E.SchDoc";
  std::vector<std::string> windows;
  while (auto p = schsheet::project_sheet_paths_next(text, pos, "C:\\proj")) windows.push_back(*p);
  // Section names play no part, but the key must be exactly "DocumentPath=": the lower-case one
  // and the one with a space before "=" are skipped. Blanks around the line are dropped, and the
  // last path needs no line end. "\C.schdoc" has no drive of its own and takes C: from the project
  // folder.
  EXPECT_EQ(windows, (std::vector<std::string>{"C:\\proj\\Sheets\\A.SchDoc", "D:\\x\\B.SCHDOC", "C:\\C.schdoc",
                                               "C:\\proj\\E.SchDoc"}));

  TempDir dir;
  const auto project = dir.write("p.PrjPcb", text).string();
  const auto sheets = schsheet::project_sheets(project);
  ASSERT_TRUE(sheets);
  const std::string folder = dir.path().string();
  // The same text against a folder with forward slashes: relative paths get that folder and its
  // separators, "\C.schdoc" starts at the file system root, and the path with a drive letter stays
  // as written.
  EXPECT_EQ(*sheets, (std::vector<std::string>{folder + "/Sheets/A.SchDoc", "D:\\x\\B.SCHDOC", "/C.schdoc",
                                               folder + "/E.SchDoc"}));
  EXPECT_EQ(schsheet::resolve_document_path(folder, "Sub\\X.SchDoc"), dir.path() / "Sub" / "X.SchDoc");
  const auto missing = schsheet::project_sheets(folder + "/none.PrjPcb");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (json{{"success", false},
                                   {"errorCode", "project_not_found"},
                                   {"error", folder + "/none.PrjPcb: No such file or directory"}}));
}

TEST(SavedSheets, RootSheet) {
  TempDir dir;
  dir.write("A.SchDoc", sheet_with({{"B", "B.SchDoc"}}));
  dir.write("B.SchDoc", sheet_with({{"C", "sub/C.SchDoc"}}));
  dir.write("sub/C.SchDoc", sheet_with({}));
  dir.write("broken.SchDoc", "not a sheet");
  const auto chain = dir.write(
      "chain.PrjPcb",
      "[Document1]\nDocumentPath=B.SchDoc\n[Document2]\nDocumentPath=broken.SchDoc\n[Document3]\n"
      "DocumentPath=sub\\c.schdoc\n[Document4]\nDocumentPath=A.SchDoc\n");
  // B is A's child. The broken sheet can name no children, yet it is nobody's child either, and it
  // is listed before A, so it is the answer.
  EXPECT_EQ(*schsheet::find_root_sheet(chain.string()), (dir.path() / "broken.SchDoc").string());
  const auto no_broken = dir.write("ab.PrjPcb", "[Document1]\nDocumentPath=B.SchDoc\n[Document2]\nDocumentPath=A.SchDoc\n");
  EXPECT_EQ(*schsheet::find_root_sheet(no_broken.string()), (dir.path() / "A.SchDoc").string());

  dir.write("X.SchDoc", sheet_with({{"Y", "Y.SchDoc"}}));
  // Y names its child in lower case. If the comparison minded case, X would look like nobody's
  // child and be returned as the root.
  dir.write("Y.SchDoc", sheet_with({{"X", "x.schdoc"}}));
  const json no_root = {{"success", false},
                        {"errorCode", "no_root"},
                        {"error", "every sheet of the project is somebody's child: no root"}};
  const auto cycle = dir.write("xy.PrjPcb", "[Document1]\nDocumentPath=X.SchDoc\nDocumentPath=Y.SchDoc\n");
  EXPECT_EQ(schsheet::find_root_sheet(cycle.string()).error(), no_root);
  // A project without schematic sheets gets the same no_root reply as a cycle does.
  const auto boards = dir.write("pcb.PrjPcb", "[Document1]\nDocumentPath=Board.PcbDoc\n");
  EXPECT_EQ(schsheet::find_root_sheet(boards.string()).error(), no_root);
  EXPECT_EQ(schsheet::find_root_sheet((dir.path() / "none.PrjPcb").string()).error()["errorCode"], "project_not_found");
}

TEST(SavedSheets, WalkTwoInstancesOfOneChild) {
  TempDir dir;
  const auto root = dir.write("Root.SchDoc", sheet_with({{"Left", "Child.SchDoc"}, {"Right", "Child.SchDoc"}}, "1"));
  dir.write("Child.SchDoc", sheet_with({}, " 2 "));
  const Walk w = walk(root.string());
  const std::string child = (dir.path() / "Child.SchDoc").string();
  const json pin = json::parse(R"([{"kind":"input","name":"IN"}])");
  // Positions and sizes come out in millimetres, with one sheet unit being 10 mil: x 100 is 1000
  // mil or 25.4 mm, and y 20.5 is 205 mil or 5.207 mm. The child's page text " 2 " is read as the
  // number 2.
  const json expected = {
      {"name", "Root"},
      {"file", root.string()},
      {"id", id_of("/Root")},
      {"path", "/Root"},
      {"page", 1},
      {"children",
       {{{"name", "Left"}, {"file", child}, {"id", id_of("/Root/Left")}, {"path", "/Root/Left"}, {"at", {25.4, 5.207}},
         {"sizeMm", {12.7, 7.62}}, {"pins", pin}, {"page", 2}, {"children", json::array()}},
        {{"name", "Right"}, {"file", child}, {"id", id_of("/Root/Right")}, {"path", "/Root/Right"},
         {"at", {25.4, 5.207}}, {"sizeMm", {12.7, 7.62}}, {"pins", pin}, {"page", 2}, {"children", json::array()}}}},
  };
  EXPECT_EQ(w.tree, expected);
  EXPECT_TRUE(w.problems.empty());
  // One page entry per instance, not per file: the root, then Left and Right, which share
  // Child.SchDoc.
  ASSERT_EQ(w.pages.size(), 3u);
  EXPECT_EQ(w.pages[1].file, child);
  EXPECT_EQ(w.pages[1].instance_path, "/Root/Left");
  EXPECT_EQ(w.pages[2].instance_path, "/Root/Right");
  EXPECT_EQ(w.pages[2].page, 2);
  EXPECT_EQ(id_of("/Root"), "sheet-78e4feb1d7");  // FNV-1a of "/Root" is 78e4feb1d728b2ea
}

TEST(SavedSheets, WalkProblems) {
  TempDir dir;
  const auto root = dir.write("Root.SchDoc", sheet_with({{"Kid", "Kid.SchDoc"},
                                                         {"Gone", "Gone.SchDoc"},
                                                         {"Text", "Text.SchDoc"},
                                                         {"NoFile", ""}}, "x1"));
  // The name differs from the root's file in case only. It has to be recognised as the sheet
  // already on the branch, or the walk would report it as missing instead of recursive.
  dir.write("Kid.SchDoc", sheet_with({{"Back", "ROOT.SchDoc"}}));
  dir.write("Text.SchDoc", "ASCII sheet");
  const Walk w = walk(root.string());
  const std::string folder = dir.path().string();
  // Problems come in walk order, depth first, so the one below Kid precedes those of Kid's
  // siblings. A symbol without a file resolves to the folder itself, which is there but is not a
  // regular file.
  const json expected = {
      {{"problem", "recursive"}, {"sheet", "/Root/Kid/Back"}},
      {{"detail", folder + "/Gone.SchDoc: No such file or directory"}, {"problem", "missing"}, {"sheet", "/Root/Gone"}},
      {{"detail", "not a compound file (no OLE signature)"}, {"problem", "unreadable"}, {"sheet", "/Root/Text"}},
      {{"detail", folder + "/: not a regular file"}, {"problem", "unreadable"}, {"sheet", "/Root/NoFile"}},
  };
  EXPECT_EQ(w.problems, expected);
  // "x1" is no number, so the page is null in the tree and empty in the page list.
  EXPECT_EQ(w.tree["page"], nullptr);
  // A child that could not be read keeps what its symbol says, such as the pins, but has neither
  // page nor children keys. An empty children array would mean a sheet that was read and has none.
  const json& gone = w.tree["children"][1];
  EXPECT_FALSE(gone.contains("page"));
  EXPECT_FALSE(gone.contains("children"));
  EXPECT_TRUE(gone.contains("pins"));
  const json& back = w.tree["children"][0]["children"][0];
  EXPECT_EQ(back["file"], folder + "/ROOT.SchDoc");
  EXPECT_FALSE(back.contains("children"));
  // Only the sheets that were read get a page entry: Root and Kid.
  ASSERT_EQ(w.pages.size(), 2u);
  EXPECT_EQ(w.pages[0].page, std::nullopt);
}

TEST(SavedSheets, FirstNotContained) {
  const std::vector<std::string> first{"a", "b", "a", "c"};
  const std::vector<std::string> second{"a", "x"};
  std::vector<std::string> out;
  // As with the project paths, the cursor carries the search from call to call. Both "a" entries
  // are passed over, not just the first.
  std::size_t pos = 0;
  while (auto t = schsheet::first_not_contained(first, pos, second)) out.push_back(*t);
  EXPECT_EQ(out, (std::vector<std::string>{"b", "c"}));
}
