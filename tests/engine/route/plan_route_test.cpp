// The route planner: its argument checks in order, the routing world it reads
// from the board, the grid search's order and bounds, and the smoothed reply.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/features.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/route.hpp"
#include "eda_checks/route_plan.hpp"

namespace route = eda_checks::route;
using nlohmann::json;

namespace {

// The net is a json value so that a test can pass nullptr for a pad on no net. Each pad is a 1 x 1
// mm square, reaching 0.5 mm from its centre.
json pad(const char* ref, const char* name, double x, double y, const char* layer, const json& net) {
  return {{"ref", ref}, {"name", name}, {"net", net},     {"x", x},          {"y", y},
          {"layer", layer}, {"sizeX", 1.0}, {"sizeY", 1.0}, {"shape", "rect"}};
}

// A 20 x 10 mm board with the net SIG between U1.1 (2, 5) and U2.1 (18, 5) on F.Cu.
json small_board() {
  // R1.1 covers y from 8.5 to 9.5, well above the line y = 5 between the two SIG pads, so the
  // straight route is open until a test puts something in its way.
  return {{"nets", {"SIG", "GND", "OTHER"}},
          {"outline", {{0, 0}, {20, 0}, {20, 10}, {0, 10}}},
          {"pads", {pad("U1", "1", 2, 5, "F.Cu", "SIG"), pad("U2", "1", 18, 5, "F.Cu", "SIG"),
                    pad("R1", "1", 10, 9, "F.Cu", "OTHER")}},
          {"revision", "r1"}};
}

// Builds the input from a default request that args can change member by member. A null in args
// removes the member, which is how a test leaves out net, from or to.
json input_of(json board, json args) {
  json base = {{"net", "SIG"}, {"from", "U1.1"}, {"to", "U2.1"}};
  // args may itself be null, from a {} in a table, and then there is nothing to iterate and the
  // defaults stand.
  for (auto& [k, v] : args.items()) base[k] = v;
  // erase returns the iterator after the removed member. Stepping past an erased one with ++ would
  // use an invalid iterator.
  for (auto it = base.begin(); it != base.end();) it = it->is_null() ? base.erase(it) : std::next(it);
  return {{"board", std::move(board)}, {"args", std::move(base)}};
}

// Runs the whole tool and returns its reply, whereas context below stops once the arguments and
// the board are read.
json plan(json board, json args = json::object()) { return eda_checks::run("plan_route", input_of(std::move(board), std::move(args))); }

// Reads the planning context without searching, so a test can look at the values a search would
// start from. On an error the expectation records the failure and an empty context is returned, so
// the test continues instead of dereferencing an error.
route::PlanContext context(json board, json args, json rules = nullptr) {
  json input = input_of(std::move(board), std::move(args));
  // Null leaves the rules member out. An empty array is still passed on as an empty rule list.
  if (!rules.is_null()) input["rules"] = std::move(rules);
  auto ctx = route::read_plan_context(input);
  EXPECT_TRUE(ctx.has_value()) << (ctx ? "" : ctx.error().dump());
  return ctx ? std::move(*ctx) : route::PlanContext{};
}

// A 0.2 mm GND track on F.Cu.
json gnd_track(double x0, double y0, double x1, double y1) {
  return {{"start", {{"x", x0}, {"y", y0}}}, {"end", {{"x", x1}, {"y", y1}}}, {"width", 0.2}, {"layer", "F.Cu"}, {"net", "GND"}};
}

// A rectangle from y = -1 to 11, past both edges of the 10 mm high board, so no route on its layer
// can slip round an end.
json wall(double x0, double x1) { return json::array({{x0, -1}, {x1, -1}, {x1, 11}, {x0, 11}}); }

}  // namespace

// Some rows hold two bad arguments to show which is tested first. An unknown net is reported
// before from = 3, from before to, and a drill that is not below the via size before gridMm = 0.
TEST(PlanRouteInputs, FailuresInStepOrder) {
  struct Case {
    const char* what;
    json board;
    json args;
    std::string code;
    std::string error;
  };
  // Each of these boards lacks one member. Without nets even SIG is unknown, although the pads
  // name it.
  json no_outline = small_board();
  no_outline.erase("outline");
  json no_nets = small_board();
  no_nets.erase("nets");
  // Pad names match without case, so u1.1 equals the default U1.1. The two grid rows lie just
  // outside the range, and its ends 0.05 and 5 are accepted in NumbersAndSources.
  const Case cases[] = {
      {"no net", small_board(), {{"net", nullptr}}, "bad_args", "net is required"},
      {"unknown net", small_board(), {{"net", "VCC"}, {"from", 3}}, "no_such_net", "VCC is not a net on this board"},
      {"no nets array", no_nets, {}, "no_such_net", "SIG is not a net on this board"},
      {"from no text", small_board(), {{"from", 1}, {"to", 2}}, "bad_args", "from is a pad as Ref.Pad (U1.3)"},
      {"to missing", small_board(), {{"to", nullptr}}, "bad_args", "to is a pad as Ref.Pad (U1.3)"},
      {"unknown pad", small_board(), {{"from", "U9.1"}}, "no_such_pad", "U9.1 is not a pad on this board"},
      {"same pad", small_board(), {{"to", "u1.1"}}, "bad_args", "from and to are the same pad"},
      {"empty layers", small_board(), {{"layers", json::array()}}, "bad_args",
       R"(layers are copper layers by name: ["F.Cu", "In1.Cu", "B.Cu"])"},
      {"no text layers", small_board(), {{"layers", {1, 2}}}, "bad_args",
       R"(layers are copper layers by name: ["F.Cu", "In1.Cu", "B.Cu"])"},
      {"star layer", small_board(), {{"layers", {"F.Cu", "*.Cu"}}}, "bad_args",
       R"(layers are copper layers by name: ["F.Cu", "In1.Cu", "B.Cu"])"},
      {"not copper", small_board(), {{"layers", {"Top"}}}, "bad_args",
       R"(layers are copper layers by name: ["F.Cu", "In1.Cu", "B.Cu"])"},
      {"drill not below size", small_board(), {{"viaSizeMm", 0.4}, {"viaDrillMm", 0.4}, {"gridMm", 0}}, "bad_args",
       "viaDrillMm must be smaller than viaSizeMm"},
      {"grid too fine", small_board(), {{"gridMm", 0.049}}, "bad_args", "gridMm is 0.05 to 5"},
      {"grid too coarse", small_board(), {{"gridMm", 5.01}}, "bad_args", "gridMm is 0.05 to 5"},
      {"no outline", no_outline, {}, "no_outline", "the board has no outline"},
  };
  for (const Case& c : cases) {
    const json r = plan(c.board, c.args);
    // The fallback true is the opposite of what is expected, so a reply without success fails as
    // well.
    EXPECT_EQ(r.value("success", true), false) << c.what;
    EXPECT_EQ(r.value("errorCode", ""), c.code) << c.what;
    EXPECT_EQ(r.value("error", ""), c.error) << c.what;
    // Error replies carry the engine name too. The same literal stands in the next test, so a
    // change of the version has to reach both.
    EXPECT_EQ(r.value("engine", ""), "ovix-eda-checks 0.26.0") << c.what;
  }
  const json no_board = eda_checks::run("plan_route", {{"args", {{"net", "SIG"}}}});
  EXPECT_EQ(no_board.value("errorCode", ""), "bad_args");
}

