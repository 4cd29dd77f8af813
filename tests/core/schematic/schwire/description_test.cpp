// The sheet's drawing for the review: the paper size, points measured down
// from the paper's top edge, port ends, entries, pins and part boxes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "support/sheet_fixtures.hpp"

namespace {

using nlohmann::json;
using schwire::Point;
using namespace sheet_fixtures;

// Builds small sheets in sheet units and checks the drawing made from them, in millimetres with y
// running down. Most tests set a page with with_page(), add items, pins or components, and compare
// the JSON from described() with sizes worked out by hand. Expected values follow from the scale:
// 1000 * kMil is one inch, or 25.4 mm. When the page gives no usable size there is no top edge to
// measure from, and y is simply negated. The last test leaves the JSON checks and compares the
// drawing itself after reading it back.
constexpr std::int64_t kMil = 10000;  // sheet units a mil at the default k

// A null page stands for a sheet whose page is unknown. All other fields keep their defaults, k
// among them.
schwire::SheetDump with_page(json page) {
  schwire::SheetDump sheet;
  sheet.page = std::move(page);
  return sheet;
}

// The description in its JSON form.
json described(std::string_view name, const schwire::SheetDump& sheet) {
  return schwire::description_json(schwire::sheet_description(name, sheet));
}

// Custom sizes come in two units that are told apart by magnitude: 1500 is read as 1500 * 10 mil =
// 15 in = 381 mm, and 150000000 sheet units are the same 15 in. Orientation 1 swaps width and
// height. Styles 0 to 17 have a size; an unknown style or a value that is no proper number gives
// null instead of a guess.
TEST(SheetDescription, PaperSizes) {
  struct Case {
    const char* what;
    json page;
    json size;
  };
  const Case cases[] = {
      {"custom in 10 mil", {{"custom", true}, {"cx", 1500}, {"cy", 950}}, {381, 241.3}},
      {"custom portrait", {{"custom", true}, {"cx", 1500}, {"cy", 950}, {"orientation", 1}}, {241.3, 381}},
      {"custom in sheet units", {{"custom", true}, {"cx", 15 * 1000 * kMil}, {"cy", 9500 * kMil}}, {381, 241.3}},
      {"custom cx 0", {{"custom", true}, {"cx", 0}, {"cy", 950}}, nullptr},
      {"custom cy missing", {{"custom", true}, {"cx", 1500}}, nullptr},
      {"custom as text", {{"custom", true}, {"cx", "1500"}, {"cy", 950}}, nullptr},
      {"style 0", {{"style", 0}}, {292.1, 193.04}},
      {"style 0 portrait", {{"style", 0}, {"orientation", 1}}, {193.04, 292.1}},
      {"style 17", {{"style", 17}}, {1087.12, 833.12}},
      {"style 18", {{"style", 18}}, nullptr},
      {"style negative", {{"style", -1}}, nullptr},
      {"style fractional", {{"style", 1.5}}, nullptr},
      {"style as text", {{"style", "0"}}, nullptr},
      {"custom false keeps the style", {{"custom", false}, {"style", 10}}, {279.4, 215.9}},
      {"no page", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Indexing the temporary object gives null for a missing key as well, so a null expectation
    // means no size, whether the key is null or absent.
    EXPECT_EQ(described("S", with_page(c.page))["sizeMm"], c.size) << c.what;
  }
}

TEST(SheetDescription, PointsMeasuredDownFromTheTop) {
  schwire::SheetDump sheet = with_page({{"style", 0}});
  // The paper of style 0 is 7600 mil high, so y 7600 mil becomes 0 and y 0 becomes 193.04. The
  // marker at 100 mil lies 7500 mil below the top, which is 190.5 mm.
  sheet.items = {point_item('J', {0, 7600 * kMil}), point_item('J', {0, 0}), point_item('X', {1000 * kMil, 100 * kMil})};
  const json d = described("Main.SchDoc", sheet);
  EXPECT_EQ(d["junctions"], json::array({{0, 0}, {0, 193.04}}));
  EXPECT_EQ(d["noConnects"], json::array({{25.4, 190.5}}));
  EXPECT_EQ(d["sheet"], "Main.SchDoc");

  // Without a paper size the upward coordinate is negated.
  sheet.page = {{"custom", true}, {"cx", 0}, {"cy", 950}};
  EXPECT_EQ(described("S", sheet)["junctions"], json::array({{0, -193.04}, {0, 0}}));
}

TEST(SheetDescription, SegmentsLabelsAndEntries) {
  schwire::SheetDump sheet = with_page(nullptr);
  schwire::SheetItem entry = point_item('E', {100 * kMil, 0});
  // cx and cy are the entry's other end as sheet coordinates, not an offset: 200 mil gives x 5.08,
  // where an offset from 100 mil would give 7.62.
  entry.cx = 200 * kMil;
  entry.cy = 100 * kMil;
  schwire::SheetItem bus = wire({{0, 0}, {0, 1000 * kMil}});
  bus.kind = 'B';
  schwire::SheetItem symbol = point_item('S', {1000 * kMil, 2000 * kMil});
  symbol.w = 1000 * kMil;
  symbol.h = 500 * kMil;
  symbol.entries = {{"CLK", 0, 1, 0}};
  sheet.items = {wire({{0, 0}, {1000 * kMil, 0}, {1000 * kMil, 1000 * kMil}}),
                 wire({{5, 5}}),
                 bus,
                 entry,
                 point_item('N', {0, 0}, "SDA"),
                 point_item('O', {0, 0}, "GND"),
                 point_item('T', {0, 0}, "note"),
                 symbol};
  const json d = described("S", sheet);
  // The wire with three points gives two segments and the wire with one point gives none. The bus
  // entry is drawn as a wire, after the real ones.
  EXPECT_EQ(d["wires"], json::parse(R"([{"a":[0,0],"b":[25.4,0]},{"a":[25.4,0],"b":[25.4,-25.4]},
                                         {"a":[2.54,0],"b":[5.08,-2.54]}])"));
  EXPECT_EQ(d["buses"], json::parse(R"([{"a":[0,0],"b":[0,-25.4]}])"));
  // The sheet has no junction item; this one stands at the start of the bus entry.
  EXPECT_EQ(d["junctions"], json::parse(R"([[2.54,0]])"));
  const json& labels = d["labels"];
  // The label, the power port and the sheet entry count as labels, while the free text does not.
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0], json::parse(R"({"at":[0,0],"kind":"local","text":"SDA"})"));
  EXPECT_EQ(labels[1]["kind"], "power");
  const schwire::Point entry_at = schwire::sheet_entry_point(symbol, 0, 1);
  // The expected point comes from the same helpers, with a paper height of 0, so this checks that
  // they are applied rather than their arithmetic.
  EXPECT_EQ(labels[2]["at"], schwire::review_point(sheet, 0, entry_at));
  EXPECT_EQ(labels[2]["kind"], "hierarchical");
  EXPECT_EQ(labels[2]["text"], "CLK");
}

