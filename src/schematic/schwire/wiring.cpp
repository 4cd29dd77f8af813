// Wires deleted whole with the junctions they leave alone, and wires drawn
// from pin to pin with junctions where they tee into the sheet's wiring.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <fmt/format.h>

#include "schematic/sch/sch.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"

namespace schwire {

using nlohmann::json;

namespace {

// Turns edit requests into lines of text operations and hands them to a runner in one batch. Both
// reply functions work from a sheet dump taken beforehand: they choose or route the wires, derive
// the junction changes from that dump, and stop before the runner when dryRun is set. Otherwise
// they run the batch, collect the steps that failed and save if asked. The two entry points at the
// end supply the dump and the runner through on_read_sheet.
constexpr std::string_view kDeleteHint =
    "An Zeziru wire is one polyline: deleting it removes all its segments. To cut one segment out, split it first "
    "(zeziru_sch_split_wire).";

constexpr std::string_view kConnectHint =
    "Each route is one Zeziru wire (a polyline). Routes do not avoid bodies or other wires: a leg along another wire "
    "merges the nets. Check with zeziru_sch_pins (connectedPins) or zeziru_compile.";

bool is_line(const SheetItem& item) { return item.kind == 'W' || item.kind == 'B'; }

// Fewer than two points make no segment, so such an item is never hit.
bool on_polyline(Point p, std::span<const Point> pts, std::int64_t t) {
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    if (point_on_segment(p, pts[i], pts[i + 1], t).hit) return true;
  }
  return false;
}

// The wiring arms at p on the sheet without the selected items (sorted
// indices): a segment through p counts 2, a segment end 1, a pin end 1.
unsigned remaining_arms(const SheetDump& sheet, const std::vector<bool>& selected, Point p, std::int64_t t) {
  // Two segments of one wire meeting in a bend at p give 1 + 1, the same as one segment running
  // straight through. Buses are not counted as arms.
  unsigned count = 0;
  for (std::size_t i = 0; i < sheet.items.size(); ++i) {
    const SheetItem& item = sheet.items[i];
    if (item.kind != 'W' || selected[i]) continue;
    for (std::size_t s = 0; s + 1 < item.pts.size(); ++s) {
      const Point a = item.pts[s], b = item.pts[s + 1];
      // Far from the segment's box: no hit, without the float test.
      if (p.x < std::min(a.x, b.x) - t || p.x > std::max(a.x, b.x) + t || p.y < std::min(a.y, b.y) - t ||
          p.y > std::max(a.y, b.y) + t) {
        continue;
      }
      const SegmentHit hit = point_on_segment(p, a, b, t);
      if (hit.hit) count += hit.interior ? 2 : 1;
    }
  }
  for (const SheetPin& pin : sheet.pins) {
    if (near_point(pin.at(), p, t)) ++count;
  }
  return count;
}

}  // namespace

