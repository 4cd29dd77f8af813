// zeziru_sch_trace_point: what lies at one point of the open sheet, the
// traced nets of the sets it touches, crossings without a junction, and the
// nearest connectable point when nothing is there.
#include <cmath>
#include <set>

#include "eda_checks/input.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"

namespace schwire {
namespace {

using nlohmann::json;

// Converts a millimetre point to sheet units, tests it against each node of the sheet's
// connectivity and builds one JSON reply. The node loop fills three things that later steps read:
// the items hit, the roots of their groups, and a count of wires passing through the point. The
// roots pick nets out of the trace of the whole sheet, the count decides the crossing flag, and an
// empty item list starts the search for the nearest point. The sheet dump itself is only read.
constexpr std::string_view kHint =
    "One sheet only: a net with leavesSheet:true continues through a power port, port or sheet entry (zeziru_netlist "
    "gives the compiled net). crossingWithoutJunction: two wires cross here without joining; add a dot with "
    "zeziru_sch_junction if they should.";

bool contains_text(const json& list, const std::string& text) {
  if (!list.is_array()) return false;
  for (const json& v : list) {
    if (v.is_string() && v.get_ref<const std::string&>() == text) return true;
  }
  return false;
}

}  // namespace

json sch_trace_point(const json& args) {
  auto dump = read_sheet_dump(args);
  if (!dump) return std::move(dump.error());
  return trace_point_reply(*dump, args);
}

json trace_point_reply(const SheetDump& sheet, const json& args) {
  const json* at_arg = support::member(args, "at");
  const auto at_mm = at_arg != nullptr ? eda_checks::input::parse_point(*at_arg) : std::nullopt;
  if (!at_mm) return bad_args_reply("at: [x, y] mm is required");
  const Point q{mm_to_unit(at_mm->x, sheet.k), mm_to_unit(at_mm->y, sheet.k)};
  // A toleranceMm that is absent or not a number leaves this default in force without an error.
  double tolerance_mm = 0.05;
  if (const json* t = support::member(args, "toleranceMm"); t != nullptr && t->is_number()) tolerance_mm = t->get<double>();
  // The floor of one sheet unit keeps the hit tests usable when the tolerance converts to 0 or
  // less.
  const std::int64_t t = std::max<std::int64_t>(1, mm_to_unit(tolerance_mm, sheet.k));

  const SheetConnectivity conn = connect_items(sheet);
  json items = json::array();
  std::set<std::size_t> roots;
  std::size_t interior = 0;
  for (std::size_t n = 0; n < conn.nodes.size(); ++n) {
    const SchNode& node = conn.nodes[n];
    std::optional<json> entry;
    switch (node.kind) {
      case NodeKind::wire: {
        const SheetItem& wire = sheet.items[node.index];
        // Stops at the first segment hit, so one wire adds at most one item and at most 1 to
        // interior, even where two of its segments meet. A wire with fewer than two points is
        // skipped.
        for (std::size_t s = 0; s + 1 < wire.pts.size(); ++s) {
          const SegmentHit hit = point_on_segment(q, wire.pts[s], wire.pts[s + 1], t);
          if (!hit.hit) continue;
          if (hit.interior) ++interior;
          entry = json{{"at", point_to_mm(sheet.k, q)}, {"id", item_id(wire.key)}, {"kind", "wire"}};
          break;
        }
        break;
      }
      case NodeKind::pin: {
        const SheetPin& pin = sheet.pins[node.index];
        if (near_point(pin.at(), q, t)) {
          entry = json{{"at", point_to_mm(sheet.k, pin.at())}, {"id", pin.ref + "." + pin.number}, {"kind", "pin"}};
        }
        break;
      }
      case NodeKind::item: {
        const SheetItem& item = sheet.items[node.index];
        bool here = near_point({item.x, item.y}, q, t);
        // This kind can be hit at either end, x or x + w, but the reply gives its x, y for both.
        if (item.kind == 'P') here = here || near_point({item.x + item.w, item.y}, q, t);
        if (here) {
          entry = json{{"at", point_to_mm(sheet.k, {item.x, item.y})},
                       {"id", item_id(item.key)},
                       {"kind", kind_name(item.kind)},
                       {"text", item.text}};
        }
        break;
      }
      case NodeKind::entry: {
        const SheetItem& symbol = sheet.items[node.index];
        const SheetEntry& e = symbol.entries[node.entry];
        if (near_point(sheet_entry_point(symbol, e.side, e.distance), q, t)) {
          entry = json{{"at", point_to_mm(sheet.k, q)}, {"id", item_id(symbol.key) + "/" + e.name}, {"kind", "sheetPin"}};
        }
        break;
      }
    }
    if (entry) {
      // Several items of one group share a root, and the set keeps it once, so the group's net is
      // looked up once.
      roots.insert(conn.group[n]);
      items.push_back(std::move(*entry));
    }
  }
  bool junction_here = false;
  for (const SheetItem& item : sheet.items) {
    if (item.kind == 'J' && near_point({item.x, item.y}, q, t)) junction_here = true;
  }
  const json traced = trace_net(sheet, conn);
  json nets = json::array();
  for (std::size_t root : roots) {
    std::vector<std::string> pins, wires;
    for (std::size_t n = 0; n < conn.nodes.size(); ++n) {
      if (conn.group[n] != root) continue;
      const SchNode& node = conn.nodes[n];
      if (node.kind == NodeKind::pin) pins.push_back(sheet.pins[node.index].ref + "." + sheet.pins[node.index].number);
      if (node.kind == NodeKind::wire) wires.push_back(item_id(sheet.items[node.index].key));
    }
    // A group is matched to its traced net through shared ids: the first net listing one of its
    // wires wins. Pins are tried only when no wire matched, which covers a group without wires. A
    // group with neither adds no net.
    const json* found = nullptr;
    for (const json& net : traced) {
      if (std::ranges::any_of(wires, [&](const std::string& w) { return contains_text(net["wires"], w); })) {
        found = &net;
        break;
      }
    }
    if (found == nullptr) {
      for (const json& net : traced) {
        if (std::ranges::any_of(pins, [&](const std::string& p) { return contains_text(net["pins"], p); })) {
          found = &net;
          break;
        }
      }
    }
    if (found != nullptr) nets.push_back(*found);
  }
  // items is copied here, not moved, because the test for an empty list below still needs it.
  json reply = {{"_hint", kHint},
                {"crossingWithoutJunction", interior >= 2 && !junction_here},
                {"items", items},
                {"nets", std::move(nets)},
                {"sheet", sheet.sheet},
                {"success", true},
                {"units", "mm"}};
  if (items.empty()) {
    std::optional<Point> best;
    double best_d = 0;
    // Differences are taken in double so that squaring large coordinates cannot overflow an
    // integer. The strict comparison keeps the earlier candidate on a tie, so a pin wins over an
    // item equally far away.
    const auto consider = [&](Point c) {
      const double dx = static_cast<double>(c.x) - static_cast<double>(q.x);
      const double dy = static_cast<double>(c.y) - static_cast<double>(q.y);
      const double d = std::sqrt(dx * dx + dy * dy);
      if (!best || d < best_d) {
        best = c;
        best_d = d;
      }
    };
    for (const SheetPin& pin : sheet.pins) consider(pin.at());
    for (const SheetItem& item : sheet.items) {
      switch (item.kind) {
        case 'J':
        case 'N':
        case 'O':
        case 'X': consider({item.x, item.y}); break;
        case 'P':
          consider({item.x, item.y});
          consider({item.x + item.w, item.y});
          break;
        case 'W':
          // Only the vertices compete: beside the middle of a long segment, the answer is still a
          // vertex or some other candidate.
          for (const Point& p : item.pts) consider(p);
          break;
        default: break;
      }
    }
    // A sheet with no candidate at all gives a reply without the "nearest" key.
    if (best) reply["nearest"] = point_to_mm(sheet.k, *best);
  }
  return reply;
}

}  // namespace schwire
