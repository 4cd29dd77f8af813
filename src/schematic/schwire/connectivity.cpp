// The sheet's connected sets, its traced nets and the tee points of a new
// wire, from the drawing alone with the sheet tolerance.
//
// The sets are joined in the order of every pair of nodes (i ascending, then
// j ascending), the root of the earlier node hung under that of the later one.
// Pairs that do not join change nothing, and neither do pairs already in one
// set, so connect_items tests only the pairs whose boxes (grown by the
// tolerance) meet, found through the engine's grid, and the pairs of equal net
// names, in that same order: its roots are those of the plain scan.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "eda_base/geom/grid.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"

namespace schwire {
namespace {

using nlohmann::json;

// Each of these kinds becomes a single node of its own in build_nodes. Kind 'S' is left out
// because it gives one node per entry, and 'W' because wires are gathered first.
bool is_point_item(char kind) { return kind == 'J' || kind == 'N' || kind == 'O' || kind == 'P' || kind == 'X'; }

// Lays the nodes out as all wires, then all pins, then point items and entries in sheet order.
// This order must stay: connect_items stops its junction pass at the first node that is not a
// wire, the roots depend on it, and trace_net takes the first name of a kind in node order. Items
// of other kinds get no node.
std::vector<SchNode> build_nodes(const SheetDump& sheet) {
  std::vector<SchNode> nodes;
  for (std::size_t i = 0; i < sheet.items.size(); ++i) {
    if (sheet.items[i].kind == 'W') nodes.push_back({NodeKind::wire, i, 0});
  }
  for (std::size_t i = 0; i < sheet.pins.size(); ++i) nodes.push_back({NodeKind::pin, i, 0});
  for (std::size_t i = 0; i < sheet.items.size(); ++i) {
    const SheetItem& item = sheet.items[i];
    if (is_point_item(item.kind)) {
      nodes.push_back({NodeKind::item, i, 0});
    } else if (item.kind == 'S') {
      for (std::size_t e = 0; e < item.entries.size(); ++e) nodes.push_back({NodeKind::entry, i, e});
    }
  }
  return nodes;
}

// Adds with saturation, so a box or port end near the limits stays there instead of wrapping to
// the other side. A sum can only overflow when both operands have the same sign, so the sign of b
// alone tells which limit to return.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return r;
}

// Both ends are inclusive, so a box around one point is not empty. The default has x1 below x0 and
// therefore counts as empty, which is how a node without geometry is marked.
struct Box {
  std::int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0 || y1 < y0; }
};

