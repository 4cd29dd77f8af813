// Wires split at a point, everything inside a box moved with the wires that
// cross its edge stretched, and dangling wire ends snapped onto what they
// nearly touch.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "eda_checks/input.hpp"
#include "schematic/sch/sch.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"

namespace schwire {

using nlohmann::json;

namespace {

constexpr std::string_view kSplitHint = "Both halves get new ids (Zeziru ids follow geometry). Wire the new branch to the cut point.";
constexpr std::string_view kMoveHint =
    "Ids listed are the items' ids before the move; read new ones with zeziru_sch_items. Wires with one end inside "
    "stretched; move by a pure dx or dy to keep them straight.";
constexpr std::string_view kSnapPlanHint =
    "dryRun defaults to true: read the moves, then call again with dryRun:false. unresolved ends have nothing within "
    "toleranceMm.";
constexpr std::string_view kSnapHint =
    "Snapped ends now touch their targets; diagonal:true wires are no longer horizontal or vertical. Check with "
    "zeziru_compile.";

json mm_points(double k, std::span<const Point> pts) {
  json out = json::array();
  for (const Point& p : pts) out.push_back(point_to_mm(k, p));
  return out;
}

}  // namespace

// Cuts the one wire that passes through the point: a V line shortens the existing wire to its
// first half and a W line draws the second. No match or several matches answer a failure before
// anything is sent.
json sch_split_wire_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  const auto at = mm_point(sheet, support::member(args, "at"));
  if (!at) return bad_args_reply("at: [x, y] mm is required");
  const Point p = *at;
  const std::int64_t t = sheet_tolerance(sheet.k);
  const json* id = support::member(args, "id");
  // The pointer leads into sheet.items, which stays unchanged for the whole call.
  struct Candidate {
    const SheetItem* wire;
    std::size_t segment;
  };
  std::vector<Candidate> candidates;
  for (const SheetItem& item : sheet.items) {
    if (item.kind != 'W' || item.pts.empty()) continue;
    // An id that is not text is ignored, and then every wire is looked at.
    if (id != nullptr && id->is_string() && item_id(item.key) != id->get_ref<const std::string&>()) continue;
    // A cut at an end would leave one half without length, so such wires are passed over.
    if (near_point(item.pts.front(), p, t) || near_point(item.pts.back(), p, t)) continue;
    for (std::size_t i = 0; i + 1 < item.pts.size(); ++i) {
      if (point_on_segment(p, item.pts[i], item.pts[i + 1], t).hit) {
        candidates.push_back({&item, i});
        // One hit per wire is enough. At a corner two segments meet the point, and counting both
        // would make a single wire look ambiguous.
        break;
      }
    }
  }
  if (candidates.empty()) {
    return failure_reply("not_on_wire", "no wire passes through that point (an end does not count: a branch can end on a wire end already)");
  }
  if (candidates.size() > 1) {
    json reply = failure_reply("ambiguous", "several wires pass through that point: give id");
    json ids = json::array();
    for (const Candidate& c : candidates) ids.push_back(item_id(c.wire->key));
    reply["ids"] = std::move(ids);
    return reply;
  }
  const auto& pts = candidates[0].wire->pts;
  const std::size_t i = candidates[0].segment;
  // For points A, B, C cut on the segment from B to C, `segment` is 1: the first half is A, B, p
  // and the second is p, C.
  std::vector<Point> first(pts.begin(), pts.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  first.push_back(p);
  std::vector<Point> second{p};
  second.insert(second.end(), pts.begin() + static_cast<std::ptrdiff_t>(i) + 1, pts.end());
  const bool junction = support::flag_not_off(args, "junction");
  // The order of the ops matters, because the ids are read back by position: 0 and 1 are the
  // halves, 2 the junction.
  std::vector<std::string> ops{"V|" + candidates[0].wire->key + "|" + points_list(first), "W|" + points_list(second)};
  if (junction) ops.push_back(fmt::format("J|{}|{}", p.x, p.y));
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"first", mm_points(sheet.k, first)},
            {"second", mm_points(sheet.k, second)}};
  }
  auto results = run(ops);
  if (!results) return std::move(results.error());
  // Has one entry for each op even when the agent answers fewer results, so the lookups by
  // position below stay within it.
  const json line = line_ids(*results, 0, ops.size());
  json ids = json::array();
  for (std::size_t n = 0; n < 2; ++n) {
    if (!line[n].is_null()) ids.push_back(line[n]);
  }
  const json failed = failed_results(*results);
  // `line` has an entry 2 only when the junction op was added, so that index is read only under
  // the same flag.
  return {{"success", failed.empty()},
          {"sheet", sheet.sheet},
          {"ids", ids},
          {"junction", junction ? json{{"id", line[2]}, {"at", point_to_mm(sheet.k, p)}} : json(nullptr)},
          {"failed", failed},
          {"saved", sch::save_if_asked(args, sheet.sheet)},
          {"_hint", kSplitHint}};
}

