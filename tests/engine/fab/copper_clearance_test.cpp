// The copper-to-copper clearance as built: which items meet on which layer,
// nets and netless copper, arcs, poured copper and its holes, and the fab
// check's comparison of the measured gap with minClearance.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/fab.hpp"

namespace fab = eda_checks::fab;
using nlohmann::json;

namespace {

// Tracks are 0.2 mm wide unless a width is given, so each reaches 0.1 mm from its centre line and
// two of them leave a gap 0.2 mm less than the distance between their centres.
json track(const char* net, const char* layer, double x0, double y0, double x1, double y1, double width = 0.2) {
  json t = {{"layer", layer}, {"width", width}, {"start", {{"x", x0}, {"y", y0}}}, {"end", {{"x", x1}, {"y", y1}}}};
  // An empty net name leaves the member out altogether, so the copper is netless rather than on a
  // net with an empty name.
  if (*net != '\0') t["net"] = net;
  return t;
}

// The corners run round the square with the first one not repeated at the end. The same shape
// serves as the outline of a fill and as a hole in it.
json square(double x0, double y0, double x1, double y1) {
  return json::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// The board goes in twice, as the board to measure and as a member of the whole input, while
// poured copper is handed over separately.
json measure(const json& board, const std::vector<json>& pours = {}) {
  return fab::measure_copper_clearance(board, pours, {{"board", board}});
}

}  // namespace

TEST(CopperClearance, NearestCopperOfTwoNetsPerLayer) {
  const json a_top = track("A", "F.Cu", 0, 0, 10, 0);
  struct Case {
    const char* name;
    json board;
    std::vector<json> pours;
    json mm;  // null: nothing measured
    const char* layer;
  };
  // Expected gaps are centre distances less half widths. The via gives 0.5 - 0.3 - 0.1 = 0.1, the
  // round pad 1 - 0.6 - 0.1 = 0.3, and the arc, whose outer edge is at 5.1, 5.25 - 5.1 = 0.15.
  // Copper lying inside a foreign pour is 0, not negative. In the hole the nearer wall counts: 0.4
  // - 0.1 = 0.3 below the track against 0.4 above.
  const std::vector<Case> cases = {
      {"two nets 0.3 apart", {{"tracks", {a_top, track("B", "F.Cu", 0, 0.3, 10, 0.3)}}}, {}, 0.1, "F.Cu"},
      {"one net", {{"tracks", {a_top, track("A", "F.Cu", 0, 0.3, 10, 0.3)}}}, {}, nullptr, nullptr},
      {"other layers", {{"tracks", {a_top, track("B", "B.Cu", 0, 0.3, 10, 0.3)}}}, {}, nullptr, nullptr},
      {"netless copper is a net of its own",
       {{"tracks", {track("", "F.Cu", 0, 0, 10, 0), track("", "F.Cu", 0, 0.5, 10, 0.5)}}}, {}, 0.3, "F.Cu"},
      {"a via on every layer",
       {{"tracks", {track("B", "B.Cu", 0, 0.5, 10, 0.5)}},
        {"vias", {{{"position", {{"x", 5}, {"y", 0}}}, {"size", 0.6}, {"drill", 0.3}, {"net", "A"}}}}},
       {}, 0.1, "B.Cu"},
      {"a through pad on an inner layer",
       {{"tracks", {track("B", "In1.Cu", 0, 1, 10, 1)}},
        {"pads", {{{"ref", "J1"}, {"name", "1"}, {"x", 5}, {"y", 0}, {"sizeX", 1.2}, {"sizeY", 1.2}, {"drill", 0.6},
                   {"shape", "round"}, {"layer", "*.Cu"}, {"net", "A"}}}}},
       {}, 0.3, "In1.Cu"},
      {"an arc's outside",
       {{"tracks", {track("B", "F.Cu", -1, 5.35, 1, 5.35)}},
        {"arcs", {{{"center", {{"x", 0}, {"y", 0}}}, {"radius", 5}, {"startAngle", 0}, {"endAngle", 180},
                   {"width", 0.2}, {"net", "A"}, {"layer", "F.Cu"}}}}},
       {}, 0.15, "F.Cu"},
      {"a track in another net's pour", {{"tracks", {a_top}}},
       {{{"net", "GND"}, {"layer", "F.Cu"}, {"fills", {{{"outline", square(-5, -5, 15, 5)}}}}}}, 0.0, "F.Cu"},
      {"a track in a hole of the pour", {{"tracks", {a_top}}},
       {{{"net", "GND"}, {"layer", "F.Cu"},
         {"fills", {{{"outline", square(-5, -5, 15, 5)}, {"holes", {square(-1, -0.4, 11, 0.5)}}}}}}},
       0.3, "F.Cu"},
  };
  for (const Case& c : cases) {
    const json m = measure(c.board, c.pours);
    if (c.mm.is_null()) {
      EXPECT_TRUE(m.is_null()) << c.name << m.dump();
      continue;
    }
    // Stops the test here, because the lines below index a const json and need the members to
    // exist.
    ASSERT_TRUE(m.is_object()) << c.name;
    // This comparison has no tolerance, and 0.3 - 0.1 - 0.1 in doubles is not exactly 0.1, so the
    // measurement has to come back rounded.
    EXPECT_EQ(m["mm"], c.mm) << c.name << m.dump();
    EXPECT_EQ(m["layer"], c.layer) << c.name;
    EXPECT_EQ(m["between"].size(), 2u) << c.name;
  }
  // Each layer keeps its own smallest gap, 0.1 on F.Cu and 0.5 - 0.2 = 0.3 on B.Cu, and the pair
  // in between belongs to the smaller of the two.
  const json two = measure({{"tracks", {a_top, track("B", "F.Cu", 0, 0.3, 10, 0.3), track("C", "B.Cu", 0, 0, 10, 0),
                                         track("D", "B.Cu", 0, 0.5, 10, 0.5)}}});
  EXPECT_EQ(two["byLayer"], json({{"B.Cu", 0.3}, {"F.Cu", 0.1}}));
  EXPECT_EQ(two["between"][0], json({{"net", "A"}, {"track", {{"from", {0.0, 0.0}}, {"to", {10.0, 0.0}}}}}));
}

// With no clearance rule the fab check still compares minClearance: with the
// copper as it lies.
TEST(CopperClearance, FabCheckComparesTheMeasuredGap) {
  const json board = {{"outline", {{-20, -20}, {20, -20}, {20, 20}, {-20, 20}}},
                      {"tracks", {track("A", "F.Cu", 0, 0, 10, 0), track("B", "F.Cu", 0, 0.3, 10, 0.3)}}};
  // The gap is 0.3 - 0.2 = 0.1, below the limit of 0.15. No rules are passed, so the breach can
  // come only from the measured copper.
  const json reply = eda_checks::run("fab_check", {{"board", board}, {"args", {{"limits", {{"minClearance", 0.15}}}}}});
  EXPECT_EQ(reply["fits"], false) << reply.dump();
  EXPECT_EQ(reply["notChecked"], json::array());
  ASSERT_EQ(reply["outsideLimits"].size(), 1u);
  EXPECT_EQ(reply["outsideLimits"][0]["boardMm"], 0.1);
  EXPECT_EQ(reply["outsideLimits"][0]["at"]["layer"], "F.Cu");
  EXPECT_EQ(reply["measured"]["copperClearance"]["mm"], 0.1);
  // A gap equal to the limit is no breach.
  const json loose = eda_checks::run("fab_check", {{"board", board}, {"args", {{"limits", {{"minClearance", 0.1}}}}}});
  EXPECT_EQ(loose["fits"], true);
}