// What the joining rules read of each node, computed once.
class Joiner {
 public:
  explicit Joiner(const SheetDump& sheet) : sheet_(sheet), t_(sheet_tolerance(sheet.k)), nodes_(build_nodes(sheet)) {
    points_.resize(nodes_.size());
    anywhere_.resize(nodes_.size());
    names_.resize(nodes_.size());
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      // A wire gets no anchor points here; its geometry is read from the item through wire_pts
      // instead.
      auto [pts, any] = node_anchor_points(sheet, nodes_[n]);
      points_[n] = std::move(pts);
      anywhere_[n] = any;
      names_[n] = node_net_name(sheet.items, nodes_[n]);
    }
    for (std::size_t i = 0; i < sheet.items.size(); ++i) {
      if (sheet.items[i].kind == 'J') junctions_.push_back(i);
    }
  }

  const std::vector<SchNode>& nodes() const { return nodes_; }
  std::int64_t tolerance() const { return t_; }
  const std::optional<std::string>& name(std::size_t n) const { return names_[n]; }
  bool is_wire(std::size_t n) const { return nodes_[n].kind == NodeKind::wire; }
  const std::vector<Point>& wire_pts(std::size_t n) const { return sheet_.items[nodes_[n].index].pts; }
  const std::vector<std::size_t>& junction_items() const { return junctions_; }

  // The node's geometry as a box grown by the tolerance; empty without geometry.
  Box box(std::size_t n) const {
    const std::vector<Point>& pts = is_wire(n) ? wire_pts(n) : points_[n];
    if (pts.empty()) return {};
    Box b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const Point& p : pts) {
      b.x0 = std::min(b.x0, p.x);
      b.y0 = std::min(b.y0, p.y);
      b.x1 = std::max(b.x1, p.x);
      b.y1 = std::max(b.y1, p.y);
    }
    // Both boxes of a pair are grown, so they can meet when the shapes are up to twice the
    // tolerance apart. With a tolerance of 2, points at x = 10 and x = 13 give 8..12 and 11..15,
    // which overlap. The boxes therefore only pick candidates, and joins() still has to decide.
    return {sat_add(b.x0, -t_), sat_add(b.y0, -t_), sat_add(b.x1, t_), sat_add(b.y1, t_)};
  }

  // Whether the junction item lies on a segment of the wire node.
  bool junction_on(std::size_t item, std::size_t wire) const {
    // The first argument is an index into sheet.items while the second is a node index; swapping
    // them would read unrelated items.
    const SheetItem& j = sheet_.items[item];
    return hits_segment({j.x, j.y}, wire_pts(wire)).hit;
  }

  // The joining rules; `shared_junction(a, b)` tells whether some junction
  // lies on both wires.
  template <class SharedJunction>
  bool joins(std::size_t i, std::size_t j, const SharedJunction& shared_junction) const {
    const bool wi = is_wire(i), wj = is_wire(j);
    // Without a wire in the pair, two nodes join when any anchor of one is near any anchor of the
    // other, or when both carry the same net name. The name rule needs no contact, so
    // connect_items must offer such pairs separately from the grid.
    if (!wi && !wj) {
      for (const Point& a : points_[i]) {
        for (const Point& b : points_[j]) {
          if (near_point(a, b, t_)) return true;
        }
      }
      return names_[i] && names_[j] && *names_[i] == *names_[j];
    }
    if (wi && wj) {
      const std::vector<Point>& a = wire_pts(i);
      const std::vector<Point>& b = wire_pts(j);
      // The end test runs both ways because a T contact shows from one side only: the end of the
      // stem lies on the bar, but no end of the bar lies on the stem. Wires that merely cross have
      // no such end and join only through a junction lying on both.
      if (ends_hit(a, b) || ends_hit(b, a)) return true;
      return shared_junction(i, j);
    }
    const std::size_t w = wi ? i : j, x = wi ? j : i;
    const std::vector<Point>& pts = wire_pts(w);
    // Nodes with this flag may touch the wire at any place along it, its middle included. The
    // others, such as pins and sheet entries, go on to the stricter test below.
    if (anywhere_[x]) {
      for (const Point& p : points_[x]) {
        if (hits_segment(p, pts).hit) return true;
      }
      return false;
    }
    for (const Point& p : points_[x]) {
      // Testing the two ends directly also covers a wire of a single point, which has no segments
      // for the loop below to examine.
      if (!pts.empty() && (near_point(pts.front(), p, t_) || near_point(pts.back(), p, t_))) return true;
      for (std::size_t s = 0; s + 1 < pts.size(); ++s) {
        const SegmentHit hit = point_on_segment(p, pts[s], pts[s + 1], t_);
        // A hit that is not interior lies at an end of the segment, so a bend of the wire counts
        // as a contact but a pin resting on the middle of a segment does not.
        if (hit.hit && !hit.interior) return true;
      }
    }
    return false;
  }

 private:
  // Returns the first segment hit in drawing order, or a default result when there is none or the
  // wire has fewer than two points. The interior flag describes that first segment only, so
  // callers here read just the hit flag.
  SegmentHit hits_segment(Point p, const std::vector<Point>& pts) const {
    for (std::size_t s = 0; s + 1 < pts.size(); ++s) {
      const SegmentHit hit = point_on_segment(p, pts[s], pts[s + 1], t_);
      if (hit.hit) return hit;
    }
    return {};
  }
  // An end of wire a on a segment of wire b.
  bool ends_hit(const std::vector<Point>& a, const std::vector<Point>& b) const {
    if (a.empty()) return false;
    return hits_segment(a.front(), b).hit || hits_segment(a.back(), b).hit;
  }

  // Held by reference, and wire_pts hands out references into it, so the sheet must outlive the
  // Joiner and stay unchanged while it is in use.
  const SheetDump& sheet_;
  std::int64_t t_;
  std::vector<SchNode> nodes_;
  // This list, anywhere_ and names_ run parallel to nodes_ and are indexed by node.
  std::vector<std::vector<Point>> points_;
  std::vector<char> anywhere_;
  std::vector<std::optional<std::string>> names_;
  // Indices into sheet.items, not node indices, in ascending order.
  std::vector<std::size_t> junctions_;
};

