// Copper connectivity: per net, the items that touch on a common copper layer
// are joined with union-find; a net whose copper falls apart into several
// pieces is split, and a pour that reaches nothing of its net but other pours
// is isolated copper.
//
// Pads touch by their real outline (round pads as discs or stadiums, the rest
// as turned rectangles) and arcs are copper like tracks: a stroke of half
// their width about their centre line. A pour joins what its outline overlaps:
// an item whose copper comes within the tolerance of an outline edge or lies
// inside the outline, and another pour whose outline crosses it or lies inside
// it. The edges of a large outline sit in a grid of their own, so an item asks
// only the edges near it, and a containment test only those its ray meets.
//
// Pairs are visited in the order of a sweep over the nodes' boxes sorted by
// their left edge, stopping at the first box out of reach. In a large net the
// candidates for each node come from the grid index instead of the rest of the
// sweep, in the same order, so the union order (and with it which pour groups
// are listed first) is the sweep's, without walking every pair.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "eda_base/geom/grid.hpp"
#include "eda_base/geom/polygon.hpp"
#include "eda_base/geom/rotated_rect.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using Kind = CopperNode::Kind;
using Core = CopperNode::Core;

constexpr double kTouchTolerance = 0.0001;  // mm
constexpr double kBoxMargin = 0.0002;       // mm
constexpr std::uint32_t kAllLayers = 0xFFFFFFFFu;
// Nets up to this size are swept pair by pair; larger ones ask the grid.
constexpr std::size_t kGridFrom = 32;
// A net's sweep walks on through its sorted nodes while it has passed this
// many nodes a node or fewer (see touching_pairs).
constexpr std::size_t kWalkPerNode = 64;
// Nets up to this size are sorted by insertion.
constexpr std::size_t kInsertionSortUpTo = 32;
// A board's nets are analysed in runs of about this many nodes, by up to
// kAnalysers threads at once.
constexpr std::size_t kNetRun = 2048;
constexpr unsigned kAnalysers = 4;
// A net of this many nodes or more (a ground or supply net with its pours)
// has its sweep cut into runs of kSweepRun nodes, tested by up to kAnalysers
// threads at once; their pairs are joined in sweep order.
constexpr std::size_t kSweepSplitFrom = 8192;
constexpr std::size_t kSweepRun = 2048;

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

bool on_routing_layer(std::string_view layer) { return layer == "F.Cu" || layer == "B.Cu" || layer.starts_with("In"); }

geom::BBox node_box(const CopperNode& n) {
  switch (n.core) {
    case Core::point: return geom::BBox::around(n.spine.a, n.reach, n.reach);
    case Core::segment: {
      const geom::Segment& s = n.spine;
      return {std::min(s.a.x, s.b.x) - n.reach, std::min(s.a.y, s.b.y) - n.reach, std::max(s.a.x, s.b.x) + n.reach,
              std::max(s.a.y, s.b.y) + n.reach};
    }
    case Core::arc: return geom::bbox(n.arc).inflated(n.reach);
    case Core::quad: return geom::bbox(std::span<const geom::Point>(n.quad));
    case Core::polygon: return geom::bbox(std::span<const geom::Point>(n.points));
  }
  return {};
}

// Distance between the core shapes of two nodes that are not pours.
double core_distance(const CopperNode& a, const CopperNode& b) {
  if (a.core > b.core) return core_distance(b, a);
  const std::span<const geom::Point> quad_b(b.quad);
  switch (a.core) {
    case Core::point:
      switch (b.core) {
        case Core::point: return geom::distance(a.spine.a, b.spine.a);
        case Core::segment: return geom::distance(b.spine, a.spine.a);
        case Core::arc: return geom::distance(b.arc, a.spine.a);
        case Core::quad: return geom::distance(quad_b, a.spine.a);
        default: break;
      }
      break;
    case Core::segment:
      switch (b.core) {
        case Core::segment: return geom::distance(a.spine, b.spine);
        case Core::arc: return geom::distance(b.arc, a.spine);
        case Core::quad: return geom::distance(quad_b, a.spine);
        default: break;
      }
      break;
    case Core::arc:
      if (b.core == Core::arc) return geom::distance(a.arc, b.arc);
      if (b.core == Core::quad) return geom::distance(quad_b, a.arc);
      break;
    case Core::quad:
      if (b.core == Core::quad) return geom::distance(std::span<const geom::Point>(a.quad), quad_b);
      break;
    case Core::polygon: break;
  }
  return geom::BBox::kInf;
}

// Whether a squared distance's root, as geom's distances take it, is within
// a limit. Away from the limit's square (a part in 10^9 either way) the
// square decides alone; near it, and for a limit too small or too large to
// square safely, the root is taken and compared as the distance would be.
class WithinLimit {
 public:
  explicit WithinLimit(double limit) : limit_(limit) {
    const double square = limit * limit;
    below_ = square * (1.0 - 1e-9);
    above_ = square * (1.0 + 1e-9);
    squared_ = limit >= 1e-100 && limit <= 1e100;
  }
  bool holds(double square) const {
    if (squared_) {
      if (square <= below_) return true;
      if (square > above_) return false;
    }
    return std::sqrt(square) <= limit_;
  }
  double limit() const { return limit_; }

