// The via planners: the via size choice, the site picker, the point reader, the
// place_vias call, the thermal via grid and the via fence.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/features.hpp"

using nlohmann::json;
namespace features = eda_checks::features;
using eda_checks::geom::BBox;
using eda_checks::geom::Point;

namespace {

// Both numbers differ from the 0.6/0.3 default, so a result shows which source it came from.
const json kViaRule = json::array({{{"kind", "via"}, {"sizeMm", 0.5}, {"drillMm", 0.25}}});

// A null rules argument leaves the key out of the input altogether, so the check sees a board
// without rules and not a null entry.
json run(std::string_view check, const json& board, const json& args, const json& rules = json()) {
  json input = {{"board", board}, {"args", args}};
  if (!rules.is_null()) input["rules"] = rules;
  return eda_checks::run(check, input);
}

const std::vector<Point> kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};

// The via size is fixed at 0.6, so each site has a radius of 0.3. Copper obstacles and existing
// vias stay empty here; the test that needs them calls pick_via_sites itself.
std::vector<Point> pick(std::span<const Point> candidates, double spacing, double edge_margin = 0.0,
                        std::size_t max_count = 100, const std::map<std::string, BBox, std::less<>>& keep = {},
                        std::span<const BBox> blocked = {}, double clearance = 0.2) {
  return features::pick_via_sites(kSquare, candidates, spacing, 0.6, clearance, edge_margin, max_count, {}, {}, keep,
                                  blocked);
}

}  // namespace

TEST(ViaChoice, ArgumentsRuleAndDefault) {
  struct Case {
    json args;
    json rules;
    double size, drill;
    const char* from;
  };
  // A "size" key that is present decides the source text even when its value is null, while the
  // numbers still fall back to the rule or the default. With only "drill" given, the text names
  // the board's rule although the drill of 0.2 comes from the arguments. The text "0.45" is read
  // as a number.
  const std::vector<Case> cases = {
      {json::object(), json(), 0.6, 0.3, "default 0.6/0.3"},
      {{{"size", "0.45"}}, kViaRule, 0.45, 0.25, "size/drill"},
      {{{"size", nullptr}}, kViaRule, 0.5, 0.25, "size/drill"},
      {{{"size", nullptr}}, json(), 0.6, 0.3, "size/drill"},
      {{{"drill", 0.2}}, kViaRule, 0.5, 0.2, "the board's via rule"},
  };
  for (const Case& c : cases) {
    json input = {{"args", c.args}};
    if (!c.rules.is_null()) input["rules"] = c.rules;
    const auto via = features::via_size_drill(input);
    EXPECT_DOUBLE_EQ(via.size, c.size) << c.args.dump();
    EXPECT_DOUBLE_EQ(via.drill, c.drill) << c.args.dump();
    EXPECT_EQ(via.from, c.from) << c.args.dump();
  }
}

TEST(ViaSites, SpacingIsStrictAndPicksAreRounded) {
  // The sites are 0.5 apart. A spacing of 0.5 keeps both, since only a smaller distance is
  // refused; a spacing of 0.6 drops the second, because the earlier candidate wins.
  const std::vector<Point> two = {{5.0004, 5}, {5.5004, 5}};
  EXPECT_EQ(pick(two, 0.5).size(), 2u);
  const auto one = pick(two, 0.6);
  ASSERT_EQ(one.size(), 1u);
  // The picked coordinate is rounded, 5.0004 to 5.0, so callers get the position that will be
  // placed and not the raw candidate.
  EXPECT_DOUBLE_EQ(one[0].x, 5.0);
}

TEST(ViaSites, EdgeMarginExactlyReachedPasses) {
  // r = 0.3: edgeMargin 0.2 + r is 0.5 from the left edge.
  EXPECT_EQ(pick(std::vector<Point>{{0.5, 5}}, 0.5, 0.2).size(), 1u);
  // 0.49 is 0.01 short of the 0.5 that the margin and the radius need together.
  EXPECT_TRUE(pick(std::vector<Point>{{0.49, 5}}, 0.5, 0.2).empty());
  EXPECT_TRUE(pick(std::vector<Point>{{11, 5}}, 0.5).empty());  // outside the polygon
}

