// The sheet dump read into the sheet model, item ids, sheet units and the
// small readers the schematic verbs share.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "schematic/sch/sch.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"

using nlohmann::json;
using schwire::Point;

// Checks the readers that turn loosely typed JSON into the sheet model, and the small conversions
// built on it. parse_sheet_dump does not reject bad content: a wrong type becomes a default, and
// the other readers then work on what it returns. Item ids are made from an item's key, and pin
// references and millimetre points are resolved against a parsed dump and its scale k. Argument
// readers such as sheet_arg are stricter and answer with a ready error reply. No test here needs a
// running editor.
TEST(SheetDump, UnitsPerInchAndFieldRules) {
  for (const json& k : {json(nullptr), json(0), json(-5), json("7")}) {
    json data = {{"items", json::array()}};
    // Null stands for leaving k out altogether. A missing, zero, negative or text k falls back to
    // 10000000 units an inch, while any positive number, even 2.5, is taken as it is.
    if (!k.is_null()) data["k"] = k;
    EXPECT_EQ(schwire::parse_sheet_dump(data, "a.SchDoc").k, 10000000.0) << k;
  }
  EXPECT_EQ(schwire::parse_sheet_dump({{"k", 2.5}}, "").k, 2.5);

  // Each row breaks one rule on purpose, and the checks below go by position. Adding or moving a
  // row shifts those indices.
  const json data = json::parse(R"({
    "document": 7,
    "page": {"style": 3},
    "items": [
      {"t": "N", "key": "N1", "x": 1.5, "y": 1.0, "text": "VCC", "rot": 3},
      {"t": "W", "key": "W1", "x": -20000, "pts": [[0, 0], "bad", [5, 1e3], [7]]},
      {"t": "C", "key": "Cx", "pts": [[1, 1]], "ref": "U1", "mirror": "true", "des": [1, 2], "box": [1, 2, 3]},
      {"t": "C", "ref": "U2", "mirror": true, "box": [1, 2, 3, 4]},
      {"t": "C", "ref": "U3", "box": [1, 2, 3, 4, 5]},
      {"t": "", "key": "z"},
      17,
      {"t": "S", "key": "S1", "entries": [["A", 1, 50, 2], "bad"]}
    ],
    "pins": [["U1", 3, null, 7, 10, 20, 1, true, "extra"], {"ref": "U1"}, ["U1", "A1"]]
  })");
  const auto dump = schwire::parse_sheet_dump(data, "s.SchDoc");
  EXPECT_EQ(dump.sheet, "s.SchDoc");
  EXPECT_EQ(dump.document, "7");
  EXPECT_EQ(dump.page, json({{"style", 3}}));
  // Of the eight rows, the three of type C go to components. The number 17 and the row with an
  // empty type stay as items of kind '?', so no row is lost.
  ASSERT_EQ(dump.items.size(), 5u);
  EXPECT_EQ(dump.items[0].kind, 'N');
  EXPECT_EQ(dump.items[0].x, 0);  // a number written with a fraction is no integer
  EXPECT_EQ(dump.items[0].y, 0);
  EXPECT_EQ(dump.items[0].rot, 3);
  EXPECT_EQ(dump.items[1].x, -20000);
  // A bad point keeps its place instead of being dropped: "bad" becomes (0, 0), [7] becomes (7,
  // 0), and 1e3 counts as a fraction, so [5, 1e3] becomes (5, 0).
  EXPECT_EQ(dump.items[1].pts, (std::vector<Point>{{0, 0}, {0, 0}, {5, 0}, {7, 0}}));
  EXPECT_EQ(dump.items[2].kind, '?');
  EXPECT_EQ(dump.items[2].key, "z");
  EXPECT_EQ(dump.items[3].kind, '?');
  EXPECT_EQ(dump.items[3].key, "");
  ASSERT_EQ(dump.items[4].entries.size(), 2u);
  EXPECT_EQ(dump.items[4].entries[0].name, "A");
  EXPECT_EQ(dump.items[4].entries[0].distance, 50);
  EXPECT_EQ(dump.items[4].entries[1].name, "");

  ASSERT_EQ(dump.components.size(), 3u);
  EXPECT_EQ(dump.components[0].ref, "U1");
  // Only a real boolean sets mirror; the text "true" does not.
  EXPECT_FALSE(dump.components[0].mirror);
  // A short des is filled up with zeros, whereas a box is taken only with exactly four numbers, so
  // those with three and five are absent.
  EXPECT_EQ(dump.components[0].des, (std::array<std::int64_t, 4>{1, 2, 0, 0}));
  EXPECT_FALSE(dump.components[0].box.has_value());
  EXPECT_TRUE(dump.components[1].mirror);
  EXPECT_EQ(dump.components[1].box, (std::array<std::int64_t, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(dump.components[2].box.has_value());

  ASSERT_EQ(dump.pins.size(), 3u);
  EXPECT_EQ(dump.pins[0].number, "3");
  EXPECT_EQ(dump.pins[0].name, "");
  EXPECT_EQ(dump.pins[0].at(), (Point{10, 20}));
  EXPECT_TRUE(dump.pins[0].hidden);
  // Pins are read as rows by position. An object has no positions, so its "ref" is not picked up,
  // but it still takes a slot with default fields.
  const schwire::SheetPin& object_pin = dump.pins[1];
  EXPECT_EQ(object_pin.ref, "");
  EXPECT_EQ(object_pin.type, 0);
  EXPECT_EQ(object_pin.at(), (Point{0, 0}));
  EXPECT_FALSE(object_pin.hidden);
  EXPECT_EQ(dump.pins[2].number, "A1");
}

// Null, an array instead of an object, and lists of the wrong type all give an empty dump without
// throwing.
TEST(SheetDump, ContentNeverFails) {
  for (const json& data : {json(nullptr), json::array(), json({{"items", "x"}, {"pins", 3}})}) {
    const auto dump = schwire::parse_sheet_dump(data, "");
    EXPECT_TRUE(dump.items.empty());
    EXPECT_TRUE(dump.pins.empty());
    EXPECT_TRUE(dump.page.is_null());
  }
}

TEST(SheetDump, ItemIdsAndKindNames) {
  // The exact values are pinned because callers hand ids back to find items. The prefix comes from
  // the first character of the key, and "abc" starts with no known kind, so it is a plain item.
  EXPECT_EQ(schwire::item_id("abc"), "item-e71fa2190541574b");
  EXPECT_EQ(schwire::item_id(""), "item-cbf29ce484222325");
  EXPECT_TRUE(schwire::item_id("W:0,0,1,1").starts_with("wire-"));
  EXPECT_EQ(schwire::item_id("W:0,0,1,1").size(), std::string("wire-").size() + 16);
  EXPECT_TRUE(schwire::item_id("X1").starts_with("noconnect-"));
  // The first byte of a key may lie outside ASCII; it must fall through to the plain prefix.
  EXPECT_TRUE(schwire::item_id("\xC3\x89t").starts_with("item-"));
  EXPECT_EQ(schwire::kind_name('E'), "busEntry");
  EXPECT_EQ(schwire::kind_name('O'), "powerPort");
  EXPECT_EQ(schwire::kind_name('X'), "noConnect");
  EXPECT_EQ(schwire::kind_name('?'), "item");

  std::vector<schwire::SheetItem> items(3);
  items[0].key = "Na";
  items[1].key = "Nb";
  items[2].key = "Nb";
  const auto found = schwire::find_item_by_id(items, schwire::item_id("Nb"));
  ASSERT_TRUE(found.has_value());
  // Two items share the key Nb and so the same id; the first one, at index 1, is found.
  EXPECT_EQ(found->first, 1u);
  EXPECT_FALSE(schwire::find_item_by_id(items, schwire::item_id("Nc")).has_value());
}

TEST(SheetDump, MillimetresAndSheetUnits) {
  const double k = 10000000;
  EXPECT_EQ(schwire::mm_to_unit(2.54, k), 1000000);
  // 1 mm is 393700.79 units and rounds to the nearest, the same way for negative values. NaN gives
  // 0 and values too large for 64 bits stop at the limits, since casting them directly would be
  // undefined.
  EXPECT_EQ(schwire::mm_to_unit(1, k), 393701);
  EXPECT_EQ(schwire::mm_to_unit(-1, k), -393701);
  EXPECT_EQ(schwire::mm_to_unit(std::nan(""), k), 0);
  EXPECT_EQ(schwire::mm_to_unit(1e300, k), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(schwire::mm_to_unit(-1e300, k), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(schwire::point_to_mm(k, {10000000, 5000000}), json::parse("[25.4, 12.7]"));
  // One unit is 0.00000254 mm, which rounds to zero.
  EXPECT_EQ(schwire::point_to_mm(k, {1, 0}), json::parse("[0.0, 0.0]"));
  // Dividing by a scale of 0 has no finite result, so both coordinates become null.
  EXPECT_EQ(schwire::point_to_mm(0, {1, 1}), json::parse("[null, null]"));

  // Unlike the points in a dump, entries that are no point are dropped here and leave no slot. A
  // third number in a point is ignored.
  EXPECT_EQ(schwire::mm_to_units(k, json::parse(R"([[0, 0], "U1.1", [2.54, 2.54, 99], [1], {"x": 1, "y": 2}])")),
            (std::vector<Point>{{0, 0}, {1000000, 1000000}}));
  const Point pts[] = {{0, 0}, {1000, -20}};
  EXPECT_EQ(schwire::points_list(pts), "0,0,1000,-20");
  EXPECT_EQ(schwire::points_list({}), "");
}

TEST(SheetDump, PinReferences) {
  const auto dump = schwire::parse_sheet_dump(json::parse(R"({"pins": [
      ["U1", "7", "3", 0, 1, 1, 0],
      ["U1", "3", "OUT", 0, 3, 3, 0],
      ["U1", "9", "A.B", 0, 9, 9, 0]]})"),
                                              "");
  struct Case {
    json value;
    std::optional<Point> at;
  };
  // The first pin is named 3 but numbered 7, so a plain scan that took either match would find the
  // wrong pin for "U1.3". The reference splits at its first dot, which lets a pin name such as A.B
  // hold one itself, and part names are matched by case. A pair of numbers is a point in
  // millimetres.
  const Case cases[] = {
      {"U1.3", Point{3, 3}},   // the pin numbered 3 before the pin named 3
      {"U1.7", Point{1, 1}},   {"U1.OUT", Point{3, 3}}, {"U1.A.B", Point{9, 9}},
      {"U1", std::nullopt},    {"u1.3", std::nullopt},  {"U2.3", std::nullopt},
      {json::parse("[2.54, 0]"), Point{1000000, 0}},    {json::parse("[1]"), std::nullopt},
      {json::parse(R"(["1", "2"])"), std::nullopt},    {7, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(schwire::resolve_point(dump, c.value), c.at) << c.value;
}

// The code is three times the row plus the column: left, center and right are 0, 1 and 2, middle
// adds 3 and top adds 6, so "TOP RIGHT" is 6 + 2 = 8. Words that are not known count as 0.
TEST(SheetDump, Justification) {
  const std::pair<const char*, int> cases[] = {
      {"left", 0},        {"center", 1},     {"Centre", 1},      {"right", 2},   {"middle left", 3},
      {"center middle", 4}, {"middle right", 5}, {"top left", 6}, {"top center", 7}, {"TOP RIGHT", 8},
      {"center center", 4}, {"centre centre", 1}, {"", 0},        {"bottom", 0},  {"sideways", 0},
  };
  for (const auto& [word, code] : cases) EXPECT_EQ(schwire::parse_justify(word), code) << word;
}

TEST(SheetDump, SheetArgument) {
  // The extension is matched without regard to case, and the path comes back as it was written.
  EXPECT_EQ(sch::sheet_arg({{"sheet", "C:\\a\\B.SCHDOC"}}).value(), "C:\\a\\B.SCHDOC");
  // When both are given, sheet wins over filePath.
  EXPECT_EQ(sch::sheet_arg({{"sheet", "a.SchDoc"}, {"filePath", "b.SchDoc"}}).value(), "a.SchDoc");
  EXPECT_EQ(sch::sheet_arg({{"filePath", "b.SchDoc"}}).value(), "b.SchDoc");
  EXPECT_EQ(sch::sheet_arg(json::object()).error(),
            json({{"success", false}, {"errorCode", "bad_args"}, {"error", "sheet (.SchDoc path) is required"}}));
  // A path of the wrong type has its own error code, apart from the one for a missing path.
  EXPECT_EQ(sch::sheet_arg({{"sheet", "x.PcbDoc"}}).error(),
            json({{"success", false}, {"errorCode", "not_a_sheet"}, {"error", "x.PcbDoc is not a .SchDoc"}}));
}

TEST(SchOps, ResultsAndTheEmptyBatch) {
  // No agent runs here: an empty batch answers at once without asking one.
  const auto none = schwire::run_sch_ops(json::object(), {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  const std::vector<json> results = {{{"result", "ok"}, {"key", "Wabc"}},
                                     {{"result", "no item Nq"}},
                                     {{"result", "ok"}},
                                     {{"result", "ok"}, {"key", ""}},
                                     {{"key", "J1"}}};
  // Anything but "ok" is a failure, including a result that has no "result" field at all.
  EXPECT_EQ(schwire::failed_results(results), json::array({results[1], results[4]}));
  // Ids depend on the key alone: a missing or empty key gives none, and J1 gets one even though
  // its result counts as failed.
  EXPECT_EQ(schwire::result_ids(results), json::array({schwire::item_id("Wabc"), schwire::item_id("J1")}));

  // A caller's text with "|" or a line break keeps the line's field count.
  const std::string line = "N|" + sch::flatten_field("A|B\r\nC") + "|0|0|0|";
  // The fixed parts of the line hold 1 + 4 = 5 bars. A bar left in the text would make six and
  // shift the fields after it.
  EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 5);
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

// Without a timeout the given default of 120 seconds applies. Zero and negative values are raised
// to one second, and a number written as text is accepted.
TEST(SchOps, TimeOut) {
  using std::chrono::seconds;
  const std::pair<json, seconds> cases[] = {
      {json::object(), seconds(120)}, {{{"timeout", 0}}, seconds(1)}, {{{"timeout", -5}}, seconds(1)},
      {{{"timeout", "30"}}, seconds(30)}, {{{"timeout", 30}}, seconds(30)},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(support::timeout_duration(args, 120), expected) << args;
}
