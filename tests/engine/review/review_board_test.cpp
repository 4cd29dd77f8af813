// The board review: the check gate, each check's edge cases, the rule kinds
// and the order of the findings.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/review.hpp"

using nlohmann::json;

namespace {

// Members of extra are merged over the defaults, so {"pattern", ""} replaces R0603 while {"value",
// "TBD"} adds a member. The default pattern keeps the footprint check silent for parts that test
// something else.
json part(std::string ref, double x, double y, json extra = json::object()) {
  json c = {{"ref", std::move(ref)}, {"x", x}, {"y", y}, {"pattern", "R0603"}};
  c.update(extra);
  return c;
}
// An empty net leaves the member out altogether, so such a pad is on no net rather than on a net
// with an empty name.
json pad(std::string ref, double x, double y, std::string net = "") {
  json p = {{"ref", std::move(ref)}, {"x", x}, {"y", y}};
  if (!net.empty()) p["net"] = std::move(net);
  return p;
}
// A 100 x 100 mm board.
const json kOutline =
    json::array({json::array({0, 0}), json::array({100, 0}), json::array({100, 100}), json::array({0, 100})});

// Members of extra land beside board and args at the top level of the input, which is where the
// companions sheetParts and rules are read from. The board holds the same outline in each call, so
// positions in the tests are measured against 0 to 100 mm.
json review(json components, json pads, json args = json::object(), json extra = json::object()) {
  json input = {{"board", {{"components", std::move(components)}, {"pads", std::move(pads)}, {"outline", kOutline}}},
                {"args", std::move(args)}};
  input.update(extra);
  return eda_checks::run("review_board", input);
}
// The argument object is taken by value and gains the checks member, so a caller can hand in
// gridMm and still run a single check.
json only(std::string_view check, json args = json::object()) {
  args["checks"] = json::array({check});
  return args;
}
// The messages keep the order of the reply, so comparing the list also tests the order of the
// findings. The reply must hold findings: operator[] on a const json needs the key to exist.
std::vector<std::string> messages(const json& reply) {
  std::vector<std::string> out;
  for (const json& f : reply["findings"]) out.push_back(f["message"].get<std::string>());
  return out;
}

}  // namespace

// An empty checks list and a missing one are opposites: the first runs nothing and skips nothing,
// the second asks for every check.
TEST(ReviewBoard, CheckGate) {
  const json none =
      review(json::array({part("R1", 1, 1)}), json::array({pad("R1", 1, 1)}), {{"checks", json::array()}});
  // The lines below read members of a successful reply, so the test stops here on a failure and
  // prints the reply.
  ASSERT_EQ(none["success"], true) << none.dump();
  EXPECT_EQ(none["checks"], json::array());
  EXPECT_EQ(none["skipped"], json::object());
  EXPECT_EQ(none["findings"], json::array());
  // The three severities are present even at zero, so a reader of counts need not test for a
  // missing key.
  EXPECT_EQ(none["counts"], (json{{"error", 0}, {"info", 0}, {"warning", 0}}));
  // The list of checks without an implementation is reported whatever was asked for, here with no
  // check requested at all.
  EXPECT_EQ(none["notImplemented"].size(), 4u);

  // A check asked for by name but lacking its input is not an error: it moves from checks to
  // skipped, with the reason as its value.
  const json grid = review(json::array(), json::array(), only("off_grid_components"));
  EXPECT_EQ(grid["checks"], json::array());
  EXPECT_EQ(grid["skipped"], (json{{"off_grid_components", "no placement grid: pass gridMm (a 5 mil grid is 0.127)"}}));

  // Everything runs without `checks`: the companions missing name their checks.
  const json all = review(json::array(), json::array());
  // This is an array, so the comparison fixes the order of the names as well. These six need
  // nothing beyond the board.
  EXPECT_EQ(all["checks"],
            (json{"placeholder_values", "single_pin_nets", "duplicate_designators", "components_outside_board_outline",
                  "components_near_board_edge", "components_without_footprint"}));
  // Seven entries: one waits for gridMm, three for sheetParts and three for rules. With the six
  // above that makes thirteen checks. This is an object, so the order written here does not
  // matter.
  EXPECT_EQ(all["skipped"], (json{{"off_grid_components", "no placement grid: pass gridMm (a 5 mil grid is 0.127)"},
                                  {"vendor_part_numbers", "no sheet parts: pass sheetParts"},
                                  {"missing_datasheets", "no sheet parts: pass sheetParts"},
                                  {"schematic_placeholder_values", "no sheet parts: pass sheetParts"},
                                  {"disabled_design_rules", "no rules: pass read_rules as rules"},
                                  {"missing_critical_rules", "no rules: pass read_rules as rules"},
                                  {"duplicate_rule_priority", "no rules: pass read_rules as rules"}}));
  // A present but empty rule list skips the rule checks too.
  EXPECT_EQ(review(json::array(), json::array(), json::object(), {{"rules", json::array()}})["skipped"].size(), 7u);

  // Without a board the reply carries errorCode and error, even though no particular check was
  // asked for.
  const json no_board = eda_checks::run("review_board", json::object());
  EXPECT_EQ(no_board["errorCode"], "bad_args");
  EXPECT_EQ(no_board["error"], "the input has no board: pass the board model (routing_state) as board");
}