 private:
  double limit_, below_ = 0.0, above_ = 0.0;
  bool squared_ = false;
};

// geom::distance(s, t) <= limit: the two cross, or an end of one lies within
// the limit of the other (the least of those four distances is the root of
// the least square, the root being monotonic).
bool segments_within(const geom::Segment& s, const geom::Segment& t, const WithinLimit& within) {
  if (geom::crosses_properly(s, t)) return 0.0 <= within.limit();
  return within.holds(geom::distance_sq(t, s.a)) || within.holds(geom::distance_sq(t, s.b)) ||
         within.holds(geom::distance_sq(s, t.a)) || within.holds(geom::distance_sq(s, t.b));
}

// Whether every coordinate of a node that is no pour, and its reach, lies
// well inside the range whose differences square without overflow.
bool moderate(geom::Point p) { return std::abs(p.x) < 1e100 && std::abs(p.y) < 1e100; }
bool moderate_node(const CopperNode& n) {
  if (!(std::abs(n.reach) < 1e100)) return false;
  switch (n.core) {
    case Core::point: return moderate(n.spine.a);
    case Core::segment: return moderate(n.spine.a) && moderate(n.spine.b);
    case Core::quad: return std::all_of(n.quad.begin(), n.quad.end(), moderate);
    default: return false;
  }
}

// core_distance(a, b) <= limit for the cores of points, segments and quads
// with moderate coordinates, decided without a root or a division where the
// squares decide; none for other cores. `moderate` tells whether both nodes
// are moderate (moderate_node, which a caller testing many pairs knows).
std::optional<bool> cores_within(const CopperNode& a, const CopperNode& b, double limit, bool moderate) {
  if (a.core > b.core) return cores_within(b, a, limit, moderate);
  if (b.core == Core::arc || b.core == Core::polygon || (a.core == Core::quad && b.core == Core::quad)) {
    return std::nullopt;
  }
  if (!moderate) return std::nullopt;
  const WithinLimit within(limit);
  const std::span<const geom::Point> quad_b(b.quad);
  switch (a.core) {
    case Core::point: {
      const geom::Point p = a.spine.a;
      if (b.core == Core::point) return within.holds(geom::distance_sq(p, b.spine.a));
      if (b.core == Core::segment) return within.holds(geom::distance_sq(b.spine, p));
      // A quad: 0 when it holds the point, else the least distance to an edge.
      if (geom::contains(quad_b, p)) return 0.0 <= limit;
      for (std::size_t i = 0; i < quad_b.size(); ++i) {
        if (within.holds(geom::distance_sq(geom::edge(quad_b, i), p))) return true;
      }
      return false;
    }
    case Core::segment: {
      if (b.core == Core::segment) return segments_within(a.spine, b.spine, within);
      // A quad: 0 when it holds the segment's start, else the least distance to an edge.
      if (geom::contains(quad_b, a.spine.a)) return 0.0 <= limit;
      for (std::size_t i = 0; i < quad_b.size(); ++i) {
        if (segments_within(geom::edge(quad_b, i), a.spine, within)) return true;
      }
      return false;
    }
    default: return std::nullopt;
  }
}

// The edges of a pour's outline: edge i runs from point i to point i + 1 (the
// last back to the first). Outlines of more than a few edges keep them in a grid.
class PourEdges {
 public:
  explicit PourEdges(std::span<const geom::Point> ring) : ring_(ring) {
    if (ring.size() <= kScanUpTo) return;
    std::vector<geom::BBox> boxes(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) boxes[i] = geom::bbox(geom::edge(ring, i));
    grid_.emplace(geom::Grid::over(boxes));
  }

  // Whether fn(edge) holds for an edge whose box meets the query box.
  template <class Fn>
  bool any_near(const geom::BBox& query, Fn&& fn) const {
    if (!grid_) {
      for (std::size_t i = 0; i < ring_.size(); ++i) {
        const geom::Segment e = geom::edge(ring_, i);
        if (geom::bbox(e).intersects(query) && fn(e)) return true;
      }
      return false;
    }
    bool found = false;
    grid_->visit(query, [&](geom::Grid::Id i, const geom::BBox&) {
      if (!found && fn(geom::edge(ring_, i))) found = true;
    });
    return found;
  }

  // Even-odd containment as geom::contains decides it, over the edges that a
  // ray from p towards +x can meet (the others never flip the flag).
  bool contains(geom::Point p) const {
    bool inside = false;
    const std::size_t n = ring_.size();
    const auto flip = [&](std::size_t e) {
      const geom::Point pj = ring_[e], pi = ring_[(e + 1) % n];
      if ((pi.y > p.y) != (pj.y > p.y) && p.x < (p.y - pi.y) * (pj.x - pi.x) / (pj.y - pi.y) + pi.x) inside = !inside;
    };
    if (!grid_) {
      for (std::size_t e = 0; e < n; ++e) flip(e);
      return inside;
    }
    // A little to the left of p too: a crossing computed an ulp beyond an edge's box still counts.
    grid_->visit(geom::BBox{p.x - 1e-9, p.y, geom::BBox::kInf, p.y}, [&](geom::Grid::Id e, const geom::BBox&) { flip(e); });
    return inside;
  }