TEST(ViaSites, TouchingBoxesAreNoHit) {
  const std::vector<Point> at = {{5, 5}};
  // The via's square is 4.7..5.3; grown by the clearance 0.2, 4.5..5.5.
  const std::vector<BBox> touching = {{5.3, 0, 6, 10}};
  const std::vector<BBox> overlapping = {{5.29, 0, 6, 10}};
  EXPECT_EQ(pick(at, 0.5, 0, 100, {}, touching).size(), 1u);
  EXPECT_TRUE(pick(at, 0.5, 0, 100, {}, overlapping).empty());
  // Boxes in the keep map are compared with the square grown by the clearance, so the limit moves
  // from 5.3 to 5.5.
  EXPECT_EQ(pick(at, 0.5, 0, 100, {{"U1", {5.5, 0, 6, 10}}}).size(), 1u);
  EXPECT_TRUE(pick(at, 0.5, 0, 100, {{"U1", {5.49, 0, 6, 10}}}).empty());
  // A maximum of 0 means no sites, not an unlimited number.
  EXPECT_TRUE(pick(at, 0.5, 0, 0).empty());  // maxCount 0
}

TEST(ViaSites, ObstaclesAndExistingVias) {
  using Kind = eda_checks::input::CopperObstacle::Kind;
  const std::vector<eda_checks::input::CopperObstacle> copper = {
      {Kind::segment, {{{0, 6}, {10, 6}}, 0.1}},  // a track 0.2 wide along y = 6
  };
  const std::vector<Point> existing = {{2, 2}};
  // The order matters: results keep the order of the candidates, so the first survivor is (5,
  // 5.35) and the second is (8, 2).
  const std::vector<Point> candidates = {{5, 5.45}, {5, 5.35}, {2.3, 2}, {8, 2}};
  // Gap to the track: 6 - 5.45 - 0.1 - 0.3 = 0.15 fails, 0.25 passes; (2.3, 2)
  // is 0.3 from the existing via.
  const auto got = features::pick_via_sites(kSquare, candidates, 0.5, 0.6, 0.2, 0, 10, copper, existing, {}, {});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_DOUBLE_EQ(got[0].y, 5.35);
  EXPECT_DOUBLE_EQ(got[1].x, 8.0);
}

TEST(ViaSites, PointsAndThePlaceViasCall) {
  // Malformed entries are not dropped: a non-array becomes (0, 0) and a missing y becomes 0, so
  // the result has as many points as the input has entries.
  const auto points = features::read_points(json::parse(R"([[1, 2], "x", [3]])"));
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0], (Point{1, 2}));
  EXPECT_EQ(points[1], (Point{0, 0}));
  EXPECT_EQ(points[2], (Point{3, 0}));
  // No sites still give a complete call with an empty list of vias.
  EXPECT_EQ(features::place_vias_plan({}, "GND", 0.6, 0.3), json::parse(R"({"args": {"vias": []}, "verb": "place_vias"})"));
  const std::vector<Point> one = {{1, 2}};
  EXPECT_EQ(features::place_vias_plan(one, "GND", 0.6, 0.3)["args"]["vias"][0],
            json::parse(R"({"drill": 0.3, "net": "GND", "size": 0.6, "x": 1.0, "y": 2.0})"));
}

namespace {

// U3 has eight small pads in a column at x = 8 and a 3 x 3 pad "9" centred on (10, 10). R1's 5 x 5
// pad is larger and also on GND, so a search that ignored the part would pick it.
json qfn_board(json extra_vias = json::array()) {
  json pads = json::array();
  for (int i = 1; i <= 8; ++i) {
    pads.push_back({{"ref", "U3"}, {"name", std::to_string(i)}, {"net", "N" + std::to_string(i)}, {"x", 8.0},
                    {"y", 8.0 + 0.5 * i}, {"sizeX", 0.3}, {"sizeY", 0.8}});
  }
  pads.push_back({{"ref", "U3"}, {"name", "9"}, {"net", "GND"}, {"x", 10.0}, {"y", 10.0}, {"sizeX", 3.0}, {"sizeY", 3.0}});
  pads.push_back({{"ref", "R1"}, {"name", "1"}, {"net", "GND"}, {"x", 30.0}, {"y", 30.0}, {"sizeX", 5.0}, {"sizeY", 5.0}});
  return {{"pads", pads}, {"vias", std::move(extra_vias)}};
}

}  // namespace