// Hangs the root of i under the root of j, without balancing by size. The direction is part of the
// result, since the root's index becomes the group number: joining (0,1) and then (1,2) leaves 2
// as the root of all three. Swapping the sides would renumber the groups and reorder the nets of
// trace_net.
void join(std::vector<std::size_t>& parent, std::size_t i, std::size_t j) {
  const std::size_t ri = find_root(parent, i), rj = find_root(parent, j);
  if (ri != rj) parent[ri] = rj;
}

SheetConnectivity finish(const Joiner& joiner, std::vector<std::size_t>& parent) {
  SheetConnectivity out;
  out.nodes = joiner.nodes();
  out.group.resize(parent.size());
  // The group of a node is the index of its root node, so equal values mean connected. The numbers
  // are not consecutive and should not be used as a count.
  for (std::size_t i = 0; i < parent.size(); ++i) out.group[i] = find_root(parent, i);
  return out;
}

// The engine's grid over the nodes' boxes, about one cell a node. Sheet
// units turned to doubles keep their order, so boxes that meet still meet.
class NodeGrid {
 public:
  // The grid is built from boxes_, so that member has to stay declared before grid_; members are
  // initialised in declaration order.
  explicit NodeGrid(const std::vector<Box>& boxes) : boxes_(as_bboxes(boxes)), grid_(over(boxes_)) {}

  // Calls f(j) once for every node whose box meets the box of node n.
  template <class F>
  void visit(std::size_t n, F&& f) const {
    // The grid hands back the ids given at insertion, which are node indices. Node n can turn up
    // among its own results, so callers must filter what they receive.
    grid_.visit(boxes_[n], [&f](eda_checks::geom::Grid::Id j, const eda_checks::geom::BBox&) { f(std::size_t{j}); });
  }

 private:
  static std::vector<eda_checks::geom::BBox> as_bboxes(const std::vector<Box>& boxes) {
    std::vector<eda_checks::geom::BBox> out(boxes.size());
    for (std::size_t n = 0; n < boxes.size(); ++n) {
      const Box& b = boxes[n];
      // An empty box leaves a default BBox in its slot rather than being dropped, so position n
      // still belongs to node n.
      if (!b.empty()) {
        out[n] = {static_cast<double>(b.x0), static_cast<double>(b.y0), static_cast<double>(b.x1), static_cast<double>(b.y1)};
      }
    }
    return out;
  }
  static eda_checks::geom::Grid over(const std::vector<eda_checks::geom::BBox>& boxes) {
    eda_checks::geom::BBox extent;
    for (const eda_checks::geom::BBox& b : boxes) extent.expand(b);
    eda_checks::geom::Grid grid(extent, eda_checks::geom::Grid::cell_size_for(extent, boxes.size()));
    for (std::size_t n = 0; n < boxes.size(); ++n) grid.insert(static_cast<eda_checks::geom::Grid::Id>(n), boxes[n]);
    return grid;
  }