// Several rows hold a part without any pad: R3 at (7, 7) in the grid row, R5 with the value TBD
// and LOGO1 with an empty pattern. Each would be reported if it had pads, and the expected lists
// show that it is passed over.
TEST(ReviewBoard, PlacementChecks) {
  struct Case {
    const char* name;
    // An empty {} gives a null json here, not an empty array, so the net row also runs with null
    // components. A single part is wrapped with json::array, because compilers differ on whether
    // braces round one json make an array or a copy.
    json components, pads, args;
    // The order counts. In the net row VCC comes first in the input but A" comes first in the
    // reply, and the quote in that net name must come out escaped.
    std::vector<std::string> want;
  };
  // On the 0.127 mm grid 1.27 is step 10 and 2.54 is step 20. 1.2705 is 0.0005 off and passes,
  // 1.272 is 0.002 off and fails, and 1.3 is 0.03 off. The near-edge limit is exclusive: a pad
  // centre exactly 0.5 mm from the edge is not reported, one at 0.25 mm is.
  const std::vector<Case> cases = {
      {"on the grid and within 0.001 mm of it",
       {part("R1", 1.27, 2.54), part("R2", 1.2705, 2.54)},
       {pad("R1", 1.27, 2.54), pad("R2", 1.2705, 2.54)},
       only("off_grid_components", {{"gridMm", 0.127}}),
       {}},
      {"off the grid",
       {part("R1", 1.272, 2.54), part("R2", 1.27, 1.3), part("R3", 7, 7)},
       {pad("R1", 1, 1), pad("R2", 1, 1)},
       only("off_grid_components", {{"gridMm", 0.127}}),
       {"R1 sits at (1.272, 2.54) mm, off the 0.127 mm grid.", "R2 sits at (1.27, 1.3) mm, off the 0.127 mm grid."}},
      {"one of four pads outside",
       json::array({part("U1", 99, 50)}),
       {pad("U1", 99, 49), pad("U1", 99.5, 50), pad("U1", 100.5, 50), pad("U1", 99, 51)},
       {{"checks", {"components_outside_board_outline", "components_near_board_edge"}}},
       {"U1 has 1 of 4 pad(s) outside the board outline."}},
      {"near the edge, and exactly at it",
       {part("R1", 50, 0.25), part("R2", 50, 0.5)},
       {pad("R1", 50, 0.25), pad("R2", 50, 0.5)},
       only("components_near_board_edge"),
       {"R1 has a pad centre 0.250 mm from the board edge (under 0.5 mm)."}},
      {"placeholders: trimmed, case kept; a present value hides the comment",
       {part("R1", 5, 5, {{"value", " N/A "}}), part("R2", 5, 5, {{"value", ""}, {"comment", "TBD"}}),
        part("R3", 5, 5, {{"comment", "tbd"}}), part("R4", 5, 5, {{"value", 7}, {"comment", "TBD"}}),
        part("R5", 5, 5, {{"value", "TBD"}})},
       {pad("R1", 5, 5), pad("R2", 5, 5), pad("R3", 5, 5), pad("R4", 5, 5)},
       only("placeholder_values"),
       {"R1 has the placeholder value \"N/A\": it will reach the BOM as is.",
        "R3 has the placeholder value \"tbd\": it will reach the BOM as is."}},
      {"single pads per net, in net order; a no-connect pin's own net is none",
       {},
       {pad("R1", 1, 1, "VCC"), pad("R1", 2, 1, "GND"), pad("R2", 1, 1, "GND"), pad("R2", 2, 1),
        pad("R3", 1, 1, "A\""), pad("R3", 2, 1, "unconnected-(R3-Pad2)"), pad("R4", 2, 1, "/unconnected-(R4-Pad2)")},
       only("single_pin_nets"),
       {"Net \"A\\\"\" has a single pad: it connects to nothing.",
        "Net \"VCC\" has a single pad: it connects to nothing."}},
      {"parts without a footprint name; unplaced parts are not judged",
       {part("R1", 1, 1, {{"pattern", "  "}}), part("R2", 1, 1, {{"pattern", nullptr}}),
        part("LOGO1", 1, 1, {{"pattern", ""}})},
       {pad("R1", 1, 1), pad("R2", 1, 1)},
       only("components_without_footprint"),
       {"R1 has no footprint pattern name: it cannot be matched back to a library.",
        "R2 has no footprint pattern name: it cannot be matched back to a library."}},
  };
  // The rows share no state. A mismatch prints the row's name and the whole reply, and the
  // remaining rows still run.
  for (const Case& c : cases) {
    const json reply = review(c.components, c.pads, c.args);
    EXPECT_EQ(messages(reply), c.want) << c.name << ": " << reply.dump();
  }
}