  std::span<const geom::Point> ring() const { return ring_; }

 private:
  static constexpr std::size_t kScanUpTo = 16;
  std::span<const geom::Point> ring_;
  std::optional<geom::Grid> grid_;
};

// A point of an item's core: when no outline edge comes near the item, the
// item lies inside the pour exactly when this point does.
geom::Point core_point(const CopperNode& n) { return n.core == Core::quad ? n.quad[0] : n.spine.a; }

// Distance from an outline edge to an item's core shape.
double edge_distance(const geom::Segment& e, const CopperNode& n) {
  switch (n.core) {
    case Core::point: return geom::distance(e, n.spine.a);
    case Core::segment: return geom::distance(e, n.spine);
    case Core::arc: return geom::distance(n.arc, e);
    case Core::quad: return geom::distance(std::span<const geom::Point>(n.quad), e);
    case Core::polygon: break;
  }
  return geom::BBox::kInf;
}

bool pour_overlaps(const PourEdges& pour, const CopperNode& other, const PourEdges* other_edges) {
  if (other.kind != Kind::pour) {
    const double reach = other.reach + kTouchTolerance;
    const bool edge_near = pour.any_near(node_box(other).inflated(kTouchTolerance),
                                         [&](const geom::Segment& e) { return edge_distance(e, other) <= reach; });
    return edge_near || pour.contains(core_point(other));
  }
  // Two outlines overlap when edges of the two meet, or when one lies inside the other.
  const PourEdges& b = *other_edges;
  const PourEdges& few = pour.ring().size() <= b.ring().size() ? pour : b;
  const PourEdges& many = &few == &pour ? b : pour;
  const std::span<const geom::Point> ring = few.ring();
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const geom::Segment e = geom::edge(ring, i);
    const bool met = many.any_near(geom::bbox(e).inflated(kTouchTolerance), [&](const geom::Segment& f) {
      return geom::distance(e, f) <= kTouchTolerance;
    });
    if (met) return true;
  }
  return b.contains(pour.ring()[0]) || pour.contains(b.ring()[0]);
}

// The edges of the pours of one net, made when a pour is first tested.
class PourEdgeCache {
 public:
  void reset(std::size_t nodes) {
    edges_.clear();
    edges_.resize(nodes);
  }
  // Made on its first test; once every pour of the net is made, threads
  // may test at once.
  const PourEdges& of(std::uint32_t i, const CopperNode& pour) {
    if (!edges_[i]) edges_[i] = std::make_unique<PourEdges>(pour.points);
    return *edges_[i];
  }

 private:
  std::vector<std::unique_ptr<PourEdges>> edges_;
};

