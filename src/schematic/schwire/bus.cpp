// Pins fanned out onto a bus: a wire from each pin to one stub short of the
// bus, a 45-degree entry onto it and the pin's member label where they meet.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fmt/format.h>

#include "schematic/sch/sch.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"

namespace schwire {

using nlohmann::json;

namespace {

// Joins a group of pins to one bus in a single pass. sch_connect_to_bus_reply settles the bus and
// one member name per pin, works out each pin's geometry against the bus segments, and gathers the
// drawing steps as text lines that go out together in one run call. A pin that cannot be placed
// goes on the failed list while the others carry on. The ids that come back are matched to pins by
// position, so the order of the steps matters.
constexpr std::string_view kBusHint =
    "Each pin got a wire to 2.54 mm short of the bus, a 45-degree entry onto it and its member label. The bus's own "
    "label (busLabel, e.g. D[0..7]) must name every member. Check with zeziru_compile.";

// Accepts v up to s beyond either end, whichever end is given first: with a 1000, b 0 and s 100,
// 1050 passes and 1150 does not.
bool within(std::int64_t v, std::int64_t a, std::int64_t b, std::int64_t s) {
  return v >= std::min(a, b) - s && v <= std::max(a, b) + s;
}

}  // namespace

json sch_connect_to_bus_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  const SheetItem* bus = nullptr;
  if (const json* id = support::member(args, "bus"); id != nullptr && id->is_string()) {
    const auto found = find_item_by_id(sheet.items, id->get_ref<const std::string&>());
    if (!found || found->second->kind != 'B') return failure_reply("not_found", "no bus " + id->get<std::string>());
    bus = found->second;
  } else {
    std::size_t count = 0;
    for (const SheetItem& item : sheet.items) {
      if (item.kind != 'B') continue;
      if (count++ == 0) bus = &item;
    }
    if (count == 0) return failure_reply("no_bus", "no bus on this sheet: draw one with zeziru_sch_bus");
    if (count > 1) return failure_reply("ambiguous", "several buses: give bus (an id from zeziru_sch_items)");
  }
  std::vector<std::string> pins;
  if (const json* p = support::member(args, "pins"); p != nullptr && p->is_array()) {
    for (const json& v : *p) pins.push_back(sch::json_text(v));
  }
  if (pins.empty()) return bad_args_reply("pins: [\"U1.1\", ...] in member order");
  std::vector<std::string> members;
  if (const json* m = support::member(args, "members"); m != nullptr && m->is_array()) {
    for (const json& v : *m) members.push_back(sch::flatten_field(sch::json_text(v)));
  } else {
    const json* prefix = support::member(args, "prefix");
    const std::string head = prefix != nullptr && prefix->is_string() ? prefix->get<std::string>() : "D";
    const json* start_value = support::member(args, "start");
    const std::int64_t start =
        start_value != nullptr && start_value->is_number_integer() && !start_value->is_number_unsigned()
            ? start_value->get<std::int64_t>()
            : 0;
    // With neither prefix nor start given, three pins get D0, D1 and D2.
    for (std::size_t i = 0; i < pins.size(); ++i) {
      members.push_back(sch::flatten_field(head + std::to_string(start + static_cast<std::int64_t>(i))));
    }
  }
  if (members.size() != pins.size()) return bad_args_reply("members must name one member per pin");