// A pad on another net is an answer, not an error: success stays true, found is false and there is
// no errorCode.
TEST(PlanRouteInputs, PadOnAnotherNetIsANotFoundSuccess) {
  json board = small_board();
  // A null net puts J1.2 on no net, which has its own wording in the reason.
  board["pads"].push_back(pad("J1", "2", 5, 5, "F.Cu", nullptr));
  const json other = plan(board, {{"net", "sig"}, {"to", "R1.1"}});
  // The whole reply is compared, so nothing beyond these four members may appear. Net and pad are
  // quoted as the caller spelled them: sig and j1.2, not SIG and J1.2.
  EXPECT_EQ(other, (json{{"success", true}, {"found", false}, {"reason", "R1.1 is on OTHER, not sig"}, {"engine", "ovix-eda-checks 0.26.0"}}));
  EXPECT_EQ(plan(board, {{"from", "j1.2"}})["reason"], "j1.2 is on no net, not SIG");
}

TEST(PlanRouteInputs, NumbersAndSources) {
  struct MaxNodes {
    json value;
    std::int64_t expected;
  };
  // Whole numbers from zero up are clamped to 1 to 500000: 0 gives 1 and 1000000 gives 500000. A
  // negative, a fraction or a text is not clamped but replaced by the default 50000.
  for (const MaxNodes& c : {MaxNodes{0, 1}, MaxNodes{1000000, 500000}, MaxNodes{-5, 50000},
                           MaxNodes{10.5, 50000}, MaxNodes{"7", 50000}, MaxNodes{7, 7}}) {
    EXPECT_EQ(context(small_board(), {{"maxNodes", c.value}}).max_nodes, c.expected) << c.value;
  }
  for (const double g : {0.05, 5.0}) EXPECT_EQ(context(small_board(), {{"gridMm", g}}).grid, g);

  // The clearance argument can only raise the value. 0.1 against a 0.15 rule gives 0.15, 0.1 with
  // no rule gives the default 0.2, and 0.5 wins over that default.
  const json clearance_rule = {{"kind", "clearance"}, {"gapMm", 0.15}, {"scope1", "All"}, {"scope2", "All"}};
  EXPECT_DOUBLE_EQ(context(small_board(), {{"clearanceMm", 0.1}}, json::array({clearance_rule})).clearance, 0.15);
  EXPECT_DOUBLE_EQ(context(small_board(), {{"clearanceMm", 0.1}}).clearance, 0.2);
  EXPECT_DOUBLE_EQ(context(small_board(), {{"clearanceMm", 0.5}}).clearance, 0.5);

  struct Width {
    const char* what;
    json rules;
    json args;
    double width;
    std::string from;
  };
  // Preferred=10mil is 10 x 0.0254 = 0.254 mm, the width expected where the planner takes this
  // descriptor ahead of its Min and Max.
  const json descriptor_rule = {{"descriptor", "Width (Min=8mil) (Max=20mil) (Preferred=10mil)"}, {"scope1", "All"}};
  // Numeric members come first, with preferredMm ahead of minMm. A text such as "0.3" is no
  // number, so the descriptors are read next and then the default 0.25. Where a descriptor has no
  // Preferred, its Min is used, which gives 0.15 in the priority row.
  const Width widths[] = {
      {"default", json::array(), {}, 0.25, "default 0.25"},
      {"numeric rule", json::array({{{"kind", "WIDTH"}, {"minMm", 0.2}, {"preferredMm", 0.3}}}), {}, 0.3,
       "the board's width rule"},
      {"text member falls to descriptors", json::array({{{"kind", "Width"}, {"preferredMm", "0.3"}}, descriptor_rule}),
       {}, 0.254, "the board's width rule"},
      {"text member, no descriptor", json::array({{{"kind", "Width"}, {"preferredMm", "0.3"}}}), {}, 0.25,
       "default 0.25"},
      {"descriptor by priority",
       json::array({{{"descriptor", "Width (Preferred=0.4mm)"}, {"scope1", "Net"}, {"priority", 1}},
                    {{"descriptor", "Width (Min=0.15)"}, {"scope1", "All"}, {"priority", 2}}}),
       {}, 0.15, "the board's width rule"},
      {"argument of no number", json::array({{{"kind", "width"}, {"widthMm", 0.3}}}), {{"widthMm", "x"}}, 0.3,
       "widthMm"},
  };
  for (const Width& c : widths) {
    const auto ctx = context(small_board(), c.args, c.rules);
    EXPECT_DOUBLE_EQ(ctx.width, c.width) << c.what;
    EXPECT_EQ(ctx.width_from, c.from) << c.what;
  }
  EXPECT_EQ(context(small_board(), {}).via_from, "default 0.6/0.3");
  EXPECT_EQ(context(small_board(), {}, json::array({{{"kind", "via"}, {"sizeMm", 0.5}, {"drillMm", 0.25}}})).via_from,
            "the board's via rule");
  // Size and drill are resolved one by one: the size comes from the argument and the drill from
  // the rule. The source names the arguments as soon as one of them is given.
  const auto sized = context(small_board(), {{"viaSizeMm", 0.8}}, json::array({{{"kind", "via"}, {"sizeMm", 0.5}, {"drillMm", 0.25}}}));
  EXPECT_EQ(sized.via_from, "viaSizeMm/viaDrillMm");
  EXPECT_DOUBLE_EQ(sized.via_size, 0.8);
  EXPECT_DOUBLE_EQ(sized.via_drill, 0.25);

  // With a single layer there is nothing for a via to connect, so vias are off without being
  // asked. The text "no" is not a boolean and leaves them on; only a real false turns them off.
  EXPECT_FALSE(context(small_board(), {{"layers", {"F.Cu"}}}).allow_vias);
  EXPECT_TRUE(context(small_board(), {{"allowVias", "no"}}).allow_vias);
  EXPECT_FALSE(context(small_board(), {{"allowVias", false}}).allow_vias);
}