// A port is drawn at its left end unless only its right end touches something. That right end is
// at 500 mil, or 12.7 mm; touching means a wire vertex or a pin within the tolerance.
TEST(SheetDescription, PortEnds) {
  const std::int64_t w = 500 * kMil;
  struct Case {
    const char* what;
    std::vector<schwire::SheetItem> extra;
    std::vector<schwire::SheetPin> pins;
    double at_x;  // millimetres
  };
  schwire::SheetPin hidden = pin("U1", "1", {w, 0});
  hidden.hidden = true;
  // The tolerance is taken from the scale, so the cases at and just beyond it stay on the limit if
  // it changes. It applies to each axis on its own: being off by t in both x and y still touches.
  const std::int64_t t = schwire::sheet_tolerance(with_page(nullptr).k);
  const Case cases[] = {
      {"touching nothing", {}, {}, 0},
      {"right end at the tolerance on both axes", {wire({{w + t, -t}, {w, 1000 * kMil}})}, {}, 12.7},
      {"right end just beyond the tolerance", {wire({{w - t - 1, t}, {w - t - 1, 1000 * kMil}})}, {}, 0},
      {"right end on a wire vertex", {wire({{w, 0}, {w, 1000 * kMil}})}, {}, 12.7},
      {"right end in a wire's interior does not count", {wire({{w, -10 * kMil}, {w, 10 * kMil}})}, {}, 0},
      {"right end within the tolerance", {wire({{w + 300, 200}, {w, 1000 * kMil}})}, {}, 12.7},
      {"right end on a hidden pin", {}, {hidden}, 12.7},
      {"both ends touch: the left wins", {wire({{0, 0}, {0, 9 * kMil}}), wire({{w, 0}, {w, 9 * kMil}})}, {}, 0},
  };
  for (const Case& c : cases) {
    schwire::SheetDump sheet = with_page(nullptr);
    sheet.items = c.extra;
    // The port goes in after the wires but is still the first label, since wires make none.
    sheet.items.push_back(point_item('P', {0, 0}, "CLK", w));
    sheet.pins = c.pins;
    const json d = described("S", sheet);
    EXPECT_EQ(d["labels"][0]["at"], json::array({c.at_x, 0})) << c.what;
  }
}

