// The drawing checks of the schematic review: dangling wire ends, floating
// labels and overlapping symbols.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eda_checks/schreview.hpp"
#include "schreview_fixture.hpp"

using nlohmann::json;
namespace sr = eda_checks::schreview;

namespace {

// The helpers build well-formed items only. Malformed ones are written out by hand in the tests
// that need them.
json wire(double ax, double ay, double bx, double by) { return {{"a", {ax, ay}}, {"b", {bx, by}}}; }
json label(const std::string& text, double x, double y) { return {{"text", text}, {"at", {x, y}}}; }
// The number is a json value so that a test can pass text, an integer or a fraction and see which
// of them the reader accepts.
json drawn_pin(const std::string& ref, const json& number, double x, double y) {
  return {{"ref", ref}, {"number", number}, {"at", {x, y}}};
}

// Reviews a single sheet and keeps just the message texts. Comparing the whole vector therefore
// checks the number and order of findings as well as their wording.
std::vector<std::string> review(const json& sheet) {
  return schreview_test::messages(json(sr::review_drawing(json::array({sheet}))));
}

}  // namespace

// An empty list, a value that is no list and a list of unusable sheets all give no findings, and
// none of them throws.
TEST(SchematicDrawing, NothingToReview) {
  EXPECT_TRUE(sr::review_drawing(json::array()).empty());
  EXPECT_TRUE(sr::review_drawing(json::object()).empty());
  EXPECT_TRUE(sr::review_drawing(json::array({json::object(), 3, json::array()})).empty());
}

// Each list mixes good items with malformed ones. A bad item is dropped alone, and its neighbours
// and the rest of the sheet are still read.
TEST(SchematicDrawing, ReadingTheSheets) {
  const json power_label = {{"text", "B"}, {"at", {0, 0}}, {"kind", "power"}};
  // Dropped here are a wire without b, a wire with a text coordinate, a one-number junction, a
  // label whose text is a number, the pin numbered 1.5 and a box of three numbers.
  const json sheet = {{"sheet", "Power"},
                      {"wires", {wire(0, 0, 1, 0), {{"a", {0, 0}}}, {{"a", {0, 0}}, {"b", {"1", 0}}}}},
                      {"junctions", {{1, 2}, {1}, "x"}},
                      {"labels", {label("A", 1, 2), {{"text", 3}, {"at", {0, 0}}}, power_label}},
                      {"pins", {drawn_pin("U1", 7, 0, 0), drawn_pin("U1", 1.5, 0, 0), drawn_pin("U2", "A1", 1, 1)}},
                      {"symbols", {{{"ref", "R1"}, {"box", {0, 1, 2, 3}}}, {{"ref", "R2"}, {"box", {0, 1, 2}}}}}};
  const auto read = sr::read_sheet_drawings(json::array({sheet, 5}));
  // The stray 5 keeps its place as an empty sheet, so positions in the result match positions in
  // the input.
  ASSERT_EQ(read.size(), 2u);
  const sr::SheetDrawing& d = read[0];
  EXPECT_EQ(d.sheet, "Power");
  EXPECT_EQ(d.wires, (std::vector<eda_checks::geom::Segment>{{{0, 0}, {1, 0}}}));
  EXPECT_EQ(d.junctions, (std::vector<eda_checks::geom::Point>{{1, 2}}));
  EXPECT_TRUE(d.no_connects.empty());
  // Label A gives no kind and is read as local; B keeps the kind it was given.
  EXPECT_EQ(d.labels, (std::vector<sr::DrawnLabel>{{"A", "local", {1, 2}}, {"B", "power", {0, 0}}}));
  // The integer 7 becomes the text "7", so later code compares pin numbers as text only.
  EXPECT_EQ(d.pins, (std::vector<sr::DrawnPin>{{"U1", "7", {0, 0}}, {"U2", "A1", {1, 1}}}));
  EXPECT_EQ(d.symbols, (std::vector<sr::DrawnSymbol>{{"R1", {0, 1, 2, 3}}}));
  EXPECT_EQ(read[1], sr::SheetDrawing{});  // not an object: an empty sheet
  EXPECT_TRUE(sr::read_sheet_drawings(json::object()).empty());
}

