// The placement check through the engine's entry: overlaps with the margin,
// parts off or over the edge, mounting holes, pads near the edge, stacked
// pairs, and the score with its deductions and grade.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_checks/placement.hpp"

namespace pl = eda_checks::placement;
using nlohmann::json;

namespace {

json pad(std::string ref, double x, double y, double sx = 1, double sy = 1, json extra = json::object()) {
  json p = {{"ref", std::move(ref)}, {"x", x}, {"y", y}, {"sizeX", sx}, {"sizeY", sy}, {"rotation", 0}};
  p.update(extra);
  return p;
}
json square_outline(double size) { return json::array({{0, 0}, {size, 0}, {size, size}, {0, size}}); }
json board(json pads, json components = json::array(), double size = 50) {
  return {{"success", true}, {"outline", square_outline(size)}, {"pads", std::move(pads)}, {"components", std::move(components)}};
}
json check(const json& b, json args = json::object(), std::optional<json> bodies = std::nullopt) {
  json input = {{"board", b}, {"args", std::move(args)}};
  if (bodies) input["bodies"] = *bodies;
  return eda_checks::run("placement_check", input);
}
// Two 1 x 1 parts, A's box ending at x 10.5 and B's starting `gap` later.
json two_parts(double gap) { return board({pad("A", 10, 10), pad("B", 11 + gap, 10)}); }

}  // namespace

TEST(PlacementCheck, OverlapsWithTheMargin) {
  const json near = check(two_parts(0.15));
  ASSERT_EQ(near["success"], true) << near.dump();
  ASSERT_EQ(near["courtyardOverlaps"].size(), 1u);
  EXPECT_EQ(near["courtyardOverlaps"][0], (json{{"parts", {"A", "B"}}, {"side", "top"}, {"overlapMm", 0.05}}));
  EXPECT_FALSE(near["ok"]);
  EXPECT_TRUE(check(two_parts(0.25))["courtyardOverlaps"].empty());
  // A top and a bottom part on the same spot never overlap.
  const json sides = board({pad("A", 10, 10), pad("B", 10, 10)}, {{{"ref", "B"}, {"side", "bottom"}}});
  EXPECT_TRUE(check(sides)["courtyardOverlaps"].empty());
  // Without bodies there is no stacked list; with an empty body list there is.
  EXPECT_FALSE(near.contains("stacked"));
  EXPECT_EQ(near["bodiesUsed"], false);
  const json with = check(two_parts(0.15), json::object(), json::array());
  EXPECT_EQ(with["stacked"], json::array());
  EXPECT_EQ(with["bodiesUsed"], true);
  // A part under a raised body stacks and leaves the overlaps.
  const json raised = json::array({{{"ref", "B"}, {"x0", 9}, {"y0", 9}, {"x1", 13}, {"y1", 11}, {"z0", 2}, {"z1", 4}},
                                   {{"ref", "A"}, {"x0", 9.5}, {"y0", 9.5}, {"x1", 10.5}, {"y1", 10.5}, {"z0", 0}, {"z1", 1}}});
  const json stacked = check(two_parts(0.3), json::object(), raised);
  EXPECT_EQ(stacked["courtyardOverlaps"], json::array());
  ASSERT_EQ(stacked["stacked"].size(), 1u);
  EXPECT_EQ(stacked["stacked"][0]["parts"], (json{"A", "B"}));
  EXPECT_EQ(stacked["ok"], true);
}

