// The wiring edit verbs on a sheet already read, with a recorder in place of
// the agent: the op lines they send, their plans, refusals and the ids they
// pair with the lines.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "support/sheet_fixtures.hpp"

using nlohmann::json;
using schwire::Point;
using namespace sheet_fixtures;

namespace {

// An inch is 10,000,000 sheet units here, so a millimetre is 393700.79 and this constant is
// rounded up. Multiples carry that rounding along: 50 * kMm is 19685050, while 50 mm given in a
// verb's arguments becomes 19685039. Sheets built from kMm therefore meet points given in mm only
// within the sheet's tolerance, and an expected line shows which of the two the coordinate came
// from.
constexpr std::int64_t kMm = 393701;  // one millimetre in sheet units at the default k

// Plays the agent: every line lands and a line that makes an item answers
// the line itself as its key, except the lines listed in `refuse` (from 0).
struct Recorder {
  // Holds the latest batch only, since each run assigns over it. It stays empty when the verb
  // never calls the runner.
  std::vector<std::string> sent;
  // Counts calls rather than lines, so zero proves that the verb returned before reaching the
  // agent, which an empty `sent` alone would not.
  int batches = 0;
  // Positions within the batch, in the order the verb sends its lines. A test that sets this
  // depends on that order: adding a line ahead of the refused one moves the refusal to another
  // item.
  std::vector<std::size_t> refuse;
  // The returned function holds a pointer to this recorder, so the recorder must outlive it. It
  // answers one result per line, in line order, and never takes the error branch of std::expected;
  // a batch that fails as a whole is not played here.
  schwire::OpRunner runner() {
    return [this](std::span<const std::string> lines) -> std::expected<std::vector<json>, json> {
      ++batches;
      sent.assign(lines.begin(), lines.end());
      std::vector<json> results;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        // Tested before the kind of line, so a deletion can be refused too. A refused result
        // carries no key, which is why the replies below show a null id, or leave the id out, for
        // such a line.
        if (std::ranges::find(refuse, i) != refuse.end()) {
          results.push_back({{"result", "refused"}});
        } else if (lines[i].starts_with("D|")) {
          // A deletion makes no item, so its result has no key.
          results.push_back({{"result", "ok"}});
        } else {
          // With the line as its own key, a test can work out the expected id as item_id(line).
          // Different lines then give different keys, so an id paired with a neighbour's line
          // shows up as a mismatch.
          results.push_back({{"result", "ok"}, {"key", lines[i]}});
        }
      }
      return results;
    };
  }
};

// Takes a copy, so the arguments printed by a failing check are still the ones in the table. It
// overwrites a `save` that the caller had set; a test that wants save on must pass its arguments
// directly. The argument has to be an object or null, as a JSON array cannot be indexed by a
// string.
json with(json args) {
  args["save"] = false;
  return args;
}

// U1.1 at (10, 10) mm pointing right, U1.2 at (30, 20) mm pointing up.
schwire::SheetDump two_pins() {
  schwire::SheetDump sheet;
  sheet.sheet = "a.SchDoc";
  sheet.pins = {pin("U1", "1", {10 * kMm, 10 * kMm}), pin("U1", "2", {30 * kMm, 20 * kMm})};
  // The direction decides which leg of a route is drawn first: a route from U1.1 leaves
  // horizontally, one from U1.2 vertically.
  sheet.pins[1].dir = 1;
  // Gives the pin a second address, so U1.2 and U1.EN both lead to the same point.
  sheet.pins[1].name = "EN";
  return sheet;
}

}  // namespace

// Runs one label per case from a pin's end and compares the whole op line, then checks text
// cleaning and the refusals. The pin's end counts as connected, so none of the table's labels is
// reported as off wire.
TEST(SchLabel, RotationsKindsAndTexts) {
  const schwire::SheetDump sheet = two_pins();
  struct Case {
    // Only the arguments that vary; the loop adds the text and the place.
    json entry;
    std::string line;  // the op line after the text and the place
    // The degrees given in the reply. They can say more than the line does: a hierarchical label
    // at 270 is reported as 270, though its line ends in 0.
    int rotation;
  };
  // The pin's place goes into the line in sheet units as it stands, 10 * kMm = 3937010. Passing
  // through mm would have given 3937008.
  const std::string at = "|3937010|3937010";
  // Whole degrees are wrapped into 0 to 359 and cut down to a quarter turn: -90 becomes 270 and so
  // 3, 450 becomes 90 and so 1, 45 falls to 0 and 225 to 180. A fractional type or a string counts
  // as no rotation, even 90.0. Net and global lines carry the quarter turn, while a hierarchical
  // line carries 1 for 180 and 0 otherwise. A justification reaches the net label's line only.
  const Case cases[] = {
      {{{"rotation", -90}}, "N|A" + at + "|3|", 270},
      {{{"rotation", 45}}, "N|A" + at + "|0|", 0},
      {{{"rotation", 450}}, "N|A" + at + "|1|", 90},
      {{{"rotation", 90.0}}, "N|A" + at + "|0|", 0},
      {{{"rotation", 90.5}}, "N|A" + at + "|0|", 0},
      {{{"rotation", "90"}}, "N|A" + at + "|0|", 0},
      {{{"justify", "top right"}}, "N|A" + at + "|0|8", 0},
      {{{"kind", "GLOBAL"}, {"justify", "top right"}, {"rotation", 270}}, "O|A" + at + "|3", 270},
      {{{"kind", "hierarchical"}, {"rotation", 180}}, "P|A" + at + "|1", 180},
      {{{"kind", "hierarchical"}, {"rotation", 225}}, "P|A" + at + "|1", 180},
      {{{"kind", "hierarchical"}, {"rotation", 270}}, "P|A" + at + "|0", 270},
      {{{"kind", "hierarchical"}, {"rotation", 90}}, "P|A" + at + "|0", 90},
  };
  for (const Case& c : cases) {
    json args = c.entry;
    args["text"] = "A";
    args["at"] = "U1.1";
    Recorder rec;
    const json reply = schwire::sch_label_reply(sheet, with(args), rec.runner());
    // Asserted, not expected, because the next check indexes the first line.
    ASSERT_EQ(rec.sent.size(), 1u) << c.entry;
    EXPECT_EQ(rec.sent[0], c.line) << c.entry;
    EXPECT_EQ(reply["label"]["rotation"], c.rotation) << c.entry;
    EXPECT_EQ(reply["offWire"], json::array()) << c.entry;  // on the pin's end
  }

  Recorder rec;
  // `net` stands in for a missing `text`. The bar separates fields in an op line and a line break
  // would end it, so each of these characters becomes one space: the bar gives one, CR and LF give
  // two. The reply shows the cleaned text, not the text that was passed.
  const json flat = schwire::sch_label_reply(sheet, with({{"net", "A|B\r\nC"}, {"at", {1, 2}}}), rec.runner());
  EXPECT_EQ(rec.sent, std::vector<std::string>{"N|A B  C|393701|787402|0|"});
  EXPECT_EQ(flat["offWire"], json::array({{{"text", "A B  C"}, {"at", {1.0, 2.0}}}}));
  EXPECT_EQ(flat["added"][0]["id"], schwire::item_id(rec.sent[0]));

  struct Refusal {
    json args;
    std::string error;
  };
  // One unusable entry refuses the whole call, even when the label beside it is complete, as with
  // A and B here. A `text` of the wrong type is refused and does not fall back to `net`. The kind
  // is lowered before it is compared, so the message says port for Port.
  const Refusal refusals[] = {
      {{{"text", ""}, {"at", {1, 2}}}, "every label needs text (its net's name)"},
      {{{"text", 5}, {"net", "A"}, {"at", {1, 2}}}, "every label needs text (its net's name)"},
      {{{"text", "A|B"}, {"at", "U9.1"}}, "label A B: at is [x, y] mm or a pin (U1.3) on this sheet"},
      {{{"text", "A"}, {"at", {1, 2}}, {"kind", "Port"}}, "kind is local, global or hierarchical (got port)"},
      {{{"text", "A"}, {"at", {1, 2}}, {"labels", {{{"net", "B"}}}}}, "label B: at is [x, y] mm or a pin (U1.3) on this sheet"},
      {json::object(), "give text and at to add a label, or remove with id"},
  };
  for (const Refusal& r : refusals) {
    Recorder none;
    const json reply = schwire::sch_label_reply(sheet, with(r.args), none.runner());
    EXPECT_EQ(reply["errorCode"], "bad_args") << r.args;
    EXPECT_EQ(reply["error"], r.error) << r.args;
    EXPECT_EQ(none.batches, 0) << r.args;
  }
}

