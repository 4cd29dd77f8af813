// The review checks over small board and sheet objects shaped as the agent's
// board and schematic reads answer them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "projects/review/internal.hpp"
#include "projects/review/review.hpp"

using nlohmann::json;

namespace {

// The section and its list share one name, because a read answers a section as an object with an
// ok flag and the list beside it.
json parts(const json& list) { return {{"components", {{"ok", true}, {"components", list}}}}; }
json rules(const json& list) { return {{"rules", {{"ok", true}, {"rules", list}}}}; }

// Keeps the order of the findings, so comparing the result with a vector checks which finding
// comes first as well as the wording.
std::vector<std::string> messages(const review::Findings& findings) {
  std::vector<std::string> out;
  for (const review::Finding& f : findings) out.push_back(f.message);
  return out;
}

// Runs one check over a board object and a sheet object (or none).
review::Findings run(review::CheckFn check, const json& board, const json* sheet) {
  // A null sheet means a review without a schematic. The input is a temporary that lives until the
  // check has returned.
  return check(review::read_input(board, sheet));
}

// The findings as the reply lists them.
std::vector<json> as_json(review::Findings findings) {
  std::vector<json> out;
  for (review::Finding& f : findings) out.push_back(review::finding_json(std::move(f)));
  return out;
}

// The edges go left, right, bottom, top, so box(0, 1000, 0, 1000) is a square of 1000 mil. The
// source is a parameter because both outline checks depend on it.
json box(double l, double r, double b, double t, std::string source = "boardOutline") {
  return {{"ok", true}, {"source", std::move(source)}, {"leftMil", l}, {"rightMil", r}, {"bottomMil", b}, {"topMil", t}};
}

}  // namespace

TEST(ReviewChecks, PlaceholderCommentsOnBoardAndSheet) {
  // R1 is flagged once the blanks around its text are trimmed. The empty Comment of R2 is no
  // placeholder, and neither is an ordinary value or a text that holds a quote mark.
  const json board = parts(json::array({{{"designator", "R1"}, {"comment", "  TBD "}},
                                        {{"designator", "R2"}, {"comment", ""}},
                                        {{"designator", "R3"}, {"comment", "10k"}},
                                        {{"designator", "R4"}, {"comment", "Te\"st"}}}));
  const std::vector<json> f = as_json(run(review::check_placeholder_values, board, nullptr));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0], (json{{"check", "placeholder_values"}, {"severity", "error"}, {"designator", "R1"},
                        {"message", "R1 has placeholder Comment \"TBD\" \u2014 it will reach the BOM as-is."}}));
  // The message keeps the case of the text although the match ignores it. The empty board object
  // shows that a sheet check needs no board.
  const json sheet = parts(json::array({{{"designator", "C1"}, {"comment", "Value"}}}));
  EXPECT_EQ(messages(run(review::check_schematic_placeholder_values, json::object(), &sheet)),
            std::vector<std::string>{"C1 on the sheet has placeholder Comment \"Value\"."});
  EXPECT_TRUE(run(review::check_schematic_placeholder_values, json::object(), nullptr).empty());
}

TEST(ReviewChecks, QuotedTextsEscape) {
  EXPECT_EQ(review::quoted("a\"b\\c\n\t\r\x1b"), "\"a\\\"b\\\\c\\n\\t\\r\\u{1b}\"");
  EXPECT_EQ(review::quoted("\u00b5V"), "\"\u00b5V\"");
}

TEST(ReviewChecks, SinglePinNetsCountOnlyTheInteger) {
  // Net B holds 1.0, which the JSON library stores as a floating-point number, so it does not
  // count as a single pad although it equals 1. C has two pads, which leaves A.
  const json board = {{"nets", {{"ok", true}, {"nets", {{{"name", "A"}, {"pads", 1}}, {{"name", "B"}, {"pads", 1.0}},
                                                        {{"name", "C"}, {"pads", 2}}}}}}};
  const std::vector<json> f = as_json(run(review::check_single_pin_nets, board, nullptr));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0]["net"], "A");
  EXPECT_EQ(f[0]["message"], "Net \"A\" has a single pad \u2014 it connects to nothing.");
}

