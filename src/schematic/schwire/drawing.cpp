// Wires drawn through given points with junctions where they tee into the
// sheet's wires, and junction dots placed and removed.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <fmt/format.h>

#include "schematic/sch/sch.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"

namespace schwire {

using nlohmann::json;

namespace {

constexpr std::string_view kWireHint =
    "One row per segment; an Zeziru wire is one polyline through exactly the points given, so a wire's segments "
    "share its id. It doesn't avoid bodies or other wires: a leg along another wire merges the nets. Check with "
    "zeziru_sch_pins or zeziru_compile.";

constexpr std::string_view kJunctionHint =
    "notNeeded dots are legal but join nothing extra (fewer than three wiring arms meet there).";

// A missing list and one of the wrong type both read as no members, so callers can loop over the
// result directly. The empty array is static because a reference to it is returned; a local would
// be gone by then.
const json& array_or_empty(const json* v) {
  static const json empty = json::array();
  return v != nullptr && v->is_array() ? *v : empty;
}

// The coordinates are sheet units, not millimetres. Callers turn points into units before they
// come here.
std::string junction_line(Point p) { return fmt::format("J|{}|{}", p.x, p.y); }

}  // namespace

// Resolves the points of the whole request first, then builds the operations, then runs them, so a
// bad point in the last wire refuses the request before anything is drawn. Results are matched to
// wires and junctions by position in ops, so the order in which lines are pushed is part of the
// contract.
json sch_wire_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  std::vector<json> point_lists;
  // An array under wires takes precedence, and points is then not looked at. Otherwise the single
  // points list becomes a request for one wire, and the rest of the function handles both forms
  // alike.
  if (const json* wires = support::member(args, "wires"); wires != nullptr && wires->is_array()) {
    for (const json& w : *wires) point_lists.push_back(support::member_or_null(w, "points"));
  } else {
    point_lists.push_back(support::member_or_null(args, "points"));
  }
  const bool with_junctions = support::flag_not_off(args, "junctions");
  // The boxes depend on the sheet and not on the wire, so they are computed once here and shared
  // by the tee search of each wire. With junctions off nothing reads them and they stay empty.
  const WireBoxes boxes = with_junctions ? wire_boxes(sheet) : WireBoxes{};
  std::vector<std::vector<Point>> wires;
  std::vector<Point> tees;
  for (const json& given : point_lists) {
    // A wire without a points member arrives here as null and is refused by the same test as a
    // wrong type.
    if (!given.is_array()) {
      return bad_args_reply("points: at least two [x, y] mm or pins (U1.3); wires: [{points}] for several");
    }
    std::vector<Point> pts;
    for (const json& member : given) {
      // A pin name and a millimetre pair both become integer sheet units here, so the comparison
      // below is exact.
      const auto p = resolve_point(sheet, member);
      if (!p) return bad_args_reply_owned(compact_text(member) + " is not [x, y] mm or a pin on this sheet");
      // Consecutive equal points collapse, which keeps zero-length segments out of the wire. A, A,
      // B becomes A, B, while A, B, A keeps its three points. Two millimetre pairs that round to
      // the same unit collapse too.
      if (pts.empty() || pts.back() != *p) pts.push_back(*p);
    }
    // This must come after the collapse: two copies of one point count as one and are refused.
    if (pts.size() < 2) return bad_args_reply("a wire needs at least two different points");
    if (with_junctions) {
      // The search sees the sheet as it was read, before the wires of this request are on it.
      const auto found = tee_points(sheet, pts, boxes);
      tees.insert(tees.end(), found.begin(), found.end());
    }
    wires.push_back(std::move(pts));
  }
  // Two of the wires may tee at the same spot, and one dot is enough there. The sort has to come
  // first, because std::unique removes only neighbouring duplicates.
  std::ranges::sort(tees);
  tees.erase(std::unique(tees.begin(), tees.end()), tees.end());
  std::vector<std::string> ops;
  json routes = json::array();
  for (const auto& pts : wires) {
    // Wire lines go in before the junction lines, one per polyline, so operation i belongs to wire
    // i.
    ops.push_back("W|" + points_list(pts));
    json route = json::array();
    for (const Point& p : pts) route.push_back(point_to_mm(sheet.k, p));
    routes.push_back(std::move(route));
  }
  for (const Point& p : tees) ops.push_back(junction_line(p));
  // A dry run ends before the runner is called. It reports the same routes and junction points as
  // a real run, but no ids, since those come from the results.
  if (support::flag_on(args, "dryRun")) {
    json planned = json::array();
    for (const Point& p : tees) planned.push_back({{"at", point_to_mm(sheet.k, p)}});
    return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"routes", routes}, {"junctionsAdded", planned}};
  }
  auto results = run(ops);
  if (!results) return std::move(results.error());
  // The two ranges follow the push order. With 2 wires and 3 tees, results 0 and 1 give the wire
  // ids and results 2 to 4 the junction ids.
  const json wire_ids = line_ids(*results, 0, wires.size());
  const json junction_ids = line_ids(*results, wires.size(), tees.size());
  json rows = json::array();
  for (std::size_t i = 0; i < wires.size(); ++i) {
    // A polyline of n points gives n - 1 rows that repeat one id: three points give two rows. The
    // routes array holds the same points in millimetres, so it shares the indexes of wires[i].
    for (std::size_t s = 0; s + 1 < wires[i].size(); ++s) {
      rows.push_back({{"id", wire_ids[i]}, {"from", routes[i][s]}, {"to", routes[i][s + 1]}});
    }
  }
  json added = json::array();
  for (std::size_t i = 0; i < tees.size(); ++i) added.push_back({{"at", point_to_mm(sheet.k, tees[i])}, {"id", junction_ids[i]}});
  // Getting results back does not mean that each operation worked. Success is reported only if
  // this list is empty, and the rows are returned either way.
  const json failed = failed_results(*results);
  return {{"success", failed.empty()}, {"sheet", sheet.sheet}, {"wires", rows}, {"junctionsAdded", added},
          {"failed", failed}, {"saved", sch::save_if_asked(args, sheet.sheet)}, {"_hint", kWireHint}};
}

