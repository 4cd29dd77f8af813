// The panel layout and its separation marks: sizes, copies, tooling holes and
// fiducials, the cut positions and free spans, the V-score cuts and labels,
// the tab counts, rout path and mouse bites, the exact edit line fields and
// their order, and the rounding before the shift by the origin.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <limits>

#include "outputs/panel/internal.hpp"

using nlohmann::json;

namespace {

std::string u(double mm) { return std::to_string(pcb::mm_to_units(mm)); }

panel::PanelSpec spec(double bw, double bh, std::uint64_t rows, std::uint64_t cols, double gap, double rail,
                      double margin) {
  return {bw, bh, rows, cols, gap, rail, margin};
}

// A line's fields after its kind letter.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::size_t pos = line.find('|');
  while (pos != std::string::npos) {
    const std::size_t next = line.find('|', pos + 1);
    out.push_back(line.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
    pos = next;
  }
  return out;
}

double mm_of(const std::string& field) {
  std::int64_t v = 0;
  std::from_chars(field.data(), field.data() + field.size(), v);
  return panel::round_mm(static_cast<double>(v) / pcb::kUnitsPerMm);
}

// The edit lines of marks, each a text; as many as the script counts.
std::vector<std::string> lines(const panel::Marks& marks) {
  std::vector<std::string> out;
  const std::string& text = marks.script.text;
  for (std::size_t start = 0; !text.empty();) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(out.size(), marks.script.lines);
  return out;
}

// The T lines of marks drawn at the origin (0, 0), back in millimetres.
std::vector<std::array<double, 4>> segments(const panel::Marks& marks) {
  std::vector<std::array<double, 4>> out;
  for (const std::string& line : lines(marks)) {
    if (line[0] != 'T') continue;
    const auto f = fields(line);
    out.push_back({mm_of(f[0]), mm_of(f[1]), mm_of(f[2]), mm_of(f[3])});
  }
  return out;
}

std::vector<std::array<double, 2>> bites(const panel::Marks& marks) {
  std::vector<std::array<double, 2>> out;
  for (const std::string& line : lines(marks)) {
    if (line[0] == 'P') out.push_back({mm_of(fields(line)[0]), mm_of(fields(line)[1])});
  }
  return out;
}

}  // namespace

TEST(PanelLayout, FactsOfTheCopiesAndTheRails) {
  const auto facts = panel::panel_facts(spec(50, 30, 1, 2, 0, 5, 0));
  EXPECT_EQ(panel::facts_json(facts),
            (json{{"size", {110.0, 40.0}},
                  {"boards", {{5.0, 5.0}, {55.0, 5.0}}},
                  {"toolingHoles", {{2.5, 2.5}, {107.5, 2.5}, {2.5, 37.5}}},
                  {"fiducials", {{7.5, 2.5}, {102.5, 2.5}, {7.5, 37.5}}}}));
  // Row by row from the bottom, each row left to right, with the tab margin.
  const auto grid = panel::panel_facts(spec(20, 10, 2, 2, 2, 5, 2));
  EXPECT_EQ(panel::facts_json(grid)["boards"], (json{{7.0, 7.0}, {29.0, 7.0}, {7.0, 19.0}, {29.0, 19.0}}));
  EXPECT_EQ(panel::facts_json(grid)["size"], (json{56.0, 36.0}));

  EXPECT_TRUE(panel::panel_facts(spec(50, 30, 1, 2, 0, 4.99, 0)).tooling_holes.empty());
  EXPECT_TRUE(panel::panel_facts(spec(50, 30, 1, 2, 0, 4.99, 0)).fiducials.empty());
  EXPECT_EQ(panel::panel_facts(spec(50, 30, 1, 2, 0, 5, 0)).fiducials.size(), 3u);
}