TEST(PlanRouteInputs, DescriptorValuesKeepMilCaseSensitive) {
  namespace features = eda_checks::features;
  // Each entry tests one detail: mil in two spellings, a space after the equals sign and a missing
  // closing parenthesis. The last two give no value, the same as a key that is absent.
  const std::string_view d = "(Min=8mil) (Max=20MIL) (Preferred=10mil) (Gap= 3mm) (Open=4";
  EXPECT_DOUBLE_EQ(*features::descriptor_value_mm(d, "Preferred"), 0.254);
  EXPECT_DOUBLE_EQ(*features::descriptor_value_mm(d, "Max"), 20.0);  // only "mil" converts
  // This reader accepts MIL as well, so the same text gives 20 x 0.0254 = 0.508 mm instead of 20.
  EXPECT_DOUBLE_EQ(*features::descriptor_number_mm(d, "Max"), 0.508);
  EXPECT_FALSE(features::descriptor_value_mm(d, "Gap"));
  EXPECT_FALSE(features::descriptor_value_mm(d, "Open"));
  EXPECT_FALSE(features::descriptor_value_mm(d, "Width"));
}

TEST(PlanRouteInputs, AvoidSetsPoursAndExemptions) {
  struct Avoid {
    json value;
    bool avoids_gnd;
    bool avoids_other;
  };
  // True avoids every net. So does a list without any text in it, whether empty or holding only a
  // number. A list of names avoids just those, matched without case. A bare text is no list and
  // avoids nothing, like false.
  for (const Avoid& c : {Avoid{true, true, true}, Avoid{json::array(), true, true}, Avoid{json::array({1}), true, true},
                         Avoid{json::array({"gnd"}), true, false}, Avoid{"GND", false, false},
                         Avoid{false, false, false}}) {
    const auto ctx = context(small_board(), {{"avoidPours", c.value}});
    EXPECT_EQ(ctx.avoid.holds("GND"), c.avoids_gnd) << c.value;
    EXPECT_EQ(ctx.avoid.holds("OTHER"), c.avoids_other) << c.value;
  }
  json board = small_board();
  // Two of the five survive as pours. The route's own net is dropped whatever its case, and so are
  // a polygon without a net and one with only two points.
  board["polygons"] = {
      {{"net", "GND"}, {"layer", "F.Cu"}, {"points", {{1, 4}, {3, 4}, {3, 6}, {1, 6}}}},  // holds U1.1
      {{"net", "GND"}, {"layer", "B.Cu"}, {"points", {{1, 4}, {3, 4}, {3, 6}, {1, 6}}}},  // other layer
      {{"net", "sig"}, {"layer", "F.Cu"}, {"points", {{1, 4}, {3, 4}, {3, 6}}}},          // the route's own
      {{"net", ""}, {"layer", "F.Cu"}, {"points", {{1, 4}, {3, 4}, {3, 6}}}},
      {{"net", "GND"}, {"layer", "F.Cu"}, {"points", {{1, 4}, {3, 4}}}},
  };
  const auto ctx = context(board, {{"avoidPours", {"Gnd"}}});
  ASSERT_EQ(ctx.pours.size(), 2u);
  // exempt holds indexes into ctx.pours. Pour 0 spans (1, 4) to (3, 6) on F.Cu and so contains
  // U1.1 at (2, 5). The route has to start inside it, so it cannot be avoided. Its twin on B.Cu
  // does not touch the F.Cu pad.
  EXPECT_EQ(ctx.exempt, (std::vector<std::size_t>{0}));
  EXPECT_EQ(ctx.avoid_exempt, json::parse(R"([{"layer":"F.Cu","net":"GND","why":"it holds an end pad of the route"}])"));
}