// Checks the ways to name a label for removal: its id, a pin it sits on, a place, or text with a
// place. The sheet mixes a junction, two net labels and a hierarchical label so that a match on
// the wrong kind would show.
TEST(SchLabel, RemovalByIdTextAndPlace) {
  schwire::SheetDump sheet = two_pins();
  const Point pin_end = sheet.pins[0].at();
  // The last label starts at x = 40 mm and is 10 mm long, so it also has a far end at 50 mm, which
  // one of the cases below points at.
  sheet.items = {point_item('J', {0, 0}), point_item('N', {5 * kMm, 5 * kMm}, "SDA"), point_item('N', pin_end, "SCL"),
                 point_item('P', {40 * kMm, 0}, "OUT", 10 * kMm)};
  const std::string sda = schwire::item_id(sheet.items[1].key);
  const std::int64_t t = schwire::sheet_tolerance(sheet.k);
  // Converted to mm so that the verb's own conversion lands exactly t units from the label. The
  // cases use it for x and y at once, which makes the point about 1.4 t away in a straight line;
  // it still matches, so the tolerance is applied to each axis separately.
  const double edge = (5.0 * kMm + t) * 25.4 / 1e7;  // the tolerance's edge, in mm

  struct Case {
    json args;
    std::vector<std::string> lines;
    json removed;
  };
  // An id given twice yields one deletion and one entry in `removed`. In the third case the point
  // (50, 0) is the far end of the long label, not its own place, and still finds it.
  const Case cases[] = {
      {{{"remove", json::array({sda, sda})}}, {"D|" + sheet.items[1].key}, json::array({sda})},
      {{{"remove", json::array({"U1.1"})}}, {"D|" + sheet.items[2].key}, json::array({schwire::item_id(sheet.items[2].key)})},
      {{{"remove", true}, {"at", {50, 0}}}, {"D|" + sheet.items[3].key}, json::array({schwire::item_id(sheet.items[3].key)})},
      {{{"remove", true}, {"text", "SDA"}, {"at", {edge, edge}}}, {"D|" + sheet.items[1].key}, json::array({sda})},
  };
  for (const Case& c : cases) {
    Recorder rec;
    const json reply = schwire::sch_label_reply(sheet, with(c.args), rec.runner());
    EXPECT_EQ(rec.sent, c.lines) << c.args;
    EXPECT_EQ(reply["removed"], c.removed) << c.args;
    EXPECT_EQ(reply["success"], true) << c.args;
  }

  // One unit past the tolerance on both axes, the smallest step that must no longer match.
  const double beyond = (5.0 * kMm + t + 1) * 25.4 / 1e7;
  struct Refusal {
    json args;
    std::string code, error;
  };
  // A junction's id is not taken for a label's, although the item exists. In the last case the
  // list starts with a good id, yet the unusable 7 refuses the call before anything is deleted.
  const Refusal refusals[] = {
      {{{"remove", true}, {"text", "SDA"}, {"at", {beyond, beyond}}}, "not_found", "no label SDA at that point"},
      {{{"remove", true}, {"id", schwire::item_id(sheet.items[0].key)}}, "not_found",
       "no label \"" + schwire::item_id(sheet.items[0].key) + "\": read ids with zeziru_sch_items"},
      {{{"remove", true}}, "bad_args", "remove needs the label's id, or where it is"},
      {{{"remove", json::array({sda, 7})}}, "not_found", "no label 7: read ids with zeziru_sch_items"},
  };
  for (const Refusal& r : refusals) {
    Recorder none;
    const json reply = schwire::sch_label_reply(sheet, with(r.args), none.runner());
    EXPECT_EQ(reply["errorCode"], r.code) << r.args;
    EXPECT_EQ(reply["error"], r.error) << r.args;
    EXPECT_EQ(none.batches, 0) << r.args;
  }
}

TEST(SchLabel, IdsPairByLineAndDryRunSendsNothing) {
  const schwire::SheetDump sheet = two_pins();
  const json args = with({{"text", "A"}, {"at", {1, 1}}, {"labels", {{{"text", "B"}, {"at", {2, 2}}}, {{"text", "C"}, {"at", {3, 3}}}}}});
  Recorder rec;
  rec.refuse = {1};
  const json reply = schwire::sch_label_reply(sheet, args, rec.runner());
  ASSERT_EQ(rec.sent.size(), 3u);
  EXPECT_EQ(reply["success"], false);
  // The refused label keeps its row with a null id, so the rows still correspond to the request
  // one to one. `failed` carries the agent's raw result.
  ASSERT_EQ(reply["added"].size(), 3u);
  EXPECT_EQ(reply["added"][0]["id"], schwire::item_id(rec.sent[0]));
  EXPECT_EQ(reply["added"][1]["id"], nullptr);
  EXPECT_EQ(reply["added"][1]["text"], "B");
  EXPECT_EQ(reply["added"][2]["id"], schwire::item_id(rec.sent[2]));  // its own line's id, not a neighbour's
  EXPECT_EQ(reply["failed"], json::array({{{"result", "refused"}}}));
  EXPECT_EQ(reply["label"]["text"], "A");

  json dry = args;
  dry["dryRun"] = true;
  Recorder none;
  const json plan = schwire::sch_label_reply(sheet, dry, none.runner());
  EXPECT_EQ(none.batches, 0);
  EXPECT_EQ(plan["dryRun"], true);
  EXPECT_EQ(plan["add"].size(), 3u);
  // An id is worked out from the key the agent answers, so a plan has none to give.
  EXPECT_FALSE(plan["add"][0].contains("id"));
  EXPECT_FALSE(plan.contains("_hint"));
}

// Covers adding, skipping and removing no-connect markers in one sheet: U1.2 already has a marker,
// and a wire runs at y = 50 mm.
TEST(SchNoConnect, FlagsSkipsAndRemoves) {
  schwire::SheetDump sheet = two_pins();
  sheet.items = {point_item('X', sheet.pins[1].at()), point_item('J', {0, 0}), wire({{0, 50 * kMm}, {10 * kMm, 50 * kMm}})};
  const std::string marker = schwire::item_id(sheet.items[0].key);

  Recorder rec;
  // The three sources are taken in the order at, points, pins. The null `at` and the unknown U7.1
  // become failures while the remaining places go ahead. U1.EN is skipped because its marker
  // exists. (5, 50) lies on the wire; (60, 60) touches nothing, which is reported but does not
  // stop the marker.
  const json reply = schwire::sch_no_connect_reply(
      sheet, with({{"at", nullptr}, {"points", {{5, 50}, {60, 60}}}, {"pins", {"U1.1", "U7.1", "U1.EN"}}}), rec.runner());
  EXPECT_EQ(rec.sent, (std::vector<std::string>{"X|1968504|19685039", "X|23622047|23622047", "X|3937010|3937010"}));
  // The pin stands at 30 * kMm, a little over 30 mm, and the reply rounds that away.
  EXPECT_EQ(reply["skipped"], json::array({{30.0, 20.0}}));
  EXPECT_EQ(reply["onNothing"], json::array({{60.0, 60.0}}));
  ASSERT_EQ(reply["failed"].size(), 2u);
  EXPECT_EQ(reply["failed"][0]["item"], nullptr);
  EXPECT_EQ(reply["failed"][1]["item"], "U7.1");
  // The two unreadable places make the call unsuccessful even though all three lines landed.
  EXPECT_EQ(reply["success"], false);
  EXPECT_EQ(reply["added"][1], json({{"at", {60.0, 60.0}}, {"id", schwire::item_id(rec.sent[1])}}));

  Recorder skipped;
  // When every place is flagged already there is nothing to send. That counts as success, with
  // `mutated` false to tell it from a real edit.
  const json flagged = schwire::sch_no_connect_reply(sheet, with({{"at", "U1.EN"}}), skipped.runner());
  EXPECT_EQ(skipped.batches, 0);
  EXPECT_EQ(flagged["mutated"], false);
  EXPECT_EQ(flagged["success"], true);

  // The same marker named twice is deleted once and listed each time.
  Recorder twice;
  // A single call may add and remove. The additions are sent first, then the deletions.
  const json removed = schwire::sch_no_connect_reply(sheet, with({{"remove", {marker, "U1.2"}}, {"at", {5, 50}}}), twice.runner());
  EXPECT_EQ(twice.sent, (std::vector<std::string>{"X|1968504|19685039", "D|" + sheet.items[0].key}));
  EXPECT_EQ(removed["removed"], json::array({marker, marker}));
  EXPECT_EQ(removed["success"], true);

  struct Refusal {
    json args;
    std::string code;
  };
  // The last case has no readable place at all and is refused as a whole, unlike the mixed call
  // above, where the unknown pin only cost its own entry.
  const Refusal refusals[] = {
      {{{"remove", true}, {"at", "U1.1"}}, "not_found"},
      {{{"remove", true}, {"id", schwire::item_id(sheet.items[1].key)}}, "not_found"},
      {{{"pins", {"U7.1"}}}, "bad_args"},
  };
  for (const Refusal& r : refusals) {
    Recorder none;
    EXPECT_EQ(schwire::sch_no_connect_reply(sheet, with(r.args), none.runner())["errorCode"], r.code) << r.args;
    EXPECT_EQ(none.batches, 0);
  }
  Recorder none;
  const json plan = schwire::sch_no_connect_reply(sheet, with({{"at", {1, 1}}, {"dryRun", true}}), none.runner());
  EXPECT_EQ(none.batches, 0);
  EXPECT_EQ(plan["add"], json::array({{1.0, 1.0}}));
}