TEST(ThermalVias, LargestPadGetsTheDoublePrecisionGrid) {
  // The part is found although the reference is in lower case. Without a pad argument the largest
  // pad of that part is taken.
  const json reply = run("thermal_vias", qfn_board(), {{"ref", "u3"}});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_FALSE(reply.contains("errorCode"));
  const json& plan = reply["planned"];
  EXPECT_EQ(plan["pad"], "9");
  EXPECT_EQ(plan["net"], "GND");
  // Two positions per axis lie half a pitch either side of the centre: 10 - 0.55 = 9.45 and 10 +
  // 0.55 = 10.55. A third column would need centres at 10 ± 1.1, where the vias reach 1.4 of the
  // pad's 1.5 mm half width, and the grid leaves it out.
  EXPECT_EQ(plan["points"], json::parse("[[9.45, 9.45], [9.45, 10.55], [10.55, 9.45], [10.55, 10.55]]"));
  EXPECT_EQ(plan["pitchMm"], 1.1);
  EXPECT_EQ(reply["apply"]["verb"], "place_vias");
  for (const json& v : reply["apply"]["args"]["vias"]) EXPECT_EQ(v["net"], "GND");

  // The smaller via and pitch make room for three positions per axis, at 9, 10 and 11. Points run
  // through y first and then step in x, and the comparison depends on this order.
  const json small = run("thermal_vias", qfn_board(), {{"ref", "U3"}, {"pad", "9"}, {"size", 0.3}, {"pitchMm", 1.0}});
  EXPECT_EQ(small["planned"]["points"],
            json::parse("[[9, 9], [9, 10], [9, 11], [10, 9], [10, 10], [10, 11], [11, 9], [11, 10], [11, 11]]"));
}

TEST(ThermalVias, LaterEqualPadWinsAndRotationTurnsTheGrid) {
  // The areas are 4, 8 and 8, so B and C tie and the later one is taken. A and C give no position
  // and count as centred on the origin, while B sits at x = 20, so the planned points also show
  // which pad was used.
  json board = {{"pads", json::array({{{"ref", "Q1"}, {"name", "A"}, {"net", "P"}, {"sizeX", 2.0}, {"sizeY", 2.0}},
                                      {{"ref", "Q1"}, {"name", "B"}, {"net", "P"}, {"x", 20.0}, {"y", 0.0},
                                       {"sizeX", 2.0}, {"sizeY", 4.0}},
                                      {{"ref", "Q1"}, {"name", "C"}, {"net", "P"}, {"sizeX", 4.0}, {"sizeY", 2.0},
                                       {"rotation", 90}}})}};
  json reply = run("thermal_vias", board, {{"ref", "Q1"}, {"size", 0.3}, {"pitchMm", 1.0}});
  EXPECT_EQ(reply["planned"]["pad"], "C");
  // A 4 x 2 pad turned by 90 degrees: its long axis (5 columns) runs along board Y.
  EXPECT_EQ(reply["planned"]["points"],
            json::parse("[[0.5, -1.5], [-0.5, -1.5], [0.5, -0.5], [-0.5, -0.5], [0.5, 0.5], [-0.5, 0.5],"
                        " [0.5, 1.5], [-0.5, 1.5]]"));
}

