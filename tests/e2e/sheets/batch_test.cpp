// Schematic batches end to end: a failing op takes the batch back with
// Zeziru's undo and the sheet is as before; a batch that succeeds leaves the
// sheet edited and unsaved.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Sends the same two working ops twice, once followed by a third that is refused, and checks what
// is left of them. The failing case compares the sheet's item counts and parts, read through verbs
// before and after. The succeeding case compares the bytes of the file on disk, because its edits
// may show only in the open document. The ops carry no sheet of their own; the batch's filePath
// names it for them.
class BatchE2e : public DemoE2e {
 protected:
  std::string docs() const { return (dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop").string(); }
  std::string sheet() const { return docs() + "/Examples/Wiring/Wiring.SchDoc"; }
  std::string library() const { return docs() + "/Examples/SpiritLevel-SL1/Libraries/SpiritLevel_2E.SchLib"; }

  json ops(bool failing) const {
    // One op is named with the zeziru_ prefix and the others without it, so both spellings are
    // tried.
    json list = {{{"op", "zeziru_sch_place_part"}, {"library", library()}, {"symbol", "RES"}, {"designator", "R9"},
                  {"x", 5000}, {"y", 5000}},
                 {{"op", "sch_connect_pins"}, {"pairs", {{{"from", "U1.8"}, {"to", "U2.2"}}}}}};
    if (failing) list.push_back({{"op", "sch_label"}, {"at", {63.5, 73.66}}});  // no text: refused
    return list;
  }
  std::string file_bytes() const {
    std::ifstream in(sheet(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  json state() {
    json items = verb("zeziru_sch_items", {{"sheet", sheet()}});
    json parts = verb("zeziru_schematic_data", {{"filePath", sheet()}});
    return {{"items", items["counts"]}, {"parts", parts["data"]["components"]}};
  }
};

}  // namespace

TEST_F(BatchE2e, FailingOpIsTakenBack) {
  start_agent();
  const json before = state();
  // A missing field reads as null, and two failed reads would compare equal at the end; this makes
  // sure there is something to compare.
  ASSERT_FALSE(before["parts"].is_null()) << before.dump().substr(0, 300);
  const json reply = verb("zeziru_sch_batch", {{"filePath", sheet()}, {"ops", ops(true)}, {"erc", false}});
  EXPECT_EQ(reply["success"], false) << reply.dump().substr(0, 800);
  EXPECT_EQ(reply["errorCode"], "op_failed");
  // Ops count from 0: the label is op 2, and the two steps undone are the placed part and the wire
  // before it.
  EXPECT_EQ(reply["failedOp"], 2);
  EXPECT_EQ(reply["undone"], 2);
  EXPECT_EQ(reply["restored"], true);
  EXPECT_EQ(reply["mutated"], false);
  EXPECT_EQ(reply["differs"], json::array());
  EXPECT_EQ(state(), before);
}

TEST_F(BatchE2e, SucceedingBatchLeavesTheSheetUnsaved) {
  start_agent();
  ASSERT_EQ(verb("zeziru_sch_items", {{"sheet", sheet()}})["success"], true);
  const std::string saved_before = file_bytes();
  // A file that cannot be opened gives an empty string, and two of those would pass the comparison
  // below.
  ASSERT_FALSE(saved_before.empty());
  const json reply = verb("zeziru_sch_batch", {{"filePath", sheet()}, {"ops", ops(false)}});
  ASSERT_EQ(reply["success"], true) << reply.dump().substr(0, 800);
  EXPECT_EQ(reply["undoSteps"], 2);
  EXPECT_EQ(reply["mutated"], true);
  EXPECT_EQ(reply["results"][0]["output"]["saved"], false);
  EXPECT_EQ(reply["results"][1]["output"]["saved"], false);
  // The two pins of R9 are found while the file keeps its old bytes, so the edit is in the open
  // document.
  const json pins = verb("zeziru_sch_pins", {{"sheet", sheet()}, {"references", {"R9"}}});
  EXPECT_EQ(pins["pins"].size(), 2u);
  EXPECT_EQ(file_bytes(), saved_before);  // nothing in a batch saves
  // An op the batch does not take is refused in a dry run too.
  const json dry = verb("zeziru_sch_batch", {{"filePath", sheet()}, {"ops", {{{"op", "sch_items"}}}}, {"dryRun", true}});
  EXPECT_EQ(dry["errorCode"], "bad_op");
}