TEST(SheetDescription, PinsAndSymbols) {
  schwire::SheetDump sheet = with_page({{"style", 0}});
  schwire::SheetPin hidden = pin("U1", "2", {0, 0});
  hidden.hidden = true;
  sheet.pins = {pin("U1", "1", {100 * kMil, 7600 * kMil}), hidden};
  schwire::SheetComponent boxed;
  boxed.ref = "U1";
  boxed.box = {{0, 100 * kMil, 1000 * kMil, 7600 * kMil}};
  schwire::SheetComponent bare;
  bare.ref = "R1";
  sheet.components = {boxed, bare};
  const json d = described("S", sheet);
  // The hidden pin is left out of the drawing, although PortEnds shows that it still counts as a
  // contact for a port.
  EXPECT_EQ(d["pins"], json::parse(R"([{"at":[2.54,0],"number":"1","ref":"U1"}])"));
  // Flipping y also swaps top and bottom: 7600 mil becomes 0 and 100 mil becomes 190.5, and the
  // box is given with the smaller y first. R1 has no box and is left out.
  EXPECT_EQ(d["symbols"], json::parse(R"([{"box":[0,0,25.4,190.5],"ref":"U1"}])"));
}

// The engine reads the JSON form back into the very values the review hands
// it, so the review's drawing checks see one drawing either way.
TEST(SheetDescription, TheJsonFormReadsBackAsTheValues) {
  schwire::SheetDump sheet = with_page({{"style", 0}});
  schwire::SheetItem symbol = point_item('S', {1000 * kMil, 2000 * kMil});
  symbol.w = 1000 * kMil;
  symbol.entries = {{"CLK", 0, 1, 0}};
  schwire::SheetItem entry = point_item('E', {100 * kMil, 0});
  entry.cx = 200 * kMil;
  // One item of each drawn kind, so each list in the drawing has something to lose. The port runs
  // from -500 mil to 0 and touches the wire's first vertex with its right end.
  sheet.items = {wire({{0, 0}, {1000 * kMil, 0}}), entry, point_item('J', {0, 0}), point_item('X', {5, 5}),
                 point_item('N', {0, 0}, "SDA"), point_item('P', {-500 * kMil, 0}, "RST", 500 * kMil), symbol};
  sheet.pins = {pin("U1", "1", {100 * kMil, 7600 * kMil})};
  schwire::SheetComponent part;
  part.ref = "U1";
  part.box = {{0, 100 * kMil, 1000 * kMil, 7600 * kMil}};
  sheet.components = {part};

  const schwire::SheetDescription d = schwire::sheet_description("Main.SchDoc", sheet);
  const json form = schwire::description_json(d);
  const auto read = eda_checks::schreview::read_sheet_drawings(json::array({form}));
  ASSERT_EQ(read.size(), 1u);
  // Exact equality, with no allowance for rounding: the JSON has to carry the same numbers that
  // the drawing holds.
  EXPECT_EQ(read[0], d.drawing) << form;
  // Guards against two empty drawings comparing equal. Labels follow item order: SDA, the port,
  // then the symbol's entry.
  EXPECT_EQ(d.drawing.labels.size(), 3u) << form;
  EXPECT_EQ(d.drawing.labels[1].at, (eda_checks::geom::Point{0, 193.04})) << "the port's right end, on the wire";
}

}  // namespace