TEST(PlanRouteInputs, KeepoutsAndObstacles) {
  struct Forbids {
    json rules;
    bool tracks;
    bool vias;
  };
  // A keep-out without rules forbids both tracks and vias. Once rules exist, a kind they do not
  // mention, or give as null, is allowed. False forbids and true allows, and texts match in
  // several spellings: Not Allowed, not_allowed, forbidden and No.
  for (const Forbids& c : {Forbids{nullptr, true, true}, Forbids{{{"tracks", "Not Allowed"}}, true, false},
                           Forbids{{{"tracks", true}, {"vias", "forbidden"}}, false, true},
                           Forbids{{{"tracks", "not_allowed"}, {"vias", "No"}}, true, true},
                           Forbids{{{"tracks", nullptr}}, false, false}, Forbids{{{"tracks", false}}, true, false},
                           Forbids{{{"vias", "allowed"}}, false, false}}) {
    json keepout = {{"points", {{0, 0}, {1, 0}, {1, 1}}}};
    if (!c.rules.is_null()) keepout["rules"] = c.rules;
    EXPECT_EQ(route::keepout_forbids(keepout, "tracks"), c.tracks) << c.rules;
    EXPECT_EQ(route::keepout_forbids(keepout, "vias"), c.vias) << c.rules;
  }

  json board = small_board();
  // The number in a description is the position in this list, so the second area is keepout 1 even
  // though the first was skipped. The last area forbids nothing and lands in neither list.
  board["keepouts"] = {
      {{"points", {{0, 0}, {1, 0}}}},  // too few points: skipped, still counted
      {{"points", {{5, 1}, {6, 1}, {{"x", 6}, {"y", 2}}}}, {"layers", {"Top*"}}},
      {{"name", "NV"}, {"layer", "B.Cu"}, {"points", {{5, 1}, {6, 1}, {6, 2}}}, {"rules", {{"tracks", true}, {"vias", "forbidden"}}}},
      {{"points", {{5, 1}, {6, 1}, {6, 2}}}, {"rules", {{"tracks", nullptr}}}},
  };
  // Only the GND track becomes an obstacle. The net-less track does not, nor does the route's own
  // net under the spelling Sig.
  board["tracks"] = {
      {{"start", {{"x", 4}, {"y", 0}}}, {"end", {{"x", 4}, {"y", 10}}}, {"width", 0.2}, {"layer", "F.Cu"}, {"net", "GND"}},
      {{"start", {{"x", 5}, {"y", 0}}}, {"end", {{"x", 5}, {"y", 10}}}, {"width", 0.2}, {"layer", "F.Cu"}, {"net", ""}},
      {{"start", {{"x", 6}, {"y", 0}}}, {"end", {{"x", 6}, {"y", 10}}}, {"width", 0.2}, {"layer", "F.Cu"}, {"net", "Sig"}},
  };
  // Unlike the track without a net, a via without one does block the route.
  board["vias"] = {{{"position", {{"x", 7}, {"y", 7}}}, {"size", 0.6}, {"net", ""}}};
  // Equal start and end angles mean a full circle, cut into 36 chords of 10 degrees. The arc of 5
  // degrees needs one chord.
  board["arcs"] = {
      {{"center", {{"x", 10}, {"y", 5}}}, {"radius", 1}, {"startAngle", 0}, {"endAngle", 0}, {"width", 0.2}, {"layer", "F.Cu"}, {"net", "GND"}},
      {{"center", {{"x", 10}, {"y", 5}}}, {"radius", 1}, {"startAngle", 0}, {"endAngle", 5}, {"width", 0.2}, {"layer", "F.Cu"}, {"net", "GND"}},
  };
  const auto ctx = context(board, {});
  ASSERT_EQ(ctx.no_tracks.size(), 1u);
  // The first usable area forbids vias as well as tracks but is not repeated here. It already
  // stands among the obstacles, which a via has to clear too, so this list is left with the areas
  // that forbid vias alone.
  ASSERT_EQ(ctx.no_vias.size(), 1u);
  EXPECT_EQ(ctx.no_tracks[0].layers, (std::vector<std::string>{"F.Cu", "B.Cu"}));
  EXPECT_EQ(ctx.no_tracks[0].description, json::parse(R"({"box":[5.0,1.0,6.0,2.0],"keepout":1})"));
  EXPECT_EQ(ctx.no_vias[0].description["keepout"], "NV");
  // R1.1, the GND track, 36 + 1 arc chords, the net-less via, the keep-out.
  ASSERT_EQ(ctx.obstacles.size(), 1u + 1u + 37u + 1u + 1u);
  // The order is pad 0, track 1, chords 2 to 38, via 39 and keep-out 40. The via blocks both
  // copper layers.
  EXPECT_EQ(ctx.obstacles[39].layers, (std::vector<std::string>{"F.Cu", "B.Cu"}));
  // The pads of the route's own net are included, because a new via must stay off every pad.
  EXPECT_EQ(ctx.pad_shapes.size(), 3u);
}

TEST(PlanRouteSearch, StraightRunExpandsExactlyItsLine) {
  const json r = plan(small_board());
  ASSERT_TRUE(r["found"].get<bool>()) << r.dump();
  EXPECT_EQ(r["planner"]["expandedNodes"], 33);  // (18 - 2) / 0.5 + 1 nodes, the goal last
  // The ends are written as pad names, not coordinates. With no corner between them the path is
  // just these two entries.
  EXPECT_EQ(r["routeNet"]["paths"], json::parse(R"([[{"pad":"U1.1"},{"pad":"U2.1"}]])"));
  EXPECT_EQ(r["lengthMm"], 16.0);
  EXPECT_EQ(r["viaAt"], json::array());

  // The limit of one node stops the search right after the start. withoutAvoid stays null then,
  // even though avoiding pours was asked for.
  const json limited = plan(small_board(), {{"maxNodes", 1}, {"avoidPours", true}});
  EXPECT_FALSE(limited["found"].get<bool>());
  EXPECT_EQ(limited["expandedNodes"], 1);
  EXPECT_EQ(limited["reason"], "no path within the search limit (maxNodes): try a coarser gridMm or a higher maxNodes");
  EXPECT_TRUE(limited["withoutAvoid"].is_null());
}

TEST(PlanRouteSearch, AxesHoldThePadCentres) {
  // The multiples of the step between the bounds are joined by the coordinates of the two pads.
  // 0.73 is inserted in order, while 2 is already a multiple and must not appear twice.
  EXPECT_EQ(route::grid_axis(0.5, 0, 2, 0.73, 2), (std::vector<double>{0, 0.5, 0.73, 1, 1.5, 2}));
  EXPECT_EQ(route::grid_axis(0.4, 0, 1, 0.4, 0.4), (std::vector<double>{0, 0.4, 0.8}));  // 1 is no multiple
  // With the bounds reversed the axis still holds 2 and the pad's 1.5, in ascending order.
  EXPECT_EQ(route::grid_axis(0.5, 2, 1, 1.5, 1.5), (std::vector<double>{1.5, 2}));
  const std::vector<double> axis{0, 0.5, 0.73, 1};
  // The nearest entry is taken, so a small difference such as 0.7301 still finds 0.73 at index 2.
  EXPECT_EQ(route::axis_index(axis, 0.7301), 2u);
  EXPECT_EQ(route::axis_index(axis, 1.0), 3u);

  json board = small_board();
  // 2.13 and 5.07 are no multiples of the 0.5 mm grid. The route still has to start at the exact
  // centre and not at the nearest grid point.
  board["pads"][0]["x"] = 2.13;
  board["pads"][0]["y"] = 5.07;
  const json r = plan(board);
  ASSERT_TRUE(r["found"].get<bool>()) << r.dump();
  EXPECT_EQ(r["lengthMm"], 15.94);  // from the exact centre: 15.87 along x, 0.07 along y
}

