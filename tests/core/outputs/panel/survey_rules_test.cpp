// The source board survey (copper near and outside the outline box, the
// outline drawn on a mechanical layer, arcs, thickness) and JLCPCB's panel
// rule rows for V-score and tabs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "outputs/panel/internal.hpp"

using nlohmann::json;

namespace {

// Feeds small board models and rule inputs, built by hand, to the panel functions and compares the
// values they return. The survey tests place copper at chosen distances from this 50 x 30 mm box,
// so each expected figure can be worked out from a centre, a width and an edge. The rule tests
// start from inputs(), change a few fields and read the resulting rows by index, through row(), or
// as a whole array. Row texts are compared in full, so a change of wording or of row order in the
// rules shows up here too.
const panel::Bounds kBox{0, 0, 50, 30};

// The kind is set together with the string because a value is read by its kind: the naming cases
// below also pass an empty value and an integer.
pcb::AgentValue text(std::string v) {
  pcb::AgentValue value;
  value.kind = pcb::AgentValue::Kind::text;
  value.text = std::move(v);
  return value;
}
// The net defaults to "N" for the tests in which no expected value contains it.
pcb::Track track(double x1, double y1, double x2, double y2, double width, const char* layer,
                     const char* net = "N") {
  pcb::Track t;
  t.start = {x1, y1};
  t.end = {x2, y2};
  t.width = width;
  t.layer = layer;
  t.net = text(net);
  return t;
}
// Sizes are full widths, so copper reaches half of them from the centre. The ref is an AgentValue
// and not a string, so that a test can pass an empty or a numeric one.
pcb::Pad pad(double x, double y, double sx, double sy, pcb::AgentValue ref, const char* name) {
  pcb::Pad p;
  p.centre = {x, y};
  p.size_x = sx;
  p.size_y = sy;
  p.ref = std::move(ref);
  p.name = text(name);
  p.net = text("GND");
  p.layer = "F.Cu";
  return p;
}
// The model gets no outline of its own: the survey measures against the box given beside it.
pcb::BoardModel with_pads(std::vector<pcb::Pad> pads) {
  pcb::BoardModel board;
  board.pads = std::move(pads);
  return board;
}
pcb::BoardModel with_tracks(std::vector<pcb::Track> tracks) {
  pcb::BoardModel board;
  board.tracks = std::move(tracks);
  return board;
}

// Values that pass the V-score rules when the panel size does. The panel size is taken as given
// and not worked out from the rest, so a test that changes the rail or the board size keeps the
// size and the cut counts it started with.
panel::RuleInputs inputs(double w, double h) {
  panel::RuleInputs in;
  in.width = w;
  in.height = h;
  in.bw = 50;
  in.bh = 30;
  in.rail = 5;
  in.gap = 2;
  in.cuts_x = 3;
  in.cuts_y = 2;
  in.nearest_mm = 1.2;
  in.thickness_mm = 1.6;
  return in;
}

// Finds a row by the full text of its rule. The result refers into rows, so when a temporary array
// is passed it may be used only within the same expression, as the EXPECT_EQ calls do.
const json& row(const json& rows, std::string_view rule) {
  for (const json& r : rows) {
    if (r["rule"] == rule) return r;
  }
  // Static, because the function returns a reference and a local value would be gone by then. A
  // missing rule so compares as null and fails the test.
  static const json none;
  return none;
}

}  // namespace

