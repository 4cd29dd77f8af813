// The pair plan: the offset lines, crossing and copper problems, sizing from
// the stack, the width rule and the lengths.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"
#include "eda_base/geom/segment.hpp"
#include "eda_checks/pairroute.hpp"

using nlohmann::json;
namespace pairroute = eda_checks::pairroute;

namespace {

// Each pad is a 0.3 mm square, small enough to stay clear of the planned lines unless a test
// enlarges it.
json pad(const char* ref, const char* name, const char* net, double x, double y) {
  return {{"ref", ref}, {"name", name}, {"net", net}, {"x", x}, {"y", y}, {"sizeX", 0.3}, {"sizeY", 0.3},
          {"layer", "F.Cu"}};
}

// U1 pads 3 (P) and 4 (N) at x = 0, J1 pads 1 (P) and 2 (N) at x = 20.
json pair_board(bool swapped = false) {
  // Swapping exchanges the two J1 pads' heights and nothing else, so positive starts on the upper
  // side and has to end on the lower one.
  return {{"pads", json::array({pad("U1", "3", "USB_DP", 0, 0.5), pad("U1", "4", "USB_DM", 0, -0.5),
                                pad("J1", "1", "USB_DP", 20, swapped ? -0.5 : 0.5),
                                pad("J1", "2", "USB_DM", 20, swapped ? 0.5 : -0.5)})},
          {"revision", 3}};
}

// The lower-case u1.3 is deliberate: pads are found without regard to case, and the reply repeats
// the spelling given. Keys in extra replace whole members, so a new "to" must name both pads.
json pair_args(json extra = json::object()) {
  json args = {{"pos", "USB_DP"}, {"neg", "USB_DM"}, {"from", {{"pos", "u1.3"}, {"neg", "U1.4"}}},
               {"to", {{"pos", "J1.1"}, {"neg", "J1.2"}}}, {"width", 0.2}, {"gap", 0.2}};
  args.update(extra);
  return args;
}

json run(const json& board, const json& args, const json& extra = json::object()) {
  // Extra members, such as the stack, go beside board and args rather than inside args.
  json input = {{"board", board}, {"args", args}};
  input.update(extra);
  return eda_checks::run("route_pair", input);
}

}  // namespace

TEST(PairRoute, StraightPairWithRuleAndLengths) {
  const json reply = run(pair_board(), pair_args());
  ASSERT_EQ(reply["success"], true) << reply.dump();
  EXPECT_EQ(reply["problems"], json::array());
  EXPECT_EQ(reply["errorCode"], nullptr);
  // No clearance was asked for, so this is the default.
  EXPECT_EQ(reply["clearanceMm"], 0.15);
  EXPECT_EQ(reply["sizedFor"], nullptr);
  const json& path = reply["routeNet"][0]["paths"][0];
  EXPECT_EQ(path, json::parse(R"([{"pad": "u1.3"}, {"layer": "F.Cu", "x": 1.0, "y": 0.2},
                                   {"layer": "F.Cu", "x": 19.0, "y": 0.2}, {"pad": "J1.1"}])"));
  // The limits lie 10 % either side of the preferred width: 0.2 ± 0.02. The scope covers both
  // nets, so one rule serves the pair.
  EXPECT_EQ(reply["widthRule"], json::parse(R"j({"kind": "width", "max": 0.22, "min": 0.18, "name": "Pair USB_DP USB_DM",
                                                "preferred": 0.2, "scope": "InNet('USB_DP') Or InNet('USB_DM')"})j"));
  // The two lines mirror each other about y 0, fan-outs included, so neither is longer.
  EXPECT_EQ(reply["skewMm"], 0.0);
  EXPECT_EQ(reply["lengthsMm"]["USB_DP"], reply["lengthsMm"]["USB_DM"]);
  EXPECT_EQ(reply["revision"], 3);
  // Lengths are keyed by net, so naming the same net twice leaves one entry.
  const json same = run(pair_board(), pair_args({{"neg", "USB_DP"}}));
  EXPECT_EQ(same["lengthsMm"].size(), 1u);
}

TEST(PairRoute, SwappedPadsCrossOnce) {
  const json reply = run(pair_board(true), pair_args());
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["errorCode"], "pair_plan_blocked");
  // The crossing must be reported once, not again for the pieces of line around it.
  ASSERT_EQ(reply["problems"].size(), 1u);
  EXPECT_EQ(reply["problems"][0]["problem"], "pair_crosses");
}