TEST(PlanRouteSearch, LayerChangeKeepsViasOffPadsAndNoViaAreas) {
  json board = small_board();
  // With one pad on each side of the board the route needs a via.
  board["pads"][1]["layer"] = "B.Cu";
  const json r = plan(board);
  ASSERT_TRUE(r["found"].get<bool>()) << r.dump();
  ASSERT_EQ(r["viaAt"].size(), 1u);
  EXPECT_EQ(r["vias"], 1);
  const json& way = r["routeNet"]["paths"][0];
  // A via appears in the path as two consecutive entries at the same x and y on different layers.
  // Counting these pairs ties the path to viaAt.
  int pairs = 0;
  // The loop starts after the first pad but can reach the last one as way[i + 1]. Pad entries have
  // no x, so contains has to be asked before the coordinates are read.
  for (std::size_t i = 1; i + 1 < way.size(); ++i) {
    if (way[i].contains("x") && way[i + 1].contains("x") && way[i]["x"] == way[i + 1]["x"] &&
        way[i]["y"] == way[i + 1]["y"]) {
      ++pairs;
      EXPECT_NE(way[i]["layer"], way[i + 1]["layer"]);
      EXPECT_EQ(json::array({way[i]["x"], way[i]["y"]}), r["viaAt"][0]);
    }
  }
  EXPECT_EQ(pairs, 1);
  const double vx = r["viaAt"][0][0].get<double>(), vy = r["viaAt"][0][1].get<double>();
  // The gap is the distance from the via's centre to the pad's square, with each axis clamped to
  // zero inside it. A via 1 mm beside a pad centre has 1 - 0.5 = 0.5 mm and just passes.
  for (const json& p : board["pads"]) {  // 1 x 1 pads: the via keeps 0.3 + 0.2 from their edges
    const double gap = std::hypot(std::max(std::abs(vx - p["x"].get<double>()) - 0.5, 0.0),
                                  std::max(std::abs(vy - p["y"].get<double>()) - 0.5, 0.0));
    EXPECT_GE(gap, 0.5 - 1e-9) << p.dump();
  }
  EXPECT_EQ(r.dump(), plan(board).dump());  // the same input, the same bytes

  // A no-via area over the middle: tracks run through it, the via lands outside it.
  board["keepouts"] = {{{"points", {{2.5, 0}, {17.5, 0}, {17.5, 10}, {2.5, 10}}}, {"rules", {{"vias", "no"}}}}};
  const json around = plan(board);
  ASSERT_TRUE(around["found"].get<bool>()) << around.dump();
  // Only the via count rises, since this area leaves tracks alone.
  EXPECT_EQ(around["planner"]["keepouts"], json::parse(R"({"noTracks":0,"noVias":1})"));
  const double ax = around["viaAt"][0][0].get<double>();
  // The via's radius of 0.3 and the clearance of 0.2 push its centre 0.5 mm out of the area, so
  // 2.5 becomes 2.0 and 17.5 becomes 18.0.
  EXPECT_TRUE(ax <= 2.0 + 1e-9 || ax >= 18.0 - 1e-9) << around["viaAt"].dump();
}

// Recomputes each answer of RouteWorld by going through all obstacles, so a lookup that overlooks
// one shows up as a difference.
TEST(PlanRouteSearch, IndexedTestsAgreeWithALinearScan) {
  json board = small_board();
  board["tracks"] = json::array();
  for (int i = 0; i < 60; ++i) {
    // The remainders scatter 60 tracks over x from 1 to 19 and y from 1 to 9 the same way in each
    // run. Where i is a multiple of 6 both length terms are zero, which adds tracks that are mere
    // points.
    const double x = 1 + (i * 7 % 19), y = 1 + (i * 3 % 9);
    board["tracks"].push_back({{"start", {{"x", x}, {"y", y}}}, {"end", {{"x", x + (i % 3)}, {"y", y + (i % 2)}}},
                               {"width", 0.1 + 0.05 * (i % 4)}, {"layer", i % 2 ? "F.Cu" : "B.Cu"}, {"net", "GND"}});
  }
  // The triangle forbids only vias, so it matters to via_site_legal and not to the segment test.
  board["keepouts"] = {{{"points", {{12, 2}, {13, 2}, {13, 3}}}, {"rules", {{"vias", "no"}}}}};
  const auto ctx = context(board, {});
  const route::RouteWorld world(ctx);
  int blocked = 0;
  for (int i = 0; i < 400; ++i) {
    const route::Point a{(i * 37 % 200) / 10.0, (i * 53 % 100) / 10.0};
    // A third of the probes run 0.5 mm to the right and a third 0.5 mm up. The rest have a equal
    // to b, a segment of length zero.
    const route::Point b{a.x + (i % 3 == 0 ? 0.5 : 0.0), a.y + (i % 3 == 1 ? 0.5 : 0.0)};
    for (const std::string layer : {"F.Cu", "B.Cu"}) {
      bool linear = true;
      for (const auto& o : ctx.obstacles) {
        if (std::ranges::find(o.layers, layer) == o.layers.end()) continue;
        // Skips an obstacle whose box is farther from the segment's box than half the track width
        // plus the clearance. It cannot come too close, so the answer stays the same.
        if (std::min(a.x, b.x) - 0.125 - ctx.clearance > o.box.max_x || o.box.min_x > std::max(a.x, b.x) + 0.125 + ctx.clearance ||
            std::min(a.y, b.y) - 0.125 - ctx.clearance > o.box.max_y || o.box.min_y > std::max(a.y, b.y) + 0.125 + ctx.clearance) {
          continue;
        }
        // The 1e-9 lets a segment exactly at the limit count as clear in spite of floating-point
        // error. The limit is the clearance plus the half width 0.125.
        if (route::shape_segment_distance(o.shape, a, b) < ctx.clearance + 0.125 - 1e-9) linear = false;
      }
      EXPECT_EQ(world.segment_clear_of_obstacles(a, b, 0.125, layer), linear) << a.x << "," << a.y << " " << layer;
      blocked += linear ? 0 : 1;
    }
    // A via is tested as a segment of length zero with radius 0.3. It must lie inside the outline,
    // clear the obstacles on every copper layer since it passes through them all, and clear all
    // pads and no-via areas.
    bool via = world.segment_inside_outline(a, a, 0.3);
    for (const auto& layer : ctx.copper_layers) via = via && world.segment_clear_of_obstacles(a, a, 0.3, layer);
    for (const auto& s : ctx.pad_shapes) via = via && route::shape_segment_distance(s, a, a) >= 0.3 + ctx.clearance - 1e-9;
    for (const auto& k : ctx.no_vias) via = via && route::shape_segment_distance(k.shape, a, a) >= 0.3 + ctx.clearance - 1e-9;
    EXPECT_EQ(world.via_site_legal(a), via) << a.x << "," << a.y;
  }
  EXPECT_GT(blocked, 50);  // the sample meets the obstacles, not only open board
}

