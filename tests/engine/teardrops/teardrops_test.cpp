// Teardrops: the quadrilateral at a via or pad joint, the joints a track end
// meets, the targets, and other nets' copper (routed arcs included).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/teardrops.hpp"

using nlohmann::json;

namespace {

// Size is the copper diameter, so the default 0.6 gives a radius of 0.3. The default net "S"
// matches track(), which makes the two join; a test passes another net to turn the via into
// foreign copper.
json via(double x, double y, const char* net = "S", double size = 0.6) {
  return {{"position", {{"x", x}, {"y", y}}}, {"size", size}, {"net", net}};
}

json track(double x1, double y1, double x2, double y2, double width = 0.2, const char* net = "S",
           const char* layer = "F.Cu") {
  return {{"start", {{"x", x1}, {"y", y1}}}, {"end", {{"x", x2}, {"y", y2}}}, {"width", width}, {"net", net},
          {"layer", layer}};
}

// Goes through the engine's public entry by tool name, so the default arguments and the reply's
// shape are tested along with the geometry.
json run(const json& board, const json& args = json::object()) {
  return eda_checks::run("teardrops", {{"board", board}, {"args", args}});
}

}  // namespace

// The drop is as wide as the via at its centre, 0.3 to each side, and narrows to the track's half
// width of 0.1 at 0.6 along the track.
TEST(Teardrops, ViaCornersAndWidthRatio) {
  const json board = {{"tracks", json::array({track(0, 0, 5, 0)})}, {"vias", json::array({via(0, 0)})},
                      {"revision", 7}};
  const json reply = run(board);
  ASSERT_EQ(reply["count"], 1) << reply.dump();
  EXPECT_EQ(reply["teardrops"][0], json::parse(R"({"at": "via", "layer": "F.Cu", "net": "S",
                                                    "points": [[0, 0.3], [0.6, 0.1], [0.6, -0.1], [0, -0.3]]})"));
  EXPECT_EQ(reply["revision"], 7);
  EXPECT_EQ(reply["clearanceMm"], 0.2);
  EXPECT_EQ(reply["targets"], json::parse(R"(["via", "tht"])"));
  // The ratio scales the wide end: half of the radius 0.3 is 0.15. A ratio of 2 would give 0.6 but
  // is held at 0.3, so the drop never starts outside the via.
  EXPECT_EQ(run(board, {{"widthRatio", 0.5}})["teardrops"][0]["points"][0], json::parse("[0, 0.15]"));
  EXPECT_EQ(run(board, {{"widthRatio", 2}})["teardrops"][0]["points"][0], json::parse("[0, 0.3]"));
  // A track as wide as the via leaves nothing to flare, so no teardrop is made.
  const json wide = {{"tracks", json::array({track(0, 0, 5, 0, 0.6)})}, {"vias", json::array({via(0, 0)})}};
  EXPECT_EQ(run(wide)["count"], 0);
  // The usual length of 0.6 does not fit on a track 0.5 long; the drop ends at 0.4, four fifths of
  // the track.
  const json short_track = {{"tracks", json::array({track(0, 0, 0.5, 0)})}, {"vias", json::array({via(0, 0)})}};
  EXPECT_EQ(run(short_track)["teardrops"][0]["points"][1], json::parse("[0.4, 0.1]"));
}

TEST(Teardrops, JointsNeedTheCentreAndTheTargets) {
  // A track end joins a via only close to its centre: 0.005 off still counts, 0.02 off does not,
  // although both ends lie well inside the copper.
  for (const auto& [dx, count] : {std::pair{0.02, 0}, std::pair{0.005, 1}}) {
    const json board = {{"tracks", json::array({track(dx, 0, 5, 0)})}, {"vias", json::array({via(0, 0)})}};
    EXPECT_EQ(run(board)["count"], count) << dx;
  }
  const json board = {
      {"tracks", json::array({track(0, 0, 5, 0), track(10, 0, 15, 0), track(20, 0, 25, 0, 0.2, "S", "B.Cu")})},
      {"vias", json::array({via(0, 0)})},
      {"pads", json::array({{{"ref", "U1"}, {"name", "3"}, {"net", "S"}, {"x", 10}, {"y", 0}, {"sizeX", 1.0},
                             {"sizeY", 0.6}, {"layer", "F.Cu"}},
                            {{"ref", "J1"}, {"name", "1"}, {"net", "S"}, {"x", 20}, {"y", 0}, {"sizeX", 1.0},
                             {"sizeY", 1.0}, {"drill", 0.5}, {"layer", "*.Cu"}}})}};
  // Target names match in any letter case, and entries that are not text are dropped; the reply
  // lists the cleaned targets.
  const json smd = run(board, {{"targets", {"SMD", 3}}});
  ASSERT_EQ(smd["count"], 1);
  EXPECT_EQ(smd["teardrops"][0]["at"], "U1.3");
  EXPECT_EQ(smd["targets"], json::parse(R"(["smd"])"));
  const json defaults = run(board);
  ASSERT_EQ(defaults["count"], 2);  // the via and the through pad, on B.Cu
  EXPECT_EQ(defaults["teardrops"][1]["at"], "J1.1");
  // An empty list is a choice of no targets and does not fall back to the defaults.
  const json none = run(board, {{"targets", json::array()}});
  EXPECT_EQ(none["count"], 0);
  EXPECT_EQ(none["targets"], json::array());
}

