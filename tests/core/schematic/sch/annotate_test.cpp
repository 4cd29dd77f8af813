// The annotation plan: the lowest free number per prefix across the project,
// the 100-mil band order, multi-part groups sharing one number per sheet, and
// single-part numbers taken before any group; and the component readers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "schematic/sch/annotate.hpp"

using nlohmann::json;

namespace {

std::vector<std::string> tos(const std::vector<sch::DesignatorRename>& plan) {
  std::vector<std::string> out;
  for (const auto& r : plan) out.push_back(r.sheet + ":" + r.from + ">" + r.to);
  return out;
}

TEST(AnnotatePlan, LowestFreeAcrossSheetsInBandOrder) {
  std::vector<sch::AnnotateSheet> sheets(2);
  sheets[0].path = "a";
  sheets[0].symbols = {{"R1", 0, 0}, {"R2", 0, 0}, {"R4", 0, 0}, {"R12A", 0, 0},
                       {"R?", 1000, 2050}, {"R?", 500, 1990}, {"R?", 500, 2000}};
  sheets[1].path = "b";
  sheets[1].symbols = {{"R?", 0, 0}, {"IC??", 0, 0}};
  const auto plan = sch::plan_annotation(sheets, {});
  EXPECT_EQ(tos(plan), (std::vector<std::string>{"a:R?>R3", "a:R?>R5", "a:R?>R6", "b:R?>R7", "b:IC?" "?>IC1"}));
  EXPECT_EQ(plan[0].x_mil, 500);  // (500, 2000) and (1000, 2050) share a band: left first
  EXPECT_EQ(plan[0].y_mil, 2000);
  EXPECT_EQ(plan[2].y_mil, 1990);  // the band below comes after both
}

TEST(AnnotatePlan, MultiPartGroupsPerSheetAfterSingleParts) {
  std::vector<sch::AnnotateSheet> sheets(2);
  sheets[0].path = "a";
  sheets[0].symbols = {{"U?", 0, 0}};
  sheets[0].parts = {{"U?", "LM324", 1, 2, 0, 100}, {"U?", "LM324", 2, 2, 500, 100}, {"U?", "LM324", 1, 2, 900, 100}};
  sheets[1].path = "b";
  sheets[1].parts = {{"U?", "LM324", 2, 2, 0, 0}};
  const std::string numbered[] = {"U2"};
  EXPECT_EQ(tos(sch::plan_annotation(sheets, numbered)),
            (std::vector<std::string>{"a:U?>U1", "a:U?>U3", "a:U?>U3", "a:U?>U4", "b:U?>U5"}));
}

TEST(AnnotatePlan, PartAlreadyInTheFirstGroupJoinsTheSecond) {
  std::vector<sch::AnnotateSheet> sheets(1);
  sheets[0].path = "a";
  sheets[0].parts = {{"U?", "Q", 1, 3, 0, 0}, {"U?", "Q", 1, 3, 100, 0}, {"U?", "Q", 2, 3, 200, 0},
                     {"U?", "Q", 2, 3, 300, 0}};
  // Groups fill in part order: U1 takes ids 1 and 2, U2 the second 1 and 2.
  EXPECT_EQ(tos(sch::plan_annotation(sheets, {})),
            (std::vector<std::string>{"a:U?>U1", "a:U?>U2", "a:U?>U1", "a:U?>U2"}));
}

TEST(AnnotateEntries, ComponentsSplitIntoSymbolsAndParts) {
  const json components = json::array({
      {{"designator", "R?"}, {"xMil", 10}, {"yMil", "x"}},
      {{"designator", "U?"}, {"partCount", 2}, {"partId", 1}, {"libReference", "OP"}},
      {{"designator", "U7"}, {"partCount", 2}, {"partId", 1}},
      {{"designator", "U7"}, {"partCount", 2}, {"partId", 2}},
  });
  const auto& list = components.get_ref<const json::array_t&>();
  std::vector<std::string> symbols, parts;
  std::size_t pos = 0;
  while (auto s = sch::annotate_part_entries_next(list, pos)) symbols.push_back(s->designator);
  pos = 0;
  while (auto p = sch::annotate_multipart_entries_next(list, pos)) parts.push_back(p->lib_reference);
  EXPECT_EQ(symbols, (std::vector<std::string>{"R?", "U7"}));
  EXPECT_EQ(parts, std::vector<std::string>{"OP"});
  EXPECT_EQ(sch::numbered_multipart_designators(list), (std::vector<std::string>{"U7", "U7"}));
}

}  // namespace