TEST(PlanRouteReply, SmoothingTakesOnlyExactShortcuts) {
  json board = small_board();
  board["pads"][0]["x"] = 2;
  board["pads"][0]["y"] = 2;
  board["pads"][1]["x"] = 6;
  board["pads"][1]["y"] = 6;
  const json diagonal = plan(board);
  // From (2, 2) to (6, 6) is 4 x sqrt 2 = 5.657 mm, so the whole grid path has become a single
  // segment.
  EXPECT_EQ(diagonal["lengthMm"], 5.657);
  EXPECT_EQ(diagonal["routeNet"]["paths"][0].size(), 2u);
  EXPECT_EQ(diagonal["planner"]["algorithm"], "bounded A* in orthogonal and 45-degree steps, smoothed to straight and 45-degree segments");

  // A pour of another net on the diagonal, charged for: the grid path goes
  // round it and no shortcut cuts through it.
  board["polygons"] = {{{"net", "GND"}, {"layer", "F.Cu"}, {"points", {{3.7, 3.7}, {4.3, 3.7}, {4.3, 4.3}, {3.7, 4.3}}}}};
  // The pour is not avoided here, only made expensive with pourCost. Going round the 0.6 mm square
  // is cheaper, and smoothing must not undo that by cutting back through it.
  const json round_pour = plan(board, {{"pourCost", 2}});
  ASSERT_TRUE(round_pour["found"].get<bool>()) << round_pour.dump();
  EXPECT_EQ(round_pour["crossesPours"], json::array());
  EXPECT_GT(round_pour["lengthMm"].get<double>(), 5.657);
  // A pour every way crosses: the shortcut may cross it too.
  json strip = board;
  // The strip spans the full height of the board. With F.Cu alone there is no way under it, so the
  // crossing is unavoidable.
  strip["polygons"] = {{{"net", "GND"}, {"layer", "F.Cu"}, {"points", {{3, -1}, {5, -1}, {5, 11}, {3, 11}}}}};
  const json through = plan(strip, {{"layers", {"F.Cu"}}});
  // The length equals that of the open board: a shortcut may cross a pour that the grid path
  // crosses anyway.
  EXPECT_EQ(through["lengthMm"], 5.657);
  EXPECT_EQ(through["crossesPours"], json::parse(R"([{"layer":"F.Cu","net":"GND"}])"));
  EXPECT_NE(through["_hint"].get<std::string>().find("The route runs through the pours in crossesPours"), std::string::npos);

  // Not a 45-degree line: every segment of the plan is horizontal, vertical or 45 degrees.
  board.erase("polygons");
  // Now the pads are 4 mm apart in x and 2 mm in y, so the direct line is neither straight along
  // an axis nor at 45 degrees and may not be used as a shortcut.
  board["pads"][1]["y"] = 4;
  for (const bool smooth : {true, false}) {
    const json r = plan(board, {{"smooth", smooth}});
    // The path names its end pads without coordinates, so both centres are filled in by hand to
    // test the first and last segments too.
    std::vector<std::pair<double, double>> pts{{2, 2}};
    const json& way = r["routeNet"]["paths"][0];
    for (std::size_t i = 1; i + 1 < way.size(); ++i) pts.emplace_back(way[i]["x"], way[i]["y"]);
    pts.emplace_back(6, 4);
    for (std::size_t i = 1; i < pts.size(); ++i) {
      const double dx = std::abs(pts[i].first - pts[i - 1].first), dy = std::abs(pts[i].second - pts[i - 1].second);
      // A segment passes if it is vertical, horizontal or has equal extents on both axes.
      EXPECT_TRUE(dx < 1e-9 || dy < 1e-9 || std::abs(dx - dy) < 1e-9) << way.dump();
    }
    if (!smooth) {
      EXPECT_EQ(r["planner"]["algorithm"], "bounded A* in orthogonal and 45-degree steps");
      EXPECT_EQ(r["planner"]["smooth"], false);
      EXPECT_EQ(r["lengthMm"], 4.828);  // 2 mm up in 45-degree steps, 2 mm straight
    }
  }
}

