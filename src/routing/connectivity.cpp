// Copper connectivity: per net, the items that touch on a common copper layer
// are joined with union-find; a net whose copper falls apart into several
// pieces is split, and a pour that reaches nothing of its net but other pours
// is isolated copper.
//
// Pads touch by their real outline (round pads as discs or stadiums, the rest
// as turned rectangles) and arcs are copper like tracks: a stroke of half
// their width about their centre line. Pours are judged by their bare outline.
//
// Candidate pairs come from the grid index over the nodes' boxes; they are
// visited in the order of a sweep over boxes sorted by their left edge, so the
// union order (and with it which pour groups are listed first) is that of the
// sweep, without walking every pair of a large net.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "geom/grid.hpp"
#include "geom/polygon.hpp"
#include "geom/rotated_rect.hpp"
#include "geom/stadium.hpp"
#include "routing.hpp"

namespace routing {
namespace {

using nlohmann::json;
using Kind = CopperNode::Kind;
using Core = CopperNode::Core;

constexpr double kTouchTolerance = 0.0001;  // mm
constexpr double kBoxMargin = 0.0002;       // mm
constexpr std::uint32_t kAllLayers = 0xFFFFFFFFu;

double number_at(const json& obj, std::string_view key) {
  if (!obj.is_object()) return 0.0;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

geom::Point point_at(const json& obj, std::string_view key) {
  static const json empty = json::object();
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  const json& p = it != obj.end() ? *it : empty;
  return {number_at(p, "x"), number_at(p, "y")};
}

std::string_view text_at(const json& obj, std::string_view key, std::string_view fallback) {
  if (!obj.is_object()) return fallback;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : fallback;
}

double mod360(double a) {
  double r = std::fmod(a, 360.0);
  if (r < 0.0) r += 360.0;
  return r;
}

// The mask bit of a copper layer name: F.Cu 0, B.Cu 1, In1.Cu to In30.Cu 2 to 31.
std::uint32_t layer_bit(std::string_view name) {
  if (name == "F.Cu") return 1u << 0;
  if (name == "B.Cu") return 1u << 1;
  if (name.size() < 6 || !name.starts_with("In") || !name.ends_with(".Cu")) return 0;
  const std::string_view digits = name.substr(2, name.size() - 5);
  if (digits.size() > 2 || digits.front() == '0') return 0;
  int k = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    k = k * 10 + (c - '0');
  }
  return k >= 1 && k <= 30 ? 1u << (k + 1) : 0;
}

bool is_multi_layer(const CopperNode& n) { return n.kind == Kind::pad && n.layer == "*.Cu"; }

geom::BBox node_box(const CopperNode& n) {
  switch (n.core) {
    case Core::point: return geom::BBox::around(n.spine.a, n.reach, n.reach);
    case Core::segment: {
      const geom::Segment& s = n.spine;
      return {std::min(s.a.x, s.b.x) - n.reach, std::min(s.a.y, s.b.y) - n.reach, std::max(s.a.x, s.b.x) + n.reach,
              std::max(s.a.y, s.b.y) + n.reach};
    }
    case Core::arc: return geom::bbox(n.arc).inflated(n.reach);
    case Core::polygon: return geom::bbox(std::span<const geom::Point>(n.points)).inflated(n.reach);
  }
  return {};
}

// Distance between the core shapes of two nodes (pours excluded).
double core_distance(const CopperNode& a, const CopperNode& b) {
  if (a.core > b.core) return core_distance(b, a);
  const std::span<const geom::Point> ring_b(b.points);
  switch (a.core) {
    case Core::point:
      switch (b.core) {
        case Core::point: return geom::distance(a.spine.a, b.spine.a);
        case Core::segment: return geom::distance(b.spine, a.spine.a);
        case Core::arc: return geom::distance(b.arc, a.spine.a);
        case Core::polygon: return geom::distance(ring_b, a.spine.a);
      }
      break;
    case Core::segment:
      switch (b.core) {
        case Core::segment: return geom::distance(a.spine, b.spine);
        case Core::arc: return geom::distance(b.arc, a.spine);
        case Core::polygon: return geom::distance(ring_b, a.spine);
        default: break;
      }
      break;
    case Core::arc:
      if (b.core == Core::arc) return geom::distance(a.arc, b.arc);
      return geom::distance(ring_b, a.arc);
    case Core::polygon: return geom::distance(std::span<const geom::Point>(a.points), ring_b);
  }
  return geom::BBox::kInf;
}

bool pour_holds(const CopperNode& pour, const CopperNode& other) {
  const std::span<const geom::Point> ring(pour.points);
  switch (other.kind) {
    case Kind::pad:
    case Kind::via: return point_in_polygon(other.centre, ring);
    case Kind::track:
    case Kind::arc: return point_in_polygon(other.spine.a, ring) || point_in_polygon(other.spine.b, ring);
    case Kind::pour:
      for (const geom::Point p : other.points) {
        if (point_in_polygon(p, ring)) return true;
      }
      for (const geom::Point p : pour.points) {
        if (point_in_polygon(p, other.points)) return true;
      }
      return false;
  }
  return false;
}

CopperNode track_node(const json& t) {
  CopperNode n;
  n.kind = Kind::track;
  n.core = Core::segment;
  n.layer = text_at(t, "layer", "");
  n.spine = {point_at(t, "start"), point_at(t, "end")};
  n.reach = number_at(t, "width") / 2.0;
  return n;
}

CopperNode arc_node(const json& a) {
  CopperNode n;
  n.kind = Kind::arc;
  n.core = Core::arc;
  n.layer = text_at(a, "layer", "");
  const double start = number_at(a, "startAngle");
  double sweep = mod360(number_at(a, "endAngle") - start);
  if (sweep < 1e-9) sweep = 360.0;  // equal angles: a full circle
  n.arc = {point_at(a, "center"), number_at(a, "radius"), start, sweep};
  n.spine = {geom::start_point(n.arc), geom::end_point(n.arc)};
  n.reach = number_at(a, "width") / 2.0;
  return n;
}

CopperNode via_node(const json& v) {
  CopperNode n;
  n.kind = Kind::via;
  n.core = Core::point;
  n.centre = point_at(v, "position");
  n.spine = {n.centre, n.centre};
  n.reach = number_at(v, "size") / 2.0;
  return n;
}

CopperNode pour_node(const json& p) {
  CopperNode n;
  n.kind = Kind::pour;
  n.core = Core::polygon;
  n.layer = text_at(p, "layer", "");
  const auto it = p.find("points");
  if (it != p.end() && it->is_array()) {
    n.points.reserve(it->size());
    for (const json& q : *it) {
      const json& x = item_at(q, 0);
      const json& y = item_at(q, 1);
      n.points.push_back({x.is_number() ? x.get<double>() : 0.0, y.is_number() ? y.get<double>() : 0.0});
    }
  }
  return n;
}

// The nodes of one net in collection order, and the analysis's own per-node data.
struct NetNodes {
  std::string_view net;
  std::vector<std::uint32_t> nodes;
};

struct Collected {
  std::vector<CopperNode> nodes;
  std::vector<NetNodes> nets;  // in byte order of their names after sorting
};

Collected collect(const json& model) {
  Collected out;
  std::unordered_map<std::string_view, std::size_t> net_index;
  const auto add = [&](const json& obj, CopperNode node) {
    const std::string_view net = text_at(obj, "net", "");
    auto [it, fresh] = net_index.try_emplace(net, out.nets.size());
    if (fresh) out.nets.push_back({net, {}});
    out.nets[it->second].nodes.push_back(static_cast<std::uint32_t>(out.nodes.size()));
    out.nodes.push_back(std::move(node));
  };
  const auto has_net = [](const json& obj) { return !text_at(obj, "net", "").empty(); };
  for (const json& pad : json_array(model, "pads")) {
    if (has_net(pad)) add(pad, pad_node(pad));
  }
  for (const json& t : json_array(model, "tracks")) {
    const std::string_view layer = text_at(t, "layer", "");
    if (has_net(t) && (layer == "F.Cu" || layer == "B.Cu" || layer.starts_with("In"))) add(t, track_node(t));
  }
  for (const json& a : json_array(model, "arcs")) {
    const std::string_view layer = text_at(a, "layer", "");
    if (has_net(a) && (layer == "F.Cu" || layer == "B.Cu" || layer.starts_with("In"))) add(a, arc_node(a));
  }
  for (const json& v : json_array(model, "vias")) {
    if (has_net(v)) add(v, via_node(v));
  }
  for (const json& p : json_array(model, "polygons")) {
    if (!has_net(p)) continue;
    CopperNode node = pour_node(p);
    if (node.points.size() >= 3) add(p, std::move(node));
  }
  // Within a net, node order is pads, tracks, arcs, vias, pours: the order of
  // collection, since each kind is collected whole before the next.
  std::sort(out.nets.begin(), out.nets.end(), [](const NetNodes& a, const NetNodes& b) { return a.net < b.net; });
  return out;
}

// The touching pairs of one net, in sweep order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> touching_pairs(const std::vector<CopperNode>& all,
                                                                     const std::vector<std::uint32_t>& ids) {
  const std::size_t n = ids.size();
  std::vector<geom::BBox> boxes(n), search(n);
  std::vector<std::uint32_t> masks(n);
  std::vector<char> multi(n);
  for (std::size_t i = 0; i < n; ++i) {
    const CopperNode& node = all[ids[i]];
    boxes[i] = node_box(node);
    // The grid gets each box with its corners in order, so that it is never
    // empty and every pair the sweep would test is among its candidates.
    search[i] = geom::BBox::of({boxes[i].min_x, boxes[i].min_y}, {boxes[i].max_x, boxes[i].max_y});
    masks[i] = layer_mask(node);
    multi[i] = is_multi_layer(node) ? 1 : 0;
  }
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return boxes[a].min_x < boxes[b].min_x; });
  std::vector<std::uint32_t> rank(n);
  for (std::uint32_t r = 0; r < n; ++r) rank[order[r]] = r;

  const geom::Grid grid = geom::Grid::over(search);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  std::vector<geom::Grid::Id> candidates;
  for (std::uint32_t r = 0; r < n; ++r) {
    const std::uint32_t a = order[r];
    const geom::BBox& ba = boxes[a];
    candidates.clear();
    grid.visit(search[a].inflated(2.0 * kBoxMargin), [&](geom::Grid::Id b, const geom::BBox&) {
      if (rank[b] > r) candidates.push_back(b);
    });
    std::sort(candidates.begin(), candidates.end(), [&](auto x, auto y) { return rank[x] < rank[y]; });
    for (const std::uint32_t b : candidates) {
      const geom::BBox& bb = boxes[b];
      if (bb.min_x > ba.max_x + kBoxMargin) break;  // and so is every later one
      if (ba.min_y > bb.max_y + kBoxMargin || bb.min_y > ba.max_y + kBoxMargin) continue;
      if ((masks[a] & masks[b]) == 0 && !(multi[a] && multi[b])) continue;
      if (nodes_touch(all[ids[a]], all[ids[b]])) edges.emplace_back(std::min(a, b), std::max(a, b));
    }
  }
  return edges;
}