TEST(ReviewBoard, Designators) {
  // Only R1 is a duplicate here. The two empty refs and the two parts with no ref at all are not
  // taken as repeats of each other.
  const json components = {part("R1", 1, 1), part("R1", 2, 2), part("", 3, 3),  part("", 4, 4),
                           json{{"x", 1}},   json{{"x", 2}},   part("C1", 5, 5)};
  // U1 is one component in two parts, since both entries share the uniqueId A. R5 has two
  // different ids, so it is two components. C1 repeats the same id and part, which is not counted
  // twice, and empty designators are left out.
  const json sheets = {
      {{"designator", "U1"}, {"uniqueId", "A"}, {"partId", 1}, {"partCount", 2}},
      {{"designator", "U1"}, {"uniqueId", "A"}, {"partId", 2}, {"partCount", 2}},
      {{"designator", "R5"}, {"uniqueId", "X"}},
      {{"designator", "R5"}, {"uniqueId", "Y"}},
      {{"designator", "C1"}, {"uniqueId", "Z"}, {"partId", 1}},
      {{"designator", "C1"}, {"uniqueId", "Z"}, {"partId", 1}},
      {{"designator", ""}, {"uniqueId", "E1"}},
      {{"designator", ""}, {"uniqueId", "E2"}},
  };
  // Here sheetParts is an object holding components. The SheetParts test passes the bare array
  // instead, and both forms must be read. Board and sheets are counted apart, so C1 on both is no
  // duplicate.
  const json reply =
      review(components, json::array(), only("duplicate_designators"), {{"sheetParts", {{"components", sheets}}}});
  // Whole findings are compared, so an added or renamed member fails here. The board's finding
  // precedes the one from the sheets.
  EXPECT_EQ(reply["findings"], (json{{{"check", "duplicate_designators"},
                                      {"designator", "R1"},
                                      {"message", "Designator R1 occurs 2 times on the board."},
                                      {"severity", "error"}},
                                     {{"check", "duplicate_designators"},
                                      {"designator", "R5"},
                                      {"message", "Designator R5 occurs 2 times on the sheets."},
                                      {"severity", "error"}}}))
      << reply.dump();
}