  std::vector<eda_checks::geom::BBox> boxes_;
  eda_checks::geom::Grid grid_;
};

std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::ranges::sort(v);
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

}  // namespace

// Gives the points at which a node can touch others, and whether it may touch a wire anywhere
// along its length. That flag is true for the point items except 'X', and false for pins and
// entries. A wire yields no points.
std::pair<std::vector<Point>, bool> node_anchor_points(const SheetDump& sheet, const SchNode& node) {
  switch (node.kind) {
    case NodeKind::pin: return {{sheet.pins[node.index].at()}, false};
    case NodeKind::item: {
      const SheetItem& item = sheet.items[node.index];
      // A port can be joined at either end: with x = 100 and w = 50 its anchors are at x = 100 and
      // x = 150, both at the same y.
      if (item.kind == 'P') return {{{item.x, item.y}, {sat_add(item.x, item.w), item.y}}, true};
      return {{{item.x, item.y}}, item.kind != 'X'};
    }
    case NodeKind::entry: {
      const SheetItem& symbol = sheet.items[node.index];
      const SheetEntry& e = symbol.entries[node.entry];
      return {{sheet_entry_point(symbol, e.side, e.distance)}, false};
    }
    case NodeKind::wire: break;
  }
  return {{}, false};
}

// Only kinds 'N' and 'O' carry a name that joins nodes across the sheet, and an 'N' and an 'O'
// with equal text join as well. The texts of ports and sheet entries can name a net in trace_net
// but never connect anything here.
std::optional<std::string> node_net_name(std::span<const SheetItem> items, const SchNode& node) {
  if (node.kind != NodeKind::item || node.index >= items.size()) return std::nullopt;
  const SheetItem& item = items[node.index];
  if (item.kind == 'N' || item.kind == 'O') return item.text;
  return std::nullopt;
}

// Tests every pair of nodes directly, with no grid, so its cost grows with the square of the node
// count. It defines the join order that connect_items has to reproduce; a change to the order in
// one must be made in the other.
SheetConnectivity connect_items_plain(const SheetDump& sheet) {
  const Joiner joiner(sheet);
  const std::size_t n = joiner.nodes().size();
  std::vector<std::size_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  const auto shared_junction = [&](std::size_t a, std::size_t b) {
    for (std::size_t jitem : joiner.junction_items()) {
      if (joiner.junction_on(jitem, a) && joiner.junction_on(jitem, b)) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (joiner.joins(i, j, shared_junction)) join(parent, i, j);
    }
  }
  return finish(joiner, parent);
}