// Checks which wires a selection picks and which junctions go with them. A junction is judged by
// the arms left once the chosen wires are gone: a wire passing through gives two, a wire ending
// there gives one, and fewer than three make it needless.
TEST(SchDeleteWire, SelectionAndJunctions) {
  schwire::SheetDump sheet;
  sheet.sheet = "a.SchDoc";
  const std::int64_t u = 10 * kMm;
  // A tee at (u, 0): wire 0 ends there, wire 1 passes through and wire 2
  // ends there; a junction at (3u, 0) where wire 0 met wires 4 and 8 (drawn
  // on one another) end to end.
  sheet.items = {wire({{u, 0}, {3 * u, 0}}),
                 wire({{u, -u}, {u, u}}),
                 wire({{u, 0}, {0, 0}}),
                 wire({{0, 5 * u}, {u, 5 * u}}),
                 wire({{3 * u, 0}, {4 * u, 0}}),
                 point_item('J', {u, 0}),
                 point_item('J', {3 * u, 0}),
                 point_item('N', {0, 0}, "A"),
                 wire({{3 * u, 0}, {4 * u, 0}})};  // drawn on wire 4
  // A bus without points, to check that an item with no ends can still be chosen by id and
  // reported.
  schwire::SheetItem empty;
  empty.kind = 'B';
  empty.key = "B:";
  sheet.items.push_back(empty);
  // Ids by position in the list above; the numbers in the case tables rely on that order.
  const auto id = [&](std::size_t i) { return schwire::item_id(sheet.items[i].key); };

  Recorder rec;
  // The id and the point (20, 0) both name wire 0, which runs from 10 to 30 mm, so it must be
  // deleted once only.
  const json reply = schwire::sch_delete_wire_reply(sheet, with({{"ids", {id(0)}}, {"at", {20, 0}}}), rec.runner());
  // The wire goes first, then the junction at (3u, 0), where only the two coincident wires remain.
  // At (u, 0) wire 1 still gives two arms and wire 2 one, so that junction stays.
  EXPECT_EQ(rec.sent, (std::vector<std::string>{"D|" + sheet.items[0].key, "D|" + sheet.items[6].key}));
  ASSERT_EQ(reply["deleted"].size(), 1u);
  EXPECT_EQ(reply["deleted"][0], json({{"id", id(0)}, {"from", {10.0, 0.0}}, {"to", {30.0, 0.0}}}));
  EXPECT_EQ(reply["junctionsRemoved"], json::array({{30.0, 0.0}}));  // the tee at (u, 0) keeps three arms

  struct Case {
    json args;
    std::vector<std::size_t> deleted;
  };
  // Two ends pick a single wire, while a point picks every wire touching it, so the coincident
  // pair gives {4} in the first case and {4, 8} in the second. The third number in the point is
  // ignored.
  const Case cases[] = {
      {{{"from", {40, 0}}, {"to", {30, 0}}}, {4}},  // either way round, the first of two
      {{{"at", {40, 0, 7}}}, {4, 8}},
      {{{"ids", {schwire::item_id("B:")}}}, {9}},
  };
  for (const Case& c : cases) {
    Recorder r;
    const json out = schwire::sch_delete_wire_reply(sheet, with(c.args), r.runner());
    ASSERT_EQ(out["deleted"].size(), c.deleted.size()) << c.args;
    for (std::size_t i = 0; i < c.deleted.size(); ++i) EXPECT_EQ(out["deleted"][i]["id"], id(c.deleted[i])) << c.args;
  }
  Recorder r;
  const json no_points = schwire::sch_delete_wire_reply(sheet, with({{"ids", {schwire::item_id("B:")}}}), r.runner());
  EXPECT_EQ(no_points["deleted"][0]["from"], nullptr);
  EXPECT_EQ(no_points["deleted"][0]["to"], nullptr);

  struct Refusal {
    json args;
    std::string code, error;
  };
  // Wires 0 and 4 together run from (10, 0) to (40, 0), but the two ends must belong to one wire.
  // A point that touches nothing is answered like a missing selection, as bad_args and not as
  // not_found.
  const Refusal refusals[] = {
      {{{"ids", {id(5)}}}, "not_found", "no wire or bus \"" + id(5) + "\": read ids with zeziru_sch_items"},
      {{{"ids", {id(7)}}}, "not_found", "no wire or bus \"" + id(7) + "\": read ids with zeziru_sch_items"},
      {{{"from", {10, 0}}, {"to", {40, 0}}}, "not_found", "no wire with exactly those two ends"},
      {{{"from", {10, 0}}}, "bad_args", "give ids, from and to, or at"},
      {{{"at", {55, 55}}}, "bad_args", "give ids, from and to, or at"},
  };
  for (const Refusal& f : refusals) {
    Recorder none;
    const json out = schwire::sch_delete_wire_reply(sheet, with(f.args), none.runner());
    EXPECT_EQ(out["errorCode"], f.code) << f.args;
    EXPECT_EQ(out["error"], f.error) << f.args;
    EXPECT_EQ(none.batches, 0);
  }
  Recorder none;
  // Passed without the helper so that `save` stays true: a dry run must not reach the agent even
  // then.
  const json plan = schwire::sch_delete_wire_reply(sheet, {{"ids", {id(2)}}, {"dryRun", true}, {"save", true}}, none.runner());
  EXPECT_EQ(none.batches, 0);
  EXPECT_EQ(plan["junctionsRemoved"], json::array());  // wires 0 and 1 still meet at (u, 0): three arms
}