geom::Point mean_point(const std::vector<geom::Point>& points) {
  double sx = 0.0, sy = 0.0;
  for (const geom::Point p : points) {
    sx += p.x;
    sy += p.y;
  }
  const auto count = static_cast<double>(points.size());
  return {sx / count, sy / count};
}

}  // namespace

std::uint32_t layer_mask(const CopperNode& n) {
  if (n.kind == Kind::via) return kAllLayers;
  if (n.kind == Kind::pad && n.layer == "*.Cu") return kAllLayers;
  return layer_bit(n.layer);
}

bool nodes_touch(const CopperNode& a, const CopperNode& b) {
  if (a.kind == Kind::pour) return pour_holds(a, b);
  if (b.kind == Kind::pour) return pour_holds(b, a);
  return core_distance(a, b) <= a.reach + b.reach + kTouchTolerance;
}

std::vector<NetCopper> copper_by_net(const json& model) {
  Collected c = collect(model);
  std::vector<NetCopper> out;
  out.reserve(c.nets.size());
  for (const NetNodes& net : c.nets) {
    NetCopper& entry = out.emplace_back(NetCopper{std::string(net.net), {}});
    entry.nodes.reserve(net.nodes.size());
    for (const std::uint32_t i : net.nodes) entry.nodes.push_back(std::move(c.nodes[i]));
  }
  return out;
}