  const std::int64_t s = mm_to_unit(2.54, sheet.k);
  const std::int64_t t = sheet_tolerance(sheet.k);
  const bool up = support::text_member(args, "entry") == "up";
  const bool left = support::text_member(args, "entry") == "left";
  const auto segments = polyline_segments(bus->pts);
  std::vector<std::string> ops;
  json connected = json::array(), failed = json::array();
  std::vector<Point> outer;  // each connected pin's A
  for (std::size_t i = 0; i < pins.size(); ++i) {
    const auto fail = [&](std::string_view error) { failed.push_back({{"pin", pins[i]}, {"error", error}}); };
    const SheetPin* pin = find_pin(sheet.pins, pins[i]);
    if (pin == nullptr) {
      fail("pin not found");
      continue;
    }
    const Point p = pin->at();
    // Takes the first fitting segment in the bus's order, not the nearest, and a slanted one never
    // fits. The margin s admits a pin just past an end whose entry slants back onto the bus: on a
    // vertical run from 0 to 1000 with s 100, a pin at y 1050 lands at 950, while entry up would
    // land at 1150 and fail the on_bus test.
    const auto beside = std::ranges::find_if(segments, [&](const std::pair<Point, Point>& seg) {
      const auto& [a, b] = seg;
      return (a.x == b.x && within(p.y, a.y, b.y, s)) || (a.y == b.y && within(p.x, a.x, b.x, s));
    });
    if (beside == segments.end()) {
      fail("entry_off_bus: no bus segment beside this pin; extend the bus with zeziru_sch_bus");
      continue;
    }
    const bool vertical = beside->first.x == beside->second.x;
    Point a, b;
    bool right_justified = false;
    if (vertical) {
      const std::int64_t bx = beside->first.x;
      const std::int64_t side = p.x < bx ? -1 : 1;
      right_justified = side < 0;
      // With the bus at x 1000, s 100 and a pin at 400,500, side is -1, a is 900,500 and b is
      // 1000,400. Both offsets equal s, which gives the 45 degrees.
      a = {bx + side * s, p.y};
      b = {bx, up ? p.y + s : p.y - s};
    } else {
      const std::int64_t by = beside->first.y;
      const std::int64_t side = p.y < by ? -1 : 1;
      a = {p.x, by + side * s};
      b = {left ? p.x - s : p.x + s, by};
    }
    // The entry's end may land on any segment of the bus, not just the one found beside the pin.
    const bool on_bus = std::ranges::any_of(segments, [&](const std::pair<Point, Point>& seg) {
      return point_on_segment(b, seg.first, seg.second, t).hit;
    });
    if (!on_bus) {
      fail("entry_off_bus: the entry would miss the bus; extend it with zeziru_sch_bus");
      continue;
    }
    // Two entries on one outer point would short two members through their wires and labels.
    if (std::ranges::any_of(outer, [&](Point q) { return near_point(q, a, t); })) {
      fail("entry_conflict: another pin's entry lands here; move the pin or connect it in another call");
      continue;
    }
    // Noted after the last refusal, so a pin that is not connected blocks no other.
    outer.push_back(a);
    const std::vector<Point> wire = orthogonal_route(p, {}, a, vertical);
    // Each connected pin adds exactly three steps, in the order wire, entry, label; the id lookup
    // after the run counts on this.
    ops.push_back("W|" + points_list(wire));
    ops.push_back(fmt::format("E|{}|{}|{}|{}", a.x, a.y, b.x, b.y));
    ops.push_back(fmt::format("N|{}|{}|{}|{}|{}", members[i], a.x, a.y, vertical ? 0 : 1, right_justified ? "2" : ""));
    json points = json::array();
    for (const Point& q : wire) points.push_back(point_to_mm(sheet.k, q));
    connected.push_back({{"pin", pins[i]},
                         {"member", members[i]},
                         {"wire", std::move(points)},
                         {"entry", {point_to_mm(sheet.k, a), point_to_mm(sheet.k, b)}}});
  }
  json bus_label = nullptr;
  if (const json* label = support::member(args, "busLabel"); label != nullptr && label->is_string()) {
    bus_label = sch::flatten_field(label->get_ref<const std::string&>());
  }
  // Stands before the bus label is added, so a label alone is not drawn. Past this point some pin
  // matched a segment, so the bus has the second point read below.
  if (connected.empty()) {
    json reply = failure_reply("nothing_to_do", "no pin could be connected");
    reply["failed"] = failed;
    return reply;
  }
  if (bus_label.is_string()) {
    const Point first = bus->pts[0];
    const bool vertical_first = bus->pts[1].x == first.x;
    ops.push_back(fmt::format("N|{}|{}|{}|{}|", bus_label.get<std::string>(), first.x, first.y, vertical_first ? 1 : 0));
  }
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"busLabel", bus_label}, {"connected", connected},
            {"failed", failed}};
  }
  auto results = run(ops);
  if (!results) return std::move(results.error());
  // connected lines up with the steps, not with pins: if the second of three pins is refused, the
  // third is connected[1], with its wire id at 3 and its entry id at 4. The bus label follows
  // these triples and shifts nothing.
  const json ids = line_ids(*results, 0, 3 * connected.size());
  for (std::size_t i = 0; i < connected.size(); ++i) {
    connected[i]["wireId"] = ids[3 * i];
    connected[i]["entryId"] = ids[3 * i + 1];
  }
  const json steps_failed = failed_results(*results);
  // One refused pin or failed step makes success false, though the remaining steps were sent and
  // save_if_asked is still called.
  return {{"success", failed.empty() && steps_failed.empty()},
          {"sheet", sheet.sheet},
          {"busLabel", bus_label},
          {"connected", connected},
          {"failed", failed},
          {"stepsFailed", steps_failed},
          {"saved", sch::save_if_asked(args, sheet.sheet)},
          {"_hint", kBusHint}};
}

json sch_connect_to_bus(const json& args) { return on_read_sheet(args, &sch_connect_to_bus_reply); }

}  // namespace schwire