// Routes are planned from pin directions, then junctions are added where a route and an existing
// wire form a tee. The table mixes good and bad pairs so that row numbers, ids and failures cannot
// line up by accident.
TEST(SchConnectPins, RoutesTeesAndIds) {
  schwire::SheetDump sheet = two_pins();
  sheet.pins.push_back(pin("U2", "1", {30 * kMm, 0}));
  // At the same height as U2.1, so a route between the two is one straight segment with no corner.
  sheet.pins.push_back(pin("U2", "2", {50 * kMm, 0}));
  // A vertical wire whose lower end lies on the middle of the first route's
  // horizontal leg, and a vertical wire whose middle the U2 routes end on.
  sheet.items = {wire({{20 * kMm, 10 * kMm}, {20 * kMm, 40 * kMm}}), wire({{50 * kMm, -10 * kMm}, {50 * kMm, 10 * kMm}})};

  Recorder rec;
  rec.refuse = {1};
  const json reply = schwire::sch_connect_pins_reply(
      sheet,
      with({{"pairs",
             {{{"from", "U1.1"}, {"to", "U1.EN"}},
              {{"from", "U1.1"}, {"to", "U9.1"}},
              "U1.1",
              {{"from", "U1.EN"}, {"to", "U1.1"}, {"first", "H"}},
              {{"from", "U2.1"}, {"to", "U2.2"}},
              {{"from", "U2.2"}, {"to", "U2.1"}}}}}),
      rec.runner());
  // Wire lines come first in pair order, then the junctions. The first two routes cover the same
  // path in opposite directions, and both pass (20, 10), where the vertical wire ends; one
  // junction serves both. Pairs that could not be resolved leave no line.
  const std::vector<std::string> expected = {
      "W|3937010,3937010,11811030,3937010,11811030,7874020",  // horizontal first from a right-pointing pin
      "W|11811030,7874020,11811030,3937010,3937010,3937010",  // "H" is no choice: the up pin starts vertical
      "W|11811030,0,19685050,0",
      "W|19685050,0,11811030,0",
      "J|7874020|3937010",
      "J|19685050|0",  // two routes teeing into one point: one junction
  };
  EXPECT_EQ(rec.sent, expected);
  // A pair that is not an object, here the bare string, is reported with both names empty.
  EXPECT_EQ(reply["failed"], json::array({{{"from", "U1.1"}, {"to", "U9.1"}, {"error", "pin not found on this sheet (Ref.Pin, by number then name)"}},
                                          {{"from", ""}, {"to", ""}, {"error", "pin not found on this sheet (Ref.Pin, by number then name)"}}}));
  // Rows are given to resolved pairs only, so routes[1] is the fourth pair of the request.
  ASSERT_EQ(reply["routes"].size(), 4u);
  // Counts the planned routes, including the one whose line was refused.
  EXPECT_EQ(reply["wired"], 4);
  EXPECT_EQ(reply["routes"][0]["ids"], json::array({schwire::item_id(expected[0])}));
  EXPECT_EQ(reply["routes"][1]["ids"], json::array());  // its line was refused
  EXPECT_EQ(reply["routes"][2]["ids"], json::array({schwire::item_id(expected[2])}));
  EXPECT_EQ(reply["junctionsAdded"], json::array({{20.0, 10.0}, {50.0, 0.0}}));
  // Refused lines are kept apart from `failed`, which holds the pairs that never became a route.
  // Either one makes `success` false.
  EXPECT_EQ(reply["stepsFailed"].size(), 1u);
  EXPECT_EQ(reply["success"], false);

  Recorder none;
  // A reference without a pin number fails. As it is the only pair, the call ends as nothing_to_do
  // but still lists what failed.
  const json nothing = schwire::sch_connect_pins_reply(sheet, with({{"pairs", {{{"from", "U1"}, {"to", "U1.1"}}}}, {"dryRun", true}}), none.runner());
  EXPECT_EQ(nothing["errorCode"], "nothing_to_do");
  EXPECT_EQ(nothing["failed"].size(), 1u);
  const json plan = schwire::sch_connect_pins_reply(sheet, with({{"pairs", {{{"from", "U1.1"}, {"to", "U1.2"}, {"via", {{20, 30}, "x"}}}}}, {"dryRun", true}}), none.runner());
  EXPECT_EQ(none.batches, 0);
  // The unreadable via is dropped and the route goes on from (20, 30). It then comes back down x =
  // 20 to the height of U1.2 before crossing over, so the stretch from y = 30 to y = 20 retraces
  // the previous leg and both corners stay in the plan.
  EXPECT_EQ(plan["routes"][0]["points"], json::parse("[[10.0,10.0],[20.0,10.0],[20.0,30.0],[20.0,20.0],[30.0,20.0]]"));
  EXPECT_FALSE(plan["routes"][0].contains("ids"));
}

namespace {
// Rounds once per place, as the verbs do with mm arguments: u(10) is 3937008 where 10 * kMm is
// 3937010. Sheets built with it meet the arguments on the exact unit, so expected lines can be
// written with the same call.
std::int64_t u(double mm) { return schwire::mm_to_unit(mm, schwire::kDefaultUnitsPerInch); }
}  // namespace

TEST(SchWire, PointsTeesAndIds) {
  schwire::SheetDump sheet;
  sheet.sheet = "a.SchDoc";
  sheet.items = {wire({{0, 0}, {u(40), 0}}), wire({{u(50), 0}, {u(60), 0}})};
  Recorder rec;
  rec.refuse = {1};
  // The first wire repeats its starting point, which is collapsed, leaving two points in its line.
  // The string under `points` would be refused alone but is not looked at when `wires` is given.
  const json reply = schwire::sch_wire_reply(
      sheet,
      with({{"wires",
             {{{"points", {{10, 0}, {10, 0}, {10, 20}}}},  // starts on the middle of a wire: a junction
              {{"points", {{60, 0}, {60, 20}}}},           // meets a wire's end: none
              {{"points", {{20, 20}, {30, 20}, {30, 30}}}}}},
            {"points", "ignored beside wires"}}),
      rec.runner());
  // One line per wire however many corners it has, then the junctions. Only (10, 0), inside the
  // wire from 0 to 40 mm, needs one.
  const std::vector<std::string> expected = {
      fmt::format("W|{},0,{},{}", u(10), u(10), u(20)), fmt::format("W|{},0,{},{}", u(60), u(60), u(20)),
      fmt::format("W|{},{},{},{},{},{}", u(20), u(20), u(30), u(20), u(30), u(30)), fmt::format("J|{}|0", u(10))};
  EXPECT_EQ(rec.sent, expected);
  // The counts are 1 + 1 + 2: the third wire has one corner and so two segments.
  ASSERT_EQ(reply["wires"].size(), 4u);  // one row per segment
  EXPECT_EQ(reply["wires"][0], json({{"id", schwire::item_id(expected[0])}, {"from", {10.0, 0.0}}, {"to", {10.0, 20.0}}}));
  EXPECT_EQ(reply["wires"][1]["id"], nullptr);  // its line was refused
  EXPECT_EQ(reply["wires"][2]["id"], schwire::item_id(expected[2]));
  // Both segments belong to one item, so they share its id.
  EXPECT_EQ(reply["wires"][3]["id"], schwire::item_id(expected[2]));
  EXPECT_EQ(reply["junctionsAdded"], json::array({{{"at", {10.0, 0.0}}, {"id", schwire::item_id(expected[3])}}}));
  EXPECT_EQ(reply["success"], false);

  Recorder off;
  // The same start on the middle of a wire as above, but with junctions turned off only the wire's
  // line goes out.
  schwire::sch_wire_reply(sheet, with({{"points", {{10, 0}, {10, 20}}}, {"junctions", false}}), off.runner());
  EXPECT_EQ(off.sent.size(), 1u);

  struct Refusal {
    json args;
    std::string error;
  };
  // Repeated points are collapsed before they are counted, so two equal ones are too few. One wire
  // without points refuses the good one beside it.
  const Refusal refusals[] = {
      {{{"points", {{0, 0}, {0, 0}}}}, "a wire needs at least two different points"},
      {{{"points", {{0, 0}, "U9.1"}}}, "\"U9.1\" is not [x, y] mm or a pin on this sheet"},
      {{{"wires", {{{"points", {{0, 0}, {1, 0}}}}, {{"x", 1}}}}}, "points: at least two [x, y] mm or pins (U1.3); wires: [{points}] for several"},
      {json::object(), "points: at least two [x, y] mm or pins (U1.3); wires: [{points}] for several"},
  };
  for (const Refusal& r : refusals) {
    Recorder none;
    const json out = schwire::sch_wire_reply(sheet, with(r.args), none.runner());
    EXPECT_EQ(out["error"], r.error) << r.args;
    EXPECT_EQ(none.batches, 0) << r.args;
  }
  Recorder none;
  // An empty list is a valid request for nothing, unlike an absent one, which is refused just
  // above.
  const json empty = schwire::sch_wire_reply(sheet, with({{"wires", json::array()}}), none.runner());
  EXPECT_EQ(empty["success"], true);
  EXPECT_EQ(empty["wires"], json::array());
  EXPECT_TRUE(none.sent.empty());
}