TEST(PanelLayout, HolesComeFromTheUnroundedSize) {
  // W is 110.0004 (110 rounded) and the rail's middle 2.5006: W - h is
  // 107.4998, which rounds to 107.5; from the rounded W it would be 107.499.
  const auto facts = panel::panel_facts(spec(49.999, 30, 1, 2, 0, 5.0012, 0));
  EXPECT_EQ(facts.size[0], 110.0);
  EXPECT_EQ(facts.tooling_holes[1].x, 107.5);
  EXPECT_EQ(facts.fiducials[1].x, 102.5);
}

TEST(PanelLayout, CutPositionsAndFreeSpans) {
  const auto cuts = [](double rail, double pitch, std::uint64_t n) {
    std::vector<double> out;
    panel::GridOffsets grid{rail, pitch, n};
    while (const auto cut = panel::next_grid_offset(grid)) out.push_back(*cut);
    return out;
  };
  EXPECT_EQ(cuts(5, 50, 2), (std::vector<double>{5, 55, 105}));
  EXPECT_EQ(cuts(0, 50, 2), (std::vector<double>{50}));
  EXPECT_EQ(cuts(0, 30, 1), (std::vector<double>{}));
  EXPECT_EQ(cuts(5, 33.33333, 3), (std::vector<double>{5, 38.333, 71.667, 105}));
  EXPECT_TRUE(panel::grid_offset_value(0.1, 3, 0));
  EXPECT_FALSE(panel::grid_offset_value(0, 3, 3));
  EXPECT_TRUE(panel::grid_offset_value(0, 3, 2));

  using Spans = std::vector<panel::Span>;
  EXPECT_EQ(panel::free_spans(0, 10, {{2, 3}, {1, 1.5}}), (Spans{{0, 1}, {1.5, 2}, {3, 10}}));
  EXPECT_EQ(panel::free_spans(0, 10, {{2, 5}, {4, 6}, {8, 12}}), (Spans{{0, 2}, {6, 8}}));
  EXPECT_EQ(panel::free_spans(0, 10, {{-1, 0}, {10, 11}}), (Spans{{0, 10}}));
  EXPECT_EQ(panel::free_spans(0, 10, {}), (Spans{{0, 10}}));
}

