// Length tuning: the meander frame, the bump plan of a straight track, the
// failures, and the copper a meander must keep clear of.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/lengthtune.hpp"

using nlohmann::json;

namespace {

json track(double x1, double y1, double x2, double y2, const char* net = "SIG", double width = 0.25,
           const char* layer = "F.Cu") {
  return {{"start", {{"x", x1}, {"y", y1}}}, {"end", {{"x", x2}, {"y", y2}}}, {"width", width}, {"net", net},
          {"layer", layer}};
}

json run(const json& board, const json& args) {
  return eda_checks::run("length_tune", {{"board", board}, {"args", args}});
}

// One straight 20 mm track on SIG, which the tests share. Those that need other copper add it to a
// copy.
const json kBoard = {{"tracks", json::array({track(0, 0, 20, 0)})}, {"revision", 4}};

}  // namespace

TEST(LengthTune, FrameTakesItsNumbersInTheSharedOrder) {
  // x0, y0, ux, vx, uy, vy: along (1, 0) is x, across (0, 1) is y here only
  // when the interleaving is right.
  const auto p = eda_checks::lengthtune::frame_to_board({10, 20, 1, 2, 3, 4}, 1, 1);
  // Were the last four numbers read as ux, uy, vx, vy, the point would be (14, 26), so these two
  // values catch a swapped order.
  EXPECT_DOUBLE_EQ(p.x, 13.0);  // 10 + ux·1 + vx·1
  EXPECT_DOUBLE_EQ(p.y, 27.0);  // 20 + uy·1 + vy·1
}

TEST(LengthTune, OneBumpOnATwentyMillimetreTrack) {
  // The net is asked for in lower case and still finds SIG. The track is 20 mm long, so 3 mm must
  // be added.
  const json reply = run(kBoard, {{"net", "sig"}, {"targetMm", 23}});
  ASSERT_EQ(reply["success"], true) << reply.dump();
  const json& plan = reply["plan"];
  EXPECT_EQ(plan["pitchMm"], 1.3);
  EXPECT_EQ(plan["bumps"], 1);
  // A bump adds its amplitude twice, once going out and once coming back: 2 × 1.5 = 3 mm from a
  // single bump.
  EXPECT_EQ(plan["amplitudeMm"], 1.5);
  EXPECT_EQ(plan["addsMm"], 3.0);
  EXPECT_EQ(plan["side"], "left");
  EXPECT_EQ(reply["expectedMm"], 23.0);
  EXPECT_EQ(reply["revision"], 4);
  const json& path = reply["routeNet"]["paths"][0];
  // The six points are the two track ends and the four corners of the bump. A bump is half a pitch
  // wide, 0.65 mm, so it runs from x 9.35 to 10.0.
  ASSERT_EQ(path.size(), 6u);
  // One full pitch is centred on the middle of the track: 10 - 1.3 / 2 = 9.35.
  EXPECT_EQ(path[1], json::parse(R"({"layer": "F.Cu", "x": 9.35, "y": 0.0})"));
  EXPECT_EQ(path[2], json::parse(R"({"layer": "F.Cu", "x": 9.35, "y": 1.5})"));
  EXPECT_EQ(path[4], json::parse(R"({"layer": "F.Cu", "x": 10.0, "y": 0.0})"));
  // The meander takes the place of the straight track, so the reply must also name that track for
  // removal; otherwise the old copper would short-cut the bump.
  EXPECT_EQ(reply["remove"]["tracks"][0]["start"], kBoard["tracks"][0]["start"]);
}

TEST(LengthTune, TooShortAndAlreadyLong) {
  // 120 mm asks for 100 mm more than the track has. The refusal lists the tracks it tried, with a
  // reason, so a caller can see why none would do.
  const json reply = run(kBoard, {{"net", "SIG"}, {"targetMm", 120}});
  EXPECT_EQ(reply["errorCode"], "no_room");
  EXPECT_EQ(reply["error"], "no track of SIG has room for 100.00 mm more");
  ASSERT_EQ(reply["tried"].size(), 1u);
  EXPECT_EQ(reply["tried"][0], json::parse(R"({"track": [[0, 0], [20, 0]],
                                                "why": "too short for the bumps this needs at this amplitude"})"));
  // 20.005 is only 0.005 mm above the present length and counts as reached; 15 is already
  // exceeded. Both succeed without a change, since a meander can't shorten a net.
  for (const double target : {20.005, 15.0}) {
    const json done = run(kBoard, {{"net", "SIG"}, {"targetMm", target}});
    EXPECT_EQ(done["success"], true);
    EXPECT_EQ(done["changed"], false);
    EXPECT_FALSE(done.contains("plan"));
  }
}