TEST(SchJunction, SkipsFlagsAndRemoves) {
  // The second wire starts on the middle of the first, making a tee at (10, 0). The lone junction
  // at (0, 50) is there to be skipped and removed.
  schwire::SheetDump sheet;
  sheet.sheet = "a.SchDoc";
  sheet.items = {wire({{0, 0}, {u(20), 0}}), wire({{u(10), 0}, {u(10), u(10)}}), point_item('J', {0, u(50)}),
                 wire({{0, u(60)}, {u(5), u(60)}})};
  const std::string old = schwire::item_id(sheet.items[2].key);
  Recorder rec;
  // Every place is judged against the sheet as it was read: (0, 50) is skipped because a junction
  // stands there, even though the same call deletes it. The id and the point in `remove` name the
  // same junction, giving one deletion line and two entries in `removed`.
  const json reply = schwire::sch_junction_reply(
      sheet, with({{"points", {{10, 0}, {5, 0}, {5, 0}, {0, 50}}}, {"remove", {old, {0, 50}}}}), rec.runner());
  EXPECT_EQ(rec.sent, (std::vector<std::string>{fmt::format("J|{}|0", u(10)), fmt::format("J|{}|0", u(5)),
                                                fmt::format("J|{}|0", u(5)), "D|" + sheet.items[2].key}));
  // Needlessness is reported but does not hold the junction back, and a repeated point is not
  // merged: (5, 0) is sent twice and listed twice.
  EXPECT_EQ(reply["notNeeded"], json::array({{5.0, 0.0}, {5.0, 0.0}}));  // a tee has three arms, a plain middle two
  EXPECT_EQ(reply["skipped"], json::array({{0.0, 50.0}}));
  EXPECT_EQ(reply["removed"], json::array({old, old}));
  EXPECT_EQ(reply["added"].size(), 3u);
  EXPECT_EQ(reply["success"], true);

  struct Refusal {
    json args;
    std::string code, error;
  };
  // This verb takes points only; a pin name among them refuses the call, the good point included.
  const Refusal refusals[] = {
      {{{"remove", {schwire::item_id(sheet.items[0].key)}}}, "not_found", "no junction \"" + schwire::item_id(sheet.items[0].key) + "\""},
      {{{"remove", {true}}}, "not_found", "no junction true"},
      {{{"points", {{1, 1}, "U1.1"}}}, "bad_args", "points: [[x, y], ...] mm"},
  };
  for (const Refusal& r : refusals) {
    Recorder none;
    const json out = schwire::sch_junction_reply(sheet, with(r.args), none.runner());
    EXPECT_EQ(out["errorCode"], r.code) << r.args;
    EXPECT_EQ(out["error"], r.error) << r.args;
    EXPECT_EQ(none.batches, 0);
  }
  Recorder none;
  const json plan = schwire::sch_junction_reply(sheet, with({{"points", {{1, 1}}}, {"dryRun", true}}), none.runner());
  EXPECT_EQ(none.batches, 0);
  EXPECT_EQ(plan["add"], json::array({{1.0, 1.0}}));
}

// Each connected pin gets three lines in this order: a wire to A, an entry from A to B on the bus,
// and a member label. The tests index the batch by that pattern.
TEST(SchConnectToBus, EntriesLabelsAndRefusals) {
  schwire::SheetDump sheet;
  sheet.sheet = "a.SchDoc";
  sheet.items = {wire({{0, 0}, {u(10), 0}})};
  // A vertical bus at x = 50 mm from y = 10 to y = 60, made from a wire by changing its kind and
  // the first two characters of its key.
  schwire::SheetItem bus = wire({{u(50), u(10)}, {u(50), u(60)}});
  bus.kind = 'B';
  bus.key = "B:" + bus.key.substr(2);
  sheet.items.push_back(bus);
  // Pins 1 and 3 lie left of the bus at one height and pin 2 lies right of it. Pin 4 is 1 mm above
  // the bus's top end, within reach of an entry going down; pin 5 is 10 mm above and out of reach.
  sheet.pins = {pin("U1", "1", {u(30), u(30)}), pin("U1", "2", {u(70), u(30)}), pin("U1", "3", {u(20), u(30)}),
                pin("U1", "4", {u(30), u(61)}), pin("U1", "5", {u(30), u(70)})};

  struct Case {
    json args;
    json entry;        // [A, B] of the first pin, or null when it fails
    std::string tail;  // the end of its member label line, or its error
  };
  // An entry spans 2.54 mm each way. For U1.1, A is at 50 - 2.54 = 47.46 on the pin's side, and B
  // is on the bus at 30 - 2.54 = 27.46, or 32.54 when going up. An unknown direction such as left
  // acts as down. For U1.4, down ends at 58.46, still on the bus, but up would end at 63.54, past
  // its end at 60. Labels on the left side end in 2, those on the right leave that field empty.
  const Case cases[] = {
      {{{"pins", {"U1.1"}}}, json::parse("[[47.46, 30.0], [50.0, 27.46]]"), "|0|2"},
      {{{"pins", {"U1.1"}}, {"entry", "up"}}, json::parse("[[47.46, 30.0], [50.0, 32.54]]"), "|0|2"},
      {{{"pins", {"U1.1"}}, {"entry", "left"}}, json::parse("[[47.46, 30.0], [50.0, 27.46]]"), "|0|2"},
      {{{"pins", {"U1.2"}}}, json::parse("[[52.54, 30.0], [50.0, 27.46]]"), "|0|"},
      {{{"pins", {"U1.4", "U1.1"}}}, json::parse("[[47.46, 61.0], [50.0, 58.46]]"), "|0|2"},
      {{{"pins", {"U1.4", "U1.1"}}, {"entry", "up"}}, nullptr, "entry_off_bus: the entry would miss the bus; extend it with zeziru_sch_bus"},
      {{{"pins", {"U1.5", "U1.1"}}}, nullptr, "entry_off_bus: no bus segment beside this pin; extend the bus with zeziru_sch_bus"},
      {{{"pins", {"U9.1", "U1.1"}}}, nullptr, "pin not found"},
  };
  for (const Case& c : cases) {
    Recorder rec;
    const json reply = schwire::sch_connect_to_bus_reply(sheet, with(c.args), rec.runner());
    if (c.entry.is_null()) {
      EXPECT_EQ(reply["failed"][0]["error"], c.tail) << c.args;
      // The failing pin comes first and U1.1 behind it still connects, so one bad pin does not
      // stop the others.
      EXPECT_EQ(reply["connected"].size(), 1u) << c.args;
      continue;
    }
    EXPECT_EQ(reply["connected"][0]["entry"], c.entry) << c.args;
    EXPECT_EQ(reply["connected"][0]["wire"][1], c.entry[0]) << c.args;  // the wire ends at A
    ASSERT_GE(rec.sent.size(), 3u) << c.args;
    EXPECT_TRUE(rec.sent[2].starts_with("N|D0|")) << rec.sent[2];
    EXPECT_TRUE(rec.sent[2].ends_with(c.tail)) << rec.sent[2];
  }

  // Two pins at one height on one side would share A: the second is refused.
  Recorder rec;
  rec.refuse = {1};
  const json reply = schwire::sch_connect_to_bus_reply(
      sheet, with({{"pins", {"U1.1", "U1.3", "U1.2"}}, {"prefix", "A"}, {"start", 4}, {"busLabel", "A[4..6]"}}), rec.runner());
  EXPECT_EQ(reply["failed"], json::array({{{"pin", "U1.3"}, {"error", "entry_conflict: another pin's entry lands here; move the pin or connect it in another call"}}}));
  ASSERT_EQ(rec.sent.size(), 7u);
  // Numbering starts at 4 and U1.3 uses up A5 although it is refused, so U1.2 gets A6.
  EXPECT_TRUE(rec.sent[5].starts_with("N|A6|")) << rec.sent[5];  // members follow the pins, not the connected ones
  // The bus label sits on the bus's first point and is turned a quarter to run along the vertical
  // bus.
  EXPECT_EQ(rec.sent[6], fmt::format("N|A[4..6]|{}|{}|1|", u(50), u(10)));
  EXPECT_EQ(reply["connected"][0]["wireId"], schwire::item_id(rec.sent[0]));
  EXPECT_EQ(reply["connected"][0]["entryId"], nullptr);  // its line was refused
  EXPECT_EQ(reply["connected"][1]["wireId"], schwire::item_id(rec.sent[3]));
  EXPECT_EQ(reply["connected"][1]["entryId"], schwire::item_id(rec.sent[4]));
  EXPECT_EQ(reply["busLabel"], "A[4..6]");
  EXPECT_EQ(reply["success"], false);

  schwire::SheetDump two = sheet;
  two.items.push_back(bus);
  // A key of its own, so that the two buses at the same place have different ids.
  two.items.back().key = "B:other";
  struct Refusal {
    const schwire::SheetDump* sheet;
    json args;
    std::string code, error;
  };
  schwire::SheetDump none_sheet = sheet;
  // Drops the bus, the last item, and leaves just the wire.
  none_sheet.items.pop_back();
  // An id is looked up among buses only, so a wire's id is not found. `members` must match the
  // pins in number. A single pin out of reach ends the call as nothing_to_do, where the table
  // above still had a second pin to connect.
  const Refusal refusals[] = {
      {&two, {{"pins", {"U1.1"}}}, "ambiguous", "several buses: give bus (an id from zeziru_sch_items)"},
      {&none_sheet, {{"pins", {"U1.1"}}}, "no_bus", "no bus on this sheet: draw one with zeziru_sch_bus"},
      {&sheet, {{"pins", {"U1.1"}}, {"bus", schwire::item_id(sheet.items[0].key)}}, "not_found", "no bus " + schwire::item_id(sheet.items[0].key)},
      {&sheet, {{"pins", "U1.1"}}, "bad_args", "pins: [\"U1.1\", ...] in member order"},
      {&sheet, {{"pins", {"U1.1", "U1.2"}}, {"members", {"A", "B", "C"}}}, "bad_args", "members must name one member per pin"},
      {&sheet, {{"pins", {"U1.5"}}}, "nothing_to_do", "no pin could be connected"},
  };
  for (const Refusal& r : refusals) {
    Recorder quiet;
    const json out = schwire::sch_connect_to_bus_reply(*r.sheet, with(r.args), quiet.runner());
    EXPECT_EQ(out["errorCode"], r.code) << r.args;
    EXPECT_EQ(out["error"], r.error) << r.args;
    EXPECT_EQ(quiet.batches, 0) << r.args;
  }
  Recorder quiet;
  // Two buses are no longer ambiguous once an id is given. A start that is not a whole number is
  // ignored, so numbering begins at 0 and the second pin is D1.
  const json plan = schwire::sch_connect_to_bus_reply(two, with({{"pins", {"U1.1", "U1.2"}}, {"start", 2.5}, {"dryRun", true},
                                                                  {"bus", schwire::item_id(bus.key)}}), quiet.runner());
  EXPECT_EQ(quiet.batches, 0);
  EXPECT_EQ(plan["connected"][1]["member"], "D1");
  EXPECT_FALSE(plan["connected"][0].contains("wireId"));
}