// A wire end is joined by a pin, label, junction, no-connect mark or another wire's end. Lying on
// the middle of another wire is not enough.
TEST(SchematicDrawing, DanglingWireEnds) {
  using Messages = std::vector<std::string>;
  struct Case {
    json sheet;
    Messages messages;
  };
  // In the row with SDA and SCL, the end at (0, 0) has the label 0.5 mm away and pin U1.3 1 mm
  // away, so the label is named. At (0, 20) pin and label are both 1 mm away and the pin is named.
  // SCL gets no message because it sits on that pin. In the next row 1.27 is still near but 1.2701
  // is not, although its message also prints 1.27: distances are judged before rounding to two
  // decimals.
  const Case cases[] = {
      {{{"wires", {wire(0, 0, 10, 0)}}},
       {"Wire end at (0, 0) connects to nothing", "Wire end at (10, 0) connects to nothing"}},
      {{{"wires", {wire(0, 0, 10, 0)}}, {"pins", {drawn_pin("U1", "1", 10.005, 0)}}},
       {"Wire end at (0, 0) connects to nothing"}},
      {{{"wires", {wire(0, 0, 10, 0), wire(10, 0, 10, 5)}}, {"junctions", {{0, 0}}}, {"noConnects", {{10, 5}}}}, {}},
      // A T without a junction leaves the stem's end dangling on the bar's middle.
      {{{"wires", {wire(0, 0, 10, 0), wire(5, 0, 5, 5)}}, {"labels", {label("A", 0, 0), label("B", 10, 0), label("C", 5, 5)}}},
       {"Wire end at (5, 0) connects to nothing"}},
      {{{"wires", {wire(0, 0, 10, 0), wire(5, 0, 5, 5)}},
        {"labels", {label("A", 0, 0), label("B", 10, 0), label("C", 5, 5)}},
        {"junctions", {{5, 0}}}},
       {}},
      // The nearer item is named; a pin wins a tie; nothing within 1.27 mm names nothing.
      {{{"wires", {wire(0, 0, 0, 20)}},
        {"pins", {drawn_pin("U1", 3, 1.0, 0), drawn_pin("U2", -2, 0, 21.0)}},
        {"labels", {label("SDA", 0.5, 0), label("SCL", 0, 21.0)}}},
       {"Wire end at (0, 0) connects to nothing; label SDA is 0.5 mm away at (0.5, 0)",
        "Wire end at (0, 20) connects to nothing; pin U2.-2 is 1 mm away at (0, 21)",
        "Label SDA at (0.5, 0) touches no wire or pin"}},
      {{{"wires", {wire(0, 0, 0, 20)}}, {"labels", {label("N", 1.27, 0), label("M", 1.2701, 20)}}},
       {"Wire end at (0, 0) connects to nothing; label N is 1.27 mm away at (1.27, 0)",
        "Wire end at (0, 20) connects to nothing", "Label N at (1.27, 0) touches no wire or pin",
        "Label M at (1.27, 20) touches no wire or pin"}},
      {{{"wires", {wire(0.125, -0.125, 0.125, 3)}}, {"labels", {label("X", 0.125, 3)}}},
       {"Wire end at (0.13, -0.13) connects to nothing"}},
  };
  // Wire-end messages come before label messages, and the vectors compare in order.
  for (const Case& c : cases) EXPECT_EQ(review(c.sheet), c.messages) << c.sheet;

  // The last row's drawing again, now for the fields of the finding instead of its message.
  const auto found = sr::review_drawing(json::array({{{"sheet", "Power"}, {"wires", {wire(0.125, -0.125, 0.125, 3)}},
                                                      {"labels", {label("X", 0.125, 3)}}}}));
  ASSERT_EQ(found.size(), 1u);
  // The stored point is rounded like the message. 0.125 is exact in binary, so this is a true tie,
  // and it rounds away from zero on both signs.
  EXPECT_EQ(found[0]["at"], json({0.13, -0.13}));
  EXPECT_EQ(found[0]["sheet"], "Power");
  EXPECT_EQ(found[0]["check"], "dangling_wire_end");
  // Keys without content are present as empty arrays, so a reader may index them for any finding.
  EXPECT_EQ(found[0]["refs"], json::array());
  EXPECT_EQ(found[0]["nets"], json::array());
}