SheetConnectivity connect_items(const SheetDump& sheet) {
  const Joiner joiner(sheet);
  const std::vector<SchNode>& nodes = joiner.nodes();
  const std::size_t n = nodes.size();
  std::vector<std::size_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;

  std::vector<Box> boxes(n);
  for (std::size_t i = 0; i < n; ++i) boxes[i] = joiner.box(i);
  const NodeGrid grid(boxes);

  // The junction items on each wire, in item order.
  std::vector<std::size_t> junction_node_of_item(sheet.items.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    if (nodes[i].kind == NodeKind::item && sheet.items[nodes[i].index].kind == 'J') junction_node_of_item[nodes[i].index] = i;
  }
  std::vector<std::vector<std::size_t>> wire_junctions(n);
  // Wires come first among the nodes, so the loop may end at the first other kind. The lists of
  // the remaining nodes stay empty, which does no harm because joins() asks for shared junctions
  // only when both nodes are wires.
  for (std::size_t w = 0; w < n && nodes[w].kind == NodeKind::wire; ++w) {
    grid.visit(w, [&](std::size_t m) {
      if (nodes[m].kind == NodeKind::item && sheet.items[nodes[m].index].kind == 'J' &&
          joiner.junction_on(nodes[m].index, w)) {
        wire_junctions[w].push_back(nodes[m].index);
      }
    });
    // The grid reports nodes in its own order, while the merge in shared_junction relies on
    // ascending lists.
    std::ranges::sort(wire_junctions[w]);
    wire_junctions[w].erase(std::unique(wire_junctions[w].begin(), wire_junctions[w].end()), wire_junctions[w].end());
  }
  // Walks two ascending lists side by side, advancing the one with the smaller value. For {3, 9}
  // and {5, 9} it steps past 3, then past 5, and finds 9 in both.
  const auto shared_junction = [&](std::size_t a, std::size_t b) {
    const auto& ja = wire_junctions[a];
    const auto& jb = wire_junctions[b];
    std::size_t p = 0, q = 0;
    while (p < ja.size() && q < jb.size()) {
      if (ja[p] == jb[q]) return true;
      ja[p] < jb[q] ? ++p : ++q;
    }
    return false;
  };

  // The nodes of each net name, in node order.
  std::map<std::string, std::vector<std::size_t>> by_name;
  // Nodes are added in ascending order, so each list is already sorted for the upper_bound search
  // below.
  for (std::size_t i = 0; i < n; ++i) {
    if (joiner.name(i)) by_name[*joiner.name(i)].push_back(i);
  }

  // seen[j] holds the last i for which j was taken, so nothing has to be cleared between rounds.
  // The starting value n equals no valid i.
  std::vector<std::size_t> seen(n, n);
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    candidates.clear();
    const auto take = [&](std::size_t j) {
      // Taking only later nodes means each pair is handled once, from its earlier node, as in the
      // plain scan. The seen test drops a node offered by both the grid and the name list.
      if (j > i && seen[j] != i) {
        seen[j] = i;
        candidates.push_back(j);
      }
    };
    grid.visit(i, take);
    if (joiner.name(i)) {
      const auto& same = by_name[*joiner.name(i)];
      // Nodes of the same name are offered wherever they lie, because their boxes need not meet.
      // The search starts just past i, as earlier partners were handled in their own rounds.
      for (auto it = std::upper_bound(same.begin(), same.end(), i); it != same.end(); ++it) take(*it);
    }
    // Restores ascending j. Joining in the order the grid or the name lists deliver would give the
    // same sets but could leave different roots.
    std::ranges::sort(candidates);
    for (std::size_t j : candidates) {
      // A pair already in one set would change nothing, so the costlier geometry test is skipped.
      if (find_root(parent, i) == find_root(parent, j)) continue;
      if (joiner.joins(i, j, shared_junction)) join(parent, i, j);
    }
  }
  return finish(joiner, parent);
}

