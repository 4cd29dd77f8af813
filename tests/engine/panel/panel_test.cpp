// Step-and-repeat panels: the layout, cut positions, free stretches and item
// tests the service's panel code shares, the V-score and mouse-bite drawings,
// and the planner's arguments, copper measurement and rule verdicts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "eda_checks/eda_checks.hpp"
#include "eda_checks/panel.hpp"

using nlohmann::json;
namespace panel = eda_checks::panel;

namespace {

// Lists the corners bottom left, bottom right, top right, top left and leaves the ring open: the
// first corner is not repeated at the end.
json rect_outline(double x0, double y0, double x1, double y1) {
  return json::array({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// The outline starts at (0, 0), so a copy's position on the panel is also its shift. Members of
// extra are merged last and replace a member of the same name; extra has to be an object.
json board(double w, double h, json extra = json::object()) {
  json b = {{"outline", rect_outline(0, 0, w, h)}};
  b.update(extra);
  return b;
}

// Runs the planner through the engine's entry rather than its own functions. A null stack is left
// out of the input altogether, which is how the tests ask for a board of unknown thickness.
json plan(const json& b, json args, json stack = nullptr) {
  json in = {{"board", b}, {"args", std::move(args)}};
  if (!stack.is_null()) in["stack"] = std::move(stack);
  return eda_checks::run("panelize", in);
}

// Calls the layout step directly, past the planner's argument checks and defaults, so a test can
// pass a rail gap of its own. The result is filled into a json that starts out null.
json layout(double w, double h, std::uint64_t rows, std::uint64_t cols, double gap, double rail, double rail_gap) {
  json out;
  panel::build_panel_layout(out, w, h, rows, cols, gap, rail, rail_gap);
  return out;
}

// Keeps the order of the rows, so a test can pin where a rule stands as well as that it is there.
// The reply needs a separation kind: with none, jlcpcb is null and the lookup throws.
std::vector<std::string> rule_names(const json& reply) {
  std::vector<std::string> out;
  for (const json& r : reply["jlcpcb"]["rules"]) out.push_back(r["rule"]);
  return out;
}

// Finds a row by its exact, full text; the first match wins.
json rule(const json& reply, const std::string& name) {
  for (const json& r : reply["jlcpcb"]["rules"]) {
    if (r["rule"] == name) return r;
  }
  // A missing rule comes back as null, and reading "ok" from that gives null too. Checks for true
  // or false therefore fail on a missing row, but a check for a null verdict has to compare the
  // whole row.
  return nullptr;
}

// The expected form of a drawn line. Its ends are compared in order, so a line drawn from the
// other end does not match.
json line(double x1, double y1, double x2, double y2) {
  return {{"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}, {"width", 0.1}};
}

}  // namespace

TEST(PanelLayout, CopiesRailsHolesAndFiducials) {
  // Across: 5 + 50 + 2 + 50 + 5 = 112, with the second copy at 5 + 50 + 2 = 57. Up: 5 + 30 + 5 =
  // 40. Holes sit on the rails' centre lines, 2.5 mm in, and fiducials 5 mm further along the
  // rail. The top right corner gets neither, so the marks are not symmetric.
  EXPECT_EQ(layout(50, 30, 1, 2, 2, 5, 0),
            (json{{"size", {112.0, 40.0}},
                  {"boards", {{5.0, 5.0}, {57.0, 5.0}}},
                  {"toolingHoles", {{2.5, 2.5}, {109.5, 2.5}, {2.5, 37.5}}},
                  {"fiducials", {{7.5, 2.5}, {104.5, 2.5}, {7.5, 37.5}}}}));
  // A 4 mm rail still counts as a rail but is too narrow for holes and fiducials; the 5 mm rail
  // above is wide enough.
  const json rail4 = layout(50, 30, 1, 2, 2, 4, 0);
  EXPECT_EQ(rail4["toolingHoles"], json::array());
  EXPECT_EQ(rail4["fiducials"], json::array());
  // Without rails the panel is just the copies and their gap: 50 + 2 + 50 = 102.
  const json bare = layout(50, 30, 1, 2, 2, 0, 0);
  EXPECT_EQ(bare["size"], (json{102.0, 30.0}));
  EXPECT_EQ(bare["boards"], (json{{0.0, 0.0}, {52.0, 0.0}}));
  // The bottom row first, each row left to right; the rail gap moves every copy in.
  EXPECT_EQ(layout(10, 5, 2, 3, 1, 5, 1)["boards"],
            (json{{6.0, 6.0}, {17.0, 6.0}, {28.0, 6.0}, {6.0, 12.0}, {17.0, 12.0}, {28.0, 12.0}}));
  EXPECT_EQ(layout(10.0 / 3.0, 1, 1, 2, 0, 0, 0)["boards"][1], (json{3.333, 0.0})) << "rounded to 0.001 mm";
}

TEST(PanelLayout, CutsStretchesAndItemTests) {
  // The arguments are the first copy's start, the copy's length, the number of copies and the
  // rail. Each cut is one length after the last: 5, 55, 105.
  EXPECT_EQ(panel::cut_offsets(5, 50, 2, 5), (std::vector<double>{5, 55, 105}));
  // The rail, not the start, decides about the outer cuts: with a rail of 0 the ones at 5 and 105
  // go, as nothing lies beyond them to cut off.
  EXPECT_EQ(panel::cut_offsets(5, 50, 2, 0), (std::vector<double>{55}));
  EXPECT_EQ(panel::cut_offsets(0, 50, 1, 0), (std::vector<double>{}));

  using S = std::vector<panel::Interval>;
  // The blocked intervals are given out of order on purpose; the free stretches still come back in
  // ascending order.
  EXPECT_EQ(panel::free_stretches(0, 40, {{27.5, 32.5}, {7.5, 12.5}}), (S{{0, 7.5}, {12.5, 27.5}, {32.5, 40}}));
  EXPECT_EQ(panel::free_stretches(0, 40, {}), (S{{0, 40}}));
  // Blocks that touch at 10 leave no stretch of zero length between them, and 8 to 12, which
  // overlaps both, changes nothing.
  EXPECT_EQ(panel::free_stretches(0, 40, {{5, 10}, {10, 20}, {8, 12}}), (S{{0, 5}, {20, 40}})) << "touching, overlapping";
  // Blocks reaching past either end are clipped to the range: no stretch starts below 0 or ends
  // above 40.
  EXPECT_EQ(panel::free_stretches(0, 40, {{-5, 2}, {38, 45}}), (S{{2, 38}}));

  for (const char* layer : {"F.Cu", "In2.Cu", "*.Cu"}) EXPECT_TRUE(panel::is_copper_layer(layer)) << layer;
  // The test is case-sensitive, and a layer that is a number or null is answered with false
  // instead of an exception.
  for (const json& layer : {json("F.SilkS"), json("L57"), json("f.cu"), json(3), json(nullptr)}) {
    EXPECT_FALSE(panel::is_copper_layer(layer)) << layer;
  }
  // The order is left, right, bottom, top, not two corner points. A point 0.04 mm from an edge
  // counts as on it, one at 0.05 mm no longer does.
  const std::array<double, 4> edges = {0, 50, 0, 30};
  EXPECT_TRUE(panel::on_panel_edge(edges, 0.04, 10));
  EXPECT_TRUE(panel::on_panel_edge(edges, 25, 29.96));
  EXPECT_FALSE(panel::on_panel_edge(edges, 0.05, 10));
  EXPECT_FALSE(panel::on_panel_edge(edges, 25, 15));
}

TEST(PanelSeparation, VScoreCutsAndMarks) {
  const json railed = plan(board(50, 30), {{"rows", 2}, {"cols", 2}, {"separation", "vscore"}});
  ASSERT_EQ(railed["success"], true) << railed;
  // The gap is left out, and V-score then uses 0: 5 + 50 + 50 + 5 = 110 and 5 + 30 + 30 + 5 = 70.
  EXPECT_EQ(railed["panelMm"], (json{110.0, 70.0}));
  EXPECT_EQ(railed["separation"], (json{{"kind", "vscore"}, {"cutsX", {5.0, 55.0, 105.0}}, {"cutsY", {5.0, 35.0, 65.0}}}));
  const json& lines = railed["outlineLayer"]["lines"];
  const json& texts = railed["outlineLayer"]["texts"];
  // Three vertical and three horizontal cuts, each labelled at both ends, make 6 lines and 12
  // texts. The sizes are asserted before the indexing below relies on them.
  ASSERT_EQ(lines.size(), 6u);
  ASSERT_EQ(texts.size(), 12u);
  // Vertical cuts come first, left to right, then the horizontal ones from the bottom up; each
  // runs the full panel, rails included.
  EXPECT_EQ(lines[2], line(105, 0, 105, 70));
  EXPECT_EQ(lines[3], line(0, 5, 110, 5));
  // The label stands 0.4 mm beside its cut. On the bottom rail its 1 mm height ends 0.3 mm below
  // the boards: 5 - 0.3 - 1 = 3.7. On the top rail it starts 0.3 mm above them, at 65.3.
  EXPECT_EQ(texts[0], (json{{"text", "V-CUT"}, {"x", 5.4}, {"y", 3.7}, {"size", 1.0}, {"rotation", 0}}));
  EXPECT_EQ(texts[1]["y"], 65.3);
  EXPECT_EQ(texts[4]["x"], 99.6) << "105 + 5.4 would pass 109.5";
  // Labels of a horizontal cut are turned by 90 degrees and follow the same rule: 65 + 5.4 = 70.4
  // would pass 69.5, so this one goes to the other side of its cut, at 65 - 5.4 = 59.6.
  EXPECT_EQ(texts[10], (json{{"text", "V-CUT"}, {"x", 4.7}, {"y", 59.6}, {"size", 1.0}, {"rotation", 90}}));
  EXPECT_EQ(texts[11]["x"], 106.3);
  EXPECT_EQ(railed["holes"], json::array());

  // With no rail to print on, the labels move outside the 100 x 60 mm panel, 1 mm clear of it: the
  // 1 mm text starts at -2 below and at 61 above. One cut each way gives four texts, the vertical
  // cut's two first.
  const json bare = plan(board(50, 30), {{"rows", 2}, {"cols", 2}, {"separation", "vscore"}, {"railMm", 0}});
  EXPECT_EQ(bare["separation"]["cutsX"], (json{50.0}));
  EXPECT_EQ(bare["outlineLayer"]["texts"][0]["y"], -2.0);
  EXPECT_EQ(bare["outlineLayer"]["texts"][1]["y"], 61.0);
  EXPECT_EQ(bare["outlineLayer"]["texts"][2]["x"], -1.0);
  EXPECT_EQ(bare["outlineLayer"]["texts"][3]["x"], 102.0);

  // A single column still needs two cuts to free it from its rails; without rails nothing is left
  // to cut.
  EXPECT_EQ(plan(board(50, 30), {{"cols", 1}, {"separation", "vscore"}})["separation"]["cutsX"], (json{5.0, 55.0}));
  EXPECT_EQ(plan(board(50, 30), {{"cols", 1}, {"separation", "vscore"}, {"railMm", 0}})["separation"]["cutsX"],
            json::array());
}

TEST(PanelSeparation, TabsOnEdgesOfEachLength) {
  // One copy 120 x 10 mm with rails: every edge is outer and carries tabs.
  panel::PanelFrame frame{120, 10, 1, 1, 2, 5, 134, 24, {{7, 7}}};
  // The frame goes in directly, so its numbers have to agree with one another: the copy starts at
  // rail 5 + gap 2 = 7, and the panel is 120 + 2 * 7 = 134 by 10 + 2 * 7 = 24.
  const panel::Separation s = panel::tab_separation(frame);
  // Three tabs on each 120 mm edge and one on each 10 mm edge: 3 + 3 + 1 + 1 = 8.
  EXPECT_EQ(s.kind, (json{{"kind", "tabs"}, {"tabs", 8}}));
  ASSERT_EQ(s.holes.size(), 40u) << "five holes a tab";
  // A long edge has 4 slots and 6 tab sides, a short one 2 and 2, so the copy takes 10 + 10 + 4 +
  // 4 = 28 lines. The rails' inner edges add 4 + 4 + 2 + 2 = 12.
  ASSERT_EQ(s.lines.size(), 40u);
  // The 120 mm bottom edge: tabs centred 20, 60 and 100 mm along it, slots between, sides down to the rail.
  EXPECT_EQ(s.lines[0], line(7, 7, 24.5, 7));
  // A tab is 5 mm wide: the first is centred at 7 + 20 = 27 and leaves 24.5 to 29.5 open between
  // two slots.
  EXPECT_EQ(s.lines[1], line(29.5, 7, 64.5, 7));
  EXPECT_EQ(s.lines[3], line(109.5, 7, 127, 7));
  EXPECT_EQ(s.lines[4], line(24.5, 7, 24.5, 5));
  // The five holes stand 1 mm apart about the tab's centre, here from 25 to 29, and 0.1 mm outside
  // the board's edge at 7.
  EXPECT_EQ(s.holes[0], (json{{"x", 25.0}, {"y", 6.9}, {"drill", 0.6}, {"plated", false}}));
  // The fifteenth hole is the last one of the bottom edge: the third tab's centre at 107, plus 2.
  EXPECT_EQ(s.holes[14]["x"], 109.0);
  // The 10 mm left edge: one tab in its middle with a slot on each side.
  EXPECT_EQ(s.lines[20], line(7, 7, 7, 9.5));
  // The edge runs from 7 to 17, so its tab is centred at 12 and spans 9.5 to 14.5.
  EXPECT_EQ(s.lines[21], line(7, 14.5, 7, 17));
  EXPECT_EQ(s.lines[22], line(7, 9.5, 5, 9.5));
  // Edges are handled bottom, top, left, right: 15 holes each on the bottom and top come before
  // this one.
  EXPECT_EQ(s.holes[30], (json{{"x", 6.9}, {"y", 10.0}, {"drill", 0.6}, {"plated", false}}));
  // The rails' inner edges leave the outer tabs open.
  EXPECT_EQ(s.lines[28], line(5, 5, 24.5, 5));
  EXPECT_EQ(s.lines[36], line(5, 5, 5, 9.5));
  EXPECT_EQ(s.lines[39], line(129, 14.5, 129, 19));

  // 5 mm edges carry no tab: one slot line along each, and the rails whole.
  const panel::Separation small = panel::tab_separation({5, 5, 1, 1, 2, 5, 19, 19, {{7, 7}}});
  EXPECT_EQ(small.kind["tabs"], 0);
  EXPECT_EQ(small.holes, json::array());
  // Four slot lines along the copy and four unbroken inner edges of the rails.
  EXPECT_EQ(small.lines.size(), 8u);
  EXPECT_EQ(small.lines[0], line(7, 7, 12, 7));

  // Two copies without rails: only the edges between them; the left one draws no tab sides.
  const panel::Separation pair = panel::tab_separation({10, 10, 1, 2, 2, 0, 22, 10, {{0, 0}, {12, 0}}});
  // Tabs are counted by edge, so the one bridge between the two copies counts twice, once for each
  // edge it joins.
  EXPECT_EQ(pair.kind["tabs"], 2);
  // The left copy's right edge draws the tab sides across the whole gap, 10 to 12. The right
  // copy's left edge adds its two slots only; sides of its own would draw the same lines twice.
  EXPECT_EQ(pair.lines, (json{line(10, 0, 10, 2.5), line(10, 7.5, 10, 10), line(10, 2.5, 12, 2.5),
                              line(10, 7.5, 12, 7.5), line(12, 0, 12, 2.5), line(12, 7.5, 12, 10)}));
  // Each facing edge has its own row of five holes, set 0.1 mm into the gap from either side: 10 +
  // 0.1 and 12 - 0.1.
  EXPECT_EQ(pair.holes[0]["x"], 10.1);
  EXPECT_EQ(pair.holes[5]["x"], 11.9);

  // A single copy without rails draws nothing.
  const json single = plan(board(50, 30), {{"cols", 1}, {"separation", "tabs"}, {"railMm", 0}});
  // Having nothing to separate is no error: the kind stays "tabs" with a count of 0.
  ASSERT_EQ(single["success"], true) << single;
  EXPECT_EQ(single["separation"], (json{{"kind", "tabs"}, {"tabs", 0}}));
  EXPECT_EQ(single["outlineLayer"]["lines"], json::array());
  EXPECT_EQ(single["holes"], json::array());
}

TEST(Panelize, Defaults) {
  json b = board(50, 30);
  // An outline away from the origin tells copyShift and boardsAt apart. The shift is what moves
  // the drawn board into place: 5 - 10 = -5 and 5 - 20 = -15 for the first copy, 57 - 10 = 47 for
  // the second.
  b["outline"] = rect_outline(10, 20, 60, 50);
  const json reply = plan(b, json::object());
  ASSERT_EQ(reply["success"], true) << reply;
  EXPECT_EQ(reply["rows"], 1);
  EXPECT_EQ(reply["cols"], 2);
  EXPECT_EQ(reply["gapMm"], 2.0);
  EXPECT_EQ(reply["railMm"], 5.0);
  EXPECT_EQ(reply["boardMm"], (json{50.0, 30.0}));
  EXPECT_EQ(reply["panelMm"], (json{112.0, 40.0}));
  EXPECT_EQ(reply["boardsAt"], (json{{5.0, 5.0}, {57.0, 5.0}}));
  EXPECT_EQ(reply["copyShift"], (json{{-5.0, -15.0}, {47.0, -15.0}}));
  EXPECT_EQ(reply["toolingHoles"], (json{{{"x", 2.5}, {"y", 2.5}, {"drill", 2.0}},
                                         {{"x", 109.5}, {"y", 2.5}, {"drill", 2.0}},
                                         {{"x", 2.5}, {"y", 37.5}, {"drill", 2.0}}}));
  EXPECT_EQ(reply["fiducials"].size(), 3u);
  EXPECT_EQ(reply["outlineLayer"], (json{{"lines", json::array()}, {"texts", json::array()}}));
  EXPECT_EQ(reply["holes"], json::array());
  EXPECT_EQ(reply["separation"], (json{{"kind", "none"}}));
  // Null, not an empty verdict: without a separation kind no rules are judged. In the same way a
  // board without copper has no nearest copper.
  EXPECT_EQ(reply["jlcpcb"], nullptr);
  EXPECT_EQ(reply["nearestCopperToEdge"], nullptr);
  EXPECT_EQ(reply["warnings"], json::array());
  EXPECT_EQ(reply["engine"], std::string(eda_checks::kEngineId));
  EXPECT_NE(reply["_hint"].get<std::string>().find("copyShift"), std::string::npos);

  // Turning the tooling holes off drops the fiducials with them.
  const json no_tooling = plan(board(50, 30), {{"toolingHoles", false}});
  EXPECT_EQ(no_tooling["toolingHoles"], json::array());
  EXPECT_EQ(no_tooling["fiducials"], json::array());
  // A float is not refused but ignored, and the default of 1 row applies.
  EXPECT_EQ(plan(board(50, 30), {{"rows", 3.0}})["rows"], 1) << "3.0 is no integer";
  // Exactly 400 boards is still allowed; the refusal test takes 20 x 21 = 420.
  EXPECT_EQ(plan(board(50, 30), {{"rows", 20}, {"cols", 20}})["success"], true);
  // The kind is read without regard to case and reported in lower case.
  EXPECT_EQ(plan(board(50, 30), {{"separation", "VScore"}})["separation"]["kind"], "vscore");
  EXPECT_EQ(plan(board(50, 30), {{"separation", "vscore"}, {"gapMm", 0}})["success"], true);
  EXPECT_EQ(plan(board(50, 30), {{"separation", "tabs"}, {"gapMm", 1.6}})["gapMm"], 1.6);
}

TEST(Panelize, RefusalsInTheirOrder) {
  const std::string counts = "rows and cols are 1 or more, at most 400 boards";
  // Some rows break two rules at once to pin which is reported first: bad counts win over an
  // unknown separation. The huge counts guard the multiplication: 4294967296 squared is 2^64,
  // which wraps to 0 in 64 bits and would slip under the limit of 400 if only the product were
  // tested.
  const struct {
    json args;
    std::string code, error;
  } cases[] = {
      {{{"rows", 20}, {"cols", 21}}, "bad_args", counts},
      {{{"rows", 0}}, "bad_args", counts},
      {{{"cols", -1}}, "bad_args", counts},
      {{{"rows", 4294967296}, {"cols", 4294967296}}, "bad_args", counts},
      {{{"rows", 18446744073709551615ull}}, "bad_args", counts},
      {{{"rows", 0}, {"separation", "v-score"}}, "bad_args", counts},
      {{{"separation", "v-score"}}, "bad_args",
       "separation is none, vscore (V-cut lines, boards edge to edge) or tabs (mouse bites)"},
      {{{"separation", "vscore"}, {"gapMm", 2}}, "bad_args",
       "V-score boards sit edge to edge: leave gapMm out or pass 0"},
      {{{"gapMm", -1}}, "bad_args", "gapMm and railMm are 0 or more"},
      {{{"separation", "vscore"}, {"railMm", -0.1}}, "bad_args", "gapMm and railMm are 0 or more"},
      {{{"separation", "tabs"}, {"gapMm", 1}}, "bad_args",
       "mouse bites need a gap of 1.2 mm or more (JLCPCB: 1.6 or 2.0 typical)"},
  };
  for (const auto& c : cases) {
    const json reply = plan(board(50, 30), c.args);
    // Code and message are both compared in full, so a change of wording has to be made here too.
    EXPECT_EQ(reply["errorCode"], c.code) << c.args;
    EXPECT_EQ(reply["error"], c.error) << c.args;
  }
  const json no_outline = plan({{"pads", json::array()}}, {{"separation", "tabs"}, {"gapMm", 1}});
  EXPECT_EQ(no_outline["errorCode"], "bad_args") << "argument checks come before the outline";
  EXPECT_EQ(plan({{"pads", json::array()}}, json::object())["error"], "the board has no outline to step and repeat");

  // An outline drawn on mechanical layer 1 (L57) cannot hold mouse bites; V-score plans the same board.
  json tracks = json::array();
  const double corners[][2] = {{0, 0}, {50, 0}, {50, 30}, {0, 30}};
  // The modulo joins the last corner to the first, so the four tracks close the ring and lie on
  // the board's outline.
  for (int k = 0; k < 4; ++k) {
    tracks.push_back({{"layer", "L57"},
                      {"start", {{"x", corners[k][0]}, {"y", corners[k][1]}}},
                      {"end", {{"x", corners[(k + 1) % 4][0]}, {"y", corners[(k + 1) % 4][1]}}},
                      {"width", 0.1}});
  }
  const json mech = board(50, 30, {{"tracks", tracks}});
  const json refused = plan(mech, {{"separation", "tabs"}});
  EXPECT_EQ(refused["errorCode"], "outline_on_mechanical_layer");
  EXPECT_EQ(refused["_hint"],
            "Use separation: \"vscore\", or panelize without separation and order the fab's own panel with mouse "
            "bites, or move the outline to a layer the Gerbers leave out.");
  // Only mouse bites depend on the outline's layer, so the refused board passes unchanged with
  // V-score.
  EXPECT_EQ(plan(mech, {{"separation", "vscore"}})["success"], true);
  // Works on a copy, and only the layer name differs, so the changed answer can come from nothing
  // else.
  json l73 = mech;
  for (json& t : l73["tracks"]) t["layer"] = "L73";
  EXPECT_EQ(plan(l73, {{"separation", "tabs"}})["success"], true) << "L73 is no mechanical layer";
}

TEST(Panelize, CopperNearTheEdgeAndOutside) {
  // Twelve points from x 60 to 71, all beyond the board's right edge at 50: two more than the list
  // takes.
  json points = json::array();
  for (int k = 0; k < 12; ++k) points.push_back({60 + k, 5});
  const json b = board(50, 30, {{"vias", {{{"position", {{"x", 0.5}, {"y", 15}}}, {"size", 0.6}, {"net", "GND"}}}},
                                {"pads", {{{"ref", "R1"}, {"name", "1"}, {"x", 25}, {"y", 15}, {"sizeX", 1}, {"sizeY", 2}}}},
                                {"polygons", {{{"layer", "F.Cu"}, {"net", "VCC"}, {"points", points}},
                                              {{"layer", "F.SilkS"}, {"points", {{-1, -1}}}}}}});
  const json reply = plan(b, {{"separation", "vscore"}});
  ASSERT_EQ(reply["success"], true) << reply;
  // Measured from the copper's rim, not its centre: 0.5 less the radius of 0.3 is 0.2.
  EXPECT_EQ(reply["nearestCopperToEdge"], (json{{"via", "GND"}, {"at", {0.5, 15.0}}, {"mm", 0.2}}));
  ASSERT_EQ(reply["warnings"].size(), 1u);
  const json& outside = reply["warnings"][0]["copperOutsideOutline"];
  ASSERT_EQ(outside.size(), 10u) << "at most 10 listed";
  // Each point of the pour is an entry of its own, in drawing order. The silkscreen polygon at
  // (-1, -1) is outside too but is not copper, so it adds no entry.
  EXPECT_EQ(outside[0], (json{{"pour", "VCC"}, {"layer", "F.Cu"}, {"at", {60.0, 5.0}}}));
  EXPECT_EQ(rule(reply, "copper 0.4 mm or more from every cut (1.0 mm recommended, 2.0 mm by tall parts)"),
            (json{{"rule", "copper 0.4 mm or more from every cut (1.0 mm recommended, 2.0 mm by tall parts)"},
                  {"ok", false},
                  {"detail", "nearest copper 0.2 mm from the board edge"}}));
  // One failed rule is enough to turn the whole verdict to false.
  EXPECT_EQ(reply["jlcpcb"]["fits"], false);

  // A pad alone: its larger size counts; between 0.4 and 1.0 mm the rule passes with a note.
  const json pad_only = plan(board(50, 30, {{"pads", {{{"ref", ""}, {"name", "MH"}, {"x", 1.25}, {"y", 15},
                                                       {"sizeX", 1.5}, {"sizeY", 0.5}}}}}),
                             {{"separation", "tabs"}});
  // 1.25 - 1.5 / 2 = 0.5. A pad with an empty designator is labelled by its name alone, without a
  // leading dot; below, J1 and 2 give "J1.2".
  EXPECT_EQ(pad_only["nearestCopperToEdge"], (json{{"pad", "MH"}, {"at", {1.25, 15.0}}, {"mm", 0.5}}));
  EXPECT_EQ(rule(pad_only, "copper clear of the bitten edge")["ok"], true);
  const json vs = plan(board(50, 30, {{"pads", {{{"ref", "J1"}, {"name", "2"}, {"x", 1.25}, {"y", 15},
                                                 {"sizeX", 1.5}, {"sizeY", 0.5}}}}}),
                       {{"separation", "vscore"}});
  EXPECT_EQ(vs["nearestCopperToEdge"]["pad"], "J1.2");
  EXPECT_EQ(rule(vs, "copper 0.4 mm or more from every cut (1.0 mm recommended, 2.0 mm by tall parts)")["detail"],
            "nearest copper 0.5 mm from the board edge: passes, under the 1.0 mm JLCPCB recommends");
}

TEST(Panelize, VScoreRules) {
  const json plain = plan(board(50, 30), {{"rows", 2}, {"cols", 2}, {"separation", "vscore"}});
  // Compares the whole list, order included. A null verdict marks a row that could not be judged
  // or is only advice. The closest pair is 5 mm although the cuts lie 30 and 50 mm apart: the
  // panel's own edges count, so the rail is the narrowest strip.
  EXPECT_EQ(plain["jlcpcb"]["rules"],
            (json{{{"rule", "panel 70 x 70 mm to 475 x 475 mm"}, {"ok", true}, {"detail", "110 x 70 mm"}},
                  {{"rule", "board 0.6 mm thick or more"}, {"ok", nullptr},
                   {"detail", "the stack-up's thickness could not be read"}},
                  {{"rule", "copper 0.4 mm or more from every cut"}, {"ok", nullptr}, {"detail", "no copper on the board"}},
                  {{"rule", "at most 25 cuts each way"}, {"ok", true}, {"detail", "3 vertical, 3 horizontal"}},
                  {{"rule", "parallel cuts 2 mm apart or more"}, {"ok", true}, {"detail", "closest pair 5 mm apart"}},
                  {{"rule", "rails 3 mm wide or more (5 mm on 0.8 mm boards and thinner)"}, {"ok", true},
                   {"detail", "5 mm, 3 mm needed"}},
                  {{"rule", "straight board edges on the cuts (no arcs)"}, {"ok", true}, {"detail", "rectangular"}},
                  {{"rule", "V-cut is not offered with Economic Assembly"}, {"ok", nullptr},
                   {"detail", "order Standard Assembly for an assembled V-cut panel"}}}));
  // Null rows do not count against the panel; three of the eight are null here.
  EXPECT_EQ(plain["jlcpcb"]["fits"], true);

  const struct {
    std::string what;
    json args;
    // The stack-up is given bare or wrapped in a reply with "data", and the table has both forms.
    // 800 um is 0.8 mm, the thickest board that still needs the 5 mm rail.
    json stack;
    std::string rule;
    // Held as json, not bool, because null is the third possible verdict.
    json ok;
    std::string detail;
  } cases[] = {
      {"small panel", {{"railMm", 0}}, nullptr, "panel 70 x 70 mm to 475 x 475 mm", false,
       "100 x 30 mm: add rows or columns, or widen the rails (railMm), to reach 70 mm each way"},
      {"no rails", {{"railMm", 0}}, nullptr, "rails", nullptr,
       "none: fine for bare boards, assembly needs rails (JLCPCB adds tooling holes and fiducials on them)"},
      {"no rails: cuts a board apart", {{"railMm", 0}}, nullptr, "parallel cuts 2 mm apart or more", true,
       "closest pair 30 mm apart"},
      {"narrow rail", {{"railMm", 1.5}}, nullptr, "parallel cuts 2 mm apart or more", false, "closest pair 1.5 mm apart"},
      {"thin board", {}, {{"totalUm", 800}}, "rails 3 mm wide or more (5 mm on 0.8 mm boards and thinner)", true,
       "5 mm, 5 mm needed"},
      {"thin board, 4 mm rail", {{"railMm", 4}}, {{"totalUm", 800}},
       "rails 3 mm wide or more (5 mm on 0.8 mm boards and thinner)", false, "4 mm, 5 mm needed"},
      {"0.4 mm board", {}, {{"success", true}, {"data", {{"totalUm", 400}}}}, "board 0.6 mm thick or more", false,
       "0.4 mm (V-cut is not offered on 0.4 mm boards)"},
      {"1.6 mm board", {}, {{"totalUm", 1600}}, "board 0.6 mm thick or more", true,
       "1.6 mm (V-cut is not offered on 0.4 mm boards)"},
  };
  for (const auto& c : cases) {
    // The row is const, so the arguments are copied first. An empty {} in the table is a null
    // json, which the assignment by key turns into an object.
    json args = c.args;
    args["separation"] = "vscore";
    const json reply = plan(board(50, 30), args, c.stack);
    ASSERT_EQ(reply["success"], true) << c.what << reply;
    EXPECT_EQ(rule(reply, c.rule), (json{{"rule", c.rule}, {"ok", c.ok}, {"detail", c.detail}})) << c.what;
  }

  // Small pieces: the cost note follows the straight-edges row; arcs in the outline fail that row.
  json rounded = board(10, 12, {{"outlineEdges", {{{"kind", "line"}}, {{"kind", "arc"}}}}});
  const json small = plan(rounded, {{"separation", "vscore"}});
  const auto names = rule_names(small);
  // The usual eight rows plus the cost note. Asserted because the indexing below needs that many.
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(names[6], "straight board edges on the cuts (no arcs)");
  EXPECT_EQ(names[7], "pieces under 15 mm on a side cost extra");
  EXPECT_EQ(rule(small, "pieces under 15 mm on a side cost extra")["detail"], "10 x 12 mm boards");
  // The outline's points form a plain rectangle, so the failure comes from the arc listed in
  // outlineEdges.
  EXPECT_EQ(rule(small, names[6])["ok"], false);
}

TEST(Panelize, TabRules) {
  const json reply = plan(board(50, 30), {{"rows", 2}, {"cols", 3}, {"separation", "tabs"}, {"gapMm", 1.6}});
  ASSERT_EQ(reply["success"], true) << reply;
  // 5 mm of rail plus the 1.6 mm gap.
  EXPECT_EQ(reply["boardsAt"][0], (json{6.6, 6.6})) << "the rails stand a gap off the copies";
  EXPECT_EQ(reply["holes"].size(), 5 * reply["separation"]["tabs"].get<std::size_t>());
  // The board has no copper, so the row about copper clear of the bitten edge is absent here
  // rather than null.
  EXPECT_EQ(rule_names(reply), (std::vector<std::string>{"gap between boards 1.2 mm or more (1.6 or 2.0 typical)",
                                                         "0.6 mm holes, 5 to a set, 0.35 to 0.4 mm apart",
                                                         "at least 2 sets an edge, one every 50 to 60 mm",
                                                         "no mouse bites on the rail side",
                                                         "longest panel side under 250 mm (recommended)"}));
  EXPECT_EQ(rule(reply, "gap between boards 1.2 mm or more (1.6 or 2.0 typical)")["detail"], "1.6 mm");
  // 3 * 50 for the boards, 2 * 1.6 between them and 2 * 6.6 outside: 166.4.
  EXPECT_EQ(rule(reply, "longest panel side under 250 mm (recommended)"),
            (json{{"rule", "longest panel side under 250 mm (recommended)"}, {"ok", true}, {"detail", "166.4 mm"}}));
  EXPECT_EQ(reply["jlcpcb"]["fits"], true);
  // 5 * 50 + 4 * 2 + 2 * 7 = 272 mm, over the limit. Though the rule is called recommended,
  // failing it makes the whole panel not fit.
  const json wide = plan(board(50, 30), {{"cols", 5}, {"separation", "tabs"}});
  EXPECT_EQ(rule(wide, "longest panel side under 250 mm (recommended)")["ok"], false);
  EXPECT_EQ(wide["jlcpcb"]["fits"], false);
}