// Puts additions and removals into one batch, with the J lines ahead of the D lines so that result
// i belongs to add[i]. The whole request is checked before the batch runs, so one bad point or
// unknown junction leaves the sheet as it was.
json sch_junction_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  const std::int64_t t = sheet_tolerance(sheet.k);
  // Finds the first junction within tolerance of a point rather than at exactly equal coordinates,
  // since a point given in millimetres has been rounded to units. Both loops below use it.
  const auto junction_at = [&](Point p) {
    return std::ranges::find_if(sheet.items, [&](const SheetItem& item) { return item.kind == 'J' && near_point({item.x, item.y}, p, t); });
  };
  std::vector<std::string> ops;
  std::vector<Point> add;
  json skipped = json::array(), not_needed = json::array();
  for (const json& member : array_or_empty(support::member(args, "points"))) {
    const auto at = mm_point(sheet, &member);
    if (!at) return bad_args_reply("points: [[x, y], ...] mm");
    const Point p = *at;
    // A dot that is already there is reported under skipped and gets no operation, so it must stay
    // out of add as well to keep that list in step with the J lines.
    if (junction_at(p) != sheet.items.end()) {
      skipped.push_back(point_to_mm(sheet.k, p));
      continue;
    }
    // Wire ends and pins count one arm and a wire passing through counts two. A wire ending on the
    // middle of another gives 1 + 2 = 3, so the dot matters; a plain corner gives 1 + 1 = 2 and is
    // listed here. The dot is placed in both cases.
    if (connection_count(sheet, p) < 3) not_needed.push_back(point_to_mm(sheet.k, p));
    ops.push_back(junction_line(p));
    add.push_back(p);
  }
  json removed = json::array();
  std::vector<std::string> keys;
  for (const json& member : array_or_empty(support::member(args, "remove"))) {
    // A removal is given as an item id or as a millimetre point. The pointer leads into
    // sheet.items, which does not change during the call.
    const SheetItem* junction = nullptr;
    if (member.is_string()) {
      const auto found = find_item_by_id(sheet.items, member.get_ref<const std::string&>());
      // An id that belongs to a wire, label or other kind leaves the pointer null, so this
      // function cannot be used to delete such items.
      if (found && found->second->kind == 'J') junction = found->second;
    } else if (const auto p = mm_point(sheet, &member)) {
      const auto found = junction_at(*p);
      if (found != sheet.items.end()) junction = &*found;
    }
    if (junction == nullptr) {
      return failure_reply("not_found", "no junction " + compact_text(member));
    }
    // Recorded per request member: a dot named once by id and once by point is listed twice here,
    // though one delete is sent.
    removed.push_back(item_id(junction->key));
    // One delete per junction: a second one for a key already gone would fail.
    if (std::ranges::find(keys, junction->key) == keys.end()) {
      keys.push_back(junction->key);
      ops.push_back("D|" + junction->key);
    }
  }
  // Serves as the dry run's list and again as the positions in the final reply, so it must keep
  // the order of add.
  json planned = json::array();
  for (const Point& p : add) planned.push_back(point_to_mm(sheet.k, p));
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"add", planned},
            {"removed", removed}, {"skipped", skipped}, {"notNeeded", not_needed}};
  }
  auto results = run(ops);
  if (!results) return std::move(results.error());
  // Only the leading results are read as ids. The results of the deletes that follow matter for
  // the failed list alone.
  const json ids = line_ids(*results, 0, add.size());
  json added = json::array();
  for (std::size_t i = 0; i < add.size(); ++i) added.push_back({{"at", planned[i]}, {"id", ids[i]}});
  const json failed = failed_results(*results);
  return {{"success", failed.empty()}, {"sheet", sheet.sheet}, {"added", added}, {"removed", removed},
          {"skipped", skipped}, {"notNeeded", not_needed}, {"failed", failed},
          {"saved", sch::save_if_asked(args, sheet.sheet)}, {"_hint", kJunctionHint}};
}