json sch_delete_wire_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  const std::int64_t t = sheet_tolerance(sheet.k);
  std::vector<std::size_t> selected;
  // The selectors add up: ids, the from/to pair and at may be given together, and their matches
  // are joined. One unknown id ends the call here, before any operation has been built.
  if (const json* ids = support::member(args, "ids"); ids != nullptr && ids->is_array() && !ids->empty()) {
    // Each item's id once, the first item of an id kept, instead of hashing
    // every key again for each id asked for.
    std::unordered_map<std::string, std::size_t> by_id;
    by_id.reserve(sheet.items.size());
    for (std::size_t i = 0; i < sheet.items.size(); ++i) by_id.try_emplace(item_id(sheet.items[i].key), i);
    for (const json& id : *ids) {
      const auto found = id.is_string() ? by_id.find(id.get_ref<const std::string&>()) : by_id.end();
      if (found == by_id.end() || !is_line(sheet.items[found->second])) {
        return failure_reply("not_found", fmt::format("no wire or bus {}: read ids with zeziru_sch_items", compact_text(id)));
      }
      selected.push_back(found->second);
    }
  }
  const auto from = mm_point(sheet, support::member(args, "from"));
  const auto to = mm_point(sheet, support::member(args, "to"));
  // One end alone selects nothing. The two ends may come in either order, and only the first line
  // that matches is taken.
  if (from && to) {
    const auto match = std::ranges::find_if(sheet.items, [&](const SheetItem& item) {
      if (!is_line(item) || item.pts.empty()) return false;
      const Point first = item.pts.front(), last = item.pts.back();
      return (near_point(first, *from, t) && near_point(last, *to, t)) ||
             (near_point(first, *to, t) && near_point(last, *from, t));
    });
    if (match == sheet.items.end()) return failure_reply("not_found", "no wire with exactly those two ends");
    selected.push_back(static_cast<std::size_t>(match - sheet.items.begin()));
  }
  if (const auto at = mm_point(sheet, support::member(args, "at"))) {
    for (std::size_t i = 0; i < sheet.items.size(); ++i) {
      if (is_line(sheet.items[i]) && on_polyline(*at, sheet.items[i].pts, t)) selected.push_back(i);
    }
  }
  // A line named by id and also hit by at would be listed twice; sorting first lets unique drop
  // the repeat, so each item is deleted and reported once.
  std::ranges::sort(selected);
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  if (selected.empty()) return bad_args_reply("give ids, from and to, or at");

  std::vector<std::string> ops;
  json deleted = json::array();
  for (const std::size_t i : selected) {
    const SheetItem& item = sheet.items[i];
    const auto end = [&](bool first) {
      if (item.pts.empty()) return json(nullptr);
      return point_to_mm(sheet.k, first ? item.pts.front() : item.pts.back());
    };
    deleted.push_back({{"id", item_id(item.key)}, {"from", end(true)}, {"to", end(false)}});
    ops.push_back("D|" + item.key);
  }
  json junctions = json::array();
  // This loop has to finish before any junction is judged: remaining_arms skips the items flagged
  // here, and a junction shared by two deleted wires would otherwise still count the second one.
  std::vector<bool> is_selected(sheet.items.size(), false);
  std::vector<std::array<std::int64_t, 4>> reach;  // each selected item's box, widened by the tolerance
  for (const std::size_t i : selected) {
    is_selected[i] = true;
    const auto& pts = sheet.items[i].pts;
    // An item without points keeps this inverted box, which no junction can fall into, since x
    // would have to be at least 0 and at most -1. With t = 1, a wire from (0, 0) to (100, 0) gets
    // {-1, -1, 101, 1}.
    std::array<std::int64_t, 4> b{0, 0, -1, -1};
    if (!pts.empty()) b = {pts[0].x - t, pts[0].y - t, pts[0].x + t, pts[0].y + t};
    for (const Point& p : pts) b = {std::min(b[0], p.x - t), std::min(b[1], p.y - t), std::max(b[2], p.x + t), std::max(b[3], p.y + t)};
    reach.push_back(b);
  }
  for (std::size_t i = 0; i < sheet.items.size(); ++i) {
    const SheetItem& j = sheet.items[i];
    if (j.kind != 'J') continue;
    const Point p{j.x, j.y};
    bool touched = false;
    // reach runs parallel to selected, so s indexes both. The box test spares most of the segment
    // tests.
    for (std::size_t s = 0; s < selected.size() && !touched; ++s) {
      const auto& b = reach[s];
      touched = p.x >= b[0] && p.x <= b[2] && p.y >= b[1] && p.y <= b[3] && on_polyline(p, sheet.items[selected[s]].pts, t);
    }
    // Three arms or more keep the junction. If a stem is deleted from a wire running straight
    // through, 2 remain and the dot goes; with a pin also ending there, 2 + 1 = 3 and it stays.
    // Junctions not on a deleted line are left as they are.
    if (!touched || remaining_arms(sheet, is_selected, p, t) > 2) continue;
    junctions.push_back(point_to_mm(sheet.k, p));
    ops.push_back("D|" + j.key);
  }
  // Everything reported here was computed from the dump, so the preview lists the same deletions a
  // real run would ask for.
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"deleted", deleted}, {"junctionsRemoved", junctions}};
  }
  auto results = run(ops);
  if (!results) return std::move(results.error());
  const json failed = failed_results(*results);
  return {{"success", failed.empty()}, {"sheet", sheet.sheet},     {"deleted", deleted},
          {"junctionsRemoved", junctions}, {"failed", failed}, {"saved", sch::save_if_asked(args, sheet.sheet)},
          {"_hint", kDeleteHint}};
}