TEST(PairRoute, OverThePairsOwnPadAndOtherCopper) {
  json board = pair_board();
  // The pad's upper right corner is now (0.8, 0.1). The positive fan-out runs from (0, 0.5) to (1,
  // 0.2) and passes 0.16 above that corner at y 0.26. With half the line's width taken off, about
  // 0.05 mm remains, below the clearance of 0.15. The pair's other net is an obstacle here like
  // any other.
  board["pads"][1]["sizeX"] = 1.6;  // U1.4 reaches up to the positive fan-out
  board["pads"][1]["sizeY"] = 1.2;
  const json reply = run(board, pair_args());
  ASSERT_EQ(reply["problems"].size(), 1u) << reply.dump();
  EXPECT_EQ(reply["problems"][0]["problem"], "over_a_pad");
  EXPECT_EQ(reply["problems"][0]["with"], "U1.4");
  EXPECT_EQ(reply["problems"][0]["withNet"], "USB_DM");

  json arc_board = pair_board();
  // The arc dips to (10, 0) at 270 degrees, right between the two lines, while its centre lies 5
  // mm away. Only a test against the curve finds it.
  arc_board["arcs"] = json::array({{{"center", {{"x", 10}, {"y", 5.0}}}, {"radius", 5.0}, {"startAngle", 260},
                                    {"endAngle", 280}, {"width", 0.2}, {"net", "GND"}, {"layer", "F.Cu"}}});
  const json blocked = run(arc_board, pair_args());
  ASSERT_FALSE(blocked["problems"].empty()) << blocked.dump();
  EXPECT_EQ(blocked["problems"][0]["problem"], "over_copper");
  EXPECT_EQ(blocked["problems"][0]["withNet"], "GND");
  arc_board["arcs"][0]["layer"] = "B.Cu";
  EXPECT_EQ(run(arc_board, pair_args())["success"], true);

  json track_board = pair_board();
  // The track crosses both lines at x 10. It is on the positive net, spelled in lower case, so the
  // positive line may touch it.
  track_board["tracks"] = json::array({{{"start", {{"x", 10}, {"y", -2}}}, {"end", {{"x", 10}, {"y", 2}}},
                                        {"width", 0.2}, {"net", "usb_dp"}, {"layer", "F.Cu"}}});
  const json own = run(track_board, pair_args());
  ASSERT_EQ(own["problems"].size(), 1u);  // only the negative line meets it
  EXPECT_EQ(own["problems"][0]["net"], "USB_DM");
  // Copper with an empty net isn't held against the plan, even where it crosses both lines.
  track_board["tracks"][0]["net"] = "";
  EXPECT_EQ(run(track_board, pair_args())["success"], true);
}

TEST(PairRoute, SizedFromTheStack) {
  const json stack = {{"layers", json::array({{{"name", "Top Layer"}, {"copperUm", 35}, {"dielectricUm", 200},
                                               {"dk1000", 4300}},
                                              {{"name", "Bottom Layer"}, {"copperUm", 35}}})}};
  json args = pair_args({{"diffOhms", 90}});
  // Without a width, the impedance and the stack must supply it. The gap stays in the arguments,
  // so only the width is solved for.
  args.erase("width");
  const json reply = run(pair_board(), args, {{"stack", stack}});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  ASSERT_TRUE(reply["sizedFor"].is_object());
  EXPECT_EQ(reply["widthMm"], reply["sizedFor"]["diffWidth"]);
  EXPECT_EQ(reply["gapMm"], 0.2);
  json inner = args;
  // The stack describes only a top and a bottom layer, so there is nothing to size an inner layer
  // from, and the request fails instead of falling back to another layer.
  inner["layer"] = "In1.Cu";
  const json other_layer = run(pair_board(), inner, {{"stack", stack}});
  EXPECT_EQ(other_layer["errorCode"], "bad_args");
}

TEST(PairRoute, Failures) {
  json no_pin = pair_args();
  // Leaves one end of the pair half named, which must fail as a bad argument before any pad is
  // looked up.
  no_pin["to"].erase("neg");
  struct Case {
    json args;
    const char* code;
    const char* error;
  };
  // The missing-pad message lists the four names as they were given, u1.3 included. A gap given as
  // text doesn't count as a number, and with no diffOhms to solve from, the request lacks its
  // sizes.
  const std::vector<Case> cases = {
      {pair_args({{"pos", 1}}), "bad_args", "pos and neg are the pair's two nets"},
      {no_pin, "bad_args", "from: {pos: \"U1.3\", neg: \"U1.4\"} and to: {pos, neg} name the pads at each end"},
      {pair_args({{"to", {{"pos", "J1.1"}, {"neg", "J1.9"}}}}), "no_such_pad",
       "one of u1.3, U1.4, J1.1, J1.9 is not a pad on the board"},
      {pair_args({{"gap", "0.2"}}), "bad_args", "give width and gap (mm), or diffOhms with the stack to solve them"},
  };
  for (const Case& c : cases) {
    const json reply = run(pair_board(), c.args);
    EXPECT_EQ(reply["errorCode"], c.code) << c.args.dump();
    EXPECT_EQ(reply["error"], c.error) << c.args.dump();
  }
}