TEST(ThermalVias, ExistingViasRemoveNearbySites) {
  // A via of another net on the pad, 0.55 mm right of the right column.
  const json near = json::array({{{"position", {{"x", 11.1}, {"y", 10.0}}}, {"size", 0.6}, {"net", "X"}}});
  json reply = run("thermal_vias", qfn_board(near), {{"ref", "U3"}});
  ASSERT_EQ(reply["success"], true);
  // Planned and skipped sites add up to the four of the undisturbed grid.
  EXPECT_EQ(reply["planned"]["vias"], 2);
  EXPECT_EQ(reply["planned"]["skippedNearExisting"], 2);
  EXPECT_EQ(reply["planned"]["existingVias"], 1);
  EXPECT_EQ(reply["planned"]["points"], json::parse("[[9.45, 9.45], [9.45, 10.55]]"));
}

TEST(ThermalVias, Failures) {
  // This via sits at the centre of R1's pad and has no net. It takes the only site left there when
  // pitch 10 and size 4.6 allow a single via.
  const json on_pad = json::array({{{"position", {{"x", 30.0}, {"y", 30.0}}}, {"size", 0.6}}});
  json tiny = qfn_board(on_pad);
  // The pad is exactly as wide as the default 0.6 via, so no room is left for an inset.
  tiny["pads"].push_back({{"ref", "D1"}, {"name", "1"}, {"net", "GND"}, {"x", 50.0}, {"y", 50.0}, {"sizeX", 0.6},
                          {"sizeY", 0.6}});
  // This pad has no "net" key, which must be reported before any grid is planned for it.
  tiny["pads"].push_back({{"ref", "D2"}, {"name", "1"}, {"x", 60.0}, {"y", 60.0}, {"sizeX", 2.0}, {"sizeY", 2.0}});
  struct Case {
    json args;
    const char* code;
    const char* error;
  };
  // For the last case, a 3 mm pad at steps of 0.001 has more than two thousand positions per axis,
  // so the grid would hold millions of sites. The plan is refused by its count and never built.
  const std::vector<Case> cases = {
      {json::object(), "bad_args", "ref names the part (e.g. U3)"},
      {{{"ref", "U9"}}, "part_not_found", "U9 has no pads on this board"},
      {{{"ref", "U3"}, {"pad", "EP"}}, "no_such_pad", "that pad is not on the part"},
      {{{"ref", "D2"}}, "pad_has_no_net", "D2.1 is on no net: thermal vias would float"},
      {{{"ref", "D1"}}, "pad_too_small", "no via fits inside the pad at this size and inset"},
      {{{"ref", "R1"}, {"pitchMm", 10}, {"size", 4.6}},
       "already_has_vias",
       "the pad's existing vias leave no room for more at this pitch"},
      {{{"ref", "U3"}, {"pitchMm", 0.001}}, "bad_args",
       "pitchMm is too small: the plan would try more than 1000000 via sites"},
  };
  for (const Case& c : cases) {
    const json reply = run("thermal_vias", tiny, c.args);
    EXPECT_EQ(reply["success"], false) << c.args.dump();
    EXPECT_EQ(reply["errorCode"], c.code) << c.args.dump();
    EXPECT_EQ(reply["error"], c.error) << c.args.dump();
  }
  // The reply to an unknown pad name lists the names the part does have, so the caller can choose
  // again.
  EXPECT_EQ(run("thermal_vias", tiny, {{"ref", "U3"}, {"pad", "EP"}})["pads"],
            json::parse(R"(["1", "2", "3", "4", "5", "6", "7", "8", "9"])"));
  // This failure still carries a plan with a count of zero, but no hint.
  const json small = run("thermal_vias", tiny, {{"ref", "D1"}});
  EXPECT_EQ(small["planned"]["vias"], 0);
  EXPECT_FALSE(small.contains("_hint"));
  EXPECT_EQ(run("thermal_vias", tiny, {{"ref", "R1"}, {"pitchMm", 10}, {"size", 4.6}})["planned"]["existingVias"], 1);
  // pitch 0: the axes with room get no column, so nothing is planned.
  EXPECT_EQ(run("thermal_vias", tiny, {{"ref", "U3"}, {"pitchMm", 0}})["errorCode"], "pad_too_small");
}