json sch_connect_pins_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  // Computed once and passed to tee_points for every route.
  const WireBoxes boxes = wire_boxes(sheet);
  std::vector<std::string> ops;
  json routes = json::array(), failed = json::array();
  std::vector<Point> junctions;
  const json* pairs = support::member(args, "pairs");
  // A missing or non-array "pairs" becomes an empty list and ends in the nothing_to_do reply.
  for (const json& pair : pairs != nullptr && pairs->is_array() ? *pairs : json::array()) {
    const std::string from = pair.is_object() ? sch::json_text(support::member_or_null(pair, "from")) : std::string();
    const std::string to = pair.is_object() ? sch::json_text(support::member_or_null(pair, "to")) : std::string();
    const SheetPin* start = pair.is_object() ? find_pin(sheet.pins, from) : nullptr;
    const SheetPin* end = pair.is_object() ? find_pin(sheet.pins, to) : nullptr;
    // A bad pair is recorded and skipped while the others are still wired; it does make the final
    // success false. Skipping before both pushes below keeps ops and routes in step.
    if (start == nullptr || end == nullptr) {
      failed.push_back({{"from", from}, {"to", to}, {"error", "pin not found on this sheet (Ref.Pin, by number then name)"}});
      continue;
    }
    const json* first = support::member(pair, "first");
    // Without an explicit "h" or "v", the parity of the start pin's dir decides: 0 or 2 starts
    // horizontally, 1 or 3 vertically.
    const bool horizontal = first != nullptr && *first == "h"   ? true
                            : first != nullptr && *first == "v" ? false
                                                                : start->dir % 2 == 0;
    const json* via = support::member(pair, "via");
    const std::vector<Point> vias = via != nullptr ? mm_to_units(sheet.k, *via) : std::vector<Point>{};
    const std::vector<Point> route = orthogonal_route(start->at(), vias, end->at(), horizontal);
    // Tees are looked for in the sheet as it was dumped, which does not hold the other routes of
    // this call.
    const std::vector<Point> tees = tee_points(sheet, route, boxes);
    junctions.insert(junctions.end(), tees.begin(), tees.end());
    ops.push_back("W|" + points_list(route));
    json points = json::array();
    for (const Point& p : route) points.push_back(point_to_mm(sheet.k, p));
    routes.push_back({{"from", from}, {"to", to}, {"points", std::move(points)}});
  }
  // Two routes can tee at the same point, and this leaves one junction for it.
  std::ranges::sort(junctions);
  junctions.erase(std::unique(junctions.begin(), junctions.end()), junctions.end());
  if (routes.empty()) {
    json reply = failure_reply("nothing_to_do", "no pair could be wired");
    reply["failed"] = failed;
    return reply;
  }
  // Up to here ops holds exactly one wire line per route, in the same order. Junction lines come
  // after, so the first wire_lines results map to routes by index.
  const std::size_t wire_lines = ops.size();
  json added = json::array();
  for (const Point& p : junctions) {
    ops.push_back(fmt::format("J|{}|{}", p.x, p.y));
    added.push_back(point_to_mm(sheet.k, p));
  }
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"routes", routes}, {"junctionsAdded", added},
            {"failed", failed}};
  }
  auto results = run(ops);
  if (!results) return std::move(results.error());
  const json ids = line_ids(*results, 0, wire_lines);
  for (std::size_t i = 0; i < routes.size(); ++i) {
    // A wire whose result carries no id gets an empty list, so "ids" is an array in every route.
    routes[i]["ids"] = ids[i].is_null() ? json::array() : json::array({ids[i]});
  }
  const json steps_failed = failed_results(*results);
  return {{"success", failed.empty() && steps_failed.empty()},
          {"sheet", sheet.sheet},
          {"routes", routes},
          {"wired", routes.size()},
          {"junctionsAdded", added},
          {"failed", failed},
          {"stepsFailed", steps_failed},
          {"saved", sch::save_if_asked(args, sheet.sheet)},
          {"_hint", kConnectHint}};
}

json sch_delete_wire(const json& args) { return on_read_sheet(args, &sch_delete_wire_reply); }
json sch_connect_pins(const json& args) { return on_read_sheet(args, &sch_connect_pins_reply); }

}  // namespace schwire