// An edit picks labels by id, exact text or net name, optionally narrowed by a place, and sends
// one line per label picked. The sheet repeats one name in different case and as a global label to
// separate those ways of matching.
TEST(SchEditLabel, PicksMovesAndRenames) {
  schwire::SheetDump sheet;
  sheet.sheet = "a.SchDoc";
  sheet.items = {point_item('N', {u(10), u(10)}, "SDA"), point_item('N', {u(20), u(10)}, "sda"),
                 point_item('O', {u(30), u(10)}, "SDA"), point_item('N', {u(40), u(10)}, "SDA")};
  sheet.items[3].rot = 1;
  const auto key = [&](std::size_t i) { return sheet.items[i].key; };
  struct Case {
    json edit;
    std::vector<std::string> lines;
  };
  // After the key a line carries the new text, the place and the quarter turn; text and turn are
  // left empty when unchanged, while the place is always written. `to` sets the place and `by` is
  // then added: x = 10 + 1. `text` compares case and finds labels 0 and 3, `net` ignores case and
  // finds 1 as well. A place that cannot be read does not narrow the match, and a rotation of 90.0
  // is not taken.
  const Case cases[] = {
      {{{"id", schwire::item_id(key(0))}, {"to", {10, 20}}, {"by", {1, 0}}},
       {fmt::format("L|{}||{}|{}|", key(0), u(10) + u(1), u(20))}},
      {{{"text", "SDA"}, {"rotation", -90}}, {fmt::format("L|{}||{}|{}|3", key(0), u(10), u(10)), fmt::format("L|{}||{}|{}|3", key(3), u(40), u(10))}},
      {{{"text", "SDA"}, {"at", {40, 10}}, {"rename", "A|B"}}, {fmt::format("L|{}|A B|{}|{}|", key(3), u(40), u(10))}},
      {{{"text", "SDA"}, {"at", "U1.1"}, {"rotation", 90.0}}, {fmt::format("L|{}||{}|{}|", key(0), u(10), u(10)), fmt::format("L|{}||{}|{}|", key(3), u(40), u(10))}},
      {{{"net", "sDa"}, {"by", {0, 1}}}, {fmt::format("L|{}||{}|{}|", key(0), u(10), u(11)), fmt::format("L|{}||{}|{}|", key(1), u(20), u(11)),
                                          fmt::format("L|{}||{}|{}|", key(3), u(40), u(11))}},
      {{{"id", schwire::item_id(key(3))}, {"to", "here"}, {"rename", ""}}, {fmt::format("L|{}||{}|{}|", key(3), u(40), u(10))}},
  };
  for (const Case& c : cases) {
    Recorder rec;
    const json reply = schwire::sch_edit_label_reply(sheet, with({{"edits", {c.edit}}}), rec.runner());
    EXPECT_EQ(rec.sent, c.lines) << c.edit;
    EXPECT_EQ(reply["success"], true) << c.edit;
  }
  Recorder rec;
  // The first edit picks labels 0 and 3, so this refuses the line for label 0 only.
  rec.refuse = {0};
  // The third edit picks several labels by net, and the mere presence of `to` refuses it there
  // even though its value is null. The other failures are a global label's id and a place without
  // a label; none of them stops the first edit.
  const json reply = schwire::sch_edit_label_reply(
      sheet,
      with({{"edits",
             {{{"text", "SDA"}, {"rename", "SCL"}},
              {{"id", schwire::item_id(key(2))}},
              {{"net", "sda"}, {"to", nullptr}},
              {{"text", "SDA"}, {"at", {99, 99}}}}}}),
      rec.runner());
  ASSERT_EQ(reply["edited"].size(), 2u);
  EXPECT_EQ(reply["edited"][0]["id"], nullptr);  // its line was refused
  // The id changes with the edit because it is worked out from the new key, so the reply gives the
  // old one as `was`. The rotation of 90 is the label's own, kept from the sheet.
  EXPECT_EQ(reply["edited"][1], json({{"was", schwire::item_id(key(3))}, {"id", schwire::item_id(rec.sent[1])},
                                      {"text", "SCL"}, {"at", {40.0, 10.0}}, {"rotation", 90}}));
  ASSERT_EQ(reply["failed"].size(), 3u);
  EXPECT_EQ(reply["failed"][0]["error"], "no label matches");  // a power port is not a net label
  EXPECT_EQ(reply["failed"][1]["error"], "to moves one label only; use by for several");
  EXPECT_EQ(reply["failed"][2]["error"], "no label matches");
  EXPECT_EQ(reply["stepsFailed"].size(), 1u);

  Recorder none;
  const json nothing = schwire::sch_edit_label_reply(sheet, with({{"edits", {{{"net", "x"}}}}, {"dryRun", true}}), none.runner());
  EXPECT_EQ(nothing["errorCode"], "nothing_to_do");
  // Absent edits give an empty list of failures, not a missing field.
  EXPECT_EQ(schwire::sch_edit_label_reply(sheet, with(json::object()), none.runner())["failed"], json::array());
  const json plan = schwire::sch_edit_label_reply(sheet, with({{"edits", {{{"text", "sda"}}}}, {"dryRun", true}}), none.runner());
  EXPECT_EQ(none.batches, 0);
  // Exact text picks the lower-case label alone.
  EXPECT_EQ(plan["edited"][0]["was"], schwire::item_id(key(1)));
  EXPECT_FALSE(plan["edited"][0].contains("id"));
}

