// The free-space search and its overlap mode: what is placed (a part, whose
// own box is no obstacle, or a size), the anchor, the obstacles (part boxes
// of the side, that side's tracks with a net, every via), the outline margin,
// the spacing of spots, the counts and radii at their edges, and the errors.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "eda_checks/eda_checks.hpp"
#include "support/model_pads.hpp"

using model_pads::pad;
using nlohmann::json;

namespace {

// U7, a 2 x 2 mm pad at (10, 10) on top; B1 a 1 x 1 mm pad at (20, 10) on the bottom.
json board() {
  return {{"components",
           {{{"ref", "U7"}, {"x", 10}, {"y", 10}, {"rotation", 0}},
            {{"ref", "B1"}, {"x", 20}, {"y", 10}, {"rotation", 0}, {"side", "bottom"}, {"layer", "B.Cu"}}}},
          {"pads", {pad("U7", "1", 10, 10, 2, 2, "N1"), pad("B1", "1", 20, 10, 1, 1, "", {{"layer", "B.Cu"}})}},
          {"tracks", json::array()},
          {"vias", json::array()}};
}

json find(const json& b, json args) { return eda_checks::run("find_space", {{"board", b}, {"args", std::move(args)}}); }

std::vector<std::array<double, 2>> spots(const json& reply) {
  std::vector<std::array<double, 2>> out;
  for (const json& s : reply["spots"]) out.push_back({s["x"].get<double>(), s["y"].get<double>()});
  return out;
}

}  // namespace

TEST(FindSpace, WhatIsPlacedAndWhere) {
  // The part's own box is no obstacle: it may stay where it stands.
  const json own = find(board(), {{"part", "u7"}, {"near", "U7"}, {"radiusMm", 0}});
  ASSERT_EQ(own["success"], true) << own;
  EXPECT_EQ(own["part"], "U7");
  EXPECT_EQ(own["side"], "top");
  EXPECT_EQ(own["sizeMm"], (json{2.0, 2.0}));
  EXPECT_EQ(own["spots"], (json{{{"x", 10.0}, {"y", 10.0}, {"distanceMm", 0.0}, {"extent", {9.0, 9.0, 11.0, 11.0}}}}));
  // A size placed on U7 is blocked by it; sizeMm [0, 0] is 0.01 x 0.01 mm.
  const json tiny = find(board(), {{"sizeMm", {0, 0}}, {"at", {{"x", 0}, {"y", 0}}}, {"radiusMm", 0}});
  EXPECT_EQ(tiny["part"], nullptr);
  EXPECT_EQ(tiny["sizeMm"], (json{0.01, 0.01}));
  EXPECT_EQ(find(board(), {{"sizeMm", {1, 1}}, {"near", "U7"}, {"radiusMm", 0}})["errorCode"], "no_space");
  // The side: a bottom part is no obstacle on top.
  EXPECT_EQ(find(board(), {{"sizeMm", {1, 1}}, {"near", "B1"}, {"radiusMm", 0}})["success"], true);
  EXPECT_EQ(find(board(), {{"sizeMm", {1, 1}}, {"near", "B1"}, {"radiusMm", 0}, {"side", "bottom"}})["errorCode"],
            "no_space");
}

TEST(FindSpace, ErrorsInTheirOrder) {
  const struct {
    json args;
    std::string code;
    std::string error;
  } cases[] = {
      {{{"part", "Q9"}, {"near", "Z1"}}, "bad_args", "part (a designator on the board) or sizeMm [w, h] is required"},
      {{{"sizeMm", {1}}, {"near", "Z1"}}, "bad_args", "part (a designator on the board) or sizeMm [w, h] is required"},
      {{{"sizeMm", {1, 1}}, {"near", "Z1"}}, "no_such_part", "Z1 is not on the board"},
      {{{"sizeMm", {1, 1}}, {"at", {1, 2}}}, "bad_args", "near (a designator) or at {x, y} is required"},
      {{{"sizeMm", {2, 1}}, {"near", "U7"}, {"radiusMm", -1}}, "no_space", "no free 2 x 1 mm spot within -1 mm"},
      {{{"sizeMm", {2.5, 1}}, {"near", "U7"}, {"radiusMm", 0}}, "no_space", "no free 2.5 x 1 mm spot within 0 mm"},
      // A larger circle would hold billions of candidates.
      {{{"sizeMm", {1, 1}}, {"near", "U7"}, {"radiusMm", 250.5}}, "bad_args", "radiusMm is at most 250 mm"},
  };
  for (const auto& c : cases) {
    const json r = find(board(), c.args);
    EXPECT_EQ(r["success"], false) << c.args;
    EXPECT_EQ(r["errorCode"], c.code) << c.args;
    EXPECT_EQ(r["error"], c.error) << c.args;
    if (c.code == "no_space") {
      EXPECT_EQ(r["spots"], json::array());
    }
  }
}