TEST(SchematicDrawing, DrawingItemsThatAreSkipped) {
  // Pins without a usable number or point, wires without two points and
  // labels without a text: none of them joins a wire end.
  const json sheet = {{"wires", {wire(0, 0, 10, 0), {{"a", {1, 1}}}}},
                      {"pins", {drawn_pin("U1", 3.5, 10, 0), {{"ref", "U1"}, {"at", {10, 0}}}, drawn_pin("U1", "1", 0, 0)}},
                      {"labels", {{{"text", 5}, {"at", {10, 0}}}, {{"text", "L"}}}}};
  // Three malformed items sit exactly on (10, 0); had one been accepted, this message would be
  // gone. The label without a point and the wire without b add no message either.
  EXPECT_EQ(review(sheet), std::vector<std::string>{"Wire end at (10, 0) connects to nothing"});
}

TEST(SchematicDrawing, FloatingLabels) {
  // Junctions on both ends keep the wire from being reported as dangling, so any finding that
  // remains belongs to the label. The pin lies well away from the wire.
  const json base = {{"wires", {wire(0, 0, 10, 0)}}, {"junctions", {{0, 0}, {10, 0}}}, {"pins", {drawn_pin("R1", 5, 20, 20)}}};
  struct Case {
    json at;
    bool floats;
  };
  // A label may touch a wire anywhere along its length, here at x = 5 in the middle. An offset of
  // 0.01 mm still touches and 0.02 mm does not.
  const Case cases[] = {{{5, 0.02}, true}, {{5, 0.01}, false}, {{5, 0}, false}, {{20, 20}, false}, {{30, 30}, true}};
  for (const Case& c : cases) {
    json sheet = base;
    sheet["labels"] = {{{"text", "NET"}, {"kind", "global"}, {"at", c.at}}};
    const auto found = sr::review_drawing(json::array({sheet}));
    ASSERT_EQ(found.size(), c.floats ? 1u : 0u) << c.at;
    if (c.floats) {
      EXPECT_EQ(found[0]["check"], "floating_label");
      EXPECT_EQ(found[0]["kind"], "global");
      EXPECT_EQ(found[0]["nets"], json({"NET"}));
    }
  }
}

// Two boxes overlap only when they share more than a small depth on both axes; a deep overlap on
// one axis does not make up for a shallow one on the other.
TEST(SchematicDrawing, OverlappingSymbols) {
  struct Case {
    json second;  // box of U2 beside U1 at [0, 0, 10, 10]
    bool overlap;
  };
  // U1 reaches to 10, so a box starting at 9.8 goes 0.2 mm deep and one starting at 9.9 goes 0.1
  // mm deep. The row {9.8, 9.9, 20, 20} has 0.2 on x but only 0.1 on y and is not reported.
  const Case cases[] = {
      {{10, 0, 20, 10}, false},     // sharing an edge
      {{9.9, 0, 20, 10}, false},    // 0.1 mm on one axis
      {{9.8, 9.8, 20, 20}, true},   // 0.2 mm on both axes
      {{9.8, 9.9, 20, 20}, false},
      {{20, 20, 9.8, 9.8}, true},   // corners in either order
      {{9.8, 9.8, 20}, false},      // three numbers are no box
      {{9.8, 9.8, 20, 20, 1}, false},
  };
  for (const Case& c : cases) {
    // U1's box is written from its far corner in every row, so each result also depends on the
    // corners being put in order first.
    const json sheet = {{"symbols", {{{"ref", "U1"}, {"box", {10, 10, 0, 0}}}, {{"ref", "U2"}, {"box", c.second}}}}};
    const auto found = sr::review_drawing(json::array({sheet}));
    ASSERT_EQ(found.size(), c.overlap ? 1u : 0u) << c.second;
    if (c.overlap) {
      EXPECT_EQ(found[0]["message"], "U1 and U2 overlap");
      EXPECT_EQ(found[0]["refs"], json({"U1", "U2"}));
    }
  }
}