// Turns the sets into one JSON object per net. The map is keyed by root, so nets come out by
// ascending root index, and members are gathered in node order, which fixes the order of pins,
// ports, entries and wires within a net.
json trace_net(const SheetDump& sheet, const SheetConnectivity& connectivity) {
  std::map<std::size_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < connectivity.nodes.size(); ++i) groups[connectivity.group[i]].push_back(i);
  json nets = json::array();
  for (const auto& [root, members] : groups) {
    std::vector<std::string> pins, labels, power, ports, entries;
    json wires = json::array();
    std::vector<std::string> names;  // power ports, labels, ports, entries, each in node order
    for (std::size_t m : members) {
      const SchNode& node = connectivity.nodes[m];
      switch (node.kind) {
        case NodeKind::wire: wires.push_back(item_id(sheet.items[node.index].key)); break;
        case NodeKind::pin: {
          const SheetPin& pin = sheet.pins[node.index];
          pins.push_back(pin.ref + "." + pin.number);
          break;
        }
        case NodeKind::item: {
          const SheetItem& item = sheet.items[node.index];
          if (item.kind == 'N') labels.push_back(item.text);
          if (item.kind == 'O') power.push_back(item.text);
          if (item.kind == 'P') ports.push_back(item.text);
          break;
        }
        case NodeKind::entry: entries.push_back(sheet.items[node.index].entries[node.entry].name); break;
      }
    }
    // A set of nothing but wires, junctions or 'X' items has nothing to name it by and is not
    // reported.
    if (pins.empty() && labels.empty() && power.empty() && ports.empty() && entries.empty()) continue;
    std::string name;
    // The name comes from the first power port, else the first label, port or entry, and finally
    // the first pin. It must be picked before sorted_unique reorders labels and power, because
    // first here means node order. With only pin U1.3 the net is called NetU1_3; every dot in the
    // pin text is replaced.
    if (!power.empty()) {
      name = power.front();
    } else if (!labels.empty()) {
      name = labels.front();
    } else if (!ports.empty()) {
      name = ports.front();
    } else if (!entries.empty()) {
      name = entries.front();
    } else if (!pins.empty()) {
      name = "Net" + pins.front();
      std::ranges::replace(name, '.', '_');
    }
    // Worked out before the lists are moved into the JSON below, after which their contents can no
    // longer be relied on. A net with labels but no power port, port or entry does not count as
    // leaving the sheet.
    const bool leaves = !power.empty() || !ports.empty() || !entries.empty();
    nets.push_back({{"labels", sorted_unique(std::move(labels))},
                    {"leavesSheet", leaves},
                    {"name", std::move(name)},
                    {"pins", std::move(pins)},
                    {"ports", std::move(ports)},
                    {"powerPorts", sorted_unique(std::move(power))},
                    {"sheetEntries", std::move(entries)},
                    {"wires", std::move(wires)}});
  }
  return nets;
}

// Builds one box per sheet item, so the index is that of sheet.items. Items without points keep an
// inverted box. The boxes are not grown; tee_points adds the tolerance on the route's side.
WireBoxes wire_boxes(const SheetDump& sheet) {
  WireBoxes out(sheet.items.size(), {0, 0, -1, -1});
  for (std::size_t i = 0; i < sheet.items.size(); ++i) {
    const auto& pts = sheet.items[i].pts;
    if (pts.empty()) continue;
    auto& b = out[i];
    b = {pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const Point& p : pts) b = {std::min(b[0], p.x), std::min(b[1], p.y), std::max(b[2], p.x), std::max(b[3], p.y)};
  }
  return out;
}

// Recomputes all boxes on each call. To test many routes against one sheet, compute wire_boxes
// once and pass it to the other overload.
std::vector<Point> tee_points(const SheetDump& sheet, std::span<const Point> route) {
  return tee_points(sheet, route, wire_boxes(sheet));
}