TEST(ReviewChecks, UnusedMechanicalLayersCompareIdsAsText) {
  // The occupancy entry names layer 57 once as a number and once as text. Both must mark the layer
  // as used, or Mechanical 1 would be reported too.
  for (const json& occupied : {json(57), json("57")}) {
    // Layer 59 is not displayed and layer 1 is a signal layer, so neither can be reported. That
    // leaves 58, which is displayed, mechanical and without an occupancy entry.
    const json board = {{"layers", {{"ok", true}, {"layers", {{{"id", 57}, {"name", "Mechanical 1"}, {"kind", "mechanical"}, {"displayed", true}},
                                                              {{"id", "58"}, {"name", "Mechanical 2"}, {"kind", "mechanical"}, {"displayed", true}},
                                                              {{"id", 59}, {"name", "Mechanical 3"}, {"kind", "mechanical"}, {"displayed", false}},
                                                              {{"id", 1}, {"name", "Top Layer"}, {"kind", "signal"}, {"displayed", true}}}}}},
                        {"occupancy", {{"ok", true}, {"occupancy", {{{"layerId", occupied}}}}}}};
    const std::vector<json> f = as_json(run(review::check_unused_mechanical_layers, board, nullptr));
    ASSERT_EQ(f.size(), 1u) << occupied;
    EXPECT_EQ(f[0]["layer"], "Mechanical 2");
    EXPECT_EQ(f[0]["message"], "Mechanical layer \"Mechanical 2\" is enabled but carries no primitives.");
  }
}

TEST(ReviewChecks, OffGridRoundsHalvesAwayFromZero) {
  struct Case {
    double x, y;
    bool off;
  };
  // 1000.4 counts as 1000 and -0.4 as 0, both multiples of 5, so these pass. 1002.4 counts as
  // 1002, 1002.5 as 1003 and -2.5 as -3, none of them on the grid. Each y is a multiple of 5, so x
  // alone decides.
  for (const Case c : {Case{1000.4, 995, false}, Case{1002.4, 1000, true}, Case{1002.5, 1000, true}, Case{-2.5, 0, true},
                       Case{-0.4, -5, false}}) {
    const json board = parts(json::array({{{"designator", "U1"}, {"xMil", c.x}, {"yMil", c.y}}}));
    EXPECT_EQ(run(review::check_off_grid_components, board, nullptr).size(), c.off ? 1u : 0u) << c.x;
  }
  const json board = parts(json::array({{{"designator", "U1"}, {"xMil", 1002.4}, {"yMil", 1000.0}}}));
  // The message gives the position as read, not as rounded for the grid test, and drops needless
  // decimals: 1000.0 is printed as 1000.
  EXPECT_EQ(messages(run(review::check_off_grid_components, board, nullptr)),
            std::vector<std::string>{"U1 sits at (1002.4, 1000) mil \u2014 off the 5 mil grid."});
}

TEST(ReviewChecks, DuplicateDesignatorsSheetFirst) {
  const json board = parts(json::array({{{"designator", "R1"}}, {{"designator", "R1"}}, {{"designator", ""}}, {{"designator", ""}}}));
  const json sheet = parts(json::array({{{"designator", "R1"}}, {{"designator", "R1"}}, {{"designator", "C1"}}}));
  // Each document is counted by itself: two R1 on either side give two findings of 2, not one of
  // 4. The repeated empty designators on the board are not reported.
  EXPECT_EQ(messages(run(review::check_duplicate_designators, board, &sheet)),
            (std::vector<std::string>{"Designator R1 occurs 2 times on the sheet.", "Designator R1 occurs 2 times on the board."}));
  EXPECT_TRUE(run(review::check_duplicate_designators, json::object(), nullptr).empty());
}

// Counting in a hash map and sorting the repeated designators finds what a
// count per designator in an ordered map finds, in the same order.
TEST(ReviewChecks, DuplicateDesignatorsMatchACountPerName) {
  // The fixed seed and plain remainders, without a library distribution, give the same rounds on
  // each run, so a failure can be repeated.
  std::mt19937 rng(53);
  // R1, r1 and "R1 " with its trailing blank are separate names in the expected counts, so the
  // check must compare designators exactly, without trimming or folding case. R10 sorts before R2
  // here, since the order is plain text order.
  const std::vector<std::string> names = {"R1", "R10", "r1", "R2", "\u03a91", "", "U1A", "LONG_DESIGNATOR_NAME_1", "R1 "};
  for (int round = 0; round < 100; ++round) {
    json board_parts = json::array(), sheet_parts = json::array();
    for (int i = static_cast<int>(rng() % 30); i > 0; --i) {
      json part = {{"designator", names[rng() % names.size()]}};
      // About one part in eight gets a number as its designator. The reader takes that as empty,
      // so parts sharing the 5 must not be reported as duplicates.
      if (rng() % 8 == 0) part["designator"] = 5;
      (rng() % 2 ? board_parts : sheet_parts).push_back(std::move(part));
    }
    const json board = parts(board_parts), sheet = parts(sheet_parts);
    std::vector<std::string> expected;
    for (const auto& [list, source] : {std::pair(&sheet_parts, "sheet"), std::pair(&board_parts, "board")}) {
      std::map<std::string, int> counts;
      for (const json& part : *list) {
        if (part["designator"].is_string() && !part["designator"].get<std::string>().empty()) {
          ++counts[part["designator"].get<std::string>()];
        }
      }
      // The map walks its names in ascending order, which is the order the check has to reach by
      // sorting within each source.
      for (const auto& [d, n] : counts) {
        if (n > 1) expected.push_back("Designator " + d + " occurs " + std::to_string(n) + " times on the " + source + ".");
      }
    }
    EXPECT_EQ(messages(run(review::check_duplicate_designators, board, &sheet)), expected) << board.dump() << sheet.dump();
  }
}