// Covers three drawing verbs on a sheet whose only item is a vertical bus at x = 10 mm.
TEST(SchBusEntryText, LinesAndRefusals) {
  schwire::SheetDump sheet;
  sheet.sheet = "a.SchDoc";
  schwire::SheetItem bus = wire({{u(10), -u(10)}, {u(10), u(10)}});
  bus.kind = 'B';
  sheet.items = {bus};

  Recorder rec;
  rec.refuse = {0};
  // Unreadable points are passed over as long as two remain: the string and the one-number point
  // leave (0, 0) and (0, 10).
  const json drawn = schwire::sch_bus_reply(sheet, with({{"points", {{0, 0}, {0, 10}, "x", {5}}}, {"label", "D[0..7]"}}), rec.runner());
  // The label goes on the first point and is turned a quarter because the bus runs vertically; the
  // horizontal bus below gets 0.
  EXPECT_EQ(rec.sent, (std::vector<std::string>{fmt::format("B|0,0,0,{}", u(10)), "N|D[0..7]|0|0|1|"}));
  EXPECT_EQ(drawn["ids"], json::array());  // the bus line was refused
  EXPECT_EQ(drawn["label"], json({{"id", schwire::item_id(rec.sent[1])}, {"text", "D[0..7]"}}));
  Recorder empty_label;
  EXPECT_EQ(schwire::sch_bus_reply(sheet, with({{"points", {{0, 0}, {10, 0}}}, {"label", ""}}), empty_label.runner())["label"]["text"], "");
  EXPECT_EQ(empty_label.sent[1], "N||0|0|0|");

  Recorder entries;
  const json placed = schwire::sch_bus_entry_reply(
      sheet, with({{"entries", {{{"at", {0, 0}}}, {{"at", {7.46, 2.54}}, {"direction", "up-right"}}}}}), entries.runner());
  // Without a direction the entry goes down and to the right by 2.54 mm each way, which is exactly
  // 1,000,000 units.
  EXPECT_EQ(entries.sent[0], "E|0|0|1000000|-1000000");
  EXPECT_EQ(placed["added"][0]["end"], json::parse("[2.54, -2.54]"));
  EXPECT_EQ(placed["added"][0]["onBus"], false);
  // From (7.46, 2.54) up and right the entry ends at (10, 5.08), which lies on the bus.
  EXPECT_EQ(placed["added"][1]["onBus"], true);

  struct TextCase {
    json member;
    std::string line;
  };
  // After the text and place come the quarter turn, size, bold, italic and justification. The size
  // counts steps of 0.254 mm, so 2.54 gives 10; it is 5 when absent and at least 1, as 0 and -3
  // show. A number is accepted as text, 359 degrees falls to 3, and only a real true switches
  // italic on.
  const TextCase texts[] = {
      {{{"text", "Hi"}, {"at", {0, 0}}}, "T|Hi|0|0|0|5|0|0|"},
      {{{"text", "|"}, {"at", {0, 0}}, {"sizeMm", 2.54}, {"rotation", -90}, {"bold", true}, {"justify", "top right"}}, "T| |0|0|3|10|1|0|8"},
      {{{"text", 7}, {"at", {0, 0}}, {"sizeMm", 0}, {"rotation", 90.5}, {"italic", "yes"}}, "T|7|0|0|0|1|0|0|"},
      {{{"text", "x"}, {"at", {0, 0}}, {"sizeMm", -3}, {"rotation", 359}}, "T|x|0|0|3|1|0|0|"},
  };
  for (const TextCase& c : texts) {
    Recorder t;
    schwire::sch_text_reply(sheet, with({{"texts", {c.member}}}), t.runner());
    EXPECT_EQ(t.sent, std::vector<std::string>{c.line}) << c.member;
  }

  struct Refusal {
    // The three verbs share one signature, so a single table can drive them all.
    schwire::SheetEditReply verb;
    json args;
    std::string error;
  };
  // Directions are compared with their case, unlike a label's kind. Here a string point leaves one
  // usable point, which is too few, and one incomplete entry refuses its neighbour too.
  const Refusal refusals[] = {
      {&schwire::sch_bus_reply, {{"points", {{0, 0}, "x"}}}, "points: at least two [x, y] mm"},
      {&schwire::sch_bus_entry_reply, {{"entries", {{{"at", {0, 0}}, {"direction", "Up-Right"}}}}}, "direction Up-Right: up-right, down-right, up-left or down-left"},
      {&schwire::sch_bus_entry_reply, {{"entries", {{{"at", {0, 0}}}, {{"direction", "up-left"}}}}}, "entries: [{at: [x, y] mm, direction}]"},
      {&schwire::sch_bus_entry_reply, json::object(), "entries is required"},
      {&schwire::sch_text_reply, {{"texts", {{{"text", nullptr}, {"at", {0, 0}}}}}}, "each text needs text"},
      {&schwire::sch_text_reply, {{"texts", {{{"text", "a"}}}}}, "texts: [{text, at: [x, y] mm, ...}]"},
      {&schwire::sch_text_reply, {{"texts", "a"}}, "texts is required"},
  };
  for (const Refusal& r : refusals) {
    Recorder none;
    EXPECT_EQ(r.verb(sheet, with(r.args), none.runner())["error"], r.error) << r.args;
    EXPECT_EQ(none.batches, 0) << r.args;
  }
}

TEST(SchSplitWire, CutsAndRefusals) {
  schwire::SheetDump sheet;
  sheet.sheet = "a.SchDoc";
  // The first wire has a corner at (10, 0), and the second crosses it at (5, 0), so a cut there
  // could mean either.
  sheet.items = {wire({{0, 0}, {u(10), 0}, {u(10), u(10)}}), wire({{u(5), -u(5)}, {u(5), u(5)}})};
  const std::string first = schwire::item_id(sheet.items[0].key), second = schwire::item_id(sheet.items[1].key);

  Recorder rec;
  rec.refuse = {1};
  const json cut = schwire::sch_split_wire_reply(sheet, with({{"at", {10, 5}}}), rec.runner());
  // The existing wire is reshaped into the first half, a new wire takes the rest, and a junction
  // marks the cut. At (10, 5) the corner stays with the first half.
  EXPECT_EQ(rec.sent, (std::vector<std::string>{fmt::format("V|{}|0,0,{},0,{},{}", sheet.items[0].key, u(10), u(10), u(5)),
                                                fmt::format("W|{},{},{},{}", u(10), u(5), u(10), u(10)),
                                                fmt::format("J|{}|{}", u(10), u(5))}));
  EXPECT_EQ(cut["ids"], json::array({schwire::item_id(rec.sent[0])}));  // the refused second half is left out
  EXPECT_EQ(cut["junction"], json({{"at", {10.0, 5.0}}, {"id", schwire::item_id(rec.sent[2])}}));

  // At the inner vertex the segment ending there is found first: the vertex stays in the second half too.
  Recorder vertex;
  const json plan = schwire::sch_split_wire_reply(sheet, with({{"at", {10, 0}}, {"dryRun", true}}), vertex.runner());
  EXPECT_EQ(plan["first"], json::parse("[[0.0, 0.0], [10.0, 0.0]]"));
  EXPECT_EQ(plan["second"], json::parse("[[10.0, 0.0], [10.0, 0.0], [10.0, 10.0]]"));

  Recorder chosen;
  const json by_id = schwire::sch_split_wire_reply(sheet, with({{"at", {5, 0}}, {"id", second}, {"junction", false}}), chosen.runner());
  EXPECT_EQ(chosen.sent.size(), 2u);
  EXPECT_EQ(by_id["junction"], nullptr);
  Recorder kept;
  // Only a real false leaves the junction out; the string "no" does not, so three lines go out
  // instead of two.
  schwire::sch_split_wire_reply(sheet, with({{"at", {5, 0}}, {"id", second}, {"junction", "no"}}), kept.runner());
  EXPECT_EQ(kept.sent.size(), 3u);

  struct Refusal {
    json args;
    std::string code;
  };
  // The third case shows that an id limits the search: (10, 5) lies on the first wire, but the
  // second was asked for.
  const Refusal refusals[] = {
      {{{"at", {5, 0}}}, "ambiguous"},
      {{{"at", {0, 0}}}, "not_on_wire"},  // an end is no cut point
      {{{"at", {10, 5}}, {"id", second}}, "not_on_wire"},
      {{{"at", "U1.1"}}, "bad_args"},
  };
  for (const Refusal& r : refusals) {
    Recorder none;
    const json out = schwire::sch_split_wire_reply(sheet, with(r.args), none.runner());
    EXPECT_EQ(out["errorCode"], r.code) << r.args;
    EXPECT_EQ(none.batches, 0);
  }
  Recorder none;
  // An ambiguous refusal lists the candidates in sheet order, so that the caller can repeat the
  // call with one of them.
  EXPECT_EQ(schwire::sch_split_wire_reply(sheet, with({{"at", {5, 0}}}), none.runner())["ids"], json::array({first, second}));
}

