// The placement geometry: pad copper shapes, body boxes, part boxes, part
// records at trial placements and the stacked-part test.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <variant>

#include "eda_checks/bodies.hpp"
#include "eda_checks/placement.hpp"
#include "eda_checks/placetools.hpp"

namespace pl = eda_checks::placement;
namespace pt = eda_checks::placetools;
namespace geom = eda_checks::geom;
using geom::BBox;
using geom::Point;
using nlohmann::json;

namespace {

// Members of extra are merged last, so a case can add a shape, drill or copperPoints, or replace a
// basic member such as sizeX.
json pad(std::string ref, double x, double y, double sx, double sy, double rot = 0, json extra = json::object()) {
  json p = {{"ref", std::move(ref)}, {"x", x}, {"y", y}, {"sizeX", sx}, {"sizeY", sy}, {"rotation", rot}};
  p.update(extra);
  return p;
}
// Sets neither corners nor cx, so read_body_boxes has to build the box from x0 to y1. With no side
// given either, a case that needs one must write its own element.
json body(std::string ref, double x0, double y0, double x1, double y1, double z0, double z1) {
  return {{"ref", std::move(ref)}, {"x0", x0}, {"y0", y0}, {"x1", x1}, {"y1", y1}, {"z0", z0}, {"z1", z1}};
}

// Checks the sides one by one with an absolute tolerance. The checks are non-fatal, so one failure
// still shows the other sides.
void expect_box(const BBox& b, BBox want, double tol = 1e-9) {
  EXPECT_NEAR(b.min_x, want.min_x, tol);
  EXPECT_NEAR(b.min_y, want.min_y, tol);
  EXPECT_NEAR(b.max_x, want.max_x, tol);
  EXPECT_NEAR(b.max_y, want.max_y, tol);
}

}  // namespace

TEST(PlacementShapes, PadShapes) {
  // A round 2 x 1 pad at 90 degrees, and a round 1 x 2 pad at 0: the same stadium.
  for (const json& p : {pad("R1", 3, 4, 2, 1, 90, {{"shape", "round"}}), pad("R1", 3, 4, 1, 2, 0, {{"shape", "circle"}})}) {
    const auto shape = pt::pad_shape(p);
    const auto* st = std::get_if<geom::Stadium>(&shape);
    // Fatal, because the lines below dereference st, which is null when the shape is another
    // variant member.
    ASSERT_NE(st, nullptr);
    // The radius is half the short side, 1 / 2. The spine is the long side less the short one, 2 -
    // 1 = 1, centred on y 4, so it runs from 3.5 to 4.5 with its lower end first.
    EXPECT_DOUBLE_EQ(st->radius, 0.5);
    EXPECT_NEAR(st->spine.a.x, 3, 1e-12);
    EXPECT_NEAR(st->spine.a.y, 3.5, 1e-12);
    EXPECT_NEAR(st->spine.b.x, 3, 1e-12);
    EXPECT_NEAR(st->spine.b.y, 4.5, 1e-12);
  }
  struct Case {
    json pad;
    std::size_t corners;  // 0: a stadium
  };
  const json two = json::array({{0, 0}, {1, 0}});
  // Three points are the fewest that replace the shape and size of the pad; the two-point list
  // above falls back to them.
  const json three = json::array({{0, 0}, {1, 0}, {0, 1}});
  const Case cases[] = {
      {pad("R1", 0, 0, 2, 1, 0, {{"shape", "Round"}}), 4},                          // capital R: a rectangle
      {pad("R1", 0, 0, 2, 1, 0, {{"shape", "roundrect"}}), 4},
      {pad("R1", 0, 0, 2, 1, 0, {{"shape", "round"}, {"copperPoints", two}}), 0},  // two points are ignored
      {pad("R1", 0, 0, 2, 1, 0, {{"shape", "rect"}, {"copperPoints", two}}), 4},
      {pad("R1", 0, 0, 2, 1, 0, {{"shape", "round"}, {"copperPoints", three}}), 3},  // a triangle
  };
  for (const Case& c : cases) {
    const auto shape = pt::pad_shape(c.pad);
    const auto* poly = std::get_if<geom::Polygon>(&shape);
    // get_if gives null for a stadium, which counts as 0 corners and so matches the rows that
    // expect one.
    EXPECT_EQ(poly ? poly->points.size() : 0u, c.corners) << c.pad.dump();
  }
  // With equal sides the round pad is a circle of radius 0.3, so its bounds are 1 - 0.3 and 1 +
  // 0.3 on both axes.
  expect_box(pt::shape_bounds(pt::pad_shape(pad("R1", 1, 1, 0.6, 0.6, 0, {{"shape", "round"}}))), {0.7, 0.7, 1.3, 1.3});
  // Missing sizes read as 0 and the box shrinks to the pad's centre; no default size is put in.
  expect_box(pt::shape_bounds(pt::pad_shape(json{{"x", 2}, {"y", 3}})), {2, 3, 2, 3});
}