TEST(PanelSurvey, NearestCopperIsTheSampleClosestToTheEdge) {
  // A 1.6 x 0.6 pad 1.0 mm from the right edge reaches within 0.2 mm of it.
  pcb::BoardModel board = with_pads({pad(49, 15, 1.6, 0.6, text("U1"), "3")});
  // The right edge of the pad is at 49 + 0.8 = 49.8, which leaves 0.2 mm. The reported point is
  // the pad's centre, not the spot on its edge.
  auto survey = panel::survey_copper(board, kBox);
  EXPECT_EQ(survey.nearest, (json{{"pad", "U1.3"}, {"at", {49.0, 15.0}}, {"mm", 0.2}}));
  // The comparison is exact, so the figure has to come back rounded: 1.0 - 0.8 in doubles is
  // slightly under 0.2.
  EXPECT_EQ(survey.nearest_mm, 0.2);

  // A 0.4 mm track whose end lies 0.1 mm from the edge overhangs it.
  board.tracks = {track(10, 15, 49.9, 15, 0.4, "F.Cu", "SIG")};
  // The pad is still on the board at 0.2 mm and loses to 50 - 49.9 - 0.2 = -0.1. The track's end
  // point lies inside the box, so it counts as nearest with a negative distance and not as outside
  // copper.
  survey = panel::survey_copper(board, kBox);
  EXPECT_EQ(survey.nearest, (json{{"track", "SIG"}, {"layer", "F.Cu"}, {"at", {49.9, 15.0}}, {"mm", -0.1}}));

  // Of two samples at the same distance the first in sample order stays;
  // a pad without ref is named by its name alone, and a ref that is no text
  // by its JSON text.
  survey = panel::survey_copper(
      with_pads({pad(49, 20, 1.6, 0.6, text(""), "A"), pad(1, 10, 1.6, 0.6, text("U1"), "B")}), kBox);
  // Both pads come to 0.2 mm: 50 - 49 - 0.8 on the right and 1 - 0.8 on the left.
  EXPECT_EQ(survey.nearest["pad"], "A");
  // A value of no kind at all behaves like the empty text above: no leading dot is left in the
  // name.
  survey = panel::survey_copper(with_pads({pad(49, 20, 1.6, 0.6, {}, "A")}), kBox);
  EXPECT_EQ(survey.nearest["pad"], "A");
  pcb::AgentValue number;
  number.kind = pcb::AgentValue::Kind::integer;
  number.integer = 7;
  survey = panel::survey_copper(with_pads({pad(49, 20, 1.6, 0.6, number, "A")}), kBox);
  EXPECT_EQ(survey.nearest["pad"], "7.A");
}

// The three items are removed closest first (0.401, 1.7, then 5.0 mm), so that each kind in turn
// becomes the nearest.
TEST(PanelSurvey, SamplesOfEveryCopperKind) {
  // A via, an arc whose sweep wraps past 360 degrees, and a pour's points.
  pcb::Via via;
  // The lower edge is the closest one: 2 mm less the radius of 0.3 gives 1.7.
  via.position = {25, 2};
  via.size = 0.6;
  via.net = text("GND");
  pcb::ArcItem arc;
  // At 0 degrees the arc would reach x = 49.5, and half its width more leaves exactly 0.4 mm. The
  // survey measures samples, and the closest one at 361.25 degrees gives x = 49.499 and so 0.401.
  arc.centre = {45, 15};
  arc.radius = 4.5;
  arc.start_angle = 300;
  // The end is smaller than the start, so 360 is added to it: the sweep is 70 degrees, not 290
  // backwards.
  arc.end_angle = 10;
  arc.width = 0.2;
  arc.layer = "B.Cu";
  arc.net = text("A");
  pcb::Pour pour;
  // Each of these points is 5 mm from an edge, with no width to take off, so the first one is
  // reported.
  pour.points = {{5, 5}, {45, 5}, {45, 25}};
  pour.layer = "In1.Cu";
  pour.net = text("P");
  pcb::BoardModel board;
  board.vias = {via};
  board.arcs = {arc};
  board.pours = {pour};
  auto survey = panel::survey_copper(board, kBox);
  // The arc's samples run 300 to 370 degrees: the nearest is at 361.25.
  EXPECT_EQ(survey.nearest, (json{{"arc", "A"}, {"layer", "B.Cu"}, {"at", {49.499, 15.098}}, {"mm", 0.401}}));
  board.arcs.clear();
  survey = panel::survey_copper(board, kBox);
  EXPECT_EQ(survey.nearest, (json{{"via", "GND"}, {"at", {25.0, 2.0}}, {"mm", 1.7}}));
  board.vias.clear();
  survey = panel::survey_copper(board, kBox);
  EXPECT_EQ(survey.nearest, (json{{"pour", "P"}, {"layer", "In1.Cu"}, {"at", {5.0, 5.0}}, {"mm", 5.0}}));
}

