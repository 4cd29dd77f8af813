// The sheet read verbs on a sheet already read: sch_items, sch_trace_point
// and sch_pins.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "support/sheet_fixtures.hpp"

using nlohmann::json;
using schwire::Point;
using namespace sheet_fixtures;

// The reply is checked twice: in full without arguments, then filtered through "kinds". Sheet
// coordinates are whole units of 2.54e-6 mm, so 1000000 units are 2.54 mm in a reply.
TEST(SchItems, KindsCountsAndStackedIds) {
  schwire::SheetDump sheet;
  sheet.sheet = "a.SchDoc";
  schwire::SheetItem empty_bus;
  empty_bus.kind = 'B';
  empty_bus.key = "B:";
  schwire::SheetItem port = point_item('P', {0, 0}, "OUT", 2540000);
  port.rot = 2;
  schwire::SheetItem label = point_item('N', {10, 10}, "A");
  label.rot = 3;
  sheet.items = {wire({}), empty_bus, wire({{0, 0}, {10000000, 0}, {10000000, 5000000}}), label, label, port,
                 point_item('O', {0, 0}, "GND"), point_item('Q', {0, 0})};
  const json all = schwire::sch_items_reply(sheet, json::object());
  // A wire without points must still be listed, with null ends and an empty point list, rather
  // than reading a first or last point that isn't there.
  EXPECT_EQ(all["wires"][0], json({{"from", nullptr}, {"id", schwire::item_id("W:")}, {"points", json::array()},
                                   {"to", nullptr}}));
  EXPECT_EQ(all["buses"][0]["from"], nullptr);
  // 10000000 and 5000000 units times 2.54e-6 give 25.4 and 12.7 mm.
  EXPECT_EQ(all["wires"][1]["to"], json::parse("[25.4, 12.7]"));
  EXPECT_EQ(all["wires"][1]["points"].size(), 3u);
  // rot counts quarter turns: 3 gives 270 degrees.
  EXPECT_EQ(all["labels"][0]["rotation"], 270);
  // The port shares the labels list and comes third, after the two labels placed before it in the
  // items. Its width of 2540000 units becomes 6.4516 mm, and its rotation is 0 although rot is 2.
  EXPECT_EQ(all["labels"][2], json({{"at", {0.0, 0.0}}, {"id", schwire::item_id(port.key)}, {"kind", "hierarchical"},
                                    {"rotation", 0}, {"text", "OUT"}, {"widthMm", 6.4516}, {"zeziru", "port"}}));
  EXPECT_EQ(all["powerPorts"][0]["net"], "GND");
  EXPECT_EQ(all["counts"]["labels"], 3);
  // Only the label pushed twice is stacked: both copies have one key and so one id. The port and
  // the two other point items also sit at the origin, but sharing a place is not enough.
  EXPECT_EQ(all["stacked"], json::array({{{"count", 2}, {"id", schwire::item_id(label.key)}, {"kind", "labels"}}}));
  EXPECT_EQ(all["success"], true);
  EXPECT_EQ(all["sheet"], "a.SchDoc");

  struct Case {
    json kinds;
    std::vector<std::string> lists;
  };
  // An array selects by exact name, so an empty one, one without texts and one in the wrong case
  // all select nothing. The last case is a plain text, not an array, and leaves the listing
  // unfiltered.
  const Case cases[] = {{{"labels"}, {"labels"}},
                        {json::array(), {}},
                        {{1, true}, {}},
                        {{"Labels"}, {}},
                        {"labels", {"wires", "buses", "busEntries", "labels", "powerPorts", "junctions", "noConnects",
                                    "texts", "sheets"}}};
  for (const Case& c : cases) {
    const json reply = schwire::sch_items_reply(sheet, {{"kinds", c.kinds}});
    std::size_t listed = 0;
    for (const std::string name : {"wires", "buses", "busEntries", "labels", "powerPorts", "junctions", "noConnects",
                                    "texts", "sheets"}) {
      const bool asked = std::ranges::find(c.lists, name) != c.lists.end();
      EXPECT_EQ(reply.contains(name), asked) << c.kinds << " " << name;
      // A list not asked for is absent from the reply, yet its count stays there as 0, so counts
      // has nine members in each case.
      if (!asked) {
        EXPECT_EQ(reply["counts"][name], 0) << c.kinds << " " << name;
      }
      listed += reply["counts"][name].get<std::size_t>();
    }
    EXPECT_EQ(reply["counts"].size(), 9u);
    // With nothing selected the duplicated label must not show up as stacked either.
    if (c.lists.empty()) {
      EXPECT_EQ(listed, 0u);
      EXPECT_EQ(reply["stacked"], json::array());
    }
  }
}