// Texts outside ASCII go through the Unicode case rules (the Kelvin sign
// lower-cases to "k"), ASCII ones through the same rules without a copy.
TEST(ReviewChecks, CaseRulesOutsideAscii) {
  // UNKNOWN and DIGIKEY are spelled with the Kelvin sign, so they match only if it is lower-cased
  // to a plain k. The last parameter passes as a datasheet because its name merely has to contain
  // that word.
  const json sheet = parts(json::array({
      {{"designator", "R1"}, {"comment", "UN\u212aNOWN"},
       {"params", {{{"name", "DIGI\u212aEY"}, {"value", "1"}}, {{"name", "MOUSER"}, {"value", "2"}},
                   {{"name", "LCSC"}, {"value", "3"}}, {{"name", "\u00c9 DATASHEET"}, {"value", "x"}}}}},
  }));
  EXPECT_EQ(run(review::check_schematic_placeholder_values, json::object(), &sheet).size(), 1u);
  EXPECT_TRUE(run(review::check_vendor_part_numbers, json::object(), &sheet).empty());
  EXPECT_TRUE(run(review::check_missing_datasheets, json::object(), &sheet).empty());
  EXPECT_FALSE(review::is_part_designator("t\u00e9p1"));  // letters outside A-Z drop out
  // The accented letter drops out and no letter is left, which counts as a part, just like the
  // bare number 12 in the designator test below.
  EXPECT_TRUE(review::is_part_designator("\u00e91"));
}

TEST(ReviewChecks, OutlineBoxAndEdgeDistance) {
  // A lies on the left edge, B is 19.9 mil from the right edge, C is exactly 20 mil from the
  // bottom and D is half a mil beyond the right edge.
  json board = parts(json::array({{{"designator", "A"}, {"xMil", 0}, {"yMil", 500}},
                                  {{"designator", "B"}, {"xMil", 980.1}, {"yMil", 500}},
                                  {{"designator", "C"}, {"xMil", 500}, {"yMil", 20}},
                                  {{"designator", "D"}, {"xMil", 1000.5}, {"yMil", 500}}}));
  board["outline"] = box(0, 1000, 0, 1000);
  EXPECT_EQ(messages(run(review::check_components_outside_board_outline, board, nullptr)),
            std::vector<std::string>{"D sits at (1000.5, 500) mil, outside the board bounding box (0..1000, 0..1000 mil)."});
  // The margin is strict: C at exactly 20 mil passes. B's 19.9 is shown as 19, so the message does
  // not say 20 for a part reported as under 20. D is outside and belongs to the other check, so it
  // is not reported twice.
  EXPECT_EQ(messages(run(review::check_components_near_board_edge, board, nullptr)),
            (std::vector<std::string>{"A origin is 0 mil from the board edge (under the 20 mil margin).",
                                      "B origin is 19 mil from the board edge (under the 20 mil margin)."}));
  // The numbers are unchanged; the other source alone silences both checks.
  board["outline"] = box(0, 1000, 0, 1000, "other");
  EXPECT_TRUE(run(review::check_components_outside_board_outline, board, nullptr).empty());
  EXPECT_TRUE(run(review::check_components_near_board_edge, board, nullptr).empty());
}

TEST(ReviewChecks, PartDesignatorsByTheirLetters) {
  // The letters of the whole designator decide, whatever their case: tp1 gives TP and is no part,
  // while TP1A gives TPA and is one. Without letters, as in 12, it counts as a part.
  for (const auto& [d, part] : std::vector<std::pair<std::string, bool>>{
           {"TP1A", true}, {"tp1", false}, {"TP3", false}, {"H1", false}, {"FID2", false}, {"R1", true}, {"U1A", true}, {"12", true}}) {
    EXPECT_EQ(review::is_part_designator(d), part) << d;
  }
}