// Whether nodes a and b (indices i and j within their net) touch.
// `moderate`: whether both nodes are moderate (moderate_node).
bool touch(const CopperNode& a, std::uint32_t i, const CopperNode& b, std::uint32_t j, PourEdgeCache& cache,
           bool moderate) {
  if (a.kind == Kind::pour) return pour_overlaps(cache.of(i, a), b, b.kind == Kind::pour ? &cache.of(j, b) : nullptr);
  if (b.kind == Kind::pour) return pour_overlaps(cache.of(j, b), a, nullptr);
  const double limit = a.reach + b.reach + kTouchTolerance;
  if (const std::optional<bool> within = cores_within(a, b, limit, moderate)) return *within;
  return core_distance(a, b) <= limit;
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

// Scratch space of the per-net analysis, kept across nets.
struct NetScratch {
  std::vector<geom::BBox> boxes, search;
  std::vector<std::uint32_t> masks, order, rank, candidates, roots, group_start, grouped;
  std::vector<char> multi, moderate;
  std::vector<std::size_t> parent;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  PourEdgeCache pours;
  // The walk's bands of y (see WalkBands).
  std::vector<std::uint32_t> band_lo, band_hi, band_start, band_members, band_cursor, wide;
  std::vector<double> heights;
};

// Nets of this many nodes or more have their walk go by bands of y: at most
// kMostBands of them, each about twice a node's usual height, and a node
// whose y reach spans more than kWideBands of them walked as one apart.
constexpr std::size_t kBandsFrom = 256;
constexpr std::uint32_t kMostBands = 1024;
constexpr std::uint32_t kWideBands = 8;
constexpr std::uint32_t kNoBand = 0xFFFFFFFFu;

// The nodes of a net's walk (their boxes `search` in sweep order, corners in
// order) by bands of y: each node is listed, by rank, in every band its y
// reach [min_y, max_y + kBoxMargin] meets, so that two nodes whose y reaches
// meet share a band, and a walk from a node through each of its bands meets
// every node the whole walk would find within its y reach. A band's list is
// in rank order, so its x extents begin in order as the sweep's do. Nodes
// that span many bands (a pour) are listed apart, in `wide`. False when the
// net's extent gives no bands worth the walk (or is not finite).
bool make_walk_bands(std::span<const geom::BBox> search, NetScratch& s) {
  const auto n = static_cast<std::uint32_t>(search.size());
  double y0 = geom::BBox::kInf, y1 = -geom::BBox::kInf;
  s.heights.resize(n);
  for (std::uint32_t r = 0; r < n; ++r) {
    const double top = search[r].max_y + kBoxMargin;
    y0 = std::min(y0, search[r].min_y);
    y1 = std::max(y1, top);
    s.heights[r] = top - search[r].min_y;
  }
  if (!std::isfinite(y0) || !std::isfinite(y1)) return false;
  const auto middle = s.heights.begin() + n / 2;
  std::nth_element(s.heights.begin(), middle, s.heights.end());
  const double band_height = 2.0 * *middle, extent = y1 - y0;
  if (!(band_height > 0.0) || !std::isfinite(extent) || extent < 4.0 * band_height) return false;
  const double wanted = extent / band_height;
  const std::uint32_t bands = wanted >= kMostBands ? kMostBands : static_cast<std::uint32_t>(wanted);
  const double scale = bands / extent;
  // The band of a y at or above y0: rising with y, the last band at most.
  const auto band_of = [&](double y) {
    const double at = (y - y0) * scale;
    return at >= bands ? bands - 1 : static_cast<std::uint32_t>(at);
  };
  s.band_lo.resize(n);
  s.band_hi.resize(n);
  s.band_start.assign(bands + 1, 0);
  s.wide.clear();
  for (std::uint32_t r = 0; r < n; ++r) {
    const std::uint32_t lo = band_of(search[r].min_y), hi = band_of(search[r].max_y + kBoxMargin);
    if (hi - lo >= kWideBands) {
      s.band_lo[r] = kNoBand;
      s.wide.push_back(r);
      continue;
    }
    s.band_lo[r] = lo;
    s.band_hi[r] = hi;
    for (std::uint32_t b = lo; b <= hi; ++b) ++s.band_start[b + 1];
  }
  std::partial_sum(s.band_start.begin(), s.band_start.end(), s.band_start.begin());
  s.band_members.resize(s.band_start.back());
  s.band_cursor.assign(s.band_start.begin(), s.band_start.end() - 1);
  for (std::uint32_t r = 0; r < n; ++r) {
    if (s.band_lo[r] == kNoBand) continue;
    for (std::uint32_t b = s.band_lo[r]; b <= s.band_hi[r]; ++b) s.band_members[s.band_cursor[b]++] = r;
  }
  s.band_cursor.assign(s.band_start.begin(), s.band_start.end() - 1);
  return true;
}

// The scratch of one run of a split sweep.
struct SweepRun {
  std::vector<std::uint32_t> candidates;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
};

// The touching pairs of one net, appended to s.edges in sweep order;
// node_at(i) is the net's node i.
template <class NodeAt>
void touching_pairs(std::uint32_t n, const NodeAt& node_at, NetScratch& s) {
  s.boxes.resize(n);
  s.masks.resize(n);
  s.multi.resize(n);
  s.moderate.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const CopperNode& node = node_at(i);
    s.boxes[i] = node_box(node);
    s.masks[i] = layer_mask(node);
    s.multi[i] = is_multi_layer(node) ? 1 : 0;
    s.moderate[i] = moderate_node(node) ? 1 : 0;
  }
  s.order.resize(n);
  std::iota(s.order.begin(), s.order.end(), 0u);
  const auto left_of = [&](std::uint32_t a, std::uint32_t b) { return s.boxes[a].min_x < s.boxes[b].min_x; };
  if (n <= kInsertionSortUpTo &&
      std::none_of(s.boxes.begin(), s.boxes.end(), [](const geom::BBox& b) { return std::isnan(b.min_x); })) {
    // A stable sort of a few nodes without the merge sort's buffer: with no
    // NaN among the keys, every stable sort gives this one order.
    for (std::uint32_t i = 1; i < n; ++i) {
      const std::uint32_t moved = s.order[i];
      std::uint32_t j = i;
      for (; j > 0 && left_of(moved, s.order[j - 1]); --j) s.order[j] = s.order[j - 1];
      s.order[j] = moved;
    }
  } else {
    std::stable_sort(s.order.begin(), s.order.end(), left_of);
  }
  s.edges.clear();
  s.pours.reset(n);

  // The tests of one pair in sweep order (a before b), a touching pair
  // appended to `edges`; false once b and every later node lie beyond a's reach.
  const auto test = [&](std::uint32_t a, std::uint32_t b, std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
    const geom::BBox& ba = s.boxes[a];
    const geom::BBox& bb = s.boxes[b];
    if (bb.min_x > ba.max_x + kBoxMargin) return false;
    if (ba.min_y > bb.max_y + kBoxMargin || bb.min_y > ba.max_y + kBoxMargin) return true;
    if ((s.masks[a] & s.masks[b]) == 0 && !(s.multi[a] && s.multi[b])) return true;
    if (touch(node_at(a), a, node_at(b), b, s.pours, s.moderate[a] && s.moderate[b])) {
      edges.emplace_back(std::min(a, b), std::max(a, b));
    }
    return true;
  };
  const auto visit = [&](std::uint32_t a, std::uint32_t b) { return test(a, b, s.edges); };

  if (n < kGridFrom) {
    for (std::uint32_t r = 0; r < n; ++r) {
      for (std::uint32_t q = r + 1; q < n && visit(s.order[r], s.order[q]); ++q) {
      }
    }
    return;
  }

  // Walking on through the sorted nodes from each one tests the same pairs in
  // the same order as the grid's candidates below, when every box has its
  // corners in order: a pair that passes the box tests lies within the
  // grid's query. A walk passes every node that begins within a node's x
  // reach; it goes on while it has passed kWalkPerNode nodes a node or fewer,
  // and the grid takes the nodes after.
  std::uint32_t walked = 0;
  const auto in_order = [](const geom::BBox& b) { return b.min_x <= b.max_x && b.min_y <= b.max_y; };
  if (n < kSweepSplitFrom && std::all_of(s.boxes.begin(), s.boxes.end(), in_order)) {
    // The boxes in sweep order: the walk tests them as `test` does before
    // it calls `test` for the pairs that pass.
    s.search.resize(n);
    for (std::uint32_t r = 0; r < n; ++r) s.search[r] = s.boxes[s.order[r]];
    // A large net's nodes mostly lie in other rows of the board than the
    // node walked from: its walk goes only through the node's bands of y
    // (and the wide nodes), and the nodes met are tested in rank order.
    const bool banded = n >= kBandsFrom && make_walk_bands(s.search, s);
    std::size_t wide_from = 0;
    std::size_t budget = kWalkPerNode * std::size_t{n};
    for (; walked < n && budget > 0; ++walked) {
      const double reach_x = s.search[walked].max_x + kBoxMargin, low = s.search[walked].min_y,
                   reach_y = s.search[walked].max_y + kBoxMargin;
      const auto within_y = [&](const geom::BBox& bb) { return !(low > bb.max_y + kBoxMargin || bb.min_y > reach_y); };
      if (!banded || s.band_lo[walked] == kNoBand) {
        std::uint32_t q = walked + 1;
        for (; q < n; ++q) {
          const geom::BBox& bb = s.search[q];
          if (bb.min_x > reach_x) break;
          if (!within_y(bb)) continue;
          visit(s.order[walked], s.order[q]);
        }
        budget -= std::min<std::size_t>(budget, q - walked);
        continue;
      }
      std::size_t steps = 1;
      s.candidates.clear();
      const std::uint32_t lo = s.band_lo[walked];
      for (std::uint32_t b = lo; b <= s.band_hi[walked]; ++b) {
        // The band's members before this node were walked from already.
        const std::uint32_t end = s.band_start[b + 1];
        for (std::uint32_t k = ++s.band_cursor[b]; k < end; ++k, ++steps) {
          const std::uint32_t q = s.band_members[k];
          const geom::BBox& bb = s.search[q];
          if (bb.min_x > reach_x) break;
          // A pair that shares several bands is taken in the first of them.
          if (within_y(bb) && b == std::max(lo, s.band_lo[q])) s.candidates.push_back(q);
        }
      }
      while (wide_from < s.wide.size() && s.wide[wide_from] <= walked) ++wide_from;
      for (std::size_t k = wide_from; k < s.wide.size(); ++k, ++steps) {
        const std::uint32_t q = s.wide[k];
        const geom::BBox& bb = s.search[q];
        if (bb.min_x > reach_x) break;
        if (within_y(bb)) s.candidates.push_back(q);
      }
      std::sort(s.candidates.begin(), s.candidates.end());
      for (const std::uint32_t q : s.candidates) visit(s.order[walked], s.order[q]);
      budget -= std::min(budget, steps);
    }
    if (walked == n) return;
  }

  s.rank.resize(n);
  for (std::uint32_t r = 0; r < n; ++r) s.rank[s.order[r]] = r;
  // The grid holds each box with its corners in order, so that none is empty
  // and every pair the sweep would test is among the candidates.
  s.search.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const geom::BBox& b = s.boxes[i];
    s.search[i] = geom::BBox::of({b.min_x, b.min_y}, {b.max_x, b.max_y});
  }
  const geom::Grid grid = geom::Grid::over(s.search);
  // The nodes of sweep ranks [from, to): each tested against the later nodes
  // the grid finds near it, in rank order.
  const auto sweep = [&](std::uint32_t from, std::uint32_t to, std::vector<std::uint32_t>& candidates,
                         std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
    for (std::uint32_t r = from; r < to; ++r) {
      const std::uint32_t a = s.order[r];
      candidates.clear();
      grid.visit(s.search[a].inflated(2.0 * kBoxMargin), [&](geom::Grid::Id b, const geom::BBox&) {
        if (s.rank[b] > r) candidates.push_back(s.rank[b]);
      });
      std::sort(candidates.begin(), candidates.end());
      for (const std::uint32_t q : candidates) {
        if (!test(a, s.order[q], edges)) break;
      }
    }
  };
  if (n < kSweepSplitFrom) {
    sweep(walked, n, s.candidates, s.edges);
    return;
  }
  // Every pour's edges made first: the runs then only read them.
  for (std::uint32_t i = 0; i < n; ++i) {
    if (node_at(i).kind == Kind::pour) s.pours.of(i, node_at(i));
  }
  std::vector<SweepRun> runs((n + kSweepRun - 1) / kSweepRun);
  run_parts(runs.size(), kAnalysers, [&](std::size_t k) {
    const auto from = static_cast<std::uint32_t>(k * kSweepRun);
    sweep(from, static_cast<std::uint32_t>(std::min<std::size_t>(n, from + kSweepRun)), runs[k].candidates,
          runs[k].edges);
  });
  for (const SweepRun& run : runs) s.edges.insert(s.edges.end(), run.edges.begin(), run.edges.end());
}