namespace {

// The outline is a 60 x 40 rectangle listed clockwise when y points up. The nets list has to
// contain the via net as well as the fenced one, because the via net is looked up in it.
json fence_board(json tracks) {
  return {{"nets", json::array({"GND", "ANT_RF"})},
          {"outline", json::array({json::array({0, 0}), json::array({0, 40}), json::array({60, 40}),
                                   json::array({60, 0})})},
          {"tracks", std::move(tracks)}};
}

// Width and layer can be changed separately, which lets a test add a track that affects the offset
// but gives no sites.
json rf_track(double x1, double y1, double x2, double y2, double width = 0.3, const char* layer = "F.Cu") {
  return {{"net", "ANT_RF"}, {"layer", layer}, {"width", width},
          {"start", {{"x", x1}, {"y", y1}}}, {"end", {{"x", x2}, {"y", y2}}}};
}

}  // namespace

TEST(ViaFence, PitchFromFrequency) {
  const json board = fence_board(json::array({rf_track(10, 20, 20, 20)}));
  struct Case {
    json args;
    double pitch;
  };
  // An explicit pitch wins over the frequency. A frequency given as text is not converted and
  // leaves the pitch at 2.0, the same as with no frequency.
  const std::vector<Case> cases = {
      {{{"viaNet", "gnd"}, {"nets", {"ANT_RF"}}, {"freqGHz", 5}}, 1.626},
      {{{"viaNet", "gnd"}, {"nets", {"ANT_RF"}}, {"freqGHz", 5}, {"pitchMm", 1.0}}, 1.0},
      {{{"viaNet", "gnd"}, {"nets", {"ANT_RF"}}, {"freqGHz", "5"}}, 2.0},
  };
  for (const Case& c : cases) {
    const json reply = run("via_fence", board, c.args);
    ASSERT_EQ(reply["success"], true) << reply.dump();
    EXPECT_EQ(reply["planned"]["pitchMm"], c.pitch) << c.args.dump();
    // The net is found without regard to case, but the planned vias keep the spelling of the
    // argument, "gnd", and not the board's "GND".
    EXPECT_EQ(reply["apply"]["args"]["vias"][0]["net"], "gnd");
  }
}

TEST(ViaFence, StationsAlongTracks) {
  const json args = {{"viaNet", "GND"}, {"nets", {"ANT_RF"}}};
  // With a pitch of 2.0, a 10 mm track is split into 5 intervals with 6 stations, and each station
  // gives one candidate per side.
  EXPECT_EQ(run("via_fence", fence_board(json::array({rf_track(10, 20, 20, 20)})), args)["planned"]["candidates"], 12);
  // A track of 1.5 mm is shorter than one pitch, so it gets a single station at its middle, x =
  // 10.75, with a site 0.75 to either side.
  const json short_one = run("via_fence", fence_board(json::array({rf_track(10, 20, 11.5, 20)})), args);
  EXPECT_EQ(short_one["planned"]["candidates"], 2);
  EXPECT_EQ(short_one["planned"]["points"], json::parse("[[10.75, 20.75], [10.75, 19.25]]"));
  // Seven millimetres hold three whole pitches, so the stations are spread over the full length at
  // 7 / 3 = 2.333 mm. Both sides of a station come before the next one, which makes index 2 the
  // first site of the second station, at x = 12.333.
  const json seven = run("via_fence", fence_board(json::array({rf_track(10, 20, 17, 20)})), args);
  ASSERT_EQ(seven["planned"]["points"].size(), 8u);
  EXPECT_EQ(seven["planned"]["points"][2][0], 12.333);
  // Widths 0.3 and 0.5, the second on a layer that gives no sites: offset 0.85.
  const json wide = run("via_fence",
                        fence_board(json::array({rf_track(10, 20, 20, 20), rf_track(10, 30, 20, 30, 0.5, "Top Layer")})),
                        args);
  EXPECT_EQ(wide["planned"]["offsetMm"], 0.85);
  EXPECT_EQ(wide["planned"]["candidates"], 12);
}