bool node_on_layer(const CopperNode& node, std::string_view layer) {
  switch (node.kind) {
    case Kind::via: return true;
    case Kind::pad: return node.layer == layer || node.layer == "*.Cu";
    default: return node.layer == layer;
  }
}

bool point_in_polygon(geom::Point p, std::span<const geom::Point> polygon) { return geom::contains(polygon, p); }

double point_segment_distance(geom::Point p, geom::Point a, geom::Point b) {
  // A segment shorter than a micrometre's thousandth counts as its start point.
  if (geom::length_sq(b - a) < 1e-12) return geom::distance(p, a);
  return geom::distance(geom::Segment{a, b}, p);
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  std::size_t root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    const std::size_t next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

CopperNode pad_node(const json& pad) {
  CopperNode n;
  n.kind = Kind::pad;
  n.layer = text_at(pad, "layer", "F.Cu");
  n.centre = {number_at(pad, "x"), number_at(pad, "y")};
  const double sx = std::abs(number_at(pad, "sizeX"));
  const double sy = std::abs(number_at(pad, "sizeY"));
  const double rotation = number_at(pad, "rotation");
  const std::string_view shape = text_at(pad, "shape", "");
  if (shape == "round" || shape == "circle") {
    // A disc, or a stadium along the longer side.
    const double half_run = std::abs(sx - sy) / 2.0;
    const geom::Vec axis = geom::rotated(sx >= sy ? geom::Vec{1.0, 0.0} : geom::Vec{0.0, 1.0}, rotation);
    n.core = half_run > 0.0 ? Core::segment : Core::point;
    n.spine = {n.centre - axis * half_run, n.centre + axis * half_run};
    n.reach = std::min(sx, sy) / 2.0;
  } else {
    // rect, rotated-rect, roundrect, octagonal and other: the turned rectangle,
    // which holds every one of those outlines.
    const auto corners = geom::corners(geom::RotatedRect{n.centre, sx, sy, rotation});
    n.core = Core::polygon;
    n.points.assign(corners.begin(), corners.end());
    n.spine = {n.centre, n.centre};
  }
  return n;
}

Connectivity analyse_connectivity(const json& model) {
  Connectivity result;
  const Collected c = collect(model);
  std::vector<std::size_t> parent;
  std::vector<std::vector<std::uint32_t>> groups;
  for (const NetNodes& net : c.nets) {
    const std::size_t n = net.nodes.size();
    parent.resize(n);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    if (n > 1) {
      for (const auto& [lo, hi] : touching_pairs(c.nodes, net.nodes)) {
        const std::size_t ra = find_root(parent, lo), rb = find_root(parent, hi);
        if (ra != rb) parent[ra] = rb;
      }
    }
    groups.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) groups[find_root(parent, i)].push_back(static_cast<std::uint32_t>(i));
    std::int64_t pieces = 0;
    for (const auto& members : groups) {
      if (members.empty()) continue;
      const bool only_pours = std::all_of(members.begin(), members.end(),
                                          [&](std::uint32_t i) { return c.nodes[net.nodes[i]].kind == Kind::pour; });
      if (!only_pours) {
        ++pieces;
        continue;
      }
      for (const std::uint32_t i : members) {
        const CopperNode& pour = c.nodes[net.nodes[i]];
        result.isolated_copper.push_back({std::string(net.net), pour.layer, mean_point(pour.points)});
      }
    }
    if (pieces >= 2) {
      result.split_nets.push_back({std::string(net.net), pieces});
      result.unconnected += pieces - 1;
    }
  }
  return result;
}

}  // namespace routing