// The pieces of one net of n nodes (node_at(i) is node i, in the order of
// addition), added to the result.
template <class NodeAt>
void analyse_net(std::uint32_t n, const NodeAt& node_at, std::string_view net, NetScratch& s, Connectivity& result) {
  s.parent.resize(n);
  std::iota(s.parent.begin(), s.parent.end(), std::size_t{0});
  if (n > 1) {
    touching_pairs(n, node_at, s);
    for (const auto& [lo, hi] : s.edges) {
      const std::size_t ra = find_root(s.parent, lo), rb = find_root(s.parent, hi);
      if (ra != rb) s.parent[ra] = rb;
    }
  }
  // Groups by root in ascending root order, members in ascending order: a
  // counting sort of the nodes by root.
  s.roots.resize(n);
  s.group_start.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    s.roots[i] = static_cast<std::uint32_t>(find_root(s.parent, i));
    ++s.group_start[s.roots[i] + 1];
  }
  std::partial_sum(s.group_start.begin(), s.group_start.end(), s.group_start.begin());
  s.grouped.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) s.grouped[s.group_start[s.roots[i]]++] = i;
  std::int64_t pieces = 0;
  for (std::size_t g = 0; g < n;) {
    const std::size_t begin = g;
    const std::uint32_t root = s.roots[s.grouped[g]];
    while (g < n && s.roots[s.grouped[g]] == root) ++g;
    const bool only_pours = std::all_of(s.grouped.begin() + static_cast<std::ptrdiff_t>(begin),
                                        s.grouped.begin() + static_cast<std::ptrdiff_t>(g),
                                        [&](std::uint32_t i) { return node_at(i).kind == Kind::pour; });
    if (!only_pours) {
      ++pieces;
      continue;
    }
    for (std::size_t m = begin; m < g; ++m) {
      const CopperNode& pour = node_at(s.grouped[m]);
      result.isolated_copper.push_back({std::string(net), pour.layer, mean_point(pour.points)});
    }
  }
  if (pieces >= 2) {
    result.split_nets.push_back({std::string(net), pieces});
    result.unconnected += pieces - 1;
  }
}

}  // namespace

