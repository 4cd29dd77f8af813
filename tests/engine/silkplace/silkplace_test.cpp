// Designator placement: the geometry and matching operations the service's
// silkscreen code also calls, and the planner's arguments, size ladder,
// candidate positions, obstacles and passes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/silkplace.hpp"
#include "support/model_pads.hpp"

using eda_checks::geom::BBox;
using model_pads::pad;
using nlohmann::json;
namespace silk = eda_checks::silkplace;

namespace {

void expect_box(const BBox& got, const BBox& want, const std::string& what) {
  EXPECT_NEAR(got.min_x, want.min_x, 1e-12) << what;
  EXPECT_NEAR(got.min_y, want.min_y, 1e-12) << what;
  EXPECT_NEAR(got.max_x, want.max_x, 1e-12) << what;
  EXPECT_NEAR(got.max_y, want.max_y, 1e-12) << what;
}

json rect_outline(double x0, double y0, double x1, double y1) {
  return json::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// A silk part with a body box and, when given, a label.
json part(const std::string& ref, json body, json name = nullptr, const std::string& side = "top") {
  json p = {{"ref", ref}, {"side", side}, {"body", std::move(body)}};
  if (!name.is_null()) p["name"] = std::move(name);
  return p;
}

json plan(json outline, json pads, json parts, json args = json::object()) {
  return eda_checks::run("silk_designators",
                         {{"board", {{"outline", std::move(outline)}, {"pads", std::move(pads)}}},
                          {"silk", {{"components", std::move(parts)}}},
                          {"args", std::move(args)}});
}

}  // namespace

TEST(SilkGeometry, PartBoxAndBoxFromArray) {
  expect_box(silk::part_box({{"x", 1}, {"y", 2}, {"sizeX", 2}, {"sizeY", 1}, {"rotation", 90}}), {0.5, 1, 1.5, 3},
             "quarter turn swaps the sizes");
  const double half = (2.0 + 1.0) * 0.7071067811865476 / 2.0;
  expect_box(silk::part_box({{"sizeX", 2}, {"sizeY", 1}, {"rotation", 45}, {"shape", "round"}}),
             {-half, -half, half, half}, "45 degrees, shape ignored");
  expect_box(silk::part_box(json::object()), {0, 0, 0, 0}, "empty object");
  expect_box(silk::part_box({{"x", "3"}, {"sizeX", 2}, {"sizeY", 2}}), {-1, -1, 1, 1}, "a text reads as 0");

  const struct {
    json value;
    std::optional<BBox> want;
  } arrays[] = {
      {{3, 4, 1, 2}, BBox{1, 2, 3, 4}},
      {{1, "a", 3, 4}, BBox{1, 0, 3, 4}},
      {{1, 2, 3}, std::nullopt},
      {{1, 2, 3, 4, 5}, std::nullopt},
      {{{"x0", 1}}, std::nullopt},
  };
  for (const auto& c : arrays) {
    const auto got = silk::box_from_array(c.value);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.value;
    if (got) expect_box(*got, *c.want, c.value.dump());
  }
}

TEST(SilkGeometry, ExtentsAndTheirOrder) {
  const std::vector<json> pads = {pad("R1", "1", 0, 0, 1, 1, "A"), pad("R1", "2", 4, 0, 1, 1, "B"),
                                  pad("C1", "1", 9, 9, 1, 1, "")};
  const json r1 = {{"ref", "R1"}, {"body", {1, -2, 3, 2}}};
  expect_box(*silk::part_extent(pads, r1), {-0.5, -2, 4.5, 2}, "body widened by its pads");
  const json r1_lower = {{"ref", "r1"}};
  EXPECT_FALSE(silk::part_extent(pads, r1_lower)) << "refs match byte for byte";
  EXPECT_EQ(silk::extent_area(pads, r1_lower), 0.0);
  // A pad and a part that both lack a text ref belong together.
  const std::vector<json> no_ref_pads = {{{"x", 1}, {"y", 1}, {"sizeX", 2}, {"sizeY", 2}}};
  expect_box(*silk::part_extent(no_ref_pads, json{{"ref", 7}}), {0, 0, 2, 2}, "no text refs on either side");
  EXPECT_DOUBLE_EQ(silk::extent_area(pads, r1), 20.0);
  EXPECT_TRUE(silk::larger_part_first(pads, r1, json{{"ref", "C1"}}));
  EXPECT_FALSE(silk::larger_part_first(pads, r1, r1)) << "equal areas keep their order";
}

TEST(SilkGeometry, SidesAndDesignatorMatching) {
  const struct {
    json layer;
    bool top, bottom;
  } layers[] = {
      {"*.Cu", true, true}, {"F.Cu", true, false}, {"B.Cu", false, true},
      {"In1.Cu", false, false}, {"b.cu", false, false}, {"F.SilkS", false, false}, {3, false, false},
  };
  for (const auto& c : layers) {
    EXPECT_EQ(silk::layer_on_side(c.layer, false), c.top) << c.layer;
    EXPECT_EQ(silk::layer_on_side(c.layer, true), c.bottom) << c.layer;
  }
  const json r1_lower = {{"ref", "r1"}};
  const std::vector<json> refs = {"R1"};
  EXPECT_TRUE(silk::ref_not_in(refs, r1_lower));
  EXPECT_FALSE(silk::ref_not_in(refs, json{{"ref", "R1"}}));
  const std::vector<json> with_null = {"R1", nullptr};
  EXPECT_FALSE(silk::ref_not_in(with_null, json::object())) << "a missing ref matches a null";
  EXPECT_TRUE(silk::ref_not_in(refs, json{{"ref", 1}}));
  const std::vector<std::string> names = {"R1"};
  EXPECT_TRUE(silk::ref_in_names(names, r1_lower));
  EXPECT_FALSE(silk::ref_in_names(names, json::object()));
  EXPECT_FALSE(silk::ref_in_names(names, json{{"ref", 1}}));
}

TEST(SilkGeometry, ShownLabelsAndOffsets) {
  const json box = {2, 1, 0, 0};
  EXPECT_TRUE(silk::shown_label_box({{"name", {{"box", box}}}}));
  EXPECT_TRUE(silk::shown_label_box({{"name", {{"box", box}, {"shown", "no"}}}})) << "a non-boolean counts as shown";
  EXPECT_FALSE(silk::shown_label_box({{"name", {{"box", box}, {"shown", false}}}}));
  EXPECT_FALSE(silk::shown_label_box({{"name", {{"box", {1, 2}}}}}));
  const auto bottom = silk::shown_label_box({{"side", "bottom"}, {"name", {{"box", box}}}});
  ASSERT_TRUE(bottom);
  EXPECT_TRUE(bottom->bottom);
  expect_box(bottom->box, {0, 0, 2, 1}, "label box");

  EXPECT_EQ(silk::offset_steps(0), (std::vector<double>{0, -0.5, 0.5}));
  EXPECT_EQ(silk::offset_steps(2), (std::vector<double>{0, -0.5, 0.5, -1, 1, -1.5, 1.5}));
}

TEST(SilkDesignators, ArgumentsAndErrorsInOrder) {
  const json outline = rect_outline(0, 0, 20, 20);
  const json parts = json::array({part("R1", {9, 9, 11, 11})});
  const struct {
    json board;
    bool silk;
    json args;
    std::string code, error;
  } cases[] = {
      {nullptr, true, {{"size", 0.1}}, "bad_args", "the input has no board: pass the board model (routing_state) as board"},
      {{{"outline", outline}}, true, {{"size", 0.49}}, "bad_args",
       "size is the text height in mm, 0.5 or more (JLCPCB reads 1.0 mm and up reliably)"},
      {{{"outline", outline}}, true, {{"size", 10.5}}, "bad_args", "size is the text height in mm, at most 10"},
      {{{"pads", json::array()}}, false, {{"size", 0.5}}, "no_outline", "the board has no outline"},
      {{{"outline", outline}}, false, json::object(), "bad_args",
       "pass silk_state as silk: each part's body box and designator"},
  };
  for (const auto& c : cases) {
    json in = {{"args", c.args}};
    if (!c.board.is_null()) in["board"] = c.board;
    if (c.silk) in["silk"] = {{"components", parts}};
    const json reply = eda_checks::run("silk_designators", in);
    EXPECT_EQ(reply["errorCode"], c.code) << c.args;
    EXPECT_EQ(reply["error"], c.error);
  }
  for (const double size : {0.5, 10.0}) {
    const json reply = plan(rect_outline(0, 0, 60, 60), json::array(), parts, {{"size", size}});
    ASSERT_EQ(reply["success"], true) << reply;
    ASSERT_EQ(reply["planned"].size(), 1u) << reply;
    EXPECT_EQ(reply["sizeMm"], size);
    EXPECT_EQ(reply["planned"][0]["size"], size);
  }
  // A whole silk_state reply is read through its data; mistyped members read as their defaults.
  const json whole = eda_checks::run(
      "silk_designators", {{"board", {{"outline", outline}}},
                           {"silk", {{"success", true}, {"data", {{"components", parts}}}}},
                           {"args", {{"size", "2"}, {"gap", true}, {"refs", "R1"}}}});
  ASSERT_EQ(whole["success"], true) << whole;
  EXPECT_EQ(whole["sizeMm"], 1.0);
  EXPECT_EQ(whole["planned"].size(), 1u);
}

TEST(SilkDesignators, PositionsAndTheirAnchors) {
  const json outline = rect_outline(0, 0, 20, 20);
  // Five characters without a usable label box: a 4 mm label with a 0.15 mm margin above the body.
  const json top = plan(outline, json::array(), json::array({part("RN100", {8, 8, 12, 10})}));
  ASSERT_EQ(top["success"], true) << top;
  EXPECT_EQ(top["planned"], (json{{{"ref", "RN100"}, {"x", 8.0}, {"y", 10.2}, {"size", 1.0}, {"rotation", 0},
                                   {"side", "top"}, {"at", "above"}}}));
  EXPECT_EQ(top["applyArgs"], (json{{"names", {{{"ref", "RN100"}, {"x", 8.0}, {"y", 10.2}, {"size", 1.0},
                                                {"rotation", 0}}}}}));
  EXPECT_EQ(top["unplaced"], json::array());
  EXPECT_EQ(top["onPadsBefore"], json::array());
  // A bottom label is anchored at its right edge.
  const json bottom = plan(outline, json::array(), json::array({part("RN100", {8, 8, 12, 10}, nullptr, "bottom")}));
  EXPECT_EQ(bottom["planned"][0]["x"], 12.0);
  EXPECT_EQ(bottom["planned"][0]["side"], "bottom");
  // The current label sets length and margin: a 3 x 1.4 box of 1 mm text turned 270 is 1.4 across, so
  // the margin is 0.2 and the length 3 - 0.4 = 2.6, doubled at size 2.
  const json sized = plan(outline, json::array(),
                          json::array({part("R1", {8, 8, 12, 10}, {{"size", 1}, {"rotation", -90}, {"box", {0, 0, 1.4, 3}}})}),
                          {{"size", 2}});
  EXPECT_EQ(sized["planned"][0]["x"], 7.4);
  EXPECT_EQ(sized["planned"][0]["y"], 10.2);

  // A body far wider than the board: the first offset of its ladder that keeps the label on the board,
  // 1.5 mm right of its centre, without walking the billions of offsets before and after it.
  const json wide = plan(outline, json::array(), json::array({part("R9", {-1e9, 8, 1e9, 10})}));
  ASSERT_EQ(wide["planned"].size(), 1u) << wide;
  EXPECT_EQ(wide["planned"][0]["x"], 0.7);
  EXPECT_EQ(wide["planned"][0]["at"], "above");

  // A body 2 x 10 mm in a board that leaves room only for a turned label on its right.
  const json narrow = rect_outline(2.5, 0.5, 6.8, 11.5);
  const json turned = plan(narrow, json::array(), json::array({part("R1", {3, 1, 5, 11})}));
  EXPECT_EQ(turned["planned"], (json{{{"ref", "R1"}, {"x", 6.2}, {"y", 5.2}, {"size", 1.0}, {"rotation", 90},
                                      {"side", "top"}, {"at", "right, turned"}}}));
  // A bottom label is never turned.
  const json flat = plan(narrow, json::array(), json::array({part("R1", {3, 1, 5, 11}, nullptr, "bottom")}));
  EXPECT_EQ(flat["planned"], json::array());
  EXPECT_EQ(flat["unplaced"], (json{{{"ref", "R1"}, {"why", "no clear spot beside the part"},
                                     {"triedSizes", {1.0, 1.0}}}}));
}

TEST(SilkDesignators, SizeLadderAndHiddenLabels) {
  // R1 fits above only at 0.65 mm or less; U1, whose label is hidden, blocks the left side.
  const json outline = rect_outline(0, 0, 12, 4.2);
  const json parts = {part("U1", {0.5, 0.5, 8.9, 4.1}, {{"shown", false}}), part("R1", {9, 1, 11, 3})};
  const json small = plan(outline, json::array(), parts, {{"minSize", 0.6}});
  ASSERT_EQ(small["success"], true) << small;
  EXPECT_EQ(small["planned"], (json{{{"ref", "R1"}, {"x", 9.52}, {"y", 3.2}, {"size", 0.6}, {"rotation", 0},
                                     {"side", "top"}, {"at", "above"}}}));
  EXPECT_EQ(small["unplaced"], json::array()) << "a hidden label is neither planned nor listed";
  const struct {
    json min_size;
    json tried;
  } unplaced[] = {{0.7, {1.0, 0.7}}, {3.0, {1.0, 1.0}}};
  for (const auto& c : unplaced) {
    const json reply = plan(outline, json::array(), parts, {{"minSize", c.min_size}});
    EXPECT_EQ(reply["planned"], json::array()) << c.min_size;
    EXPECT_EQ(reply["unplaced"], (json{{{"ref", "R1"}, {"why", "no clear spot beside the part"}, {"triedSizes", c.tried}}}))
        << c.min_size;
  }
}

TEST(SilkDesignators, TouchingIsAllowed) {
  // R1's label box (1 mm text in a 2 x 1.5 box: margin 0.25, length 1.5) goes above its body at gap 0.25:
  // x 9.25 .. 10.75, y 10.25 .. 11.25, with its margin 9 .. 11 x 10 .. 11.5. Each obstacle below ends
  // exactly at y 11.5 (the window edge 0.2 inside the outline, a pad grown by padClearance 0.25, another
  // part's extent, another label grown by 0.1), and a hair closer pushes the label below the body.
  const json r1 = part("R1", {9, 8, 11, 10}, {{"size", 1}, {"box", {0, 0, 2, 1.5}}});
  const struct {
    std::string what;
    double max_y;
    json pads;
    json other;
    std::string at;
  } cases[] = {
      {"window edge", 11.7, json::array(), nullptr, "above"},
      {"window edge a hair closer", 11.69, json::array(), nullptr, "below"},
      {"pad clearance band", 20, json::array({pad("X1", "1", 10, 12, 1, 0.5, "")}), nullptr, "above"},
      {"pad clearance band a hair closer", 20, json::array({pad("X1", "1", 10, 11.99, 1, 0.5, "")}), nullptr, "below"},
      {"another extent", 20, json::array(), part("X2", {9, 11.5, 11, 12}), "above"},
      {"another extent a hair closer", 20, json::array(), part("X2", {9, 11.49, 11, 12}), "below"},
      {"a kept label", 20, json::array(), part("X3", {0, 18, 1, 19}, {{"box", {9, 11.6, 11, 12}}}), "above"},
      {"a kept label a hair closer", 20, json::array(), part("X3", {0, 18, 1, 19}, {{"box", {9, 11.59, 11, 12}}}),
       "below"},
  };
  for (const auto& c : cases) {
    json parts = json::array({r1});
    // X2 is placed too (after R1, as it is smaller); X3 keeps its label, which stays an obstacle.
    json refs = {"r1", "X2"};
    if (!c.other.is_null()) parts.push_back(c.other);
    const json reply = plan(rect_outline(0, 0, 20, c.max_y), c.pads, parts,
                            {{"refs", refs}, {"gap", 0.25}, {"padClearance", 0.25}});
    ASSERT_EQ(reply["success"], true) << c.what << reply;
    ASSERT_FALSE(reply["planned"].empty()) << c.what << reply;
    EXPECT_EQ(reply["planned"][0]["ref"], "R1") << c.what;
    EXPECT_EQ(reply["planned"][0]["at"], c.at) << c.what;
  }
}

TEST(SilkDesignators, LabelsOnPadsAndTheRefsFilter) {
  const json outline = rect_outline(0, 0, 30, 30);
  const json pads = {pad("R1", "1", 9.5, 9, 1, 1, "A"), pad("R1", "2", 10.5, 9, 1, 1, "B"),
                     pad("C1", "1", 20, 20, 1, 1, "", {{"layer", "B.Cu"}})};
  const json parts = {
      part("R1", json(nullptr), {{"box", {9, 8.5, 10, 9.5}}}),                // on its own pad 1
      part("C1", json(nullptr), {{"box", {19.9, 19.9, 20.1, 20.1}}}),        // on a bottom pad, itself on top
      part("C2", {5, 5, 6, 6}, {{"box", {19.9, 19.9, 20.1, 20.1}}}, "bottom"),  // same box on the bottom side
  };
  const json all = plan(outline, pads, parts);
  ASSERT_EQ(all["success"], true) << all;
  EXPECT_EQ(all["onPadsBefore"], (json{{{"ref", "R1"}, {"pad", "R1.1"}}, {{"ref", "C2"}, {"pad", "C1.1"}}}));
  EXPECT_EQ(all["planned"].size(), 3u);
  // Larger extents first (R1's pads span 2 mm², C1 and C2 1 mm² each, in silk order).
  EXPECT_EQ(all["planned"][0]["ref"], "R1");
  EXPECT_EQ(all["planned"][1]["ref"], "C1");
  EXPECT_EQ(all["planned"][2]["ref"], "C2");

  const json one = plan(outline, pads, parts, {{"refs", {"c2", 5}}});
  EXPECT_EQ(one["onPadsBefore"], (json{{{"ref", "C2"}, {"pad", "C1.1"}}}));
  ASSERT_EQ(one["planned"].size(), 1u);
  EXPECT_EQ(one["planned"][0]["ref"], "C2");

  const json none = plan(outline, pads, parts, {{"refs", json::array()}});
  for (const char* key : {"planned", "unplaced", "onPadsBefore"}) EXPECT_EQ(none[key], json::array()) << key;
  EXPECT_EQ(none["applyArgs"]["names"], json::array());
}

TEST(SilkDesignators, PartsThatCannotBePlaced) {
  const json outline = rect_outline(0, 0, 20, 20);
  const json parts = {
      part("J9", json(nullptr)),
      part("R7", {30, 30, 32, 32}, {{"box", {10, 10, 12, 11}}}),  // off the board, its label on it
      part("R1", {9, 8, 11, 10}),
  };
  const json reply = plan(outline, json::array(), parts);
  ASSERT_EQ(reply["success"], true) << reply;
  // Larger extents are tried first: R7 before R1, the extentless J9 last.
  EXPECT_EQ(reply["unplaced"], (json{{{"ref", "R7"}, {"why", "the part is off the board: place it first (move_parts)"}},
                                     {{"ref", "J9"}, {"why", "no body or pads to place it by"}}}));
  // The text height never goes below 0.1 mm, so a minSize far below zero still tries few sizes.
  const json covered = plan(rect_outline(0, 0, 10, 10), json::array(), json::array({part("U1", {0, 0, 10, 10})}),
                            {{"minSize", -1e300}});
  EXPECT_EQ(covered["unplaced"], (json{{{"ref", "U1"}, {"why", "no clear spot beside the part"},
                                        {"triedSizes", {1.0, 0.1}}}}));
  // R7's current label (10 .. 12 x 10 .. 11) stays and blocks the spot above R1 in the second pass.
  ASSERT_EQ(reply["planned"].size(), 1u);
  EXPECT_EQ(reply["planned"][0]["ref"], "R1");
  EXPECT_NE(reply["planned"][0]["at"], "above");
}