TEST(PlacementCheck, EdgesAndHoles) {
  // Three of four pads inside: over the edge, and neither tested against the
  // hole nor listed near the edge.
  const json over = check(board({pad("U1", 1, 1), pad("U1", 2, 1), pad("U1", 1, 2), pad("U1", -1, 2),
                                 pad("", 1.5, 1.5, 1, 1, {{"drill", 1}})}));
  EXPECT_EQ(over["offOrOverEdge"], (json{{{"ref", "U1"}, {"where", "over the board edge"}}}));
  EXPECT_TRUE(over["onMountingHoles"].empty());
  EXPECT_TRUE(over["nearEdge"].empty());
  EXPECT_EQ(check(board(json::array({pad("U1", -5, -5)})))["offOrOverEdge"][0]["where"], "off the board");

  // The 3.2 mm hole at (10, 10) lands on a box ending at x 8.5, not at 8.3.
  const json hole = pad("", 10, 10, 3.2, 3.2, {{"drill", 3.2}});
  for (const auto& [end, lands] : {std::pair{8.5, true}, std::pair{8.3, false}}) {
    const double w = end - 5;
    const json r = check(board({pad("M1", 5 + w / 2, 10, w, 4), hole}));
    EXPECT_EQ(r["onMountingHoles"].size(), lands ? 1u : 0u) << end;
    if (lands) {
      EXPECT_EQ(r["onMountingHoles"][0], (json{{"ref", "M1"}, {"hole", {10.0, 10.0}}}));
    }
  }

  // A pad corner 0.3 mm inside the edge, and one 0.1 mm outside; ok stays true.
  const json near = check(board({pad("R1", 0.8, 25), pad("R1", 10, 25), pad("R2", 49.6, 25), pad("R2", 40, 25),
                                 pad("R2", 41, 25), pad("R2", 42, 25)}));
  EXPECT_EQ(near["nearEdge"], (json{{{"ref", "R1"}, {"padToEdgeMm", 0.3}}, {{"ref", "R2"}, {"padToEdgeMm", -0.1}}}));
  EXPECT_EQ(near["ok"], true);
  // A corner a hair outside the edge reads 0 mm, never -0.
  const json hair = check(board({pad("R3", 0.4999, 25), pad("R3", 10, 25)}));
  ASSERT_EQ(hair["nearEdge"].size(), 1u);
  EXPECT_EQ(eda_checks::jsonio::dump(hair["nearEdge"][0]), R"({"padToEdgeMm":0.0,"ref":"R3"})");
  EXPECT_EQ(check(json{{"success", true}, {"outline", {{0, 0}, {1, 1}}}})["errorCode"], "no_outline");
  EXPECT_EQ(eda_checks::run("placement_check", json{{"args", json::object()}})["errorCode"], "bad_args");
}

TEST(PlacementCheck, ScoreDeductions) {
  // Five overlapping pairs deduct the cap of 40; four parts off the board 30.
  json pads = json::array();
  for (int i = 0; i < 6; ++i) pads.push_back(pad("R" + std::to_string(i), 10 + 0.5 * i, 10));
  for (int i = 0; i < 4; ++i) pads.push_back(pad("X" + std::to_string(i), -10 - 5 * i, -10));
  const json r = check(board(pads));
  ASSERT_EQ(r["success"], true);
  std::map<std::string, json> by_rule;
  for (const json& d : r["deductions"]) by_rule[d["rule"]] = d;
  EXPECT_EQ(by_rule["courtyard_overlap"]["points"], 40.0);
  EXPECT_EQ(by_rule["outside_board"]["points"], 30.0);
  EXPECT_EQ(r["deductions"][0]["rule"], "courtyard_overlap");  // largest first
  EXPECT_FALSE(by_rule["ratsnest_length"].contains("perItem"));

  // A clean board with no nets scores 100, grade A, every rule listed at 0.
  const json clean = check(board(json::array({pad("R1", 25, 25)})));
  EXPECT_EQ(clean["score"], 100.0);
  EXPECT_EQ(clean["grade"], "A");
  EXPECT_EQ(clean["deductions"].size(), 5u);
  EXPECT_EQ(clean["ratsnest"], (json{{"totalMm", 0.0}, {"edges", 0}, {"meanMm", 0.0}, {"boardDiagonalMm", 70.711}, {"share", 0.0}}));
}

TEST(PlacementCheck, ConnectorsDecouplingAndRatsnest) {
  // J1 2.5 mm in from the outline box, P3 4 mm in; X1 a connector by its pattern.
  const json comps = {{{"ref", "X1"}, {"pattern", "USB_C_Receptacle"}}, {{"ref", "U2"}, {"pattern", "SOIC8"}}};
  json pads = {pad("J1", 3, 25, 1, 1), pad("P3", 4.5, 30, 1, 1), pad("X1", 25, 45, 1, 1)};
  // U2 with 8 pads, pin 4 on +3V3 at (30, 30); C1 4.2 mm from it, C2 right beside it.
  for (int i = 1; i <= 8; ++i) pads.push_back(pad("U2", 30 + i, 20, 0.5, 0.5, {{"name", std::to_string(i)}, {"net", "N" + std::to_string(i)}}));
  pads.push_back(pad("U2", 30, 30, 0.5, 0.5, {{"name", "9"}, {"net", "+3V3"}}));
  pads.push_back(pad("C1", 34.2, 30, 0.5, 0.5, {{"net", "+3V3"}}));
  pads.push_back(pad("C1", 35.2, 30, 0.5, 0.5, {{"net", "GND"}}));
  pads.push_back(pad("C2", 30.5, 31, 0.5, 0.5, {{"net", "+3V3"}}));
  pads.push_back(pad("C2", 31.5, 31, 0.5, 0.5, {{"net", "GND"}}));
  pads.push_back(pad("C3", 40, 40, 0.5, 0.5, {{"net", "+3V3"}}));  // both pads on supplies
  pads.push_back(pad("C3", 41, 40, 0.5, 0.5, {{"net", "+5V"}}));
  const json r = check(board(pads, comps));
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["connectorsOffEdge"], (json{{{"ref", "P3"}, {"edgeDistanceMm", 4.0}}, {{"ref", "X1"}, {"edgeDistanceMm", 4.5}}}));
  EXPECT_EQ(r["decouplingFar"],
            (json{{{"ref", "C1"}, {"net", "+3V3"}, {"nearestPin", "U2.9"}, {"distanceMm", 4.2}}}));

  // A ratsnest whose mean edge is 25 % of the diagonal deducts 10.
  const double diag = std::sqrt(2.0) * 40;
  const json rats = check(board({pad("A", 5, 20, 1, 1, {{"net", "N"}}), pad("B", 5 + 0.25 * diag, 20, 1, 1, {{"net", "N"}})}, {}, 40));
  for (const json& d : rats["deductions"]) {
    if (d["rule"] == "ratsnest_length") {
      EXPECT_EQ(d["points"], 10.0) << d.dump();
    }
  }
  EXPECT_EQ(rats["ratsnest"]["share"], 0.25);
}