TEST(PanelSurvey, CopperOutsideTheOutlineAndWhatIsNotCopper) {
  // Copper 2 mm left of the box is outside, not nearest; the eleventh
  // outside sample is not kept.
  std::vector<pcb::Pad> pads;
  // Names run from J1.1 to J1.11, which lets the test tell which sample was dropped.
  for (int i = 0; i < 11; ++i) pads.push_back(pad(-2, i, 1, 1, text("J1"), std::to_string(i + 1).c_str()));
  auto survey = panel::survey_copper(with_pads(pads), kBox);
  // With no copper inside the box there is no nearest entry, and its distance is empty rather than
  // zero.
  EXPECT_TRUE(survey.nearest.is_null());
  EXPECT_FALSE(survey.nearest_mm);
  // A hard assertion, since the next lines index up to element 9.
  ASSERT_EQ(survey.outside.size(), 10u);
  EXPECT_EQ(survey.outside[0], (json{{"pad", "J1.1"}, {"at", {-2.0, 0.0}}}));
  EXPECT_EQ(survey.outside[9]["pad"], "J1.10");

  // Pours and tracks on Mechanical 1 are no copper: no samples at all.
  pcb::Pour pour;
  pour.points = {{1, 1}, {2, 1}, {2, 2}};
  pour.layer = "L57";
  // The track starts outside the box and ends inside it, so as copper it would fill both the
  // outside list and the nearest entry.
  pcb::BoardModel board = with_tracks({track(-5, 1, 1, 1, 0.2, "L57")});
  board.pours = {pour};
  survey = panel::survey_copper(board, kBox);
  EXPECT_TRUE(survey.nearest.is_null());
  EXPECT_TRUE(survey.outside.empty());
}

TEST(PanelSurvey, OutlineOnAMechanicalLayer) {
  // The four sides of the box, corner to corner, so that only the layer differs between the
  // checks.
  const auto rectangle = [](const char* layer) {
    return with_tracks({track(0, 0, 50, 0, 0.1, layer), track(50, 0, 50, 30, 0.1, layer), track(50, 30, 0, 30, 0.1, layer),
                        track(0, 30, 0, 0, 0.1, layer)});
  };
  // L57 and L72 count as mechanical layers and L73 no longer does; a copper layer with the same
  // shape is refused as well.
  EXPECT_TRUE(panel::outline_on_mechanical_layer(rectangle("L57"), kBox));
  EXPECT_TRUE(panel::outline_on_mechanical_layer(rectangle("L72"), kBox));
  EXPECT_FALSE(panel::outline_on_mechanical_layer(rectangle("L73"), kBox));
  EXPECT_FALSE(panel::outline_on_mechanical_layer(rectangle("F.Cu"), kBox));
  // A track with one end off the box edges does not count.
  EXPECT_FALSE(panel::outline_on_mechanical_layer(with_tracks({track(0, 0, 25, 15, 0.1, "L57")}), kBox));
  // One track is enough, and only its ends are looked at: it crosses the board diagonally. Its
  // ends are 0.04 mm off the left, right and top edges, which the tolerance still accepts.
  EXPECT_TRUE(panel::outline_on_mechanical_layer(with_tracks({track(0.04, 3, 49.96, 29.96, 0.1, "L60")}), kBox));
}

TEST(PanelSurvey, ArcsAndThickness) {
  pcb::BoardModel board;
  EXPECT_FALSE(panel::outline_has_arcs(board));
  // A default edge is a straight one; the edge added after it shows that one arc among several is
  // found.
  board.outline_edges = {pcb::OutlineEdge{}};
  EXPECT_FALSE(panel::outline_has_arcs(board));
  board.outline_edges.push_back(pcb::OutlineEdge{.arc = true});
  EXPECT_TRUE(panel::outline_has_arcs(board));
  // The total is in micrometres: 1600 becomes 1.6 mm. A total given as text, or a reply without
  // data, yields an empty result.
  EXPECT_EQ(panel::stack_thickness_mm({{"data", {{"ok", true}, {"totalUm", 1600}}}}), 1.6);
  EXPECT_FALSE(panel::stack_thickness_mm({{"data", {{"ok", true}, {"totalUm", "1600"}}}}));
  EXPECT_FALSE(panel::stack_thickness_mm({{"success", false}}));
}