CopperNode pad_node(geom::Point centre, double size_x, double size_y, double rotation, std::string_view shape,
                    std::string layer) {
  CopperNode n;
  n.kind = Kind::pad;
  n.layer = std::move(layer);
  n.centre = centre;
  n.spine = {centre, centre};
  const double sx = std::abs(size_x), sy = std::abs(size_y);
  if (shape == "round" || shape == "circle") {
    // A disc, or a stadium along the longer side.
    const double half_run = std::abs(sx - sy) / 2.0;
    const geom::Vec axis = geom::rotated(sx >= sy ? geom::Vec{1.0, 0.0} : geom::Vec{0.0, 1.0}, rotation);
    n.core = half_run > 0.0 ? Core::segment : Core::point;
    n.spine = {centre - axis * half_run, centre + axis * half_run};
    n.reach = std::min(sx, sy) / 2.0;
  } else {
    n.core = Core::quad;
    n.quad = geom::corners(geom::RotatedRect{centre, sx, sy, rotation});
  }
  return n;
}

CopperNode track_node(geom::Point start, geom::Point end, double width, std::string layer) {
  CopperNode n;
  n.kind = Kind::track;
  n.core = Core::segment;
  n.layer = std::move(layer);
  n.spine = {start, end};
  n.reach = width / 2.0;
  return n;
}

CopperNode arc_node(geom::Point centre, double radius, double start_angle, double end_angle, double width,
                    std::string layer) {
  CopperNode n;
  n.kind = Kind::arc;
  n.core = Core::arc;
  n.layer = std::move(layer);
  double sweep = geom::wrap_degrees(end_angle - start_angle);
  if (sweep < 1e-9) sweep = 360.0;
  n.arc = {centre, radius, start_angle, sweep};
  n.spine = {geom::start_point(n.arc), geom::end_point(n.arc)};
  n.reach = width / 2.0;
  return n;
}

CopperNode via_node(geom::Point centre, double size) {
  CopperNode n;
  n.kind = Kind::via;
  n.core = Core::point;
  n.centre = centre;
  n.spine = {centre, centre};
  n.reach = size / 2.0;
  return n;
}

CopperNode pour_node(std::vector<geom::Point> points, std::string layer) {
  CopperNode n;
  n.kind = Kind::pour;
  n.core = Core::polygon;
  n.layer = std::move(layer);
  n.points = std::move(points);
  return n;
}

std::uint32_t layer_mask(const CopperNode& n) {
  if (n.kind == Kind::via) return kAllLayers;
  if (n.kind == Kind::pad && n.layer == "*.Cu") return kAllLayers;
  return layer_bit(n.layer);
}