namespace {

constexpr std::string_view kBusHint =
    "Zeziru draws a bus as one polyline (one id). A bus carries the nets its label names; each member wire needs its "
    "own label: zeziru_sch_connect_to_bus does the wires, entries and labels.";

constexpr std::string_view kBusEntryHint =
    "end is the bus side (2.54 mm diagonal). An entry whose end is not on a bus (onBus false) is unconnected in ERC: "
    "move it or extend the bus with zeziru_sch_bus.";

constexpr std::string_view kTextHint =
    "Free text has no electrical meaning: net names are labels (zeziru_sch_connect). Zeziru's text is one line; sizes "
    "are converted to points (10 pt is about 2.54 mm).";

// A text height in millimetres as points: round(mm / 2.54 x 10), at least 1.
std::int64_t text_points(double mm) {
  // The default height of 1.27 mm gives 5 points and 2.54 mm gives 10.
  const double v = std::round(mm / 2.54 * 10.0);
  // Written as a negated comparison so that NaN also ends up at 1. A height of 0.1 mm comes to
  // 0.39, rounds to 0 and is raised to 1 here.
  if (!(v >= 1.0)) return 1;
  // As a double this bound is 2 to the power 63, one above the largest integer. Converting such a
  // value would be undefined, so it is capped first.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

}  // namespace

// Draws a bus and, when a label string is given, a label at the bus's first point. Unlike wire
// points, bus points are read as millimetre pairs and not as pin names.
json sch_bus_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  std::vector<Point> pts;
  for (const json& member : array_or_empty(support::member(args, "points"))) {
    if (const auto p = mm_point(sheet, &member)) pts.push_back(*p);
  }
  if (pts.size() < 2) return bad_args_reply("points: at least two [x, y] mm");
  // The bus must stay operation 0 and the label operation 1, because the reply reads their ids by
  // those positions.
  std::vector<std::string> ops{"B|" + points_list(pts)};
  // Stays null unless a string is given. The reply later uses that null to tell that there is no
  // second operation and no second id.
  json label = nullptr;
  if (const json* l = support::member(args, "label"); l != nullptr && l->is_string()) {
    label = sch::flatten_field(l->get_ref<const std::string&>());
    // The last number is the label's orientation, taken from the first segment: equal x means the
    // bus starts out vertical and gives 1, as for (0,0) to (0,500); otherwise it is 0.
    ops.push_back(fmt::format("N|{}|{}|{}|{}|", label.get<std::string>(), pts[0].x, pts[0].y, pts[0].x == pts[1].x ? 1 : 0));
  }
  if (support::flag_on(args, "dryRun")) {
    json points = json::array();
    for (const Point& p : pts) points.push_back(point_to_mm(sheet.k, p));
    return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"points", points}, {"label", label}};
  }
  auto results = run(ops);
  if (!results) return std::move(results.error());
  const json ids = line_ids(*results, 0, ops.size());
  const json failed = failed_results(*results);
  // ids[1] is read only when a label was requested, since ids covers just the operations sent. A
  // bus without an id yields an empty ids array instead of one holding null.
  return {{"success", failed.empty()},
          {"sheet", sheet.sheet},
          {"ids", ids[0].is_null() ? json::array() : json::array({ids[0]})},
          {"label", label.is_null() ? json(nullptr) : json{{"id", ids[1]}, {"text", label}}},
          {"failed", failed},
          {"saved", sch::save_if_asked(args, sheet.sheet)},
          {"_hint", kBusHint}};
}