TEST(LengthTune, FailuresInTableOrder) {
  struct Case {
    json args;
    const char* code;
    const char* error;
  };
  // The order of the checks shows here: NOPE comes without a target and still gets not_routed, so
  // the net is looked up before the target is read. A target given as the text "23" isn't taken as
  // a number. Zero is refused for pitch and amplitude alike.
  const std::vector<Case> cases = {
      {json::object(), "bad_args", "net is the net to lengthen"},
      {{{"net", "NOPE"}}, "not_routed", "NOPE has no routed track"},
      {{{"net", "SIG"}, {"targetMm", "23"}}, "bad_args", "targetMm (mm) or matchTo (a net) says how long it should be"},
      {{{"net", "SIG"}, {"matchTo", "OTHER"}}, "not_routed", "OTHER has no routed track to match"},
      {{{"net", "SIG"}, {"targetMm", 23}, {"pitchMm", 0}}, "bad_args", "pitchMm must be above 0"},
      {{{"net", "SIG"}, {"targetMm", 23}, {"maxAmplitudeMm", 0}}, "bad_args", "maxAmplitudeMm must be above 0"},
      {{{"net", "SIG"}, {"targetMm", 23}, {"maxAmplitudeMm", -1}}, "bad_args", "maxAmplitudeMm must be above 0"},
  };
  for (const Case& c : cases) {
    const json reply = run(kBoard, c.args);
    EXPECT_EQ(reply["errorCode"], c.code) << c.args.dump();
    EXPECT_EQ(reply["error"], c.error) << c.args.dump();
  }
}

TEST(LengthTune, TinyBumpsCountAsTooShort) {
  // A tiny pitch and amplitude would need millions of bumps.
  const json reply = run(kBoard, {{"net", "SIG"}, {"targetMm", 23}, {"pitchMm", 1e-6}, {"maxAmplitudeMm", 1e-6}});
  EXPECT_EQ(reply["errorCode"], "no_room");
  EXPECT_EQ(reply["tried"][0]["why"], "too short for the bumps this needs at this amplitude");
}

TEST(LengthTune, OtherCopperPushesTheMeanderToTheRight) {
  // The via sits where the left bump would have its top, at y 1.5 between x 9.35 and 10.0, so only
  // the mirrored bump on the right stays clear.
  const json via = {{"position", {{"x", 9.7}, {"y", 1.6}}}, {"size", 0.6}, {"net", "GND"}};
  json board = kBoard;
  board["vias"] = json::array({via});
  EXPECT_EQ(run(board, {{"net", "SIG"}, {"targetMm", 23}})["plan"]["side"], "right");
  // The lower-case spelling also shows that nets are compared without regard to case.
  board["vias"][0]["net"] = "sig";  // its own net never blocks
  EXPECT_EQ(run(board, {{"net", "SIG"}, {"targetMm", 23}})["plan"]["side"], "left");
  // A routed arc of another net above the track blocks the left side as well.
  json arc_board = kBoard;
  // The arc's lowest point, at 270 degrees, is (9.7, 6.6 - 5) = (9.7, 1.6), the same place as the
  // via above. Its centre and both of its ends lie higher up, so the curve itself must be
  // measured.
  arc_board["arcs"] = json::array({{{"center", {{"x", 9.7}, {"y", 6.6}}}, {"radius", 5.0}, {"startAngle", 250},
                                    {"endAngle", 290}, {"width", 0.2}, {"net", "GND"}, {"layer", "F.Cu"}}});
  EXPECT_EQ(run(arc_board, {{"net", "SIG"}, {"targetMm", 23}})["plan"]["side"], "right");
  // Copper on another layer doesn't block the bump, so the left side is free again.
  arc_board["arcs"][0]["layer"] = "B.Cu";
  EXPECT_EQ(run(arc_board, {{"net", "SIG"}, {"targetMm", 23}})["plan"]["side"], "left");
}