bool nodes_touch(const CopperNode& a, const CopperNode& b) {
  PourEdgeCache cache;
  cache.reset(2);
  return touch(a, 0, b, 1, cache, moderate_node(a) && moderate_node(b));
}

bool node_on_layer(const CopperNode& node, std::string_view layer) {
  switch (node.kind) {
    case Kind::via: return true;
    case Kind::pad: return node.layer == layer || node.layer == "*.Cu";
    default: return node.layer == layer;
  }
}

bool point_in_polygon(geom::Point p, std::span<const geom::Point> polygon) { return geom::contains(polygon, p); }

void CopperNets::add(std::string_view net, CopperNode node) {
  if (net.empty()) return;
  if ((node.kind == Kind::track || node.kind == Kind::arc) && !on_routing_layer(node.layer)) return;
  if (node.kind == Kind::pour && node.points.size() < 3) return;
  auto it = index_.find(net);
  if (it == index_.end()) {
    it = index_.emplace(std::string(net), static_cast<std::uint32_t>(names_.size())).first;
    names_.emplace_back(net);
    members_.emplace_back();
  }
  members_[it->second].push_back(static_cast<std::uint32_t>(nodes_.size()));
  nodes_.push_back(std::move(node));
}

Connectivity CopperNets::analyse() const {
  Connectivity result;
  std::vector<std::uint32_t> net_order(names_.size());
  std::iota(net_order.begin(), net_order.end(), 0u);
  std::sort(net_order.begin(), net_order.end(), [&](auto a, auto b) { return names_[a] < names_[b]; });
  NetScratch s;
  for (const std::uint32_t k : net_order) {
    const std::vector<std::uint32_t>& ids = members_[k];
    analyse_net(
        static_cast<std::uint32_t>(ids.size()), [&](std::uint32_t i) -> const CopperNode& { return nodes_[ids[i]]; },
        names_[k], s, result);
  }
  return result;
}

std::vector<NetCopper> CopperNets::by_net() && {
  std::vector<std::uint32_t> net_order(names_.size());
  std::iota(net_order.begin(), net_order.end(), 0u);
  std::sort(net_order.begin(), net_order.end(), [&](auto a, auto b) { return names_[a] < names_[b]; });
  std::vector<NetCopper> out;
  out.reserve(names_.size());
  for (const std::uint32_t k : net_order) {
    NetCopper& entry = out.emplace_back(NetCopper{names_[k], {}});
    entry.nodes.reserve(members_[k].size());
    for (const std::uint32_t i : members_[k]) entry.nodes.push_back(std::move(nodes_[i]));
  }
  return out;
}