TEST(PlacementShapes, BodyBoxes) {
  const json pts3 = json::array({{0, 0}, {1, 0}, {1, 1}});
  const json pts4 = json::array({{0, 0}, {2, 0}, {2, 1}, {0, 1}});
  // The sources of a box rank as four corners, then cx/cy/w/h, then x0 to y1. A carries a cx of 50
  // that must lose to its corners, and C has to fall through to the last source, with its ends
  // given in reverse.
  const json elements = json::array({
      {{"ref", "A"}, {"corners", pts4}, {"cx", 50}, {"w", 1}, {"h", 1}},                       // corners
      {{"ref", "B"}, {"corners", pts3}, {"cx", 10}, {"cy", 20}, {"w", 2}, {"h", 4}},           // 3 corners: cx/w/h
      {{"ref", "C"}, {"corners", pts3}, {"cx", "10"}, {"w", 2}, {"h", 4}, {"x0", 5}, {"x1", 1}, {"y0", 7}, {"y1", 3}},
      {{"ref", ""}, {"x0", 1}},                                                                 // no ref: skipped
      {{"ref", "D"}, {"side", "Bottom"}, {"z0", 1}, {"z1", 2}},
  });
  // Here the list sits inside a reply object under its own bodies member; further down a bare
  // array is read as well.
  const auto boxes = pl::read_body_boxes(json{{"bodies", {{"success", true}, {"bodies", elements}}}});
  ASSERT_TRUE(boxes);
  // Five elements give four boxes. The one without a ref leaves no gap, so index 3 below is D.
  ASSERT_EQ(boxes->size(), 4u);
  expect_box((*boxes)[0].box, {0, 0, 2, 1});
  EXPECT_TRUE((*boxes)[0].outline);
  // Centre and size: 10 ± 2 / 2 gives 9 to 11, and 20 ± 4 / 2 gives 18 to 22.
  expect_box((*boxes)[1].box, {9, 18, 11, 22});
  EXPECT_FALSE((*boxes)[2].outline);  // a numeric text cx counts as absent
  // x0 5 and x1 1 are put in order, so the box never has a minimum above its maximum.
  expect_box((*boxes)[2].box, {1, 3, 5, 7});
  EXPECT_TRUE((*boxes)[3].top);  // "Bottom" is not "bottom"
  EXPECT_EQ((*boxes)[3].z1, 2.0);

  EXPECT_FALSE(pl::read_body_boxes(json{{"bodies", {{"bodies", json::object()}}}}));  // an object reads as none
  EXPECT_FALSE(pl::read_body_boxes(json{{"bodies", nullptr}}));
  // An empty array is a valid answer with no bodies, unlike the two inputs above, which give no
  // value at all. Callers can tell a board without bodies from missing body data.
  const auto empty = pl::read_body_boxes(json{{"bodies", json::array()}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(PlacementShapes, PartBoxes) {
  const json board = {{"components", {{{"ref", "U1"}, {"side", "top"}}, {{"ref", "U1"}, {"side", "bottom"}}}},
                      {"pads", {pad("U1", 0, 0, 1, 0.5, 45), pad("U1", 4, 0, 1, 0.5, 45), pad("R9", 10, 10, 1, 1),
                                pad("", 50, 50, 1, 1)}}};
  // U1's body reaches below its pads, so the joined box must take its lower side from the body and
  // the other three from the pads.
  pl::BodyBoxesByRef bodies = {{"U1", {1, -3, 2, 0}}, {"X9", {0, 0, 1, 1}}};
  const auto boxes = pl::part_boxes(board, bodies);
  ASSERT_EQ(boxes.size(), 2u);  // X9 has bodies but no pads; the empty ref counts nowhere
  // Half the extent of a w x h pad turned 45 degrees is (w + h) / 2 * cos 45, about 0.53 here on
  // both axes. The factor is rounded to eight digits, hence the wider tolerance of 1e-6.
  const double h = (1 + 0.5) * 0.35355339;
  expect_box(boxes.at("U1").box, {-h, -3, 4 + h, h}, 1e-6);
  EXPECT_TRUE(boxes.at("U1").bottom);  // the last component decides
  EXPECT_FALSE(boxes.at("R9").bottom);  // no component: top
  // The prefix is the leading letters in upper case; a ref that starts with a digit has none.
  EXPECT_EQ(pl::ref_prefix("tp12"), "TP");
  EXPECT_EQ(pl::ref_prefix("3V3"), "");
  EXPECT_EQ(pl::ref_prefix(""), "");
}

TEST(PlacementShapes, PartRecordsAtTrialPlacements) {
  const json board = {
      {"components",
       {{{"ref", "U3"}, {"x", 10}, {"y", 10}, {"rotation", 90}}, {{"ref", ""}}, {{"ref", "R1"}, {"x", 10}, {"y", 10}}}},
      {"pads", {pad("U3", 12, 10, 2, 1, 0), pad("u3", 0, 0, 1, 1), pad("R1", 11, 10, 1, 1)}}};
  const json input = {{"board", board}, {"bodies", json::array({body("R1", 9, 9, 10, 10, 0, 1), body("Q1", 0, 0, 1, 1, 0, 1)})}};
  const auto records = pt::part_records(board, input);
  // Records come from components with a ref: Q1 has only a body and the lower-case u3 only a pad,
  // so neither adds one.
  ASSERT_EQ(records.size(), 2u);
  const auto& u3 = records.at("U3");
  ASSERT_EQ(u3.pads.size(), 1u);  // u3 is not U3
  // Tried at 180: the pad turns 90 degrees counter-clockwise about the origin
  // and the 2 x 1 pad becomes 1 wide and 2 high.
  const auto turned = pt::placed_box(u3, 10, 10, 180);
  ASSERT_TRUE(turned);
  // The angle tried is absolute. U3 stands at 90, so 180 turns it by 90 only: the pad offset (2,
  // 0) becomes (0, 2) and its centre lands on (10, 12).
  expect_box(*turned, {9.5, 11, 10.5, 13});
  // Moved by (10, -5): pads and bodies shift unchanged in size.
  const auto& r1 = records.at("R1");
  const auto moved = pt::placed_box(r1, 20, 5, 0);
  ASSERT_TRUE(moved);
  // Before the move, the body spans 9 to 10 on both axes and the pad 10.5 to 11.5 by 9.5 to 10.5.
  // Together they span 9 to 11.5 by 9 to 10.5, which is then shifted.
  expect_box(*moved, {19, 4, 21.5, 5.5});
  // A record with neither pads nor bodies has no extent, so the result is empty and not a zero box
  // at the origin.
  EXPECT_FALSE(pt::placed_box(pt::PartRecord{"X"}, 0, 0, 0));
}

TEST(PlacementShapes, StackedParts) {
  // Two parts whose nearest pads lie `gap` apart along x, with bodies of
  // their own or not.
  const auto pads_apart = [](double gap, const char* a, const char* b, json extra = json::object()) {
    // Both pads are 1 wide, so centres 1 + gap apart leave exactly gap between their edges.
    return json::array({pad(a, 0, 0, 1, 1), pad(b, 1 + gap, 0, 1, 1, 0, extra)});
  };
  struct Case {
    const char* name;
    json pads;
    json bodies;
    double g;
    bool stack;
  };
  // Stacking needs room between the pads and between the heights. The second row differs from the
  // first only in its pad gap and is refused although 0.15 exceeds g, so clearing g alone is not
  // enough. In the third, the lower body's top at 2.5 passes the upper one's underside at 2.
  const Case cases[] = {
      {"0.3 apart, raised body", pads_apart(0.3, "R1", "J1"),
       json::array({body("R1", -1, -1, 2, 1, 0, 1.2), body("J1", -1, -1, 3, 1, 2, 5)}), 0.1, true},
      {"0.15 apart", pads_apart(0.15, "R1", "J1"),
       json::array({body("R1", -1, -1, 2, 1, 0, 1.2), body("J1", -1, -1, 3, 1, 2, 5)}), 0.1, false},
      {"lower body reaches the upper", pads_apart(0.3, "R1", "J1"),
       json::array({body("R1", -1, -1, 2, 1, 0, 2.5), body("J1", -1, -1, 3, 1, 2, 5)}), 0.1, false},
      {"test point under a raised body", pads_apart(0.3, "TP3", "J1"), json::array({body("J1", -1, -1, 3, 1, 2, 5)}),
       0.1, true},
      {"test point under a body on the board", pads_apart(0.3, "TP3", "J1"),
       json::array({body("J1", -1, -1, 3, 1, 0, 5)}), 0.1, false},
      // TP2's pad sits between TP1's two pads, apart from both, inside their union.
      {"two bare test points", json::array({pad("TP1", 0, 0, 1, 1), pad("TP2", 0, 1.5, 1, 1), pad("TP1", 0, 3, 1, 1)}),
       json::array(), 0.1, false},
      {"bare resistor", pads_apart(0.3, "R5", "J1"), json::array({body("J1", -1, -1, 3, 1, 2, 5)}), 0.1, false},
      {"no pads", json::array({pad("J1", 0, 0, 1, 1)}), json::array({body("J1", 0, 0, 1, 1, 2, 5)}), 0.1, false},
  };
  for (const Case& c : cases) {
    const auto bodies = pl::read_body_boxes(json{{"bodies", c.bodies}});
    // The last row has a single pad, so b falls back to R1, a ref that owns neither pads nor a
    // body there.
    const std::string a = c.pads[0]["ref"], b = c.pads.size() > 1 ? std::string(c.pads[1]["ref"]) : "R1";
    ASSERT_TRUE(bodies);
    EXPECT_EQ(pl::parts_stack(c.pads, *bodies, a, b, c.g), c.stack) << c.name;
  }
  // A drilled test point has no pad body.
  const json drilled = json::array({pad("TP3", 0, 0, 1, 1, 0, {{"drill", 0.5}}), pad("J1", 1.3, 0, 1, 1)});
  const auto jb = pl::read_body_boxes(json{{"bodies", json::array({body("J1", -1, -1, 3, 1, 2, 5)})}});
  // The positions and J1's body match the row with a test point under a raised body, which does
  // stack; only the drill turns the answer to false.
  EXPECT_FALSE(pl::parts_stack(drilled, *jb, "TP3", "J1", 0.1));
}

TEST(PlacementShapes, BodyGaps) {
  const auto boxes = *pl::read_body_boxes(
      json{{"bodies", json::array({body("A", 0, 0, 1, 1, 0, 1), body("B", 1, 0, 2, 1, 0, 1), body("C", 0.5, 0.5, 3, 3, 0, 1),
                                   {{"ref", "D"}, {"corners", {{5, 5}, {5, 5}, {5, 5}, {5, 5}}}}})}});
  const auto edge = eda_checks::bodies::body_gap(boxes[0], boxes[1]);  // sharing an edge
  EXPECT_FALSE(edge.overlap);
  EXPECT_EQ(edge.value, 0.0);
  const json pads = json::array({pad("A", 0.5, 0.5, 0.2, 0.2), pad("B", 1.5, 0.5, 0.2, 0.2)});
  // The pads are 0.8 apart, so they are not what decides. The bodies touch and share the heights 0
  // to 1, which rules out stacking as soon as they count as near.
  EXPECT_FALSE(pl::parts_stack(pads, boxes, "A", "B", 0.0001));  // near for any g above 0
  // With g at 0 a body gap of 0 no longer counts as near, so the shared heights do not matter.
  EXPECT_TRUE(pl::parts_stack(pads, boxes, "A", "B", 0.0));
  const auto over = eda_checks::bodies::body_gap(boxes[0], boxes[2]);
  EXPECT_TRUE(over.overlap);
  // For overlapping bodies the value is a positive depth: A ends at 1 and C starts at 0.5 on both
  // axes. Read overlap first, since the number alone could pass for a gap.
  EXPECT_DOUBLE_EQ(over.value, 0.5);
  EXPECT_TRUE(eda_checks::bodies::body_gap(boxes[3], boxes[3]).overlap);  // outlines of no length
}