TEST(FindSpace, CopperObstacles) {
  json b = board();
  // A 0.2 mm track through (0, 0) on top, and a 0.6 mm via at (30, 0).
  b["tracks"] = {{{"start", {{"x", -1}, {"y", 0}}}, {"end", {{"x", 1}, {"y", 0}}}, {"width", 0.2}, {"layer", "F.Cu"}, {"net", "S"}}};
  b["vias"] = {{{"position", {{"x", 30}, {"y", 0}}}, {"size", 0.6}}};
  const auto at = [](double x) { return json{{"x", x}, {"y", 0}}; };
  const struct {
    json args;
    bool free;
  } cases[] = {
      {{{"at", at(0)}}, false},
      {{{"at", at(0)}, {"copper", false}}, true},
      {{{"at", at(0)}, {"copper", 0}}, false},        // only the value false switches copper off
      {{{"at", at(0)}, {"copper", "false"}}, false},
      {{{"at", at(0)}, {"side", "bottom"}}, true},    // a top track does not block the bottom
      {{{"at", at(30)}, {"side", "bottom"}}, false},  // a via blocks both sides
      {{{"at", at(30)}}, false},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["sizeMm"] = {0.5, 0.5};
    args["radiusMm"] = 0;
    EXPECT_EQ(find(b, args)["success"], c.free) << c.args;
  }
  // A track without a net, or on an inner layer, never blocks.
  for (const json& change : {json{{"net", ""}}, json{{"layer", "In1.Cu"}}}) {
    json other = b;
    other["tracks"][0].update(change);
    EXPECT_EQ(find(other, {{"at", at(0)}, {"sizeMm", {0.5, 0.5}}, {"radiusMm", 0}})["success"], true) << change;
  }
}

TEST(FindSpace, SpotsKeepTheClearanceAndTheCount) {
  const json at = {{"x", 50}, {"y", 50}};
  const json two = find(board(), {{"sizeMm", {1, 1}}, {"at", at}, {"radiusMm", 1.5}, {"count", 2}});
  ASSERT_EQ(two["spots"].size(), 2u);
  // The second spot lies 1.25 mm off: the box and the clearance, on the grid.
  EXPECT_EQ(two["spots"][1]["distanceMm"], 1.25);
  EXPECT_EQ(spots(two)[0], (std::array<double, 2>{50, 50}));
  const struct {
    json count;
    std::size_t want;
  } counts[] = {{0, 1}, {1, 1}, {5, 5}, {1.0, 5}, {-1, 5}};
  for (const auto& c : counts) {
    EXPECT_EQ(find(board(), {{"sizeMm", {0.5, 0.5}}, {"at", at}, {"count", c.count}})["spots"].size(), c.want)
        << c.count;
  }
  // With an outline every corner keeps edgeMm from the edges.
  json b = board();
  b["outline"] = {{0, 0}, {60, 0}, {60, 60}, {0, 60}};
  const json corner = find(b, {{"sizeMm", {1, 1}}, {"at", {{"x", 0}, {"y", 0}}}, {"count", 1}, {"edgeMm", 1}});
  ASSERT_EQ(corner["success"], true) << corner;
  EXPECT_EQ(corner["spots"][0]["extent"], (json{1.0, 1.0, 2.0, 2.0}));
}

TEST(FindSpace, OverlapMode) {
  json b = board();
  // P1 touches U7's box; P2 overlaps it; P3 overlaps B1 but on the other side.
  b["pads"].push_back(pad("P1", "1", 12, 10, 2, 2, ""));
  b["pads"].push_back(pad("P2", "1", 10.5, 11, 1, 1, ""));
  b["pads"].push_back(pad("P3", "1", 20, 10, 1, 1, ""));
  b["pads"].push_back(pad("P4", "1", 100, 100, 1, 1, ""));
  b["outline"] = {{0, 0}, {60, 0}, {60, 60}, {0, 60}};
  const json r = find(b, {{"check", true}});
  ASSERT_EQ(r["success"], true) << r;
  EXPECT_EQ(r["overlaps"], json::array({{"P2", "U7"}}));
  EXPECT_EQ(r["stacked"], json::array());
  EXPECT_EQ(r["bodiesUsed"], false);
  EXPECT_EQ(r["outsideOutline"], (json{"P4"}));
  EXPECT_EQ(r["parts"], 6);
}