Connectivity analyse_copper(const BoardModel& m) {
  // Items by one index: pads, then tracks, arcs, vias and pours, each in model order.
  const std::size_t tracks_from = m.pads.size(), arcs_from = tracks_from + m.tracks.size(),
                    vias_from = arcs_from + m.arcs.size(), pours_from = vias_from + m.vias.size(),
                    items = pours_from + m.pours.size();
  const auto net_text = [&](std::size_t g) -> std::string_view {
    if (g < tracks_from) return m.pads[g].net.text_or_empty();
    if (g < arcs_from) {
      const Track& t = m.tracks[g - tracks_from];
      return on_routing_layer(t.layer) ? t.net.text_or_empty() : std::string_view();
    }
    if (g < vias_from) {
      const ArcItem& a = m.arcs[g - arcs_from];
      return on_routing_layer(a.layer) ? a.net.text_or_empty() : std::string_view();
    }
    if (g < pours_from) return m.vias[g - vias_from].net.text_or_empty();
    const Pour& p = m.pours[g - pours_from];
    return p.points.size() >= 3 ? p.net.text_or_empty() : std::string_view();
  };
  const auto node_of = [&](std::size_t g) {
    if (g < tracks_from) {
      const Pad& p = m.pads[g];
      return pad_node(p.centre, p.size_x, p.size_y, p.rotation, p.shape, p.layer);
    }
    if (g < arcs_from) {
      const Track& t = m.tracks[g - tracks_from];
      return track_node(t.start, t.end, t.width, t.layer);
    }
    if (g < vias_from) {
      const ArcItem& a = m.arcs[g - arcs_from];
      return arc_node(a.centre, a.radius, a.start_angle, a.end_angle, a.width, a.layer);
    }
    if (g < pours_from) {
      const Via& v = m.vias[g - vias_from];
      return via_node(v.position, v.size);
    }
    const Pour& p = m.pours[g - pours_from];
    return pour_node(p.points, p.layer);
  };

  // The net of each item that takes part, and the members of each net in item order.
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::vector<std::string_view> names;
  std::unordered_map<std::string_view, std::uint32_t> index;
  index.reserve(m.pads.size() / 2 + 16);
  std::vector<std::uint32_t> net_of(items, kNone), start;
  // Neighbouring items mostly share their net: a repeat of the last one is
  // taken without a look-up.
  std::string_view last;
  std::uint32_t last_net = kNone;
  for (std::size_t g = 0; g < items; ++g) {
    const std::string_view net = net_text(g);
    if (net.empty()) continue;
    if (last_net == kNone || net != last) {
      const auto [it, added] = index.try_emplace(net, static_cast<std::uint32_t>(names.size()));
      if (added) {
        names.push_back(net);
        start.push_back(0);
      }
      last = net;
      last_net = it->second;
    }
    net_of[g] = last_net;
    ++start[last_net];
  }
  std::uint32_t sum = 0;
  for (std::uint32_t& s : start) sum += std::exchange(s, sum);
  start.push_back(sum);
  std::vector<std::uint32_t> members(sum);
  {
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::size_t g = 0; g < items; ++g) {
      if (net_of[g] != kNone) members[next[net_of[g]]++] = static_cast<std::uint32_t>(g);
    }
  }
  std::vector<std::uint32_t> net_order(names.size());
  std::iota(net_order.begin(), net_order.end(), 0u);
  std::sort(net_order.begin(), net_order.end(), [&](auto a, auto b) { return names[a] < names[b]; });

  // Net by net, the nodes of that net alone. The nets are independent: runs
  // of them in net order, of about kNetRun nodes each, are analysed by a few
  // threads at once, and their results joined in that order.
  std::vector<std::size_t> run_starts{0};
  for (std::size_t i = 0, nodes = 0; i < net_order.size(); ++i) {
    nodes += start[net_order[i] + 1] - start[net_order[i]];
    if (nodes >= kNetRun && i + 1 < net_order.size()) {
      run_starts.push_back(i + 1);
      nodes = 0;
    }
  }
  run_starts.push_back(net_order.size());
  std::vector<Connectivity> found(run_starts.size() - 1);
  run_parts(found.size(), kAnalysers, [&](std::size_t run) {
    NetScratch s;
    std::vector<CopperNode> nodes;
    for (std::size_t i = run_starts[run]; i < run_starts[run + 1]; ++i) {
      const std::uint32_t k = net_order[i];
      nodes.clear();
      for (std::uint32_t at = start[k]; at < start[k + 1]; ++at) {
        // Made in its place in the list, not moved there.
        struct Made {
          const decltype(node_of)& make;
          std::size_t g;
          operator CopperNode() const { return make(g); }
        };
        nodes.emplace_back(Made{node_of, members[at]});
      }
      analyse_net(
          static_cast<std::uint32_t>(nodes.size()), [&](std::uint32_t n) -> const CopperNode& { return nodes[n]; },
          names[k], s, found[run]);
    }
  });
  Connectivity result = std::move(found.front());
  for (std::size_t run = 1; run < found.size(); ++run) {
    Connectivity& part = found[run];
    result.unconnected += part.unconnected;
    result.split_nets.insert(result.split_nets.end(), std::make_move_iterator(part.split_nets.begin()),
                             std::make_move_iterator(part.split_nets.end()));
    result.isolated_copper.insert(result.isolated_copper.end(), std::make_move_iterator(part.isolated_copper.begin()),
                                  std::make_move_iterator(part.isolated_copper.end()));
  }
  return result;
}

// ---- Reading the model's own objects ---------------------------------------

namespace {

double number_at(const json& obj, std::string_view key) {
  if (!obj.is_object()) return 0.0;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

geom::Point point_at(const json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  if (it == obj.end()) return {};
  return {number_at(*it, "x"), number_at(*it, "y")};
}

std::string text_at(const json& obj, std::string_view key, std::string_view fallback) {
  if (obj.is_object()) {
    const auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

std::string net_of(const json& obj) { return text_at(obj, "net", ""); }

}  // namespace

CopperNode pad_node(const json& pad) {
  return pad_node({number_at(pad, "x"), number_at(pad, "y")}, number_at(pad, "sizeX"), number_at(pad, "sizeY"),
                  number_at(pad, "rotation"), text_at(pad, "shape", ""), text_at(pad, "layer", "F.Cu"));
}

CopperNets copper_of_model(const json& model) {
  CopperNets copper;
  for (const json& p : json_array(model, "pads")) copper.add(net_of(p), pad_node(p));
  for (const json& t : json_array(model, "tracks")) {
    copper.add(net_of(t),
               track_node(point_at(t, "start"), point_at(t, "end"), number_at(t, "width"), text_at(t, "layer", "")));
  }
  for (const json& a : json_array(model, "arcs")) {
    copper.add(net_of(a), arc_node(point_at(a, "center"), number_at(a, "radius"), number_at(a, "startAngle"),
                                   number_at(a, "endAngle"), number_at(a, "width"), text_at(a, "layer", "")));
  }
  for (const json& v : json_array(model, "vias")) {
    copper.add(net_of(v), via_node(point_at(v, "position"), number_at(v, "size")));
  }
  for (const json& p : json_array(model, "polygons")) {
    std::vector<geom::Point> points;
    if (const auto it = p.find("points"); it != p.end() && it->is_array()) {
      points.reserve(it->size());
      for (const json& q : *it) {
        const json& x = item_at(q, 0);
        const json& y = item_at(q, 1);
        points.push_back({x.is_number() ? x.get<double>() : 0.0, y.is_number() ? y.get<double>() : 0.0});
      }
    }
    copper.add(net_of(p), pour_node(std::move(points), text_at(p, "layer", "")));
  }
  return copper;
}

}  // namespace pcb