TEST(ViaFence, EdgeViasInsideAClockwiseOutline) {
  // There are no tracks at all; the edge fence needs only the outline and the via net.
  json board = {{"nets", json::array({"GND"})},
                {"outline", json::array({json::array({0, 0}), json::array({0, 10}), json::array({20, 10}),
                                         json::array({20, 0})})}};
  const json reply = run("via_fence", board, {{"viaNet", "GND"}, {"edge", true}});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  const json& points = reply["planned"]["points"];
  EXPECT_EQ(points[0], json::parse("[0.8, 0.8]"));
  for (const json& p : points) {
    const double x = p[0], y = p[1];
    // The smallest distance to the four sides would be negative for a point outside the board, so
    // the check fails if the offset goes outwards for this winding.
    const double inside = std::min({x, y, 20.0 - x, 10.0 - y});
    EXPECT_NEAR(inside, 0.8, 1e-9) << p.dump();
  }
}

TEST(ViaFence, FailuresInTableOrder) {
  const json board = fence_board(json::array({rf_track(10, 20, 20, 20)}));
  struct Case {
    json args;
    const char* code;
    const char* error;
  };
  // Where several arguments are bad, the earlier check reports: "VCC" comes without nets or edge,
  // yet the unknown net is named first. In the last case an edge fence around a 200 mm perimeter
  // at steps of 0.0001 would need nearly two million sites.
  const std::vector<Case> cases = {
      {{{"nets", {"ANT_RF"}}}, "bad_args", "viaNet is the net the fence ties to, usually GND"},
      {{{"viaNet", "VCC"}}, "no_such_net", "VCC is not a net on this board"},
      {{{"viaNet", "GND"}, {"nets", json::array()}},
       "bad_args",
       "name nets to fence (e.g. [\"ANT_RF\"]) and/or edge:true for a fence round the board edge"},
      {{{"viaNet", "GND"}, {"nets", {"NONE"}}}, "no_room", "no fence via fits"},
      {{{"viaNet", "GND"}, {"nets", {"ANT_RF"}}, {"pitchMm", 0}}, "bad_args", "pitchMm must be above 0"},
      {{{"viaNet", "GND"}, {"nets", {"ANT_RF"}}, {"pitchMm", -1}}, "bad_args", "pitchMm must be above 0"},
      {{{"viaNet", "GND"}, {"edge", true}, {"pitchMm", 0.0001}},
       "bad_args",
       "pitchMm is too small: the plan would try more than 1000000 via sites"},
  };
  for (const Case& c : cases) {
    const json reply = run("via_fence", board, c.args);
    EXPECT_EQ(reply["success"], false) << c.args.dump();
    EXPECT_EQ(reply["errorCode"], c.code) << c.args.dump();
    EXPECT_EQ(reply["error"], c.error) << c.args.dump();
  }
  // The reply to an unknown via net lists the board's nets to choose from.
  EXPECT_EQ(run("via_fence", board, {{"viaNet", "VCC"}})["nets"], board["nets"]);
  const json none = run("via_fence", board, {{"viaNet", "GND"}, {"nets", {"NONE"}}});
  EXPECT_EQ(none["planned"]["candidates"], 0);
  // Here the failure does come with a hint, unlike a thermal pad that is too small.
  EXPECT_EQ(none["_hint"], "Lower clearance or size, change offsetMm, or check the nets have tracks.");
}

TEST(ViaFence, NeighbouringCandidatesKeepTheSpacing) {
  // Two parallel fenced tracks 2.2 mm apart: the first one's left candidates
  // (y 20.75) and the second one's right ones (y 21.45) are 0.7 mm apart,
  // closer than 0.6 x 2.0; the first in candidate order wins.
  const json board = fence_board(json::array({rf_track(10, 20, 20, 20), rf_track(10, 22.2, 20, 22.2)}));
  const json reply = run("via_fence", board, {{"viaNet", "GND"}, {"nets", {"ANT_RF"}}});
  ASSERT_EQ(reply["success"], true);
  int first = 0;
  // The row at 21.45 must vanish completely, while the row at 20.75 keeps its six stations, one
  // for each end of the five 2 mm intervals.
  for (const json& p : reply["planned"]["points"]) {
    EXPECT_NE(p[1], 21.45) << p.dump();
    first += p[1] == 20.75 ? 1 : 0;
  }
  EXPECT_EQ(first, 6);
}