TEST(PanelLayout, ZeziruUnitsRoundHalvesAwayAndSaturate) {
  EXPECT_EQ(panel::zeziru_units(1.0), 393701);
  EXPECT_EQ(panel::zeziru_units(-1.0), -393701);
  EXPECT_EQ(panel::zeziru_units(0.0000025), 1);  // 0.98 units
  EXPECT_EQ(panel::zeziru_units(-0.0000025), -1);
  EXPECT_EQ(panel::zeziru_units(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(panel::zeziru_units(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(panel::zeziru_units(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(PanelMarks, VscoreWithRailsCutsEveryBoardEdgeAndLabelsOnTheRails) {
  const auto s = spec(50, 30, 1, 2, 0, 5, 0);
  const panel::Point origin{25.4, 12.7};
  const auto marks = panel::vscore_marks(s, panel::panel_facts(s), origin);
  EXPECT_EQ(marks.members, (json{{"cutsX", {5.0, 55.0, 105.0}}, {"cutsY", {5.0, 35.0}}}));
  EXPECT_EQ(marks.cuts_x, 3u);
  EXPECT_EQ(marks.cuts_y, 2u);
  const auto t = [&](double x1, double y1, double x2, double y2) {
    return "T|" + u(25.4 + x1) + "|" + u(12.7 + y1) + "|" + u(25.4 + x2) + "|" + u(12.7 + y2) + "|39370|57|";
  };
  const auto x = [&](double lx, double ly, int rotation) {
    return "X|" + u(25.4 + lx) + "|" + u(12.7 + ly) + "|393701|47244|57|" + std::to_string(rotation) + "|V-CUT";
  };
  // Vertical cuts first, then horizontal; labels per cut, bottom or left
  // first. The cut at 105 and the one at 35 lie near the far edge: labelled
  // on their other side.
  const std::vector<std::string> expected = {
      t(5, 0, 5, 40),        t(55, 0, 55, 40),       t(105, 0, 105, 40),    t(0, 5, 110, 5),
      t(0, 35, 110, 35),     x(5.4, 3.7, 0),         x(5.4, 35.3, 0),       x(55.4, 3.7, 0),
      x(55.4, 35.3, 0),      x(99.6, 3.7, 0),        x(99.6, 35.3, 0),      x(4.7, 5.4, 90),
      x(106.3, 5.4, 90),     x(4.7, 29.6, 90),       x(106.3, 29.6, 90)};
  EXPECT_EQ(lines(marks), expected);
}

TEST(PanelMarks, VscoreWithoutRailsLeavesThePanelEdgesAndLabelsOutside) {
  const auto s = spec(50, 30, 1, 2, 0, 0, 0);
  const auto marks = panel::vscore_marks(s, panel::panel_facts(s), {});
  EXPECT_EQ(marks.members, (json{{"cutsX", {50.0}}, {"cutsY", json::array()}}));
  const std::vector<std::string> expected = {
      "T|" + u(50) + "|0|" + u(50) + "|" + u(30) + "|39370|57|",
      "X|" + u(50.4) + "|" + u(-2) + "|393701|47244|57|0|V-CUT",
      "X|" + u(50.4) + "|" + u(31) + "|393701|47244|57|0|V-CUT"};
  EXPECT_EQ(lines(marks), expected);
}

TEST(PanelMarks, CoordinatesAreRoundedBeforeTheShift) {
  // The cut at 5 + 50.0004 rounds to 55.0 in the panel frame; the origin's own
  // digits are kept.
  const auto s = spec(50.0004, 30, 1, 2, 0, 5, 0);
  const auto marks = panel::vscore_marks(s, panel::panel_facts(s), {0.00049, 0});
  EXPECT_EQ(fields(lines(marks)[1])[0], u(55.0 + 0.00049));
  // The horizontal cut runs to the rounded W (110.001).
  EXPECT_EQ(fields(lines(marks)[3])[2], u(110.001 + 0.00049));
}

TEST(PanelMarks, TabCountsByEdgeLength) {
  const std::pair<double, std::size_t> cases[] = {{5.9, 0}, {6, 1},    {10, 1},   {14.9, 1},
                                                  {15, 2},  {110, 2}, {110.1, 3}, {111, 3}};
  for (const auto& [length, count] : cases) EXPECT_EQ(panel::tab_count(length), count) << length;
}

TEST(PanelMarks, TabsRoutEachCopyThenTheRailsWithBitesOnTheBoardSide) {
  // One 20 x 10 board, gap 2, rails 5: the copy sits at (7, 7) in a 34 x 24 panel.
  const auto s = spec(20, 10, 1, 1, 2, 5, 2);
  const auto marks = panel::tab_marks(s, panel::panel_facts(s), {});
  EXPECT_EQ(marks.members, (json{{"tabs", 6}, {"holes", 30}, {"routLines", 32}}));
  using S = std::array<double, 4>;
  const std::vector<S> expected = {
      // bottom: the spans between its two tabs, then each tab's closing pair to the rail
      S{7, 7, 9.5, 7}, S{14.5, 7, 19.5, 7}, S{24.5, 7, 27, 7},
      S{9.5, 7, 9.5, 5}, S{14.5, 7, 14.5, 5}, S{19.5, 7, 19.5, 5}, S{24.5, 7, 24.5, 5},
      // top
      S{7, 17, 9.5, 17}, S{14.5, 17, 19.5, 17}, S{24.5, 17, 27, 17},
      S{9.5, 17, 9.5, 19}, S{14.5, 17, 14.5, 19}, S{19.5, 17, 19.5, 19}, S{24.5, 17, 24.5, 19},
      // left and right: one tab each
      S{7, 7, 7, 9.5}, S{7, 14.5, 7, 17}, S{7, 9.5, 5, 9.5}, S{7, 14.5, 5, 14.5},
      S{27, 7, 27, 9.5}, S{27, 14.5, 27, 17}, S{27, 9.5, 29, 9.5}, S{27, 14.5, 29, 14.5},
      // the rails' inner edges, less the tabs that reach them
      S{5, 5, 9.5, 5}, S{14.5, 5, 19.5, 5}, S{24.5, 5, 29, 5},
      S{5, 19, 9.5, 19}, S{14.5, 19, 19.5, 19}, S{24.5, 19, 29, 19},
      S{5, 5, 5, 9.5}, S{5, 14.5, 5, 19},
      S{29, 5, 29, 9.5}, S{29, 14.5, 29, 19}};
  EXPECT_EQ(segments(marks), expected);
  // Five bites a tab, 1 mm apart, 0.1 mm outside the board edge.
  const auto holes = bites(marks);
  ASSERT_EQ(holes.size(), 30u);
  EXPECT_EQ(holes[0], (std::array<double, 2>{10, 6.9}));
  EXPECT_EQ(holes[4], (std::array<double, 2>{14, 6.9}));
  EXPECT_EQ(holes[10], (std::array<double, 2>{10, 17.1}));
  EXPECT_EQ(holes[20], (std::array<double, 2>{6.9, 10}));
  EXPECT_EQ(holes[29], (std::array<double, 2>{27.1, 14}));
  // Every track line comes before the holes, which are named in order.
  EXPECT_EQ(lines(marks)[31][0], 'T');
  EXPECT_EQ(lines(marks)[32], "P|" + u(10) + "|" + u(6.9) + "|236220|236220|0|74||MB1|");
  EXPECT_EQ(lines(marks).back(), "P|" + u(27.1) + "|" + u(14) + "|236220|236220|0|74||MB30|");
}

TEST(PanelMarks, TabsBetweenTwoBoardsAreClosedOnceAndBittenFromBothSides) {
  const auto s = spec(20, 10, 1, 2, 2, 5, 2);
  const auto marks = panel::tab_marks(s, panel::panel_facts(s), {});
  // The shared gap's tab counts from each side; only the left board's right
  // edge draws the closing segments.
  EXPECT_EQ(marks.members, (json{{"tabs", 12}, {"holes", 60}, {"routLines", 56}}));
  const auto holes = bites(marks);
  EXPECT_EQ(holes[25], (std::array<double, 2>{27.1, 10}));  // left board's right edge
  EXPECT_EQ(holes[50], (std::array<double, 2>{28.9, 10}));  // right board's left edge
}

TEST(PanelMarks, TabsOfTheEdgesLengths) {
  // A 15 mm edge has two tabs, centred at 3.75 and 11.25 mm along it.
  const auto s = spec(15, 10, 1, 1, 2, 5, 2);
  const auto holes = bites(panel::tab_marks(s, panel::panel_facts(s), {}));
  EXPECT_EQ(holes[2], (std::array<double, 2>{7 + 3.75, 6.9}));
  EXPECT_EQ(holes[7], (std::array<double, 2>{7 + 11.25, 6.9}));
  // A 5 mm edge has none and is routed end to end.
  const auto narrow = spec(5, 10, 1, 1, 2, 5, 2);
  const auto strip = segments(panel::tab_marks(narrow, panel::panel_facts(narrow), {}));
  EXPECT_EQ(strip[0], (std::array<double, 4>{7, 7, 12, 7}));
  EXPECT_EQ(strip[1], (std::array<double, 4>{7, 17, 12, 17}));
}

TEST(PanelMarks, TabsWithoutRailsOnOneBoardDrawNothing) {
  const auto s = spec(50, 30, 1, 1, 2, 0, 0);
  const auto marks = panel::tab_marks(s, panel::panel_facts(s), {});
  EXPECT_TRUE(lines(marks).empty());
  EXPECT_EQ(marks.members, (json{{"tabs", 0}, {"holes", 0}, {"routLines", 0}}));
}
