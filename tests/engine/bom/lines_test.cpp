// BOM lines: grouping by part number and maker, else value and footprint; the
// findings of lines that disagree; parts not purchased; line order.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/bom.hpp"

using nlohmann::json;

namespace {

// Each test writes a few sheet parts as JSON, reads them into part records without a board, and
// builds the BOM lines from those records. The assertions then look at the two results together:
// the lines, and the checks that explain what was left out, missing or contradictory. With no
// board given, footprints come from the sheet parts alone.
json part(const std::string& designator, json params, std::string footprint = "") {
  return {{"designator", designator}, {"params", std::move(params)}, {"footprint", std::move(footprint)}};
}

struct Lines {
  std::vector<json> lines;
  json checks;
};
// The records must be read first, since build_bom_lines works on them and not on the sheet JSON.
// It fills both members of the result through its arguments.
Lines lines_of(const json& sheet) {
  const auto records = eda_checks::bom::read_part_records(sheet, nullptr);
  Lines out;
  eda_checks::bom::build_bom_lines(records.records, out.lines, out.checks);
  return out;
}

}  // namespace

TEST(BomLines, TenResistorsTwoFootprintsAreOneLineWithAFinding) {
  json sheet = json::array();
  for (int i = 1; i <= 10; ++i) {
    // Odd numbers get R_0603 and even ones R_0402, an even split of five each, so neither
    // footprint has a majority.
    sheet.push_back(part("R" + std::to_string(i), {{"MPN", "RC0603"}, {"Manufacturer", "Yageo"}},
                         i % 2 ? "R_0603" : "R_0402"));
  }
  const auto out = lines_of(sheet);
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.lines[0]["quantity"], 10);
  // R1 carries R_0603, so the line does not simply take the footprint of its first part.
  EXPECT_EQ(out.lines[0]["footprint"], "R_0402");
  // Plain text order would put R10 at index 1; natural order puts R2 there and R10 last.
  EXPECT_EQ(out.lines[0]["designators"][1], "R2");
  EXPECT_EQ(out.lines[0]["designators"][9], "R10");
  ASSERT_EQ(out.checks["inconsistent"].size(), 1u);
  EXPECT_EQ(out.checks["inconsistent"][0]["field"], "footprint");
  EXPECT_EQ(out.checks["inconsistent"][0]["values"], json({"R_0402", "R_0603"}));
  EXPECT_EQ(out.checks["missingMpn"], json::array());
}

TEST(BomLines, PartNumbersDifferingInCaseShareALine) {
  // The parameter names differ in case as well as the part numbers, so both the lookup and the
  // grouping must ignore case.
  const auto out = lines_of(json::array({part("U1", {{"MPN", "abc-1"}, {"Manufacturer", "TI"}}),
                                         part("U2", {{"mpn", "ABC-1"}, {"manufacturer", "TI"}})}));
  ASSERT_EQ(out.lines.size(), 1u);
  // U1 comes first but writes abc-1. The line shows ABC-1, which is also first in the finding's
  // list of values.
  EXPECT_EQ(out.lines[0]["mpn"], "ABC-1");
  EXPECT_EQ(out.checks["inconsistent"],
            json::array({{{"field", "mpn"}, {"designators", {"U1", "U2"}}, {"values", {"ABC-1", "abc-1"}}}}));
}

TEST(BomLines, WithoutPartNumberByValueAndFootprintIgnoringCase) {
  const auto out = lines_of(json::array({part("R1", {{"Value", "10k"}}, "0603"), part("R2", {{"VALUE", "10K"}}, "0603"),
                                         part("R3", {{"Value", "10k"}}, "0805")}));
  ASSERT_EQ(out.lines.size(), 2u);
  EXPECT_EQ(out.lines[0]["designators"], json({"R1", "R2"}));
  EXPECT_EQ(out.lines[0]["mpn"], "");
  EXPECT_EQ(out.lines[0]["value"], "10k");
  // The list names parts, not lines: two lines give three entries.
  EXPECT_EQ(out.checks["missingMpn"], json({"R1", "R2", "R3"}));
  EXPECT_EQ(out.checks["jlcpcb"]["ready"], false);
}

TEST(BomLines, NotPurchasedPartsAreNeverMissingANumber) {
  // The test points lack a manufacturer and distributor numbers, while R1 has them all. The
  // missing lists can therefore be empty only if parts not purchased are skipped. " n/a " shows
  // that the marker is trimmed and its case ignored.
  const auto out = lines_of(json::array({
      part("TP1", {{"MPN", "None"}}),
      part("TP2", {{"MPN", " n/a "}}),
      part("TP3", {{"Manufacturer", "PCB Copper"}, {"MPN", "pad"}}),
      part("R1", {{"MPN", "X"}, {"Manufacturer", "Y"}, {"LCSC", "C1"}, {"Mouser", "M"}, {"DigiKey", "D"}}),
  }));
  EXPECT_EQ(out.checks["notPurchased"], json({"TP1", "TP2", "TP3"}));
  EXPECT_EQ(out.checks["missingMpn"], json::array());
  EXPECT_EQ(out.checks["missingManufacturer"], json::array());
  EXPECT_EQ(out.checks["missingPartNumbers"]["lcsc"], json::array());
  EXPECT_EQ(out.checks["jlcpcb"], (json{{"ready", true}, {"linesWithoutLcsc", json::array()}}));
  for (const json& line : out.lines) {
    EXPECT_EQ(line["purchase"], line["designators"][0] == "R1") << line;
  }
}

TEST(BomLines, NotFittedAndExcludedPartsStayOffTheLines) {
  // R1 is both not fitted and of an excluded kind. It is listed under dnp only, so that test takes
  // precedence.
  const auto out = lines_of(json::array({
      {{"designator", "R1"}, {"dnp", true}, {"kind", 2}},
      {{"designator", "G1"}, {"kind", 2}},
      {{"designator", "R2"}, {"params", {{"Value", "1k"}}}},
  }));
  ASSERT_EQ(out.lines.size(), 1u);
  EXPECT_EQ(out.checks["dnp"], json({"R1"}));
  EXPECT_EQ(out.checks["excludedKinds"], json({"G1"}));
  // An empty sheet still gives complete checks: the lists are empty arrays rather than null, and
  // with no line lacking a number the order counts as ready.
  const auto none = lines_of(json::array());
  EXPECT_TRUE(none.lines.empty());
  EXPECT_EQ(none.checks["jlcpcb"]["ready"], true);
  EXPECT_EQ(none.checks["missingMpn"], json::array());
}

TEST(BomLines, LinesInDesignatorOrder) {
  // The part numbers and the input order both disagree with the expected order, so only the
  // designators can produce it. Byte order would put c2 last and R10 before R2.
  const auto out = lines_of(json::array({part("R10", {{"MPN", "A"}}), part("R2", {{"MPN", "B"}}),
                                         part("C1", {{"MPN", "Z"}}), part("c2", {{"Value", "1u"}})}));
  std::vector<std::string> first;
  for (const json& line : out.lines) first.push_back(line["designators"][0]);
  EXPECT_EQ(first, (std::vector<std::string>{"C1", "c2", "R2", "R10"}));
}