// Collects the ends of existing wires that fall inside a segment of the route, and the ends of the
// route that fall inside a segment of a wire. The boxes must come from the same sheet in its
// present state, since a stale box could wrongly rule a wire out.
std::vector<Point> tee_points(const SheetDump& sheet, std::span<const Point> route, const WireBoxes& boxes) {
  const std::int64_t t = sheet_tolerance(sheet.k);
  std::array<std::int64_t, 4> reach{0, 0, -1, -1};
  if (!route.empty()) {
    reach = {route[0].x, route[0].y, route[0].x, route[0].y};
    for (const Point& p : route) {
      reach = {std::min(reach[0], p.x), std::min(reach[1], p.y), std::max(reach[2], p.x), std::max(reach[3], p.y)};
    }
    reach = {sat_add(reach[0], -t), sat_add(reach[1], -t), sat_add(reach[2], t), sat_add(reach[3], t)};
  }
  const auto segments = polyline_segments(route);
  std::vector<Point> out;
  const auto interior_of = [&](Point p, const std::vector<std::pair<Point, Point>>& segs) {
    for (const auto& [a, b] : segs) {
      // Only interior hits count. On a route from (0,0) to (100,0), a wire ending at (50,0) makes
      // a tee, while one ending at (100,0) meets it end to end and does not.
      if (point_on_segment(p, a, b, t).interior) return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < sheet.items.size(); ++i) {
    const SheetItem& item = sheet.items[i];
    if (item.kind != 'W' || item.pts.empty()) continue;
    // A wire whose box misses the route's box, widened by the tolerance, meets it nowhere.
    if (i < boxes.size()) {
      const auto& b = boxes[i];
      if (b[2] < reach[0] || b[0] > reach[2] || b[3] < reach[1] || b[1] > reach[3]) continue;
    }
    for (const Point& end : {item.pts.front(), item.pts.back()}) {
      if (interior_of(end, segments)) out.push_back(end);
    }
    // An empty route has no front or back to read.
    if (route.empty()) continue;
    const auto wire_segments = polyline_segments(item.pts);
    for (const Point& end : {route.front(), route.back()}) {
      if (interior_of(end, wire_segments)) out.push_back(end);
    }
  }
  // One point can be found several times, for example when a route end lies inside two wires, so
  // duplicates are removed; the result is ordered by point, not along the route.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Finds the next item touching the pin, resuming from pos. A match at index 4 leaves pos at 5, so
// repeated calls with the same variable list all touching items, and nullopt means the end was
// reached. Unlike joins(), a wire touches here by its first or last point only, not at a bend.
std::optional<json> item_ref_json(std::span<const SheetItem> items, const SheetPin& pin, std::int64_t tolerance,
                                  std::size_t& pos) {
  const Point q = pin.at();
  while (pos < items.size()) {
    const SheetItem& item = items[pos++];
    bool touches = false;
    switch (item.kind) {
      case 'J':
      case 'N':
      case 'O':
      case 'X': touches = near_point({item.x, item.y}, q, tolerance); break;
      case 'P':
        touches = near_point({item.x, item.y}, q, tolerance) || near_point({sat_add(item.x, item.w), item.y}, q, tolerance);
        break;
      case 'W':
        touches = !item.pts.empty() &&
                  (near_point(item.pts.front(), q, tolerance) || near_point(item.pts.back(), q, tolerance));
        break;
      default: break;
    }
    if (touches) return json{{"id", item_id(item.key)}, {"kind", kind_name(item.kind)}};
  }
  return std::nullopt;
}

// Steps through the other pins in the same group, using pos as the cursor over nodes. Note that
// pin_node is a node index, not an index into sheet.pins; one out of range ends the search at once
// and leaves pos as it was.
std::optional<std::string> net_peer_pins_next(const SheetDump& sheet, const SheetConnectivity& connectivity,
                                              std::size_t pin_node, std::size_t& pos) {
  if (pin_node >= connectivity.nodes.size()) return std::nullopt;
  while (pos < connectivity.nodes.size()) {
    const std::size_t n = pos++;
    const SchNode& node = connectivity.nodes[n];
    if (node.kind != NodeKind::pin || n == pin_node || connectivity.group[n] != connectivity.group[pin_node]) continue;
    const SheetPin& pin = sheet.pins[node.index];
    return pin.ref + "." + pin.number;
  }
  return std::nullopt;
}

// Resumes at pos over nets shaped like trace_net's output and returns the name of the next net
// holding exactly this pin text. Each net is reported at most once, even if it lists the pin
// twice. Nullopt means no more nets, whereas a JSON null means a net was found that has no name.
std::optional<json> net_names_with_pin_next(const json& nets, std::string_view pin_text, std::size_t& pos) {
  if (!nets.is_array()) return std::nullopt;
  while (pos < nets.size()) {
    const json& net = nets[pos++];
    if (!net.is_object()) continue;
    const auto pins = net.find("pins");
    // Entries of an unexpected shape are passed over, so the search goes on to later nets.
    if (pins == net.end() || !pins->is_array()) continue;
    for (const json& p : *pins) {
      if (p.is_string() && p.get_ref<const std::string&>() == pin_text) {
        const auto name = net.find("name");
        return name != net.end() ? *name : json(nullptr);
      }
    }
  }
  return std::nullopt;
}

}  // namespace schwire