TEST(ReviewBoard, SheetParts) {
  // A vendor counts as given when its name appears in a parameter's name or value: R1 has Mouser
  // by name with an empty value, U2 has DigiKey through the value of Supplier. Datasheet with an
  // empty value and HelpURL with none both satisfy the datasheet check. TP1, which has no params,
  // gets neither finding.
  const json sheets = {
      {{"designator", "R1"},
       {"comment", " Comment "},
       {"params", {{{"name", "Mouser Part Number"}, {"value", ""}}, {{"name", "Datasheet"}, {"value", ""}}}}},
      {{"designator", "U2"},
       {"params",
        {{{"name", "Supplier"}, {"value", "Digi-Key 123"}}, {{"name", "LCSC"}, {"value", 5}}, {{"name", "HelpURL"}}}}},
      {{"designator", "TP1"}, {"comment", "?"}},
  };
  // The placeholder findings come first in the reply although that check is named last in the
  // arguments, so the request does not set the order.
  const json reply = review(json::array(), json::array(),
                            {{"checks", {"vendor_part_numbers", "missing_datasheets", "schematic_placeholder_values"}}},
                            {{"sheetParts", sheets}});
  EXPECT_EQ(messages(reply),
            (std::vector<std::string>{
                "R1 on the sheet has the placeholder Comment \"Comment\".",
                "TP1 on the sheet has the placeholder Comment \"?\".",
                "R1 has no DigiKey / LCSC part number (house rule: Mouser preferred, all three required).",
                "U2 has no Mouser part number (house rule: Mouser preferred, all three required)."}))
      << reply.dump();
  // Index 2 is the part number finding of R1, after the two placeholders. Two plain strings in
  // braces make a json array, not a key with its value.
  EXPECT_EQ(reply["findings"][2]["missing"], (json{"DigiKey", "LCSC"}));
  // A companion that is no part list counts as no sheet parts.
  EXPECT_EQ(review(json::array(), json::array(), only("missing_datasheets"),
                   {{"sheetParts", {{"components", 3}}}})["skipped"],
            (json{{"missing_datasheets", "no sheet parts: pass sheetParts"}}));
}

TEST(ReviewBoard, Rules) {
  // A and B collide because kinds are compared without case and a missing enabled counts as
  // enabled. C stays out since its priority is text, and Mask because it is disabled. W is the
  // only width rule and is disabled, so it is reported as disabled and width also as missing.
  const json rules = {
      {{"name", "B"}, {"kind", "Clearance"}, {"priority", 1}},
      {{"name", "A"}, {"kind", "clearance"}, {"priority", 1}, {"enabled", true}},
      {{"name", "C"}, {"kind", "clearance"}, {"priority", "1"}},
      {{"name", "Mask"}, {"kind", "solder_mask"}, {"enabled", false}, {"priority", 1}},
      {{"name", "W"}, {"kind", "track-width"}, {"enabled", false}},
      {{"name", "H"}, {"kind", 42}, {"priority", nullptr}},
  };
  // Short-Circuit in alwaysChecked stands in for a rule of that kind, so none is reported missing.
  // The number 3 beside it is ignored.
  const json reply = review(json::array(), json::array(),
                            {{"checks", {"disabled_design_rules", "missing_critical_rules", "duplicate_rule_priority"}},
                             {"alwaysChecked", {"Short-Circuit", 3}}},
                            {{"rules", {{"rules", rules}}}});
  EXPECT_EQ(messages(reply),
            (std::vector<std::string>{
                "Design rule \"W\" (width) is disabled: DRC passes without ever applying it.",
                "No enabled width rule on this board.",
                "Design rule \"Mask\" (solder_mask) is disabled: DRC passes without ever applying it.",
                "2 enabled clearance rules share priority 1 (A, B): which one wins is not readable from the board."}))
      << reply.dump();
  // The names are joined in sorted order, although B precedes A in the input.
  EXPECT_EQ(reply["findings"][3]["rule"], "A, B");
  // The disabled width rule is an error while the disabled solder mask rule ranks lower, which is
  // why the missing width finding stands between them.
  EXPECT_EQ(reply["counts"], (json{{"error", 2}, {"info", 1}, {"warning", 1}}));
}