TEST(PairRoute, OffsetAndUnitVector) {
  // A zero vector has no direction and comes back as zero, not as a division by zero. For (3, 4)
  // the length is 5, which gives (0.6, 0.8).
  EXPECT_EQ(pairroute::unit_vector(0, 0), (eda_checks::geom::Point{0, 0}));
  EXPECT_EQ(pairroute::unit_vector(3, 4), (eda_checks::geom::Point{0.6, 0.8}));
  const std::vector<eda_checks::geom::Point> corner = {{0, 0}, {10, 0}, {10, 10}};
  // A positive distance lies to the left of travel. The first leg moves up to y 1, the second
  // moves in to x 9, and the shifted legs meet at (9, 1).
  const auto left = pairroute::offset_polyline(corner, 1.0);
  EXPECT_NEAR(left[1].x, 9.0, 1e-12);
  EXPECT_NEAR(left[1].y, 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(pairroute::polyline_length(corner), 20.0);
}

namespace {

// The least edge-to-edge gap between the two planned lines of a reply.
double planned_gap(const json& reply) {
  std::vector<eda_checks::geom::Point> lines[2];
  for (int k = 0; k < 2; ++k) {
    for (const json& p : reply["routeNet"][k]["paths"][0]) {
      // Ends that name a pad have no coordinates and are skipped, so the gap is measured between
      // the planned points and not along the last stretch to the pads.
      if (p.contains("x")) lines[k].push_back({p["x"].get<double>(), p["y"].get<double>()});
    }
  }
  // The points describe centre lines, so the width must go in as well to get a gap between edges.
  return pairroute::closest_gap(lines[0], lines[1], reply["widthMm"].get<double>()).gap;
}

}  // namespace

// J1.1/J1.2 at (10 -+ h, 10), J2.1/J2.2 at (12 +- 0.4, 10); the pair is 0.2 wide
// with a gap of 0.15 (a pitch of 0.35). Up to a waypoint and back down is a
// turn of about 169 degrees.
TEST(PairRoute, LinesKeepTheGapRoundSharpTurns) {
  struct Case {
    const char* name;
    double h;  // half the start pads' spacing
    json via;
    bool success;
  };
  // The first two cases need the lines kept apart at turns far sharper than a right angle. In the
  // third, the start pads' centres are 0.3 apart, less than the pitch of 0.35, so no routing of
  // the turn can make room there.
  const Case cases[] = {
      {"one sharp turn", 0.4, {{11, 20}}, true},
      {"a right angle and a turn back", 0.4, {{10, 14}, {14, 14}}, true},
      {"start pads nearer than the pitch", 0.15, {{11, 20}}, false},
  };
  for (const Case& c : cases) {
    // Positive starts left of negative at J1 but ends right of it at J2. The path goes up and
    // comes back down, which turns the pair's sides round, so the lines reach these pads without
    // crossing.
    const json board = {{"pads", json::array({pad("J1", "1", "P", 10 - c.h, 10), pad("J1", "2", "N", 10 + c.h, 10),
                                              pad("J2", "1", "P", 12.4, 10), pad("J2", "2", "N", 11.6, 10)})}};
    const json args = {{"pos", "P"}, {"neg", "N"}, {"from", {{"pos", "J1.1"}, {"neg", "J1.2"}}},
                       {"to", {{"pos", "J2.1"}, {"neg", "J2.2"}}}, {"width", 0.2}, {"gap", 0.15}, {"via", c.via}};
    const json reply = run(board, args);
    EXPECT_EQ(reply["success"], c.success) << c.name << reply.dump();
    if (c.success) {
      EXPECT_GE(planned_gap(reply), 0.15 - 0.001) << c.name;  // the reply's points are to 0.001 mm
    } else {
      ASSERT_EQ(reply["problems"].size(), 1u) << c.name << reply.dump();
      EXPECT_EQ(reply["problems"][0]["problem"], "pair_too_close") << c.name;
      // The pads' edges are 0.1 apart; the positive fan-out leans towards
      // the negative pad on its way out.
      EXPECT_EQ(reply["problems"][0]["gapMm"], 0.099) << c.name;
    }
  }
}

// Every point of an offset line keeps at least |d| from the path, and a
// turn's outside gains a point where the mitre is clipped.
TEST(PairRoute, OffsetKeepsItsDistanceFromThePath) {
  // The path turns back by about 169 degrees, leaving 11.3 degrees between its legs. An unclipped
  // mitre would reach 0.2 / sin(5.65°), about 2 mm, beyond the corner, ten times the offset.
  const std::vector<eda_checks::geom::Point> hairpin = {{0, 0}, {5, 0}, {0, 1}};
  for (const double d : {0.2, -0.2}) {
    const auto line = pairroute::offset_polyline(hairpin, d);
    EXPECT_EQ(line.size(), d > 0 ? 3u : 4u) << d;  // the turn is to the left: its outside is the right
    for (std::size_t i = 1; i < line.size(); ++i) {
      const eda_checks::geom::Segment piece{line[i - 1], line[i]};
      // A piece is measured against both legs, not just the one it follows. At a hairpin a piece
      // can keep its distance from its own leg and still come too near the other.
      for (std::size_t j = 1; j < hairpin.size(); ++j) {
        EXPECT_GE(eda_checks::geom::distance(piece, eda_checks::geom::Segment{hairpin[j - 1], hairpin[j]}),
                  0.2 - 1e-9)
            << d << " piece " << i;
      }
    }
  }
}