TEST(PlacementCheck, SupplyNamesAndGrades) {
  for (const char* name : {"+5V", "-12V", "3V3", "VCC_IO", "sub/vbat", "V1V8", "vdd", "5V"}) {
    EXPECT_TRUE(pl::is_supply_name(name)) << name;
  }
  for (const char* name : {"-VE", "3.3V", "GND", "", "V", "VV"}) EXPECT_FALSE(pl::is_supply_name(name)) << name;
  // Scores of 89.5 and above round to 90: grade A. Here 10.5 points are off.
  json pads = json::array();
  for (int i = 0; i < 2; ++i) pads.push_back(pad("Q" + std::to_string(i), 10 + 0.5 * i, 10));  // one overlap: 10
  const double diag = std::sqrt(2.0) * 50;
  const double share = 0.1 + 0.3 * 0.5 / 20;  // 0.5 points
  pads.push_back(pad("A", 5, 30, 1, 1, {{"net", "N"}}));
  pads.push_back(pad("B", 5 + share * diag, 30, 1, 1, {{"net", "N"}}));
  const json r = check(board(pads));
  EXPECT_EQ(r["score"], 90.0) << r["deductions"].dump();
  EXPECT_EQ(r["grade"], "A");
}

TEST(PlacementCheck, PartsThatShareADesignatorStayApart) {
  // Four parts all named POLY, each with two pads beside its own origin: the
  // first two 0.15 mm apart (an overlap), the others far off; the last one
  // hangs over the edge. Each pad belongs to the part whose origin is nearest.
  json comps = json::array(), pads = json::array();
  for (const auto& [x, y] : {std::pair{10.0, 10.0}, std::pair{12.15, 10.0}, std::pair{30.0, 30.0}, std::pair{49.5, 20.0}}) {
    comps.push_back({{"ref", "POLY"}, {"x", x}, {"y", y}});
    pads.push_back(pad("POLY", x - 0.5, y, 1, 1));
    pads.push_back(pad("POLY", x + 0.5, y, 1, 1));
  }
  const json r = check(board(pads, comps));
  ASSERT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["parts"], 4);
  EXPECT_EQ(r["courtyardOverlaps"],
            (json{{{"parts", {"POLY", "POLY"}}, {"side", "top"}, {"overlapMm", 0.05}}}));
  EXPECT_EQ(r["offOrOverEdge"], (json{{{"ref", "POLY"}, {"where", "over the board edge"}}}));
  EXPECT_EQ(r["duplicateDesignators"], (json{{{"ref", "POLY"}, {"parts", 4}}}));
  // Two capacitors named C1, each on +3V3 and GND beside its own U2 pin: each
  // is judged on its own two pads, and the far one is listed.
  json dec = json::array();
  for (int i = 1; i <= 3; ++i) dec.push_back(pad("U2", 20 + i, 10, 0.5, 0.5, {{"net", "N" + std::to_string(i)}}));
  dec.push_back(pad("U2", 20, 20, 0.5, 0.5, {{"name", "4"}, {"net", "+3V3"}}));
  for (const double x : {21.0, 26.0}) {
    dec.push_back(pad("C1", x, 20, 0.5, 0.5, {{"net", "+3V3"}}));
    dec.push_back(pad("C1", x + 1, 20, 0.5, 0.5, {{"net", "GND"}}));
  }
  const json caps = check(board(dec, {{{"ref", "C1"}, {"x", 21.5}, {"y", 20}}, {{"ref", "C1"}, {"x", 26.5}, {"y", 20}}}));
  EXPECT_EQ(caps["decouplingFar"], (json{{{"ref", "C1"}, {"net", "+3V3"}, {"nearestPin", "U2.4"}, {"distanceMm", 6.0}}}));
  // A board whose designators are all distinct carries no such member.
  EXPECT_FALSE(check(two_parts(0.15)).contains("duplicateDesignators"));
}