TEST(PlanRouteReply, CollinearCornersDropUnlessTheyTurnBack) {
  // The first two numbers of a node index these axes and the third is its layer: N{2, 0, 0} lies
  // at x = 2, y = 0.
  const std::vector<double> xs{0, 1, 2}, ys{0, 1};
  using N = route::GridNode;
  struct Case {
    const char* what;
    std::vector<N> corners;
    std::size_t kept;
  };
  // A middle node is dropped only where the direction goes on unchanged. The row that turns back
  // runs 0, 2, 1 on one line, and without its middle the path would lose the stretch out to 2. At
  // a layer change both nodes stay, as together they mark the via.
  const Case cases[] = {
      {"straight run", {N{0, 0, 0}, N{1, 0, 0}, N{2, 0, 0}}, 2},
      {"turns back", {N{0, 0, 0}, N{2, 0, 0}, N{1, 0, 0}}, 3},
      {"corner", {N{0, 0, 0}, N{1, 0, 0}, N{1, 1, 0}}, 3},
      {"layer change between", {N{0, 0, 0}, N{1, 0, 0}, N{1, 0, 1}, N{2, 0, 1}}, 4},
      {"two nodes", {N{0, 0, 0}, N{2, 0, 0}}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(route::drop_collinear(c.corners, xs, ys).size(), c.kept) << c.what;
}

TEST(PlanRouteReply, FoundRepliesCarryTheTableKeys) {
  json board = small_board();
  // The board spells the net Sig, the pads say SIG and the request says sig. All three must be
  // matched without case.
  board["nets"] = {"Sig"};
  const json r = plan(board, {{"net", "sig"}, {"avoidPours", {"x"}}});
  // items() walks a json object in sorted key order, so the expected lists are alphabetical, with
  // _hint ahead of the lower-case names.
  std::vector<std::string> keys, planner_keys, route_keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  for (const auto& [k, v] : r["planner"].items()) planner_keys.push_back(k);
  for (const auto& [k, v] : r["routeNet"].items()) route_keys.push_back(k);
  // These are complete key lists, so a member added to or removed from the reply has to be changed
  // here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"_hint", "avoidPours", "crossesPours", "engine", "found", "lengthMm",
                                            "planner", "pourCost", "revision", "routeNet", "success", "viaAt", "vias"}));
  EXPECT_EQ(planner_keys, (std::vector<std::string>{"algorithm", "avoidExempt", "avoidPours", "clearanceMm",
                                                    "edgeClearanceMm", "expandedNodes", "gridMm", "keepouts", "layers",
                                                    "pourCost", "smooth", "viaFrom", "viasCheckedOn", "widthFrom"}));
  EXPECT_EQ(route_keys, (std::vector<std::string>{"layer", "net", "paths", "viaDrill", "viaSize", "width"}));
  EXPECT_EQ(r["routeNet"]["net"], "Sig");  // the board's spelling, which route_net requires
  EXPECT_EQ(r["revision"], "r1");
  EXPECT_EQ(r["avoidPours"], json::parse(R"(["x"])"));
  EXPECT_EQ(r["planner"]["viasCheckedOn"], json::parse(R"(["F.Cu","B.Cu"])"));
}

TEST(PlanRouteReply, NotFoundReasonsInRuleOrder) {
  // Puts a single item into the given member of a fresh small board, so each row has just one
  // thing in the way.
  const auto with = [](const char* member, json item) {
    json board = small_board();
    board[member] = json::array({std::move(item)});
    return board;
  };
  const json gnd_wall = {{"net", "GND"}, {"layer", "F.Cu"}, {"points", wall(8, 10)}};
  // U1.1 reaches from x = 1.5 to 2.5, so a pour starting at 2.3 overlaps its copper but not its
  // centre at 2. The pour touches the pad without holding it and is therefore not exempt.
  const json gnd_at_pad = {{"net", "GND"}, {"layer", "F.Cu"}, {"points", wall(2.3, 4)}};
  const json keepout_wall = {{"name", "K"}, {"layer", "F.Cu"}, {"points", wall(8, 10)}};
  const json track_wall = {{"start", {{"x", 9}, {"y", -1}}}, {"end", {{"x", 9}, {"y", 11}}}, {"width", 1}, {"layer", "F.Cu"}, {"net", "GND"}};
  struct Case {
    const char* what;
    json board;
    json args;
    std::string reason_start;
  };
  // Restricted to F.Cu the route cannot change layers to pass under a wall.
  const json one_layer = {{"layers", {"F.Cu"}}};
  // The rows keepout and limit share one board: with maxNodes at 3 the search limit is the reason
  // given, ahead of the keep-out. The checks after the loop pick rows by index, so moving a row
  // means changing those too.
  const Case cases[] = {
      {"held wrong", with("polygons", gnd_at_pad), {{"layers", {"F.Cu"}}, {"avoidPours", true}},
       "no legal path: an avoided pour touches an end pad"},
      {"avoided", with("polygons", gnd_wall), {{"layers", {"F.Cu"}}, {"avoidPours", {"gnd"}}},
       "no path keeps out of the avoided pours"},
      {"keepout", with("keepouts", keepout_wall), one_layer, "no legal path: keepout areas (keepoutsInTheWay)"},
      {"limit", with("keepouts", keepout_wall), {{"layers", {"F.Cu"}}, {"maxNodes", 3}}, "no path within the search limit"},
      {"blocked", with("tracks", track_wall), one_layer, "no legal path on this grid"},
  };
  for (const Case& c : cases) {
    const json r = plan(c.board, c.args);
    ASSERT_FALSE(r.value("found", true)) << c.what << r.dump();
    // rfind with position 0 returns 0 only if the reason begins with the given text.
    EXPECT_EQ(r["reason"].get<std::string>().rfind(c.reason_start, 0), 0u) << c.what << r["reason"];
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    // Whatever the reason, a failed search has the same members. Those that do not apply are empty
    // or null instead of missing.
    EXPECT_EQ(keys, (std::vector<std::string>{"ends", "engine", "expandedNodes", "found", "keepoutsInTheWay", "planner",
                                              "reason", "revision", "success", "withoutAvoid"}))
        << c.what;
    EXPECT_FALSE(r["planner"].contains("smooth")) << c.what;
    EXPECT_EQ(r["planner"]["algorithm"], "bounded A* in orthogonal and 45-degree steps") << c.what;
  }
  // The pour is listed at U1.1 with exempt false, which explains why the avoided copper ends the
  // route there.
  const json held = plan(cases[0].board, cases[0].args);
  EXPECT_EQ(held["ends"][0], json::parse(R"({"avoidedPoursHere":[{"exempt":false,"layer":"F.Cu","net":"GND"}],"pad":"U1.1"})"));
  EXPECT_EQ(held["ends"][1]["avoidedPoursHere"], json::array());
  const json avoided = plan(cases[1].board, cases[1].args);
  // Shows what giving up the avoidance would bring: the straight 16 mm run through the GND pour,
  // without a via.
  EXPECT_EQ(avoided["withoutAvoid"], json::parse(R"({"crossesPours":[{"layer":"F.Cu","net":"GND"}],"found":true,"lengthMm":16.0,"vias":0})"));
  const json keepout = plan(cases[2].board, cases[2].args);
  EXPECT_EQ(keepout["keepoutsInTheWay"], json::parse(R"([{"box":[8.0,-1.0,10.0,11.0],"keepout":"K","layers":["F.Cu"]}])"));
  // Nothing was to be avoided in this request, so there is no second result to give.
  EXPECT_TRUE(keepout["withoutAvoid"].is_null());
  const json blocked = plan(cases[4].board, cases[4].args);
  EXPECT_EQ(blocked["ends"], json::parse(R"([{"avoidedPoursHere":[],"pad":"U1.1"},{"avoidedPoursHere":[],"pad":"U2.1"}])"));
}