TEST(Teardrops, OtherNetsCopperSkipsTheJoint) {
  // The second via touches no track end, so it adds no joint of its own. Its edge is about 0.143
  // from the drop's upper side, which runs from (0, 0.3) to (0.6, 0.1); that matters only once its
  // net differs.
  const json own = {{"tracks", json::array({track(0, 0, 5, 0)})}, {"vias", json::array({via(0, 0), via(0.5, 0.6)})}};
  EXPECT_EQ(run(own)["count"], 1);
  json other = own;
  other["vias"][1]["net"] = "GND";
  const json reply = run(other, {{"clearanceMm", 0.25}});
  EXPECT_EQ(reply["count"], 0);
  EXPECT_EQ(reply["skipped"][0], json::parse(R"({"at": "via", "layer": "F.Cu", "net": "S",
                                                  "why": "no room: it would come within 0.25 mm of GND"})"));
  EXPECT_EQ(run(other, {{"clearanceMm", 1}})["skipped"][0]["why"], "no room: it would come within 1 mm of GND");
}

TEST(Teardrops, TheDrawnCornersAreTheOnesTested) {
  // The via at x 0.0004: the drop's back edge is drawn at x 0 (to 0.001 mm),
  // 0.1998 from the GND via, where unrounded it kept 0.2002.
  const json board = {{"tracks", json::array({track(0, 0, 5, 0)})},
                      {"vias", json::array({via(0.0004, 0), via(-0.4998, 0, "GND")})}};
  const json reply = run(board);
  EXPECT_EQ(reply["count"], 0) << reply.dump();
  ASSERT_EQ(reply["skipped"].size(), 1u);
  EXPECT_EQ(reply["skipped"][0]["why"], "no room: it would come within 0.2 mm of GND");
}

TEST(Teardrops, RoutedArcOfAnotherNetIsCopperInTheWay) {
  // An arc of GND passing about 0.15 mm above the teardrop: too close if it
  // were drawn.
  const json arc = {{"center", {{"x", 0.3}, {"y", 5.45}}}, {"radius", 5.0}, {"startAngle", 260}, {"endAngle", 280},
                    {"width", 0.2}, {"net", "GND"}, {"layer", "F.Cu"}};
  // The arc's lowest centreline point is at y 5.45 - 5 = 0.45, and half its width brings the
  // copper down to 0.35, while the drop's upper side is at 0.2 there. The gap of about 0.15 is
  // under the default clearance of 0.2.
  json board = {{"tracks", json::array({track(0, 0, 5, 0)})}, {"vias", json::array({via(0, 0)})},
                {"arcs", json::array({arc})}};
  const json reply = run(board);
  EXPECT_EQ(reply["count"], 0);
  EXPECT_EQ(reply["skipped"][0]["why"], "no room: it would come within 0.2 mm of GND");
  // The same arc stops mattering when it is on another layer, or back on F.Cu but on the track's
  // own net.
  board["arcs"][0]["layer"] = "B.Cu";
  EXPECT_EQ(run(board)["count"], 1);
  board["arcs"][0]["layer"] = "F.Cu";
  board["arcs"][0]["net"] = "S";
  EXPECT_EQ(run(board)["count"], 1);
}

TEST(Teardrops, FrameMapsAlongAndAcross) {
  // The frame is an origin (1, 2), an along direction (0, 1) and an across direction (-1, 0): x =
  // 1 + 3*0 + 4*(-1) = -3 and y = 2 + 3*1 + 4*0 = 5.
  const auto p = eda_checks::teardrops::local_to_board({1, 2, 0, 1, -1, 0}, 3, 4);
  EXPECT_DOUBLE_EQ(p.x, -3.0);
  EXPECT_DOUBLE_EQ(p.y, 5.0);
}
