// zeziru_review_board end to end: the review board of the demo machine made
// current and read through the stand-in's agent, then the demo sheet.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/demo_machine.hpp"

using nlohmann::json;

namespace {

// Runs the board review on a board and sheet of the demo machine and compares the findings with a
// fixed expected list. One test passes both documents so that every requested check has its input;
// the other passes only the board and checks how the reply sorts check names into run, skipped and
// unknown. Findings are flattened to short strings first, so a mismatch prints as a readable list.
const char* const kReviewBoard = "C:\\Users\\Public\\Documents\\Zeziru\\ADDevelop\\Examples\\Review\\Review.PcbDoc";

class ReviewBoardE2e : public DemoE2e {
 protected:
  std::string document_path(std::string_view name) const {
    return (dir.path() / "machine/drive_c/Users/Public/Documents/Zeziru/ADDevelop" / name).string();
  }
};

// Joins the check name with whichever of the four keys a finding has, in this fixed key order; a
// single_pin_nets finding whose net is LONE becomes "single_pin_nets:LONE". The order of the
// findings is kept, so the comparison also pins the order of the reply.
std::vector<std::string> subjects(const json& findings) {
  std::vector<std::string> out;
  for (const json& f : findings) {
    std::string s = f["check"].get<std::string>();
    for (const char* key : {"designator", "net", "layer", "rule"}) {
      if (f.contains(key)) s += ":" + f[key].get<std::string>();
    }
    out.push_back(s);
  }
  return out;
}

}  // namespace

TEST_F(ReviewBoardE2e, ReviewsTheReviewBoardAndTheDemoSheet) {
  start_agent();
  const json reply = verb("zeziru_review_board", {{"board", kReviewBoard}, {"sheet", document_path("Demo.SchDoc")}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["board"], "Review.PcbDoc");
  EXPECT_EQ(reply["sheet"], document_path("Demo.SchDoc"));
  // The streamed value is evaluated only when the check fails, which is when the key exists; const
  // operator[] must not be used on an absent key.
  EXPECT_FALSE(reply.contains("skipped")) << reply["skipped"];
  EXPECT_EQ(reply["checksRun"].size(), 14u);
  EXPECT_EQ(subjects(reply["findings"]),
            (std::vector<std::string>{
                "disabled_design_rules:HoleSize_Old",
                "missing_critical_rules:HoleSize",
                "placeholder_values:R2",
                "components_near_board_edge:C1",
                "components_without_footprint:TP1",
                "single_pin_nets:DP_N",
                "single_pin_nets:DP_P",
                "single_pin_nets:LONE",
                "single_pin_nets:SIG3",
                "vendor_part_numbers:C1",
                "vendor_part_numbers:R1",
                "vendor_part_numbers:U1",
                "duplicate_rule_priority:Width, Width_Wide",
                "missing_datasheets:C1",
                "missing_datasheets:R1",
                "missing_datasheets:U1",
                "off_grid_components:R1",
                "unused_mechanical_layers:Mechanical 1",
            }));
  // Index 3 is the C1 edge entry of the list above and index 16 the R1 grid entry, so a finding
  // added or reordered there shifts both.
  EXPECT_EQ(reply["findings"][3]["message"],
            "C1 origin is 10 mil from the board edge (under the 20 mil margin).");
  // With a 5 mil grid, x 1002.4 lies 2.4 past 1000 while y 800 is on the grid; one axis is enough
  // for a finding.
  EXPECT_EQ(reply["findings"][16]["message"], "R1 sits at (1002.4, 800) mil \u2014 off the 5 mil grid.");
  // The three counts add up to the 18 findings listed: 3 + 9 + 6.
  EXPECT_EQ(reply["counts"], (json{{"error", 3}, {"info", 6}, {"warning", 9}}));
}

TEST_F(ReviewBoardE2e, BoardOnlySkipsTheSheetChecks) {
  start_agent();
  // One name for each outcome: a check that needs only the board, one that needs a sheet, and one
  // that doesn't exist. The call still succeeds.
  const json reply = verb("zeziru_review_board", {{"board", kReviewBoard}, {"checks", {"single_pin_nets", "vendor_part_numbers", "nope"}}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["checksRun"], json({"single_pin_nets"}));
  EXPECT_EQ(reply["skipped"], (json{{"vendor_part_numbers", "no schematic read \u2014 pass includeSchematic:true or sheet:<path>"}}));
  EXPECT_EQ(reply["unknownChecks"], json({"nope"}));
}
