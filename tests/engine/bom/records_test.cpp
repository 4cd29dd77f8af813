// The sheets' parts merged by designator, with the board laid over them, and the
// designator natural order.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/bom.hpp"

using nlohmann::json;
using eda_checks::bom::BomPartRecord;
using eda_checks::bom::read_part_records;

namespace {

// The tests build sheet parts and board components as JSON, run them through read_part_records and
// inspect the merged records. A record starts from the sheet, where the first part with a
// designator wins and later ones only fill gaps, and then takes its side, position and pattern
// from the board. The remaining tests cover the rules for leaving a part out, and call the
// parameter lookup and the designator sort key directly.
json part(const char* designator, json extra = json::object()) {
  extra["designator"] = designator;
  return extra;
}

// The pointer leads into r.records, so the PartRecords must outlive it; callers keep theirs in a
// named variable. The comparison is exact, so a merged part is found only under the spelling its
// record kept.
const BomPartRecord* record(const eda_checks::bom::PartRecords& r, std::string_view designator) {
  for (const auto& rec : r.records) {
    if (rec.designator == designator) return &rec;
  }
  return nullptr;
}

}  // namespace

TEST(BomRecords, MergesByDesignatorAndPlacesFromTheBoard) {
  // Seven entries make three records: "R?" and the empty designator are dropped, and the r1 and U2
  // pairs each merge. Parameters come both as an object and as a name/value array, where the entry
  // "x" without a value adds nothing.
  const json sheet = json::array({
      part("R?"),
      part(""),
      part("r1", {{"comment", "first"}, {"params", {{"Value", "10k"}}}}),
      part("R1", {{"comment", "second"}, {"params", {{"value", "22k"}, {"Tolerance", "1%"}}}}),
      part("U2", {{"dnp", true}, {"params", json::array({{{"name", "MPN"}, {"value", "A"}}, {{"name", "x"}}})}}),
      part("U2", {{"params", json::array({{{"name", "mpn"}, {"value", "B"}}, {{"name", "Extra"}, {"value", 5}}})}}),
      part("C1", {{"footprint", "0603"}}),
  });
  const json board = {{"components", json::array({
                                          {{"ref", "R1"}, {"x", 1.5}, {"y", 2}, {"rotation", 90}, {"side", "bottom"}},
                                          {{"ref", "C1"}, {"pattern", ""}, {"side", "Bottom"}},
                                          {{"ref", ""}},
                                          {{"ref", "U?"}},
                                          {{"ref", "x10"}},
                                          {{"ref", "X2"}},
                                      })}};
  const auto r = read_part_records(sheet, &board);
  ASSERT_EQ(r.records.size(), 3u);
  EXPECT_EQ(r.records[0].designator, "C1");  // keys in byte order: C1, R1, U2
  // The record keeps the spelling of the first part, r1, although the second part and the board
  // both write R1.
  const BomPartRecord* r1 = record(r, "r1");
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->comment, "first");
  // Value and value are the same parameter, so 10k from the first part stays; Tolerance is new and
  // is added.
  EXPECT_EQ(r1->params, (eda_checks::bom::Params{{"Value", "10k"}, {"Tolerance", "1%"}}));
  EXPECT_EQ(r1->side, BomPartRecord::Side::bottom);
  EXPECT_EQ(r1->x, 1.5);
  EXPECT_EQ(r1->rotation, 90);
  const BomPartRecord* u2 = record(r, "U2");
  ASSERT_TRUE(u2);
  EXPECT_TRUE(u2->dnp);
  // The number 5 is stored as text. The dnp flag of the first U2 also survives the merge, although
  // the second one does not set it.
  EXPECT_EQ(u2->params, (eda_checks::bom::Params{{"MPN", "A"}, {"Extra", "5"}}));
  // U2 is not on the board, so it has no side. A part that is on the board has top or bottom.
  EXPECT_EQ(u2->side, BomPartRecord::Side::none);
  const BomPartRecord* c1 = record(r, "C1");
  EXPECT_EQ(c1->footprint, "0603");  // an empty board pattern keeps the sheet footprint
  // Only the exact text "bottom" means the bottom side; C1's "Bottom" falls to top.
  EXPECT_EQ(c1->side, BomPartRecord::Side::top);
  // Board-only refs as written, in natural order; R? and the empty ref match nothing.
  EXPECT_EQ(r.board_only, (std::vector<std::string>{"U?", "X2", "x10"}));

  // This is the reverse case: a lower-case board ref meets an upper-case sheet designator. The ref
  // gives no side, which also reads as top.
  const json lower_board = {{"components", {{{"ref", "r1"}}}}};
  const auto placed_by_lower = read_part_records(json::array({part("R1")}), &lower_board);
  EXPECT_EQ(placed_by_lower.records[0].side, BomPartRecord::Side::top);
  const auto no_board = read_part_records(sheet, nullptr);
  EXPECT_TRUE(no_board.board_only.empty());
  EXPECT_EQ(record(no_board, "r1")->side, BomPartRecord::Side::none);
}