TEST(ReviewChecks, VendorNumbersAndDatasheets) {
  // Vendors are looked for in parameter names, not values, so Supplier with the value Mouser does
  // not help R1. R2 passes with a hyphen in Digi-Key and with JLCPCB in place of LCSC. TP1 has no
  // parameters but is no part, so neither check reports it.
  const json sheet = parts(json::array({
      {{"designator", "R1"}, {"params", {{{"name", "Supplier"}, {"value", "Mouser"}}, {{"name", "LCSC"}, {"value", "C1"}}}}},
      {{"designator", "R2"}, {"params", {{{"name", "Mouser Part Number"}, {"value", "1"}}, {{"name", " Digi-Key "}, {"value", "2"}},
                                         {{"name", "JLCPCB"}, {"value", "3"}}, {{"name", "Datasheet URL"}, {"value", "x"}}}}},
      {{"designator", "TP1"}, {"params", json::array()}},
      {{"designator", "C1"}, {"params", {{{"name", "HelpURL"}, {"value", "  "}}}}},
  }));
  const std::vector<json> vendors = as_json(run(review::check_vendor_part_numbers, json::object(), &sheet));
  ASSERT_EQ(vendors.size(), 2u);
  EXPECT_EQ(vendors[0]["message"], "R1 has no Mouser / DigiKey part number (house rule: Mouser preferred, all three required).");
  EXPECT_EQ(vendors[0]["missing"], json({"Mouser", "DigiKey"}));
  EXPECT_EQ(vendors[1]["designator"], "C1");
  EXPECT_EQ(vendors[1]["missing"], json({"Mouser", "DigiKey", "LCSC"}));
  // The value of C1's HelpURL is blank, and the reader drops such parameters, so it cannot stand
  // in for a datasheet.
  EXPECT_EQ(messages(run(review::check_missing_datasheets, json::object(), &sheet)),
            (std::vector<std::string>{"R1 has no Datasheet parameter.", "C1 has no Datasheet parameter."}));
}

TEST(ReviewChecks, DisabledAndMissingRules) {
  const json board = rules(json::array({{{"name", "NoKind"}, {"enabled", false}},
                                        {{"name", "Holes"}, {"kind", 42}, {"enabled", false}},
                                        {{"name", "W"}, {"kind", 2}, {"enabled", false}}}));
  const std::vector<json> disabled = as_json(run(review::check_disabled_design_rules, board, nullptr));
  ASSERT_EQ(disabled.size(), 3u);
  // The severity follows the kind: a rule without a kind, read as -1, gives a warning, while a
  // disabled HoleSize rule is an error.
  EXPECT_EQ(disabled[0]["severity"], "warning");
  EXPECT_EQ(disabled[0]["message"], "Design rule \"NoKind\" (kind -1) is DISABLED \u2014 DRC will pass without ever applying it.");
  EXPECT_EQ(disabled[1]["severity"], "error");
  EXPECT_EQ(disabled[1]["message"], "Design rule \"Holes\" (HoleSize) is DISABLED \u2014 DRC will pass without ever applying it.");
  // A disabled rule does not meet the need: Holes is a HoleSize rule, yet HoleSize is still
  // reported as missing.
  EXPECT_EQ(messages(run(review::check_missing_critical_rules, board, nullptr)),
            (std::vector<std::string>{"No enabled Clearance rule on this board.", "No enabled Width rule on this board.",
                                      "No enabled HoleSize rule on this board.", "No enabled ShortCircuit rule on this board."}));
  // An empty rule list gives no findings at all, rather than one for each critical kind.
  EXPECT_TRUE(run(review::check_missing_critical_rules, rules(json::array()), nullptr).empty());
  EXPECT_EQ(agent::rule_kind_name(-1), "kind -1");
  EXPECT_EQ(agent::rule_kind_name(42), "HoleSize");
}

