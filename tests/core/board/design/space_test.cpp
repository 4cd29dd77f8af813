// The free-space search and the overlap check through a scripted agent: spots
// nearest first and apart by the clearance, touching and opposite-side parts,
// the size and count forms, the precise rule filter, the radius bound and the
// board read failure; and the helpers' corner and pair rules.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"

using nlohmann::json;

namespace {

// Exercises find_space in both its modes, the search for free spots and the overlap check, plus
// the geometry helpers underneath. A fixture holds the board as plain JSON members and answers the
// agent's commands from them, so a test fills the members, calls run and reads the reply. Inputs
// are written in mm and turned into board units here, while spots and extents come back in mm. The
// expected clearances and distances are worked out in the tests from the same rectangles.
std::int64_t U(double mm) { return pcb::mm_to_units(mm); }

// Corner order is lower left, then upper right, with the side flag last. A bottom part blocks
// spots on the bottom side alone.
json rect(const std::string& ref, double x1, double y1, double x2, double y2, bool bottom = false) {
  return json::array({ref, U(x1), U(y1), U(x2), U(y2), bottom});
}

// The agent's board: a 100 x 80 outline from (0, 0) unless told otherwise.
json board_data(json comps = json::array(), json tracks = json::array(), json vias = json::array(),
                json outline = json::array({{0, 0, 0}, {U(100), 0, 0}, {U(100), U(80), 0}, {0, U(80), 0}})) {
  // Arcs, polygons and keepouts stay empty, so what blocks a spot in these tests comes from the
  // part rectangles, the tracks, the vias or the outline.
  return {{"ok", true},          {"file", "C:\\b\\Space.PcbDoc"}, {"comps", std::move(comps)}, {"pads", json::array()},
          {"tracks", std::move(tracks)}, {"arcs", json::array()}, {"vias", std::move(vias)}, {"polys", json::array()},
          {"keepouts", json::array()}, {"outline", std::move(outline)}, {"unrouted", 0}};
}

// The answers read the members when a command arrives, not when the fixture is built, so a test
// may change rects, board or violations between two runs. They hold `this`, so a Space must stay
// where it was constructed.
struct Space {
  ScriptedAgent agent;
  json rects = json::array();
  json board = board_data();
  json violations = json::array();
  // Arguments of each run_drc call, gathered over all runs of this fixture. It is how a test tells
  // whether a design rule check was started at all.
  std::vector<json> batch_runs;

  Space() {
    agent.answers["comp_rects"] = [this](const auto&) { return agent_ok({{"ok", true}, {"rects", rects}}); };
    agent.answers["routing_state"] = [this](const auto&) { return agent_ok(board); };
    agent.answers["routing_drc"] = [this](const auto&) {
      return agent_ok({{"ok", true}, {"violationCount", violations.size()}, {"violations", violations}});
    };
  }
  json run(const json& args) {
    // The rule check is two steps: this verb starts it and reports success, and the routing_drc
    // answer then supplies the violations.
    agent.verbs["run_drc"] = [this](const json& a) {
      batch_runs.push_back(a);
      return json{{"success", true}};
    };
    agent.version = "24.1.0";
    return design::find_space(args, agent);
  }
};

// An extent is [x1, y1, x2, y2] in mm, the same order as Rect's members.
design::Rect extent_of(const json& spot) {
  const json& e = spot["extent"];
  return {e[0].get<double>(), e[1].get<double>(), e[2].get<double>(), e[3].get<double>()};
}

}  // namespace