TEST(ReviewBoard, RuleKinds) {
  // The rows show which member decides. A descriptor beats the number, as kind 2 with a Clearance
  // descriptor gives clearance, and it beats the name, as the silk row shows. Only its text before
  // the parenthesis counts, trimmed and in lower case. Kind -1 falls through to kindName, and name
  // is used when nothing else is there.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"kind", 0}}, "clearance"},
      {{{"kind", 2}}, "width"},
      {{{"kind", 15}}, "short circuit"},
      {{{"kind", 42}}, "hole size"},
      {{{"kind", 7}, {"descriptor", " Via Style (All) "}}, "via style"},
      {{{"kind", -1}, {"kindName", "Width"}}, "width"},
      {{{"kind", "Hole"}}, "hole size"},
      {{{"kind", "short"}}, "short circuit"},
      {{{"kind", "Short_Circuit"}}, "short circuit"},
      {{{"kind", "Differential Pairs"}}, "differential pairs"},
      {{{"kind", 2}, {"descriptor", "Clearance Constraint (Gap=0.2mm)"}}, "clearance"},
      {{{"kindName", "Annular ring width"}}, ""},
      {{{"name", "Silk to solder mask clearance"}, {"descriptor", "silk (all)"}}, "silk"},
      {{{"name", "Pad-Pad gap"}}, "clearance"},
      {{{"name", "min drill"}}, "hole size"},
  };
  for (const auto& [rule, want] : cases) EXPECT_EQ(eda_checks::review::rule_kind(rule), want) << rule.dump();
}

TEST(ReviewBoard, FindingsSortBySeverityThenCheckStably) {
  // R1 brings a placeholder and an edge finding, R2 a missing footprint name, and X a duplicate. X
  // has no pads, so the checks on placed parts leave it alone.
  const json components = {part("R1", 50, 0.2, {{"value", "?"}}), part("R2", 50, 50, {{"pattern", ""}}),
                           part("X", 1, 1), part("X", 2, 2)};
  // Both pads of R1 lie within 0.5 mm of the edge, yet the part yields one edge finding. The nets
  // are given as B, A, C so that sorting them is visible.
  const json pads = {pad("R1", 50, 0.2, "B"), pad("R1", 50, 0.3, "A"), pad("R2", 51, 50, "C")};
  const json reply = review(components, pads);
  // Eight characters are just enough to reach past the net name: Net "A" and the space after it.
  std::vector<std::string> order;
  for (const json& f : reply["findings"])
    order.push_back(f["check"].get<std::string>() + ":" + f["message"].get<std::string>().substr(0, 8));
  // Inside one severity the check names run alphabetically, not in run order: single_pin_nets runs
  // second but is listed last. The three nets then keep the order in which their check produced
  // them.
  EXPECT_EQ(order, (std::vector<std::string>{"duplicate_designators:Designat", "placeholder_values:R1 has t",
                                             "components_near_board_edge:R1 has a",
                                             "components_without_footprint:R2 has n", "single_pin_nets:Net \"A\" ",
                                             "single_pin_nets:Net \"B\" ", "single_pin_nets:Net \"C\" "}))
      << reply.dump();
  EXPECT_EQ(reply["counts"], (json{{"error", 2}, {"info", 0}, {"warning", 5}}));
}