TEST(ReviewChecks, RulesSharingAPriority) {
  // B has no enabled member and counts as enabled, while Off is left out, so the group at priority
  // 1 holds two rules and not three.
  const json board = rules(json::array({{{"name", "B"}, {"kind", 0}, {"priority", 1}},
                                        {{"name", "A"}, {"kind", 0}, {"priority", 1}, {"enabled", true}},
                                        {{"name", "Off"}, {"kind", 0}, {"priority", 1}, {"enabled", false}},
                                        {{"name", "S1"}, {"kind", "x"}, {"priority", 2}},
                                        {{"name", "S2"}, {"kind", "x"}, {"priority", 2}}}));
  const std::vector<json> f = as_json(run(review::check_duplicate_rule_priority, board, nullptr));
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0]["rule"], "S1, S2");
  EXPECT_EQ(f[0]["message"], "2 enabled \"x\" rules share priority 2 (S1, S2) \u2014 which one wins is not readable from the board.");
  // Names are sorted within a group, so A comes before B although the board lists B first. Only a
  // kind given as text is quoted in the message.
  EXPECT_EQ(f[1]["rule"], "A, B");
  EXPECT_EQ(f[1]["message"], "2 enabled Clearance rules share priority 1 (A, B) \u2014 which one wins is not readable from the board.");
}

TEST(ReviewChecks, PartsWithoutFootprint) {
  const json board = parts(json::array({{{"designator", "U1"}, {"pattern", " "}}, {{"designator", "U2"}, {"pattern", "SOIC8"}}}));
  EXPECT_EQ(messages(run(review::check_components_without_footprint, board, nullptr)),
            std::vector<std::string>{"U1 has no footprint pattern name \u2014 it cannot be matched back to a library."});
}

// The shared reader: a part that is no object reads as all empty, a member of
// another type as empty, a position needs both coordinates as numbers, and
// only parameters with a text name and a value that is not blank are kept
// (name trimmed and lower-cased, value trimmed). Its views stay valid when the
// input is moved.
TEST(ReviewChecks, ReaderKeepsWhatTheChecksLookAt) {
  // The 5 is no object but still takes a place in the list, so the indexes below match the order
  // of the board's components.
  const json board = parts(json::array({5,
                                        {{"designator", 7}, {"comment", "  TBD "}, {"pattern", " SOIC8 "}, {"xMil", 1.5}, {"yMil", "2"}},
                                        {{"designator", "U1"}, {"xMil", 3}, {"yMil", -4.5}}}));
  const json sheet = parts(json::array({{{"designator", "R1"},
                                         {"params", {{{"name", " Mouser NO "}, {"value", " 1 "}},
                                                     {{"name", "Blank"}, {"value", "  "}},
                                                     {{"name", 3}, {"value", "x"}},
                                                     {{"value", "x"}},
                                                     {{"name", "Digikey"}, {"value", 2}},
                                                     {{"name", "\u00c9 DATASHEET"}, {"value", "x"}},
                                                     "p"}}}}));
  review::ReviewInput read = review::read_input(board, &sheet);
  const review::ReviewInput input = std::move(read);

  ASSERT_EQ(input.board_parts.size(), 3u);
  const review::Part& none = input.board_parts[0];
  EXPECT_TRUE(none.designator.empty() && none.comment.empty() && none.pattern.empty() && !none.placed);
  const review::Part& typed = input.board_parts[1];
  EXPECT_EQ(typed.designator, "");
  EXPECT_EQ(typed.comment, "TBD");
  EXPECT_EQ(typed.pattern, "SOIC8");
  // The x coordinate is a valid number, but y is text, so the part as a whole counts as not
  // placed.
  EXPECT_FALSE(typed.placed);
  const review::Part& placed = input.board_parts[2];
  EXPECT_TRUE(placed.placed);
  EXPECT_EQ(placed.x_mil, 3);
  EXPECT_EQ(placed.y_mil, -4.5);

  ASSERT_TRUE(input.has_sheet);
  ASSERT_EQ(input.sheet_parts.size(), 1u);
  std::vector<std::pair<std::string, std::string>> params;
  for (const review::Param& p : input.params_of(input.sheet_parts[0])) params.emplace_back(p.name, p.value);
  // Two of the seven entries survive, in their order on the sheet. Blank has no value left after
  // trimming, two entries lack a text name, Digikey has a number as its value, and "p" is no
  // object.
  EXPECT_EQ(params, (std::vector<std::pair<std::string, std::string>>{{"mouser no", "1"}, {"\u00e9 datasheet", "x"}}));
  EXPECT_FALSE(review::read_input(board, nullptr).has_sheet);

  // A finding whose subject is empty leaves the member out.
  const std::vector<json> f = as_json(review::check_components_without_footprint(input));
  ASSERT_EQ(f.size(), 2u);
  // This finding comes from the 5: with no designator the message starts with a blank. The second
  // part has no designator either, but its pattern SOIC8 keeps it out.
  EXPECT_EQ(f[0], (json{{"check", "components_without_footprint"}, {"severity", "warning"},
                        {"message", " has no footprint pattern name \u2014 it cannot be matched back to a library."}}));
  EXPECT_EQ(f[1]["designator"], "U1");
}