// Moves what lies inside a box, with flags to hold some kinds back. Every item but the second part
// has at least one point within 0 to 10 mm, so what stays behind is due to the flags.
TEST(SchMoveRegion, BoxesFlagsAndStretchedWires) {
  schwire::SheetDump sheet;
  sheet.sheet = "a.SchDoc";
  schwire::SheetComponent part;
  part.ref = "U1";
  part.x = u(5);
  part.y = u(5);
  schwire::SheetComponent far = part;
  far.ref = "U2";
  far.x = u(50);
  sheet.components = {part, far};
  sheet.items = {wire({{u(1), u(1)}, {u(20), u(1)}}), wire({{u(1), u(2)}, {u(2), u(2)}}), point_item('T', {u(3), u(3)}, "t"),
                 point_item('X', {u(4), u(4)}), point_item('S', {u(6), u(6)}), point_item('N', {u(7), u(7)}, "A")};
  const auto id = [&](std::size_t i) { return schwire::item_id(sheet.items[i].key); };

  Recorder rec;
  // The corners are given in reverse and still make the same box. With labels and junctions off,
  // the text, the no-connect and the label stay where they are.
  const json moved = schwire::sch_move_region_reply(sheet, with({{"box", {10, 10, 0, 0}}, {"by", {1, 0}}, {"labels", false}, {"junctions", false}}), rec.runner());
  // A wire with one end inside is stretched: the end at x = 1 moves to 2 and the one at 20 stays.
  // A wire wholly inside uses the same kind of line with both ends shifted, so it keeps its
  // length.
  EXPECT_EQ(rec.sent, (std::vector<std::string>{fmt::format("C|U1|{}|0", u(1)),
                                                fmt::format("V|{}|{},{},{},{}", sheet.items[0].key, u(1) + u(1), u(1), u(20), u(1)),
                                                fmt::format("V|{}|{},{},{},{}", sheet.items[1].key, u(2), u(2), u(2) + u(1), u(2)),
                                                fmt::format("G|{}|{}|0", sheet.items[4].key, u(1))}));
  EXPECT_EQ(moved["moved"], json({{"parts", {"U1"}}, {"wires", {id(0), id(1)}}, {"sheets", {id(4)}}}));

  Recorder all;
  const json everything = schwire::sch_move_region_reply(sheet, with({{"box", {0, 0, 10, 10}}, {"by", {0, 1}}, {"wires", false}}), all.runner());
  // Kinds of which nothing moved are absent from the reply, not empty: there is no `wires` entry
  // here.
  EXPECT_EQ(everything["moved"], json({{"parts", {"U1"}}, {"texts", {id(2)}}, {"noConnects", {id(3)}}, {"sheets", {id(4)}}, {"labels", {id(5)}}}));

  struct Refusal {
    json args;
    std::string code, error;
  };
  // A box needs four numbers. An empty box is refused even in a dry run, as there is no plan to
  // show.
  const Refusal refusals[] = {
      {json::object(), "bad_args", "by: [dx, dy] mm is required"},
      {{{"box", {0, 0, 10}}, {"by", {1, 0}}}, "bad_args", "box: [x1, y1, x2, y2] mm is required"},
      {{{"box", {0, 0, "a", 10}}, {"by", {1, 0}}}, "bad_args", "box: [x1, y1, x2, y2] mm is required"},
      {{{"box", {90, 90, 99, 99}}, {"by", {1, 0}}, {"dryRun", true}}, "nothing_to_do", "nothing inside the box"},
  };
  for (const Refusal& r : refusals) {
    Recorder none;
    const json out = schwire::sch_move_region_reply(sheet, with(r.args), none.runner());
    EXPECT_EQ(out["errorCode"], r.code) << r.args;
    EXPECT_EQ(out["error"], r.error) << r.args;
    EXPECT_EQ(none.batches, 0);
  }
}

// A loose wire end within the tolerance snaps to the nearest pin or wire end; one with nothing in
// reach is reported as unresolved.
TEST(SchFixConnectivity, SnapsPlansAndTies) {
  schwire::SheetDump sheet;
  sheet.sheet = "a.SchDoc";
  sheet.pins = {pin("U1", "1", {0, 0})};
  // Wire 0 ends 0.3 mm right of the pin and 0.2 mm from wire 1's start;
  // wire 2 ends 0.3 mm from the pin and 0.3 mm from wire 3's start.
  sheet.items = {wire({{u(0.3), 0}, {u(10), 0}}), wire({{u(0.5), 0}, {u(0.5), u(-10)}}),
                 wire({{0, u(0.3)}, {0, u(10)}}), wire({{u(-0.3), u(0.3)}, {u(-10), u(0.3)}}),
                 point_item('J', {u(10), 0}), point_item('J', {0, u(10)}), point_item('J', {u(0.5), u(-10)}),
                 point_item('J', {u(-10), u(0.3)})};

  Recorder plan_only;
  // Only a real false carries the moves out; the string "false" still yields a plan.
  const json plan = schwire::sch_fix_connectivity_reply(sheet, {{"dryRun", "false"}}, plan_only.runner());
  EXPECT_EQ(plan_only.batches, 0);
  EXPECT_EQ(plan["dryRun"], true);
  ASSERT_EQ(plan["moves"].size(), 3u) << plan["moves"];  // wire 1's start lies on wire 0: connected
  // For the end at 0.3 mm the pin is 0.3 away and wire 1's start 0.2, so the nearer wire end wins
  // over the pin. The third move is wire 3's start, which is 0.42 mm from the pin but 0.3 from
  // wire 2's end.
  EXPECT_EQ(plan["moves"][0]["onto"], json({{"kind", "wire"}, {"id", schwire::item_id(sheet.items[1].key)}}));
  EXPECT_EQ(plan["moves"][1]["onto"], json({{"kind", "pin"}, {"id", "U1.1"}}));  // a target beats a wire end at equal distance
  EXPECT_EQ(plan["unresolved"], json::array());

  Recorder rec;
  const json done = schwire::sch_fix_connectivity_reply(sheet, with({{"dryRun", false}}), rec.runner());
  EXPECT_EQ(rec.sent.size(), 3u);
  EXPECT_FALSE(done.contains("dryRun"));

  Recorder none;
  // With no tolerance the same three ends have nowhere to go and are listed as unresolved, and no
  // batch is sent although this is not a dry run.
  const json strict = schwire::sch_fix_connectivity_reply(sheet, with({{"dryRun", false}, {"toleranceMm", 0}}), none.runner());
  EXPECT_EQ(none.batches, 0);
  EXPECT_EQ(strict["dryRun"], false);
  EXPECT_EQ(strict["moves"], json::array());
  EXPECT_EQ(strict["unresolved"].size(), 3u);

  // An end exactly at the snap tolerance from a pin snaps; one unit further it is unresolved.
  for (const std::int64_t d : {u(0.5), u(0.5) + 1}) {
    schwire::SheetDump edge;
    edge.pins = {pin("U1", "1", {0, 0})};
    // The junction settles the far end, so the counts below speak of the near end alone.
    edge.items = {wire({{d, 0}, {u(10), 0}}), point_item('J', {u(10), 0})};
    Recorder quiet;
    const json out = schwire::sch_fix_connectivity_reply(edge, json::object(), quiet.runner());
    EXPECT_EQ(out["moves"].size(), d == u(0.5) ? 1u : 0u) << d;
    EXPECT_EQ(out["unresolved"].size(), d == u(0.5) ? 0u : 1u) << d;
  }
}