// Places short diagonals, each from the given point to an end one step away on both axes.
// Operations and entries grow together, so index i means the same entry in both.
json sch_bus_entry_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  // The step is the same for the whole request. With k at 1000 units per inch it is 100 units.
  const std::int64_t s = mm_to_unit(2.54, sheet.k);
  std::vector<std::string> ops;
  json entries = json::array();
  for (const json& member : array_or_empty(support::member(args, "entries"))) {
    const json* at = support::member(member, "at");
    const auto p = mm_point(sheet, at);
    if (!p) return bad_args_reply("entries: [{at: [x, y] mm, direction}]");
    const json* dir = support::member(member, "direction");
    // A missing or non-string direction falls back to this default, whereas an unknown word is
    // refused below.
    const std::string direction = dir != nullptr && dir->is_string() ? dir->get<std::string>() : "down-right";
    // Up is positive y on the sheet, which is why the up directions use dy = 1.
    std::int64_t dx = 0, dy = 0;
    if (direction == "up-right") dx = 1, dy = 1;
    else if (direction == "down-right") dx = 1, dy = -1;
    else if (direction == "up-left") dx = -1, dy = 1;
    else if (direction == "down-left") dx = -1, dy = -1;
    else return bad_args_reply_owned("direction " + direction + ": up-right, down-right, up-left or down-left");
    // With a step of 100, an entry at (1000, 2000) going down-right ends at (1100, 1900).
    const Point end{p->x + dx * s, p->y + dy * s};
    ops.push_back(fmt::format("E|{}|{}|{}|{}", p->x, p->y, end.x, end.y));
    // The bus test is a report, not a condition: an entry whose end misses the buses on the sheet
    // as read is still placed, with onBus false.
    entries.push_back({{"at", point_to_mm(sheet.k, *p)}, {"end", point_to_mm(sheet.k, end)}, {"onBus", point_on_bus(sheet, end)}});
  }
  if (ops.empty()) return bad_args_reply("entries is required");
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"entries", entries}};
  }
  auto results = run(ops);
  if (!results) return std::move(results.error());
  const json ids = line_ids(*results, 0, ops.size());
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i]["id"] = ids[i];
  const json failed = failed_results(*results);
  return {{"success", failed.empty()}, {"sheet", sheet.sheet}, {"added", entries}, {"failed", failed},
          {"saved", sch::save_if_asked(args, sheet.sheet)}, {"_hint", kBusEntryHint}};
}

// Turns each member into one T line and one reply row. A member without a readable position or
// without text refuses the request before any text is placed.
json sch_text_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  std::vector<std::string> ops;
  json added = json::array();
  for (const json& member : array_or_empty(support::member(args, "texts"))) {
    const json* at = support::member(member, "at");
    const auto p = mm_point(sheet, at);
    if (!p) return bad_args_reply("texts: [{text, at: [x, y] mm, ...}]");
    // The emptiness test follows flattening, so it judges the text that will actually be sent.
    const std::string text = sch::flatten_field(sch::json_text(support::member_or_null(member, "text")));
    if (text.empty()) return bad_args_reply("each text needs text");
    const json* size = support::member(member, "sizeMm");
    const double mm = size != nullptr && size->is_number() ? size->get<double>() : 1.27;
    const json* rotation = support::member(member, "rotation");
    const json* justify = support::member(member, "justify");
    const std::string code = justify != nullptr && justify->is_string() ? std::to_string(parse_justify(justify->get_ref<const std::string&>())) : "";
    // One line mixes three measures: the position in sheet units, the rotation in quarter turns
    // and the height in points. Without a rotation the text gets 0 turns.
    ops.push_back(fmt::format("T|{}|{}|{}|{}|{}|{}|{}|{}", text, p->x, p->y, rotation != nullptr ? quarter_turns(*rotation) : 0,
                              text_points(mm), support::true_member(member, "bold") ? 1 : 0,
                              support::true_member(member, "italic") ? 1 : 0, code));
    added.push_back({{"text", text}, {"at", point_to_mm(sheet.k, *p)}});
  }
  if (ops.empty()) return bad_args_reply("texts is required");
  if (support::flag_on(args, "dryRun")) return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"added", added}};
  auto results = run(ops);
  if (!results) return std::move(results.error());
  const json ids = line_ids(*results, 0, ops.size());
  // Rows were added in step with the operations, so result i completes row i.
  for (std::size_t i = 0; i < added.size(); ++i) added[i]["id"] = ids[i];
  const json failed = failed_results(*results);
  return {{"success", failed.empty()}, {"sheet", sheet.sheet}, {"added", added}, {"failed", failed},
          {"saved", sch::save_if_asked(args, sheet.sheet)}, {"_hint", kTextHint}};
}

// The reply functions take the sheet and the operation runner as arguments; these entry points
// leave it to on_read_sheet to supply both.
json sch_wire(const json& args) { return on_read_sheet(args, &sch_wire_reply); }
json sch_bus(const json& args) { return on_read_sheet(args, &sch_bus_reply); }
json sch_bus_entry(const json& args) { return on_read_sheet(args, &sch_bus_entry_reply); }
json sch_text(const json& args) { return on_read_sheet(args, &sch_text_reply); }
json sch_junction(const json& args) { return on_read_sheet(args, &sch_junction_reply); }

}  // namespace schwire