TEST(BomRecords, NotFittedExcludedAndKinds) {
  struct Case {
    json fields;
    bool dnp;
    bool excluded;
  };
  // In the first row DNP says no and settles the matter, so DNF is not consulted. In the fifth row
  // the DNP value holds "=" and is passed over, so DNF decides, and its "x" counts as yes. Fitted
  // works the other way round: "False" means not fitted, but "0" does not. The direct fields are
  // strict about type: the texts "true", "5" and "false" have no effect, while the number 5 and a
  // real false do.
  const Case cases[] = {
      {{{"params", {{"DNP", "no"}, {"DNF", "yes"}}}}, false, false},  // DNP is found first
      {{{"params", {{"DNF", " Yes "}}}}, true, false},
      {{{"params", {{"Fitted", "False"}}}}, true, false},
      {{{"params", {{"Fitted", "0"}}}}, false, false},
      {{{"params", json::array({{{"name", "DNP"}, {"value", "a=b"}}, {{"name", "DNF"}, {"value", "x"}}})}}, true, false},
      {{{"dnp", "true"}}, false, false},
      {{{"kind", "5"}}, false, false},
      {{{"kind", 5}}, false, true},
      {{{"kind", 2}}, false, true},
      {{{"kind", 4}}, false, true},
      {{{"kind", 3}}, false, false},
      {{{"inBom", false}}, false, true},
      {{{"inBom", "false"}}, false, false},
      {{{"excludeFromBom", true}}, false, true},
  };
  for (const Case& c : cases) {
    // Each case runs alone and without a board, so the flags can come only from its own fields.
    const auto r = read_part_records(json::array({part("R1", c.fields)}), nullptr);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].dnp, c.dnp) << c.fields;
    EXPECT_EQ(r.records[0].excluded, c.excluded) << c.fields;
  }
}

TEST(BomRecords, ParameterLookup) {
  using eda_checks::bom::find_param;
  // The blank mpn entry comes before the filled MPN one and must not end the search. The no-break
  // space in front of PN-1 has to be trimmed like the tab behind it.
  const eda_checks::bom::Params params = {{"mpn", "  "}, {"LCSC", "x=1"}, {"Part Number", "PN-2"}, {"MPN", "\u00a0PN-1\t"}};
  // The order of this list decides, not the order of the parameters: Part Number stands earlier in
  // params but loses to MPN.
  const std::string_view mpn_first[] = {"MPN", "Part Number"};
  EXPECT_EQ(find_param(params, mpn_first), "PN-1");  // an earlier name wins, white space trimmed
  const std::string_view lcsc[] = {"lcsc"};
  EXPECT_EQ(find_param(params, lcsc), "");  // a value holding "=" is never found
  const std::string_view none[] = {"Nothing"};
  EXPECT_EQ(find_param(params, none), "");
}

TEST(BomRecords, DesignatorNaturalOrder) {
  using eda_checks::bom::designator_sort_key;
  const std::vector<std::string> sorted = {"C1", "c3", "C3A", "R2", "R10", "R100", "U1", "U1A"};
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    // Neighbours may compare equal here, so this loop alone would accept a key that never differs;
    // the strict R2 and R10 comparison below rules that out.
    EXPECT_LE(designator_sort_key(sorted[i]), designator_sort_key(sorted[i + 1])) << sorted[i];
  }
  EXPECT_EQ(designator_sort_key("c3"), designator_sort_key("C3"));
  // The number has 20 digits and exceeds the 64-bit maximum of about 1.8e19, so the key falls back
  // to 0 instead of wrapping round.
  EXPECT_EQ(designator_sort_key("U99999999999999999999").number, 0u);  // too long for 64 bits
  EXPECT_LT(designator_sort_key("R2"), designator_sort_key("R10"));
}