TEST(FindSpace, AnEmptyAreaGivesThePointFirstAndSpotsKeepTheClearance) {
  Space s;
  // Nothing lies near (50, 40), so the asked point itself has to be the first spot, at distance 0.
  // Six spots are requested to have pairs to compare.
  const json reply = s.run({{"at", {{"x", 50}, {"y", 40}}}, {"sizeMm", {2, 2}}, {"clearanceMm", 0.5}, {"count", 6}});
  ASSERT_EQ(reply["success"], true) << reply;
  // Members that don't apply are present as null instead of being left out: there is no part here
  // because the size was given directly.
  EXPECT_EQ(reply["errorCode"], nullptr);
  EXPECT_EQ(reply["part"], nullptr);
  EXPECT_EQ(reply["side"], "top");
  EXPECT_EQ(reply["sizeMm"], json::array({2.0, 2.0}));
  const json& spots = reply["spots"];
  ASSERT_EQ(spots.size(), 6u);
  EXPECT_EQ(spots[0]["x"], 50.0);
  EXPECT_EQ(spots[0]["y"], 40.0);
  EXPECT_EQ(spots[0]["distanceMm"], 0.0);
  for (std::size_t i = 0; i < spots.size(); ++i) {
    if (i > 0) {
      EXPECT_GE(spots[i]["distanceMm"].get<double>(), spots[i - 1]["distanceMm"].get<double>());
    }
    for (std::size_t j = i + 1; j < spots.size(); ++j) {
      const design::Rect a = extent_of(spots[i]), b = extent_of(spots[j]);
      // Two rectangles are apart as soon as one axis separates them, so the gap is the larger of
      // the x and y separations. Extents 0..2 and 2.5..4.5 in x on the same row give 0.5 in x and
      // -2 in y, hence 0.5.
      const double gap = std::max(std::max(b.x1 - a.x2, a.x1 - b.x2), std::max(b.y1 - a.y2, a.y1 - b.y2));
      EXPECT_GE(gap, 0.5 - 1e-9) << spots[i] << " " << spots[j];
    }
  }
}

TEST(FindSpace, SpotsAvoidPartsOfTheSideAndCopperAndStayInside) {
  Space s;
  // U1 covers the search point, which forces the spots outwards. C9 shares the area but is on the
  // bottom, 8 to 10 mm to the right of the point.
  s.rects = {rect("U1", 45, 35, 55, 45), rect("C9", 58, 38, 60, 42, true)};
  s.board = board_data(json::array(), json::array({json::array({U(40), U(50), U(60), U(50), U(0.2), 1, "SIG"})}),
                       json::array({json::array({U(50), U(30), U(0.6), U(0.3), 1, 32, "GND"})}));
  // The large count matters: spots come nearest first, so a short list could stop before reaching
  // C9, the track or the via, and the checks below would prove nothing.
  const json reply = s.run({{"at", {{"x", 50}, {"y", 40}}}, {"sizeMm", {2, 2}}, {"count", 200}, {"radiusMm", 12}});
  ASSERT_EQ(reply["success"], true) << reply;
  // The forbidden areas are the items grown by the 0.25 mm clearance that applies when none is
  // given. The track adds half its 0.2 mm width, 0.1 + 0.25 = 0.35, and the via half its 0.6 mm
  // diameter, 0.3 + 0.25 = 0.55.
  const design::Rect u1{45 - 0.25, 35 - 0.25, 55 + 0.25, 45 + 0.25};
  const design::Rect track{40 - 0.35, 50 - 0.35, 60 + 0.35, 50 + 0.35};
  const design::Rect via{50 - 0.55, 30 - 0.55, 50 + 0.55, 30 + 0.55};
  bool under_bottom_part = false;
  for (const json& spot : reply["spots"]) {
    const design::Rect r = extent_of(spot);
    EXPECT_FALSE(design::rects_overlap(r, u1)) << spot;
    EXPECT_FALSE(design::rects_overlap(r, track)) << spot;
    EXPECT_FALSE(design::rects_overlap(r, via)) << spot;
    under_bottom_part = under_bottom_part || design::rects_overlap(r, {58, 38, 60, 42});
  }
  EXPECT_TRUE(under_bottom_part) << "a bottom part does not block the top side";

  // Without copper the track's row is free.
  const json free = s.run({{"at", {{"x", 50}, {"y", 50}}}, {"sizeMm", {2, 2}}, {"copper", false}, {"count", 1}});
  // The track runs straight through (50, 50), so distance 0 shows that it was left out. U1 ends at
  // y = 45 and doesn't reach the 2 x 2 mm spot.
  EXPECT_EQ(free["spots"][0]["distanceMm"], 0.0) << free;
}