// Builds one batch that shifts what lies in the box: parts by C lines, wires and buses by V lines
// with their new points, other items by G lines with the offset.
json sch_move_region_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  std::vector<double> box;
  if (const json* b = support::member(args, "box"); b != nullptr && b->is_array()) {
    for (const json& v : *b) {
      // Entries that are not numbers are left out, so [1, "a", 3, 4] yields three values and fails
      // the size check below.
      if (v.is_number()) box.push_back(v.get<double>());
    }
  }
  const json* by_value = support::member(args, "by");
  const auto by = by_value != nullptr ? eda_checks::input::parse_point(*by_value) : std::nullopt;
  if (!by) return bad_args_reply("by: [dx, dy] mm is required");
  if (box.size() != 4) return bad_args_reply("box: [x1, y1, x2, y2] mm is required");
  // The corners may come in any order: [30, 20, 10, 5] spans x from 10 to 30 and y from 5 to 20.
  const std::int64_t min_x = mm_to_unit(std::fmin(box[0], box[2]), sheet.k), max_x = mm_to_unit(std::fmax(box[0], box[2]), sheet.k);
  const std::int64_t min_y = mm_to_unit(std::fmin(box[1], box[3]), sheet.k), max_y = mm_to_unit(std::fmax(box[1], box[3]), sheet.k);
  const std::int64_t dx = mm_to_unit(by->x, sheet.k), dy = mm_to_unit(by->y, sheet.k);
  // The box edges count as inside.
  const auto inside = [&](Point p) { return p.x >= min_x && p.x <= max_x && p.y >= min_y && p.y <= max_y; };
  const bool wires = support::flag_not_off(args, "wires"), labels = support::flag_not_off(args, "labels"),
             junctions = support::flag_not_off(args, "junctions");
  std::vector<std::string> ops;
  json moved = json::object();
  for (const SheetComponent& part : sheet.components) {
    // A part is judged by its origin alone; a body that merely reaches into the box does not move.
    if (!inside({part.x, part.y})) continue;
    ops.push_back(fmt::format("C|{}|{}|{}", part.ref, dx, dy));
    // Pushing onto a missing key creates its array, so a group with nothing moved is absent from
    // the reply.
    moved["parts"].push_back(part.ref);
  }
  for (const SheetItem& item : sheet.items) {
    const char* group = nullptr;
    // Sheet symbols keep this default and move whatever the flags say. Buses and bus entries
    // follow `wires`, No ERC marks follow `junctions`, and texts follow `labels`.
    bool on = true;
    switch (item.kind) {
      case 'W': group = "wires", on = wires; break;
      case 'B': group = "buses", on = wires; break;
      case 'E': group = "busEntries", on = wires; break;
      case 'J': group = "junctions", on = junctions; break;
      case 'X': group = "noConnects", on = junctions; break;
      case 'N':
      case 'O':
      case 'P': group = "labels", on = labels; break;
      case 'T': group = "texts", on = labels; break;
      case 'S': group = "sheets"; break;
      default: break;
    }
    if (group == nullptr || !on) continue;
    if (item.kind == 'W' || item.kind == 'B') {
      // A wire that crosses the box without a vertex in it stays as it is.
      if (std::ranges::none_of(item.pts, inside)) continue;
      std::vector<Point> pts = item.pts;
      for (Point& q : pts) {
        // Only the vertices inside move, which stretches the wire. With a box from x 50 on and a
        // move of (0, 20), a wire from (0, 0) to (100, 0) ends up from (0, 0) to (100, 20).
        if (inside(q)) q = {q.x + dx, q.y + dy};
      }
      ops.push_back("V|" + item.key + "|" + points_list(pts));
    } else {
      // These items are tested by their (x, y) only, so the width of a port or sheet symbol plays
      // no part.
      if (!inside({item.x, item.y})) continue;
      ops.push_back(fmt::format("G|{}|{}|{}", item.key, dx, dy));
    }
    moved[group].push_back(item_id(item.key));
  }
  if (ops.empty()) return failure_reply("nothing_to_do", "nothing inside the box");
  if (support::flag_on(args, "dryRun")) return {{"success", true}, {"dryRun", true}, {"sheet", sheet.sheet}, {"moved", moved}};
  auto results = run(ops);
  if (!results) return std::move(results.error());
  const json failed = failed_results(*results);
  return {{"success", failed.empty()}, {"sheet", sheet.sheet}, {"moved", moved}, {"failed", failed},
          {"saved", sch::save_if_asked(args, sheet.sheet)}, {"_hint", kMoveHint}};
}