TEST(SchTracePoint, ToleranceCrossingsAndNearest) {
  schwire::SheetDump sheet;
  // The wires cross at (500000, 0), which is 1.27 mm, inside both of them and at neither's end.
  sheet.items = {wire({{0, 0}, {1000000, 0}}), wire({{500000, -500000}, {500000, 500000}})};
  // The third number in "at" is ignored.
  const json cross = schwire::trace_point_reply(sheet, {{"at", {1.27, 0, 99}}});
  EXPECT_EQ(cross["crossingWithoutJunction"], true);
  EXPECT_EQ(cross["items"].size(), 2u);
  EXPECT_EQ(cross["items"][0]["at"], json::parse("[1.27, 0.0]"));
  EXPECT_EQ(cross["nets"], json::array());
  EXPECT_FALSE(cross.contains("nearest"));

  // The default tolerance is 0.05 mm: 19685 units.
  EXPECT_EQ(schwire::trace_point_reply(sheet, {{"at", {1.27 + 19685 * 25.4 / 1e7, 0}}})["items"].size(), 2u);
  // 19690 units from the vertical wire is just past the tolerance, so only the horizontal wire,
  // which runs through the point, is left.
  EXPECT_EQ(schwire::trace_point_reply(sheet, {{"at", {1.27 + 19690 * 25.4 / 1e7, 0}}})["items"].size(), 1u);
  // 0 or less gives one unit; a text gives the default.
  EXPECT_EQ(schwire::trace_point_reply(sheet, {{"at", {1.2701, 0}}, {"toleranceMm", 0}})["items"].size(), 1u);
  // 1.2701 mm lies about 39 units beside the vertical wire: outside a tolerance of one unit,
  // inside the default.
  EXPECT_EQ(schwire::trace_point_reply(sheet, {{"at", {1.2701, 0}}, {"toleranceMm", "1"}})["items"].size(), 2u);

  schwire::SheetDump dotted = sheet;
  dotted.items.push_back(point_item('J', {500000, 0}));
  // The pin sits on the far end of the horizontal wire, not at the traced point, so the net name
  // NetU1_1 has to be reached along the wire.
  dotted.pins = {pin("U1", "1", {1000000, 0})};
  const json joined = schwire::trace_point_reply(dotted, {{"at", {1.27, 0}}});
  EXPECT_EQ(joined["crossingWithoutJunction"], false);
  EXPECT_EQ(joined["items"].size(), 3u);
  ASSERT_EQ(joined["nets"].size(), 1u);
  EXPECT_EQ(joined["nets"][0]["name"], "NetU1_1");
  const json on_pin = schwire::trace_point_reply(dotted, {{"at", {2.5401, 0}}});
  // The pin follows the wire it ends, and "at" is the pin's own place, not the 2.5401 mm asked
  // for.
  EXPECT_EQ(on_pin["items"][1], json({{"at", {2.54, 0.0}}, {"id", "U1.1"}, {"kind", "pin"}}));

  // Two candidates at the same distance: the earlier one (pins before items).
  schwire::SheetDump two;
  // Both candidates are 2.54 mm away, far outside the tolerance, so items stays empty and nearest
  // is given instead.
  two.pins = {pin("U1", "1", {0, 1000000})};
  two.items = {point_item('N', {0, -1000000}, "A")};
  const json nearest = schwire::trace_point_reply(two, {{"at", {0, 0}}});
  EXPECT_EQ(nearest["items"], json::array());
  EXPECT_EQ(nearest["nearest"], json::parse("[0.0, 2.54]"));

  for (const json& bad : {json(nullptr), json::parse("[1]"), json("1,2")}) {
    json args = json::object();
    // The null case stands for a call with no "at" at all.
    if (!bad.is_null()) args["at"] = bad;
    EXPECT_EQ(schwire::trace_point_reply(sheet, args),
              json({{"success", false}, {"errorCode", "bad_args"}, {"error", "at: [x, y] mm is required"}}));
  }
}

TEST(SchPins, ReferencesAndConnections) {
  schwire::SheetDump sheet;
  // The first name starts with a small e acute in UTF-8, while the reference below uses the
  // capital, so folding ASCII letters alone would miss it.
  sheet.pins = {pin("\xC3\xA9tage1", "1", {0, 0}), pin("U1", "2", {1000000, 0}), pin("R1", "1", {5000000, 5000000})};
  sheet.pins[1].type = 9;
  sheet.pins[1].dir = 3;
  sheet.items = {wire({{0, 0}, {1000000, 0}})};
  const json upper = schwire::sch_pins_reply(sheet, {{"references", {"\xC3\x89TAGE1", "u1", 3}}});
  ASSERT_EQ(upper["pins"].size(), 2u);  // compared in Unicode upper case
  // The wire joins the first two pins; a pin is not listed among its own connections.
  EXPECT_EQ(upper["pins"][0]["connectedPins"], json::array({"U1.2"}));
  // The net name keeps the pin's own spelling, not the upper case used for comparing.
  EXPECT_EQ(upper["pins"][0]["nets"], json::array({"Net\xC3\xA9tage1_1"}));
  EXPECT_EQ(upper["pins"][1]["type"], "unknown");
  EXPECT_EQ(upper["pins"][1]["direction"], "down");
  EXPECT_EQ(upper["pins"][1]["touching"][0]["kind"], "wire");
  EXPECT_EQ(schwire::sch_pins_reply(sheet, {{"references", json::array()}})["pins"], json::array());
  // A text instead of an array is no filter: all three pins come back, whereas the empty array
  // above selects none.
  EXPECT_EQ(schwire::sch_pins_reply(sheet, {{"references", "U1"}})["pins"].size(), 3u);
  const json bare = schwire::sch_pins_reply(sheet, {{"connections", false}});
  // The exact member count would also catch a connection member left in the reply.
  for (const json& p : bare["pins"]) EXPECT_EQ(p.size(), 7u) << p;
}
