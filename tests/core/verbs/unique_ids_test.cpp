/*
 * Checks how component unique ids are read from sheets and how a caller learns that an edit
 * replaced them. unique_id_sheets picks the sheets an edit may touch, snapshot_sheet_unique_ids
 * keeps their ids, and reissued_unique_ids later reads the same files again and compares.
 * add_unique_id_warning puts the outcome on the reply. The snapshot has to be taken before the
 * files change, so the tests rewrite files in a temporary folder between the two steps to play the
 * edit.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files/schdoc/schdoc.hpp"
#include "support/compound_writer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "verbs/verbs.hpp"
#include "verbs/unique_ids.hpp"

using nlohmann::json;
using Ids = std::vector<std::string>;

namespace {

// Each id gives a component record and the designator that belongs to it. The index is taken
// before the component is added: for the second id two records exist, so its designator gets
// OWNERINDEX=2 and the text R2.
std::string sheet_of(const Ids& ids) {
  std::vector<std::string> records;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string at = std::to_string(records.size());
    records.push_back("|RECORD=1|LIBREFERENCE=R|UNIQUEID=" + ids[i]);
    records.push_back("|RECORD=34|OWNERINDEX=" + at + "|TEXT=R" + std::to_string(i + 1));
  }
  return testcfb::sheet_file(records);
}

}  // namespace

TEST(SheetUniqueIds, ReadFromSheetsAndRawBytes) {
  TempDir dir;
  const auto sheet = dir.write("a.SchDoc", sheet_of({"AAA", "BBB", "AAA"}));
  EXPECT_EQ(schdoc::read_sheet_unique_ids(sheet.string()), (Ids{"AAA", "BBB", "AAA"}));
  // A compound file without FileHeader, and bytes that are no compound file, are scanned raw.
  using namespace std::string_literals;
  // RAW1 is taken, PIN is not because its record is no component, and the missing and the empty id
  // are left out. The last record ends with the data, and its byte B5 comes back as UTF-8. The s
  // suffix keeps the embedded zero bytes, and END is a separate literal because its E would be
  // read as part of the hex escape.
  const std::string raw = "junk|RECORD=1|UniqueID=RAW1|X=1\0|RECORD=2|UniqueID=PIN\0|RECORD=1|A=1\0"
                          "|RECORD=1|X=2|UniqueID=\0|RECORD=1|UniqueID=\xB5"s "END";
  const auto ascii = dir.write("b.SchDoc", raw);
  EXPECT_EQ(schdoc::read_sheet_unique_ids(ascii.string()), (Ids{"RAW1", "\xC2\xB5" "END"}));
  const auto lib = dir.write("c.SchDoc", testcfb::write_compound({{"Sym/Data", raw}}).bytes);
  EXPECT_EQ(schdoc::read_sheet_unique_ids(lib.string()), (Ids{"RAW1", "\xC2\xB5" "END"}));
  // A file that cannot be opened gives nullopt, which differs from a sheet without ids.
  EXPECT_EQ(schdoc::read_sheet_unique_ids((dir.path() / "none.SchDoc").string()), std::nullopt);
}

TEST(SheetUniqueIds, SheetsOfTheVerb) {
  TempDir dir;
  const auto project = dir.write("p.PrjPcb",
                                 "[Document1]\r\nDocumentPath=Main.SchDoc\r\n[Document2]\r\nDocumentPath=b.SchDoc\r\n"
                                 "[Document3]\r\nDocumentPath=Board.PcbDoc\r\n");
  const std::string folder = dir.path().string();
  const json args = {{"sheet", folder + "/b.SchDoc"}, {"filePath", folder + "/B.SCHDOC"}, {"projectPath", project.string()}};
  EXPECT_EQ(verbs::schdoc_arg(args), (Ids{folder + "/b.SchDoc", folder + "/B.SCHDOC"}));
  // An argument counts only if it ends in .schdoc, in upper or lower case.
  EXPECT_EQ(verbs::schdoc_arg({{"sheet", "x.PcbDoc"}, {"filePath", "y.schdoc"}}), Ids{"y.schdoc"});
  // The project's sheets join those of the arguments. b.SchDoc is named by both and listed once,
  // B.SCHDOC stays a separate entry, and the order is by byte value, capitals first.
  EXPECT_EQ(verbs::unique_id_sheets("sch_edit", args),
            (Ids{folder + "/B.SCHDOC", folder + "/Main.SchDoc", folder + "/b.SchDoc"}));
  EXPECT_EQ(verbs::unique_id_sheets("annotate", {{"projectPath", folder + "/none.PrjPcb"}}), Ids{});
  // A verb that only reads a sheet needs no snapshot, so it gets no sheets even with the same
  // arguments.
  EXPECT_EQ(verbs::unique_id_sheets("read_sheet_file", args), Ids{});
  for (const auto name : {"sch_edit", "sch_connect", "sch_place_part", "sch_swap_part", "annotate", "sheet_params",
                          "doc_params", "sch_sheet_symbol"}) {
    EXPECT_TRUE(verbs::is_schematic_edit(name)) << name;
  }
  EXPECT_FALSE(verbs::is_schematic_edit("sch_label"));
}

TEST(SheetUniqueIds, ReissueEntries) {
  TempDir dir;
  const auto kept = dir.write("kept.SchDoc", sheet_of({"A1", "A2"})).string();
  const auto removed = dir.write("removed.SchDoc", sheet_of({"B1", "B2"})).string();
  const auto reissued = dir.write("reissued.SchDoc", sheet_of({"C1", "C2", "C2"})).string();
  const auto added = dir.write("added.SchDoc", sheet_of({"D1"})).string();
  const auto deleted = dir.write("deleted.SchDoc", sheet_of({"E1"})).string();
  const auto fresh = (dir.path() / "new.SchDoc").string();
  const auto before = verbs::snapshot_sheet_unique_ids({kept, removed, reissued, added, deleted, fresh});
  ASSERT_EQ(before.size(), 5u);  // the file that does not exist yet is left out
  EXPECT_EQ(before[2].ids, (Ids{"C1", "C2", "C2"}));

  dir.write("removed.SchDoc", sheet_of({"B2"}));
  dir.write("reissued.SchDoc", sheet_of({"C1", "N1", "N2"}));
  dir.write("added.SchDoc", sheet_of({"D1", "D2"}));
  std::filesystem::remove(deleted);
  dir.write("new.SchDoc", sheet_of({"F1"}));
  const auto entries = verbs::reissued_unique_ids(before);
  // Only a sheet that both lost and gained ids is reported. Pure removal, pure addition, a deleted
  // file and an unchanged one give no entry.
  ASSERT_EQ(entries.size(), 1u);
  // C2 stood on two components, so it is listed as lost twice, against the two new ids.
  EXPECT_EQ(entries[0], (json{{"lost", {"C2", "C2"}}, {"new", {"N1", "N2"}}, {"sheet", reissued}}));

  json reply = {{"success", true}};
  verbs::add_unique_id_warning(reply, before);
  EXPECT_EQ(reply["uniqueIdsReissued"], json(entries));
  EXPECT_TRUE(reply["uniqueIdWarning"].get<std::string>().starts_with("Components on these sheets came back with NEW"));
  // A reply that is not a JSON object cannot take the members and is left as it was.
  json not_object = json::array();
  verbs::add_unique_id_warning(not_object, before);
  EXPECT_EQ(not_object, json::array());
  json untouched = {{"success", true}};
  verbs::add_unique_id_warning(untouched, {{kept, {"A1", "A2"}}});
  EXPECT_EQ(untouched, (json{{"success", true}}));
}

TEST(SheetUniqueIds, TheFrontLeavesUnchangedSheetsAlone) {
  TempDir dir;
  const auto sheet = dir.write("s.SchDoc", sheet_of({"A1"})).string();
  ScopedEnv profile("USERPROFILE", dir.path().c_str());  // the verb's time is recorded here
  const json reply = verbs::run_command_front("zeziru_sch_edit", {{"sheet", sheet}});
  EXPECT_EQ(reply, verbs::dispatch_verb("sch_edit", {{"sheet", sheet}}));
  EXPECT_FALSE(reply.contains("uniqueIdsReissued"));
}