TEST(PanelRules, VscoreRowsOfASmallPanel) {
  // 1 x 2 boards of 50 x 30 with 5 mm rails: 110 x 40 mm, under 70 mm high.
  const json rows = panel::vscore_rules(inputs(110, 40));
  // An "ok" of null is a note, neither passed nor failed. The closest pair of cuts is 5 mm apart
  // because the rail is narrower than the board's 50 and 30 mm.
  const json expected = {
      {{"rule", "panel 70 x 70 mm to 475 x 475 mm"}, {"ok", false},
       {"detail", "110 x 40 mm: add rows or columns, or widen the rails (railMm), to reach 70 mm each way"}},
      {{"rule", "board 0.6 mm thick or more"}, {"ok", true}, {"detail", "1.6 mm (V-cut is not offered on 0.4 mm boards)"}},
      {{"rule", "copper 0.4 mm or more from every cut (1.0 mm recommended, 2.0 mm by tall parts)"}, {"ok", true},
       {"detail", "nearest copper 1.2 mm from the board edge"}},
      {{"rule", "at most 25 cuts each way"}, {"ok", true}, {"detail", "3 vertical, 2 horizontal"}},
      {{"rule", "parallel cuts 2 mm apart or more"}, {"ok", true}, {"detail", "closest pair 5 mm apart"}},
      {{"rule", "rails 3 mm wide or more (5 mm on 0.8 mm boards and thinner)"}, {"ok", true}, {"detail", "5 mm, 3 mm needed"}},
      {{"rule", "straight board edges on the cuts (no arcs)"}, {"ok", true}, {"detail", "rectangular"}},
      {{"rule", "V-cut is not offered with Economic Assembly"}, {"ok", nullptr},
       {"detail", "order Standard Assembly for an assembled V-cut panel"}}};
  EXPECT_EQ(rows, expected);
  // The size row is the only false one, and it is enough to fail the whole set.
  EXPECT_FALSE(panel::rules_fit(rows));
  EXPECT_EQ(panel::vscore_rules(inputs(480, 100))[0]["detail"],
            "480 x 100 mm: add rows or columns, or widen the rails (railMm), to reach 70 mm each way");
  // The lower limit is inclusive: at exactly 70 mm the row passes and the advice is left out of
  // its detail.
  EXPECT_EQ(panel::vscore_rules(inputs(110, 70))[0], (json{{"rule", "panel 70 x 70 mm to 475 x 475 mm"}, {"ok", true},
                                                           {"detail", "110 x 70 mm"}}));
}

TEST(PanelRules, VscoreNotesThicknessCopperRailsAndSmallPieces) {
  // At 110 x 80 mm the size row passes, so the outcome depends on the fields changed below.
  auto in = inputs(110, 80);
  in.thickness_mm.reset();
  in.nearest_mm.reset();
  in.outline_arcs = true;
  json rows = panel::vscore_rules(in);
  EXPECT_EQ(row(rows, "board 0.6 mm thick or more"),
            (json{{"rule", "board 0.6 mm thick or more"}, {"ok", nullptr}, {"detail", "the stack-up's thickness could not be read"}}));
  // Taken by index, because without copper the rule text itself is shorter than in the usual row.
  EXPECT_EQ(rows[2], (json{{"rule", "copper 0.4 mm or more from every cut"}, {"ok", nullptr}, {"detail", "no copper on the board"}}));
  // An unknown thickness asks for the 3 mm rail, not for the 5 mm of thin boards.
  EXPECT_EQ(row(rows, "rails 3 mm wide or more (5 mm on 0.8 mm boards and thinner)")["detail"], "5 mm, 3 mm needed");
  EXPECT_EQ(row(rows, "straight board edges on the cuts (no arcs)")["ok"], false);
  // The arcs alone cause this: the unread thickness and the missing copper are only notes.
  EXPECT_FALSE(panel::rules_fit(rows));

  in = inputs(110, 80);
  // The limit belongs to the thin side: at exactly 0.8 mm the rail must be 5 mm, so 4 mm fails
  // here though it would pass at 1.6 mm.
  in.thickness_mm = 0.8;
  in.rail = 4;
  EXPECT_EQ(row(panel::vscore_rules(in), "rails 3 mm wide or more (5 mm on 0.8 mm boards and thinner)"),
            (json{{"rule", "rails 3 mm wide or more (5 mm on 0.8 mm boards and thinner)"}, {"ok", false},
                  {"detail", "4 mm, 5 mm needed"}}));

  in = inputs(110, 80);
  // Without rails the row changes its rule text to "rails" and becomes a note.
  in.rail = 0;
  EXPECT_EQ(row(panel::vscore_rules(in), "rails"),
            (json{{"rule", "rails"}, {"ok", nullptr},
                  {"detail", "none: fine for bare boards, assembly needs rails (JLCPCB adds tooling holes and fiducials on them)"}}));

  in = inputs(110, 80);
  // Between 0.4 and 1.0 mm the row passes with a remark; 0.39 below is just under the hard limit.
  in.nearest_mm = 0.6;
  EXPECT_EQ(panel::vscore_rules(in)[2]["detail"],
            "nearest copper 0.6 mm from the board edge: passes, under the 1.0 mm JLCPCB recommends");
  in.nearest_mm = 0.39;
  EXPECT_EQ(panel::vscore_rules(in)[2]["ok"], false);

  // Boards of 12 x 40: the extra-cost note, and the closest pair is the rail
  // (5) with rails, the board's short side (12) without.
  in = inputs(110, 80);
  in.bw = 12;
  in.bh = 40;
  rows = panel::vscore_rules(in);
  EXPECT_EQ(row(rows, "pieces under 15 mm on a side cost extra"),
            (json{{"rule", "pieces under 15 mm on a side cost extra"}, {"ok", nullptr}, {"detail", "12 x 40 mm boards"}}));
  EXPECT_EQ(row(rows, "parallel cuts 2 mm apart or more")["detail"], "closest pair 5 mm apart");
  // The eight usual rows and the note on small pieces.
  EXPECT_EQ(rows.size(), 9u);
  in.rail = 0;
  EXPECT_EQ(row(panel::vscore_rules(in), "parallel cuts 2 mm apart or more")["detail"], "closest pair 12 mm apart");
  // Notes alone never make the panel fail.
  in = inputs(110, 80);
  in.rail = 0;
  in.thickness_mm.reset();
  // Missing rails, the unread thickness and the assembly row each give null, and a null does not
  // count as a failure.
  EXPECT_TRUE(panel::rules_fit(panel::vscore_rules(in)));
}