// Checks both ends of each wire. An end within `contact` of something is left alone; any other is
// moved to the nearest pin, label, port, sheet entry or wire end within `snap`, or listed as
// unresolved.
json sch_fix_connectivity_reply(const SheetDump& sheet, const json& args, const OpRunner& run) {
  const std::int64_t contact = sheet_tolerance(sheet.k);
  const json* tolerance = support::member(args, "toleranceMm");
  // The default of 0.5 mm is 196850 units at the default k, against a contact tolerance of 394.
  const double snap = static_cast<double>(mm_to_unit(tolerance != nullptr && tolerance->is_number() ? tolerance->get<double>() : 0.5, sheet.k));
  struct Target {
    std::string_view kind;
    Point at;
    std::string id;
  };
  // Holds the targets that serve every wire alike. Ends of other wires are added later, per wire,
  // because a wire's own ends must be left out.
  std::vector<Target> targets;
  for (const SheetPin& pin : sheet.pins) targets.push_back({"pin", pin.at(), pin.ref + "." + pin.number});
  for (const SheetItem& item : sheet.items) {
    switch (item.kind) {
      case 'N':
      case 'O': targets.push_back({kind_name(item.kind), {item.x, item.y}, item_id(item.key)}); break;
      case 'P':
        targets.push_back({"port", {item.x, item.y}, item_id(item.key)});
        // A port can be wired at either end, so it gives two targets under one id, the second
        // offset by its width.
        targets.push_back({"port", {item.x + item.w, item.y}, item_id(item.key)});
        break;
      case 'S':
        for (const SheetEntry& e : item.entries) {
          targets.push_back({"sheetPin", sheet_entry_point(item, e.side, e.distance), item_id(item.key) + "/" + e.name});
        }
        break;
      default: break;
    }
  }
  std::vector<std::string> ops;
  json moves = json::array(), unresolved = json::array();
  for (std::size_t w = 0; w < sheet.items.size(); ++w) {
    const SheetItem& wire = sheet.items[w];
    if (wire.kind != 'W' || wire.pts.empty()) continue;
    // Collects the new ends, so that a wire with both ends moved still goes out as a single V
    // line.
    std::vector<Point> copy = wire.pts;
    bool snapped = false;
    for (const bool last : {false, true}) {
      const Point end = last ? wire.pts.back() : wire.pts.front();
      bool connected = std::ranges::any_of(targets, [&](const Target& t) { return near_point(t.at, end, contact); });
      for (std::size_t i = 0; i < sheet.items.size() && !connected; ++i) {
        const SheetItem& item = sheet.items[i];
        // A No ERC mark on an end counts as contact, so an end marked that way is neither snapped
        // nor listed as unresolved.
        if (item.kind == 'E' || item.kind == 'J' || item.kind == 'X') {
          connected = near_point({item.x, item.y}, end, contact) || near_point({item.cx, item.cy}, end, contact);
        } else if ((item.kind == 'W' || item.kind == 'B') && i != w) {
          for (std::size_t s = 0; s + 1 < item.pts.size() && !connected; ++s) {
            connected = point_on_segment(end, item.pts[s], item.pts[s + 1], contact).hit;
          }
        }
      }
      if (connected) continue;
      std::optional<double> best;
      Point to;
      json onto;
      const auto consider = [&](Point q, std::string_view kind, const std::string& id) {
        // The coordinates become doubles before the subtraction, so the difference cannot overflow
        // 64-bit integers.
        const double d = std::hypot(static_cast<double>(q.x) - static_cast<double>(end.x), static_cast<double>(q.y) - static_cast<double>(end.y));
        // The distance limit is inclusive, but a later candidate has to be strictly nearer. On a
        // tie the first one stays, so pins come before the other targets and those before wire
        // ends.
        if (d <= snap && (!best || d < *best)) {
          best = d;
          to = q;
          onto = {{"kind", kind}, {"id", id}};
        }
      };
      for (const Target& t : targets) consider(t.at, t.kind, t.id);
      for (std::size_t i = 0; i < sheet.items.size(); ++i) {
        const SheetItem& other = sheet.items[i];
        // Skipping the wire itself keeps an end from snapping onto its own other end.
        if (other.kind != 'W' || i == w || other.pts.empty()) continue;
        const std::string id = item_id(other.key);
        consider(other.pts.front(), "wire", id);
        consider(other.pts.back(), "wire", id);
      }
      if (!best) {
        unresolved.push_back(point_to_mm(sheet.k, end));
        continue;
      }
      (last ? copy.back() : copy.front()) = to;
      // The neighbour is read from the copy, so when the second end of a two-point wire is judged,
      // a move of the first is already counted. A wire of one point has no neighbour.
      const Point* neighbour = copy.size() >= 2 ? &copy[last ? copy.size() - 2 : 1] : nullptr;
      // Moving the end of a wire from (0, 0) to (100, 0) onto (100, 3) changes both coordinates
      // against its neighbour, so it is diagonal.
      const bool diagonal = neighbour != nullptr && neighbour->x != to.x && neighbour->y != to.y;
      moves.push_back({{"wireId", item_id(wire.key)}, {"from", point_to_mm(sheet.k, end)}, {"to", point_to_mm(sheet.k, to)},
                       {"onto", onto}, {"diagonal", diagonal}});
      snapped = true;
    }
    if (snapped) ops.push_back("V|" + wire.key + "|" + points_list(copy));
  }
  // Edits are sent only when `dryRun` is given as false; leaving it out answers the plan. With
  // dryRun false but nothing to snap, the same reply comes back with `dryRun` false.
  const bool change = support::false_member(args, "dryRun");
  if (!change || ops.empty()) {
    return {{"success", true}, {"dryRun", !change}, {"sheet", sheet.sheet}, {"moves", moves}, {"unresolved", unresolved},
            {"_hint", kSnapPlanHint}};
  }
  auto results = run(ops);
  if (!results) return std::move(results.error());
  const json failed = failed_results(*results);
  return {{"success", failed.empty()}, {"sheet", sheet.sheet}, {"moves", moves}, {"unresolved", unresolved},
          {"failed", failed}, {"saved", sch::save_if_asked(args, sheet.sheet)}, {"_hint", kSnapHint}};
}

// The three verbs differ only in the reply function: on_read_sheet reads the sheet, answers a
// failed read itself and supplies the runner that sends to the agent.
json sch_split_wire(const json& args) { return on_read_sheet(args, &sch_split_wire_reply); }
json sch_move_region(const json& args) { return on_read_sheet(args, &sch_move_region_reply); }
json sch_fix_connectivity(const json& args) { return on_read_sheet(args, &sch_fix_connectivity_reply); }

}  // namespace schwire