TEST(FindSpace, APartSetsSizeSideAndOriginAndNearCentresTheSearch) {
  Space s;
  s.rects = {rect("R1", 10, 10, 14, 12, true), rect("U1", 40, 40, 50, 50)};
  s.board = board_data(json::array({json::array({"R1", U(11), U(11), 0, 32, "0805", 1, "L"})}));
  // The search point is the centre of U1's rectangle, (45, 45). U1 is on top and R1 on the bottom,
  // so U1 doesn't block its own centre. R1's rectangle, 10..14 by 10..12, gives the 4 x 2 size.
  const json reply = s.run({{"part", "R1"}, {"near", "U1"}, {"count", 1}, {"radiusMm", 10}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["part"], "R1");
  EXPECT_EQ(reply["side"], "bottom");
  EXPECT_EQ(reply["sizeMm"], json::array({4.0, 2.0}));
  // The origin sits 1 mm left of the extent's centre: the spot is where it goes.
  const json& spot = reply["spots"][0];
  EXPECT_EQ(spot["distanceMm"], 0.0);
  // The extent's centre lands on (45, 45). R1's origin at x = 11 is 1 mm left of its centre at x =
  // 12, so the reported x is 45 - 1 = 44.
  EXPECT_EQ(spot["x"], 44.0);
  EXPECT_EQ(spot["y"], 45.0);

  // "Bottom" is not a side: the part's own stays.
  EXPECT_EQ(s.run({{"part", "R1"}, {"near", "U1"}, {"side", "Bottom"}, {"count", 1}})["side"], "bottom");
  // The lower-case name is accepted and wins over the side the part is on.
  EXPECT_EQ(s.run({{"part", "R1"}, {"near", "U1"}, {"side", "top"}, {"count", 1}})["side"], "top");
}

TEST(FindSpace, ArgumentFormsAndFailures) {
  struct Case {
    json args;
    json success;
    // An empty code or error means that the member isn't compared for that case; the same goes for
    // a spot count of 0.
    std::string code, error;
    std::size_t spots;
  };
  const json at = {{"x", 50}, {"y", 40}};
  // A count of 0 is raised to one spot, and a negative radius finds no space rather than being
  // refused. A part that isn't on the board gives the same message as a missing size, while an
  // unknown near ref has its own code. The 200 mm wide spot can't fit the 100 mm board.
  const Case cases[] = {
      {{{"at", at}, {"sizeMm", {2, 2}}, {"count", 0}}, true, "", "", 1},
      {{{"at", at}, {"sizeMm", {"a", 3}}, {"count", 1}}, true, "", "", 1},
      {{{"at", at}, {"sizeMm", {2}}}, false, "bad_args", "part (a designator on the board) or sizeMm [w, h] is required", 0},
      {{{"part", "NOPE"}, {"at", at}}, false, "bad_args", "part (a designator on the board) or sizeMm [w, h] is required", 0},
      {{{"sizeMm", {2, 2}}}, false, "bad_args", "near (a designator) or at {x, y} is required", 0},
      {{{"sizeMm", {2, 2}}, {"near", "X9"}}, false, "near_not_found", "X9 is not on the board", 0},
      {{{"at", at}, {"sizeMm", {2, 2}}, {"radiusMm", 250.5}}, false, "bad_args", "radiusMm is at most 250 mm", 0},
      {{{"at", at}, {"sizeMm", {200, 2}}}, false, "no_space", "", 0},
      {{{"at", at}, {"sizeMm", {2, 2}}, {"radiusMm", -1}}, false, "no_space", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // A fresh fixture for each case keeps one case's state out of the next.
    Space s;
    const json reply = s.run(c.args);
    EXPECT_EQ(reply["success"], c.success) << reply;
    if (!c.code.empty()) {
      EXPECT_EQ(reply["errorCode"], c.code);
    }
    if (!c.error.empty()) {
      EXPECT_EQ(reply["error"], c.error);
    }
    if (c.spots > 0) {
      EXPECT_EQ(reply["spots"].size(), c.spots);
    }
  }
  Space s;
  // A width that isn't a number becomes 1.0, and the height beside it is kept.
  EXPECT_EQ(s.run({{"at", at}, {"sizeMm", {"a", 3}}})["sizeMm"], json::array({1.0, 3.0}));
  // no_space is a result, not a message: its reply has no error member, which is why the table
  // leaves that text empty.
  EXPECT_FALSE(s.run({{"at", at}, {"sizeMm", {200, 2}}}).contains("error"));
}

TEST(FindSpace, CheckModeListsOverlapsAndPartsOutside) {
  Space s;
  // R1 and R2 share the edge x = 12 and must not count as overlapping; C1 has R1's exact rectangle
  // but lies on the other side. U1 and D1 share the square 29..30. J1 ends at 102, past the 100 mm
  // edge, and E1 is inside but just 0.1 mm from the left edge, which also counts as outside.
  s.rects = {rect("R1", 10, 10, 12, 12), rect("R2", 12, 10, 14, 12),       // touching
             rect("C1", 10, 10, 12, 12, true),                              // other side
             rect("U1", 20, 20, 30, 30), rect("D1", 29, 29, 31, 31),        // overlapping
             rect("J1", 95, 40, 102, 45), rect("E1", 0.1, 40, 2, 42)};      // out, too near the edge
  const json reply = s.run({{"check", true}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["overlaps"], json::array({json::array({"U1", "D1"})}));
  EXPECT_EQ(reply["outsideOutline"], json::array({"J1", "E1"}));
  EXPECT_EQ(reply["parts"], 7);
  EXPECT_EQ(reply["precise"], nullptr);
  // The plain check is pure geometry: without the precise argument no rule check may be started.
  EXPECT_TRUE(s.batch_runs.empty());

  // A board without an outline has every part inside.
  s.board = board_data(json::array(), json::array(), json::array(), json::array());
  EXPECT_EQ(s.run({{"check", true}})["outsideOutline"], json::array());
}

TEST(FindSpace, PreciseKeepsComponentClearanceRulesInAnySpelling) {
  Space s;
  // The first element is the rule's name. It is matched without regard to case or spaces and may
  // carry a suffix, so the first two rows are kept; plain "Clearance" isn't a component rule and
  // is dropped, leaving 2.
  s.violations = {json::array({"Component Clearance", "x", 0, 0, 1, 1, "a", "b"}),
                  json::array({"ComponentCLEARANCE (U1)", "x", 0, 0, 1, 1, "a", "b"}),
                  json::array({"Clearance", "x", 0, 0, 1, 1, "a", "b"})};
  const json reply = s.run({{"check", true}, {"precise", true}});
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["precise"]["count"], 2) << reply["precise"];
  EXPECT_EQ(s.batch_runs.size(), 1u);
}

TEST(FindSpace, AFailedBoardReadIsTheAnswer) {
  Space s;
  // The check needs the board's outline, so a failed read must end the call and not give an empty
  // list of overlaps, which would read as a good board.
  s.agent.answers["routing_state"] = [](const auto&) {
    return json{{"success", false}, {"errorCode", "agent_timeout"}, {"error", "no answer"}};
  };
  const json reply = s.run({{"check", true}});
  EXPECT_EQ(reply["success"], false) << reply;
  EXPECT_FALSE(reply.contains("overlaps")) << reply;
}

TEST(FindSpaceHelpers, CornersPairsAndUnits) {
  const std::vector<eda_checks::geom::Point> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // The distance is inclusive: corners exactly 1 mm from the edge pass with a clearance of 1 and
  // fail with 1.01.
  EXPECT_TRUE(design::rect_inside_outline(square, 1, {1, 1, 9, 9}));
  EXPECT_FALSE(design::rect_inside_outline(square, 1.01, {1, 1, 9, 9}));
  EXPECT_FALSE(design::rect_inside_outline(square, 0, {5, 5, 11, 6}));
  // Two points enclose no area, so they count as no outline and a rectangle far away is still
  // inside.
  EXPECT_TRUE(design::rect_inside_outline(std::span(square).first(2), 0, {50, 50, 60, 60}));

  // Entries that don't start with two numbers are skipped: a bare string, a single number, and a
  // pair whose first value is text. [4.5, 5, 9] counts, with its third value ignored, so two
  // points come out.
  const json items = json::array({json::array({1, 2}), "x", json::array({3}), json::array({4.5, 5, 9}),
                                  json::array({"6", 7})});
  // The position is advanced by the helper itself and has to live outside the loop; an empty
  // result ends it.
  std::size_t pos = 0;
  std::vector<eda_checks::geom::Point> points;
  while (auto p = design::next_numeric_pair(items.get_ref<const json::array_t&>(), pos)) points.push_back(*p);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[1].x, 4.5);

  EXPECT_NEAR(design::zeziru_units_to_mm(393700.78740157484), 1.0, 1e-12);
  // Text isn't converted even when it spells a number; it yields 0.
  EXPECT_EQ(design::zeziru_units_to_mm("10000"), 0.0);
}