TEST(PanelRules, TabRows) {
  // Two boards of 50 mm, two rails of 5 and three gaps of 2 make 116; across, 30 + 10 + two gaps
  // make 44.
  auto in = inputs(116, 44);
  in.nearest_mm = 0.6;
  const json expected = {
      {{"rule", "gap between boards 1.2 mm or more (1.6 or 2.0 typical)"}, {"ok", true}, {"detail", "2 mm"}},
      {{"rule", "0.6 mm holes, 5 to a set, 0.35 to 0.4 mm apart"}, {"ok", true},
       {"detail", "five 0.6 mm holes at 1.0 mm pitch (0.4 mm between them), centred a third of a hole into the board"}},
      {{"rule", "at least 2 sets an edge, one every 50 to 60 mm"}, {"ok", true},
       {"detail", "2 tabs on edges of 15 mm and longer, one more each 55 mm; 1 on shorter edges"}},
      {{"rule", "no mouse bites on the rail side"}, {"ok", true}, {"detail", "holes on the board side only"}},
      {{"rule", "longest panel side under 250 mm (recommended)"}, {"ok", true}, {"detail", "116 mm"}},
      {{"rule", "copper clear of the bitten edge"}, {"ok", true},
       {"detail", "nearest copper 0.6 mm from the board edge (mouse bites leave about 0.5 mm of rough edge)"}}};
  EXPECT_EQ(panel::tab_rules(in), expected);
  // Copper at 0.45 mm passes the V-cut's 0.4 and fails the bitten edge.
  in.nearest_mm = 0.45;
  // The same inputs go to both rule sets, and the copper row sits at index 2 in one and at index 5
  // in the other.
  EXPECT_EQ(panel::vscore_rules(in)[2]["ok"], true);
  EXPECT_EQ(panel::tab_rules(in)[5]["ok"], false);
  // Without copper the tab rules drop the copper row, which leaves five, where the V-score rules
  // keep it as a note.
  in.nearest_mm.reset();
  in.gap = 1.6;
  // The longer side counts, here the height, and the limit is strict: 250 is not under 250.
  in.height = 250;
  const json rows = panel::tab_rules(in);
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0]["detail"], "1.6 mm");
  EXPECT_EQ(rows[4]["ok"], false);
  // The search position is kept by the caller. The first call returns row 4 and moves past it, so
  // the second finds nothing more. The returned pointer refers into rows, which therefore must
  // stay alive.
  std::size_t pos = 0;
  EXPECT_EQ(panel::first_failed_rule(rows, pos), &rows[4]);
  EXPECT_EQ(panel::first_failed_rule(rows, pos), nullptr);
}
