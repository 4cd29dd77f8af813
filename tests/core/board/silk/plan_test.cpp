// The designator planner: the size ladder, the candidates' order and anchors,
// the passes, and the pad check.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/pcb/pcb.hpp"
#include "board/silk/silkplace.hpp"
#include "support/fake_port.hpp"

using nlohmann::json;

namespace {

// A square pad `size` mm a side, centred on (x, y). The parts here have no body, so the pad is the
// box a label must stand beside: size 2 at (5, 5) covers 4 to 6 both ways.
json pad(const std::string& ref, double x, double y, double size, const char* layer = "F.Cu") {
  return {{"ref", ref}, {"name", "1"}, {"layer", layer}, {"x", x}, {"y", y}, {"sizeX", size}, {"sizeY", size}, {"rotation", 0}};
}
json part(const std::string& ref, const char* side = "top", json name = json::object()) {
  return {{"ref", ref}, {"side", side}, {"name", std::move(name)}};
}
// With size and floor equal by default there is no ladder, and a part fails unless a 1.0 mm text
// fits. The one `parts` list serves as both part arguments of plan_designators.
silk::Plan plan(const std::vector<json>& pads, const std::vector<json>& parts, std::array<double, 4> bounds,
                     double size = 1.0, double floor = 1.0) {
  silk::PlanArgs args;
  args.size = size;
  args.floor = floor;
  return silk::plan_designators(pads, parts, parts, bounds, args);
}

}  // namespace

TEST(SilkDesignators, SmallerSizesDownToTheFloorAreTried) {
  // Only above the part is there room, and only for a text 0.85 mm high.
  const std::vector<json> pads = {pad("R1", 5, 5, 2)};
  const std::vector<json> parts = {part("R1")};
  // The pad leaves 1.8 mm free above it, but 0.4 mm below and 1 mm at either side.
  const std::array<double, 4> bounds = {3, 3.6, 7, 7.8};
  const auto one_size = plan(pads, parts, bounds);
  EXPECT_TRUE(one_size.planned.empty());
  EXPECT_EQ(one_size.unplaced, json::parse(R"([{"ref": "R1", "triedSizes": [1.0, 1.0], "why": "no clear spot beside the part"}])"));
  const auto ladder = plan(pads, parts, bounds, 1.0, 0.7);
  ASSERT_EQ(ladder.planned.size(), 1u) << ladder.unplaced;
  // Two characters of 0.8 x 0.8 mm make a text 1.28 mm wide. Centred on the part it starts at 5 -
  // 0.64 = 4.36, and its lower edge is 0.6 mm above the pad's.
  EXPECT_EQ(ladder.planned[0], json::parse(R"({"at": "above", "ref": "R1", "rotation": 0, "side": "top", "size": 0.8,
                                               "x": 4.36, "y": 6.6})"));
}

TEST(SilkDesignators, ABottomLabelIsAnchoredAtItsRightEndAndNeverTurned) {
  const std::vector<json> pads = {pad("U1", 5, 5, 2, "B.Cu")};
  // Nothing fits above or below, and the sides are too short for an upright label.
  const std::array<double, 4> bounds = {2, 3.6, 8, 6.4};
  const auto bottom = plan(pads, {part("U1", "bottom")}, bounds);
  EXPECT_TRUE(bottom.planned.empty()) << bottom.planned;
  const auto top = plan({pad("U1", 5, 5, 2)}, {part("U1")}, bounds);
  ASSERT_EQ(top.planned.size(), 1u);
  // Level text 1.6 mm long would run from 6.6 to 8.2, past the edge at 8. Turned, it takes 6.6 to
  // 7.6, and its length fits the height of 2.8 mm.
  EXPECT_EQ(top.planned[0]["at"], "right, turned");
  EXPECT_EQ(top.planned[0]["x"], 7.6);  // the right end of turned text

  const auto open = plan(pads, {part("U1", "bottom")}, {0, 0, 20, 20});
  ASSERT_EQ(open.planned.size(), 1u);
  EXPECT_EQ(open.planned[0]["at"], "above");
  EXPECT_EQ(open.planned[0]["side"], "bottom");
  EXPECT_EQ(open.planned[0]["x"], 5.8);  // 5 + 0.8 x 2 bytes / 2
}

TEST(SilkDesignators, PartsWithoutABoxOffTheBoardOrHidden) {
  const auto p = plan({pad("FAR", 50, 50, 1)}, {part("NONE"), part("FAR"), part("HID", "top", {{"shown", false}})},
                      {0, 0, 10, 10});
  // HID, whose name is not shown, turns up in neither list. FAR comes back ahead of NONE, the
  // reverse of the order in which the parts were passed.
  EXPECT_EQ(p.unplaced, json::parse(R"j([{"ref": "FAR", "why": "the part is off the board: place it first (zeziru_move_parts)"},
                                          {"ref": "NONE", "why": "no body or pads to place it by"}])j"));
  EXPECT_TRUE(p.planned.empty());
}

TEST(SilkDesignators, APartThatFailsKeepsItsLabelAsAnObstacleAndIsReportedOnce) {
  // BIG lies off the board; its label stands where SMALL's first choice
  // (above) would go, so in the second pass SMALL goes below.
  const json big_label = {{"shown", true}, {"size", 1.0}, {"rotation", 0}, {"box", {4.0, 7.0, 6.0, 8.0}}};
  const std::vector<json> pads = {pad("BIG", 30, 5, 3), pad("SMALL", 5, 5, 2)};
  const std::vector<json> parts = {part("BIG", "top", big_label), part("SMALL")};
  const auto p = plan(pads, parts, {0, 0, 20, 12});
  ASSERT_EQ(p.unplaced.size(), 1u) << p.unplaced;
  EXPECT_EQ(p.unplaced[0]["ref"], "BIG");
  ASSERT_EQ(p.planned.size(), 1u);
  EXPECT_EQ(p.planned[0]["ref"], "SMALL");
  EXPECT_EQ(p.planned[0]["at"], "below");
  // Without BIG's label in the way SMALL goes above.
  const auto alone = plan(pads, {part("SMALL")}, {0, 0, 20, 12});
  EXPECT_EQ(alone.planned[0]["at"], "above");
}

TEST(SilkDesignators, ThePadCheckTakesTheFirstPadOfTheSide) {
  const json on = {{"shown", true}, {"box", {4.5, 4.5, 5.5, 5.5}}};
  // All three pads lie under both labels' boxes. X is on the bottom only and Y, on "*.Cu", counts
  // for both sides, so the top label meets Y first and the bottom one X. Z overlaps the top label
  // too but goes unreported.
  const std::vector<json> pads = {pad("X", 5, 5, 1, "B.Cu"), pad("Y", 5, 5, 1, "*.Cu"), pad("Z", 5, 5, 1)};
  const json hits = silk::pad_hits(pads, std::vector<json>{part("R1", "top", on), part("R2", "bottom", on)}, 0.15);
  EXPECT_EQ(hits, json::parse(R"([{"pad": "Y.1", "ref": "R1"}, {"pad": "X.1", "ref": "R2"}])"));
}

TEST(SilkDesignators, SizeUnderHalfAMillimetreIsRefused) {
  FakePort port;
  port.otherwise = [](const pcb::AgentCommand&) { return json(); };
  const json reply = silk::silk_designators({{"size", 0.49}}, port, [] { return std::optional<json>(); });
  EXPECT_EQ(reply, json({{"success", false},
                         {"errorCode", "bad_args"},
                         {"error", "size is the text height in mm, 0.5 or more (JLCPCB reads 1.0 mm and up reliably)"}}));
}