TEST(PlanRouteReply, EarlyRepliesHoldThreeKeys) {
  json board = small_board();
  board["pads"][1]["layer"] = "B.Cu";
  // A route from F.Cu to B.Cu needs a via, so refusing vias settles the answer before any search.
  EXPECT_EQ(plan(board, {{"allowVias", false}})["reason"], "the pads share no layer and allowVias is false");
  EXPECT_EQ(plan(board, {{"layers", {"F.Cu"}}})["reason"], "a pad is on no layer the route may use: add its layer to layers");
  // Refused only when even the window round the pads would exceed the budget.
  board["outline"] = {{0, 0}, {2000, 0}, {2000, 2000}, {0, 2000}};
  // The pads now lie almost corner to corner, so a window round them is nearly the whole board:
  // about 3976 x 3970, or 15.8 million cells a layer at 0.5 mm.
  board["pads"][1]["x"] = 1990;
  board["pads"][1]["y"] = 1990;
  EXPECT_EQ(plan(board, {{"gridMm", 0.5}}).value("errorCode", ""), "search_budget");
  // The unknown pad is reported although this grid is finer still, so the pads are looked up
  // before the budget is tested.
  EXPECT_EQ(plan(board, {{"gridMm", 0.05}, {"from", "x"}}).value("errorCode", ""), "no_such_pad");
}

TEST(PlanRouteSearch, FortyFiveDegreeStepsFollowADiagonalChannel) {
  // Two GND tracks along y = x +- 0.778 from edge to edge leave a diagonal
  // channel 0.55 mm either side of the pads' diagonal: wide enough for a
  // 0.2 mm track at 0.2 mm clearance running straight along it, too narrow
  // for the corners of a staircase of 0.5 mm orthogonal steps.
  json board = small_board();
  board["outline"] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  board["pads"] = {pad("U1", "1", 2, 2, "F.Cu", "SIG"), pad("U2", "1", 8, 8, "F.Cu", "SIG")};
  // The corner of a 0.3 mm pad reaches 0.212 mm towards the track, whose copper starts 0.45 mm
  // from the diagonal. That leaves 0.238 mm for the 0.2 mm clearance. The corner of a 1 mm pad
  // would reach 0.707 mm and overlap the track.
  board["pads"][0]["sizeX"] = board["pads"][0]["sizeY"] = 0.3;
  board["pads"][1]["sizeX"] = board["pads"][1]["sizeY"] = 0.3;
  // A distance of 0.55 mm measured square to a 45-degree line is 0.55 x sqrt 2 = 0.778 mm along an
  // axis.
  const double c = 0.55 * std::sqrt(2.0);
  board["tracks"] = {gnd_track(0, c, 10 - c, 10), gnd_track(c, 0, 10, 10 - c)};
  // The centre lines must stay 0.1 + 0.1 + 0.2 = 0.4 mm apart, and 0.55 mm allows that. The corner
  // of a 0.5 mm stair step lies 0.354 mm off the diagonal and would leave only 0.196 mm.
  const json r = plan(board, {{"layers", {"F.Cu"}}, {"widthMm", 0.2}, {"clearanceMm", 0.2}, {"edgeClearanceMm", 0}});
  ASSERT_EQ(r["found"], true) << r.dump();
  EXPECT_EQ(r["lengthMm"], 8.485);  // 6 sqrt 2: straight along the channel
  EXPECT_EQ(r["vias"], 0);
  EXPECT_EQ(r["planner"]["algorithm"], "bounded A* in orthogonal and 45-degree steps, smoothed to straight and 45-degree segments");
}

TEST(PlanRouteSearch, AFineGridOnALargeBoardSearchesAWindowRoundThePads) {
  // 150 x 150 mm at gridMm 0.1 is 2.26 million cells on one layer: above the
  // budget for the whole board, so the search keeps to a window round the pads.
  json board = small_board();
  board["outline"] = {{0, 0}, {150, 0}, {150, 150}, {0, 150}};
  // The pads are just 5 mm apart on a 150 mm board, so a small window can hold the whole route.
  board["pads"] = {pad("U1", "1", 50, 75, "F.Cu", "SIG"), pad("U2", "1", 55, 75, "F.Cu", "SIG")};
  const json args = {{"layers", {"F.Cu"}}, {"gridMm", 0.1}};
  const json r = plan(board, args);
  ASSERT_EQ(r["found"], true) << r.dump();
  EXPECT_EQ(r["lengthMm"], 5.0);
  // The pads span x from 50 to 55 at y = 75, and the window adds 2 mm on each side: 48 to 57 and
  // 73 to 77.
  EXPECT_EQ(r["planner"]["searchWindow"], json::parse("[48.0, 73.0, 57.0, 77.0]"));
  // Without a window the board fits the budget and no window is reported.
  EXPECT_FALSE(plan(board, {{"layers", {"F.Cu"}}, {"gridMm", 0.5}})["planner"].contains("searchWindow"));

  // U1 shut in by a ring of GND copper: no window the budget allows finds a
  // way out, and the reason says where the search stopped.
  board["tracks"] = {gnd_track(49, 74, 51, 74), gnd_track(51, 74, 51, 76), gnd_track(51, 76, 49, 76), gnd_track(49, 76, 49, 74)};
  // The sides of the ring pass 1 mm from the centre of U1.1, and with F.Cu as the only layer no
  // via can leave it.
  const json shut = plan(board, args);
  ASSERT_EQ(shut["found"], false) << shut.dump();
  EXPECT_EQ(shut["reason"],
            "no legal path within the search window round the pads (planner.searchWindow): at this gridMm the cell "
            "budget keeps the search off the rest of the board. A coarser gridMm searches farther");
  // The reason refers the reader to planner.searchWindow, so the reply must include it on a
  // failure too.
  EXPECT_TRUE(shut["planner"].contains("searchWindow"));
}
