// The board measured for fab limits: the worst item of every kind a fab house
// limits, from the board model alone. The copper-to-outline distance asks each
// outline edge only when the edge's box could hold a nearer point than the one
// found so far, and the hole pairs are swept in x within a 10 mm window, so that
// boards of tens of thousands of items stay fast.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "eda_checks/fab.hpp"
#include "fab_items.hpp"
#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/polygon.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_checks/route.hpp"

namespace eda_checks::fab {
namespace {

using nlohmann::json;
using geom::BBox;
using geom::Point;
using placetools::number_of;
using placetools::round3;

constexpr double kHoleWindowMm = 10.0;
constexpr std::size_t kOutsideListed = 10;

// Members x and y of the item's member `name`, copied ([null, null] when absent).
json xy_copy(const json& item, std::string_view name) {
  const json* p = input::member(item, name);
  static const json kNone = json::object();
  const json& at = p ? *p : kNone;
  return json::array({input::member_or_null(at, "x"), input::member_or_null(at, "y")});
}

bool is_copper_layer_name(std::string_view layer) {
  return layer == "F.Cu" || layer == "B.Cu" || (layer.starts_with("In") && layer.ends_with(".Cu"));
}

// The smaller operand, passing over a NaN one.
double min_of(double a, double b) { return std::fmin(a, b); }

struct Candidate {
  double value;
  ItemRef item;
};

// Writes name -> {mm, at} for the smallest positive value, the earlier on ties.
// The candidate of the smallest positive value, the earlier on ties; null when none.
const Candidate* smallest_positive(const std::vector<Candidate>& candidates) {
  const Candidate* best = nullptr;
  for (const Candidate& c : candidates) {
    if (!(c.value > 0.0)) continue;
    if (!best || c.value < best->value) best = &c;
  }
  return best;
}

template <typename Label>
void write_smallest_positive(json& out, std::string_view name, const std::vector<Candidate>& candidates, Label label,
                             ItemJson& items) {
  if (const Candidate* best = smallest_positive(candidates)) {
    out[std::string(name)] = {{"mm", round3(best->value)}, {"at", label(items(best->item))}};
  }
}

json track_label(const json& track) {
  return {{"net", input::member_or_null(track, "net")}, {"layer", input::member_or_null(track, "layer")}, {"from", xy_copy(track, "start")}};
}

json via_label(const json& via) { return {{"net", input::member_or_null(via, "net")}, {"at", xy_copy(via, "position")}}; }

// ---- Copper to the outline -------------------------------------------------

// Whether points lie inside the outline, from a grid of cells over its box: a
// cell that no edge's box touches lies wholly inside or wholly outside, as its
// centre does; a point in any other cell takes the even-odd test itself.
class InsideGrid {
 public:
  static constexpr int kCells = 64;

  void build(std::span<const Point> ring, std::span<const BBox> edge_boxes) {
    box_ = geom::bbox(ring);
    cell_w_ = box_.width() / kCells;
    cell_h_ = box_.height() / kCells;
    if (!(cell_w_ > 0.0) || !(cell_h_ > 0.0)) return;  // a flat outline: every point is tested
    state_.assign(kCells * kCells, State::unknown);
    for (const BBox& e : edge_boxes) {
      const auto [c0, r0] = cell_of({e.min_x, e.min_y});
      const auto [c1, r1] = cell_of({e.max_x, e.max_y});
      for (int r = std::max(r0 - 1, 0); r <= std::min(r1 + 1, kCells - 1); ++r) {
        for (int c = std::max(c0 - 1, 0); c <= std::min(c1 + 1, kCells - 1); ++c) state_[r * kCells + c] = State::crossed;
      }
    }
    // Along a row, no edge passes between the centres of a run of cells that
    // are not crossed, so the run's first centre answers for all of it.
    for (int r = 0; r < kCells; ++r) {
      State run = State::unknown;
      for (int c = 0; c < kCells; ++c) {
        State& st = state_[r * kCells + c];
        if (st == State::crossed) {
          run = State::unknown;
          continue;
        }
        if (run == State::unknown) {
          const double x = box_.min_x + (c + 0.5) * cell_w_, y = box_.min_y + (r + 0.5) * cell_h_;
          run = route::point_in_polygon(x, y, ring) ? State::inside : State::outside;
        }
        st = run;
      }
    }
  }

  bool contains(Point p, std::span<const Point> ring) const {
    if (!state_.empty()) {
      if (!box_.contains(p)) return route::point_in_polygon(p.x, p.y, ring);
      const auto [c, r] = cell_of(p);
      const State st = state_[r * kCells + c];
      if (st != State::crossed) return st == State::inside;
    }
    return route::point_in_polygon(p.x, p.y, ring);
  }

 private:
  enum class State : unsigned char { unknown, crossed, inside, outside };

  std::pair<int, int> cell_of(Point p) const {
    const auto index = [](double v) { return std::clamp(static_cast<int>(std::floor(v)), 0, kCells - 1); };
    return {index((p.x - box_.min_x) / cell_w_), index((p.y - box_.min_y) / cell_h_)};
  }

  BBox box_;
  double cell_w_ = 0.0, cell_h_ = 0.0;
  std::vector<State> state_;
};

// A lower bound of any distance between what two boxes hold: the larger of
// their gaps in x and in y (0 when they meet).
double box_gap(const BBox& a, const BBox& b) {
  double gap = a.min_x - b.max_x;  // the first largest, as std::max of a list takes it
  if (gap < b.min_x - a.max_x) gap = b.min_x - a.max_x;
  if (gap < a.min_y - b.max_y) gap = a.min_y - b.max_y;
  if (gap < b.min_y - a.max_y) gap = b.min_y - a.max_y;
  if (gap < 0.0) gap = 0.0;
  return gap;
}

// The least distance between what two boxes hold: from their gaps in x and in
// y (0 when they meet), a tighter bound than box_gap across a diagonal.
double box_distance(const BBox& a, const BBox& b) {
  const double dx = std::max({a.min_x - b.max_x, b.min_x - a.max_x, 0.0});
  const double dy = std::max({a.min_y - b.max_y, b.min_y - a.max_y, 0.0});
  return std::sqrt(dx * dx + dy * dy);
}

// One edge of a cell's list and the distance between its box and the cell's,
// a lower bound of its distance to anything inside the cell.
struct NearEdge {
  std::uint32_t edge;
  double gap;
};

// Per cell of a coarse grid over the outline's box, the edges that can be the
// nearest to anything lying wholly inside the cell, nearest box first. Every
// point of the cell is within U of the edge whose box is nearest the cell, U
// being that edge's distance from the cell's farthest corner; an edge whose box
// lies farther than U from the cell is never the nearest, so it is left out of
// the cell's list.
class NearEdges {
 public:
  static constexpr int kCells = 32;

  void build(std::span<const geom::Segment> edges, std::span<const BBox> boxes, const BBox& outline_box) {
    box_ = outline_box;
    cell_w_ = box_.width() / kCells;
    cell_h_ = box_.height() / kCells;
    if (!(cell_w_ > 0.0) || !(cell_h_ > 0.0)) return;
    lists_.assign(kCells * kCells, {});
    for (int r = 0; r < kCells; ++r) {
      for (int c = 0; c < kCells; ++c) {
        const BBox cell{box_.min_x + c * cell_w_, box_.min_y + r * cell_h_, box_.min_x + (c + 1) * cell_w_,
                        box_.min_y + (r + 1) * cell_h_};
        const Point corners[] = {{cell.min_x, cell.min_y}, {cell.max_x, cell.min_y}, {cell.max_x, cell.max_y}, {cell.min_x, cell.max_y}};
        // The edge whose box is nearest the cell bounds the reach.
        std::size_t nearest = 0;
        for (std::size_t i = 1; i < edges.size(); ++i) {
          if (box_gap(cell, boxes[i]) < box_gap(cell, boxes[nearest])) nearest = i;
        }
        double reach = 0.0;
        for (const Point& p : corners) {
          reach = std::max(reach, geom::distance(edges[nearest], p));
        }
        std::vector<NearEdge>& list = lists_[r * kCells + c];
        for (std::size_t i = 0; i < edges.size(); ++i) {
          if (!(box_gap(cell, boxes[i]) > reach)) list.push_back({static_cast<std::uint32_t>(i), box_distance(cell, boxes[i])});
        }
        std::ranges::stable_sort(list, {}, &NearEdge::gap);
      }
    }
  }

  // The cells an item of this box touches: columns c0..c1 and rows r0..r1.
  struct Span {
    int c0, r0, c1, r1;
  };
  static constexpr int kMostCells = 4;

  // The cells to ask for an item of this box; none when the box does not lie
  // within the grid or touches more than kMostCells cells (every edge is
  // asked then).
  std::optional<Span> cells(const BBox& item) const {
    if (lists_.empty() || !box_.contains({item.min_x, item.min_y}) || !box_.contains({item.max_x, item.max_y})) {
      return std::nullopt;
    }
    const Span span{cell(item.min_x, box_.min_x, cell_w_), cell(item.min_y, box_.min_y, cell_h_),
                    cell(item.max_x, box_.min_x, cell_w_), cell(item.max_y, box_.min_y, cell_h_)};
    if ((span.c1 - span.c0 + 1) * (span.r1 - span.r0 + 1) > kMostCells) return std::nullopt;
    return span;
  }

  const std::vector<NearEdge>& list(int c, int r) const { return lists_[r * kCells + c]; }

 private:
  static int cell(double v, double origin, double size) {
    return std::clamp(static_cast<int>(std::floor((v - origin) / size)), 0, kCells - 1);
  }

  BBox box_;
  double cell_w_ = 0.0, cell_h_ = 0.0;
  std::vector<std::vector<NearEdge>> lists_;
};

struct OutlineEdges {
  std::vector<geom::Segment> edges;
  std::vector<BBox> boxes;
  std::vector<Point> ring;
  InsideGrid grid;
  NearEdges near;
};

// The least segment distance from the segments of `sides` to any outline edge.
// An edge whose box lies no nearer than the best so far cannot beat it. An item
// within a few cells of the near-edge grid asks only those cells' edges: the
// edge nearest to any of its points is in the list of that point's cell. Each
// list is walked nearest box first and left at the first edge whose box
// distance from the cell (less a rounding slack) reaches the best, as the part
// of the item in the cell lies no nearer; an edge, and a side of the item,
// whose boxes lie no nearer than the best are passed over. Elsewhere every edge
// is bounded, and the edge with the nearest box is asked first so that the
// bound bites early.
double least_edge_distance(const OutlineEdges& outline, std::span<const geom::Segment> sides, const BBox& box,
                           std::vector<double>& bounds) {
  constexpr double kSlack = 1e-9;  // for bounds from boxes, which rounding may put a hair too far
  double best = std::numeric_limits<double>::max();
  const auto ask = [&](std::size_t edge) {
    const geom::Segment& e = outline.edges[edge];
    const BBox& e_box = outline.boxes[edge];
    for (const geom::Segment& s : sides) {
      if (sides.size() > 1 && !(box_distance(BBox::of(s.a, s.b), e_box) - kSlack < best)) continue;
      const double d = route::segment_distance(s.a, s.b, e.a, e.b);
      if (d < best) best = d;
    }
  };
  if (const auto span = outline.near.cells(box)) {
    for (int r = span->r0; r <= span->r1; ++r) {
      for (int c = span->c0; c <= span->c1; ++c) {
        for (const NearEdge& n : outline.near.list(c, r)) {
          if (n.gap - kSlack >= best) break;
          if (box_distance(box, outline.boxes[n.edge]) - kSlack < best) ask(n.edge);
        }
      }
    }
    return best;
  }
  const std::size_t n = outline.edges.size();
  bounds.resize(n);
  std::size_t nearest = 0;
  for (std::size_t k = 0; k < n; ++k) {
    bounds[k] = box_gap(box, outline.boxes[k]);
    if (bounds[k] < bounds[nearest]) nearest = k;
  }
  if (n > 0) ask(nearest);
  for (std::size_t k = 0; k < n; ++k) {
    if (k != nearest && bounds[k] < best) ask(k);
  }
  return best;
}

// One copper item of the edge clearance: its shape, its location point, and
// what it is (its label is written only for the items the reply names).
struct EdgeItem {
  enum class Kind { track, via, pad };
  route::CopperShape shape;
  Point point;
  Kind kind;
  ItemRef item;
};

json edge_label(const EdgeItem& e, ItemJson& items) {
  json label;
  const json& item = items(e.item);
  if (e.kind == EdgeItem::Kind::track) {
    label = {{"track", input::member_or_null(item, "net")}, {"layer", input::member_or_null(item, "layer")}};
  } else if (e.kind == EdgeItem::Kind::via) {
    label = {{"via", input::member_or_null(item, "net")}};
  } else {
    const std::string_view ref = input::get_str(item, "ref");
    const std::string_view name = input::get_str(item, "name");
    label = {{"pad", ref.empty() ? std::string(name) : std::string(ref) + "." + std::string(name)}};
  }
  label["at"] = json::array({round3(e.point.x), round3(e.point.y)});
  return label;
}

struct Scratch {
  std::vector<double> bounds;
  std::vector<geom::Segment> sides;
};

// The item's distance to the outline, and whether the item lies wholly outside it.
struct EdgeDistance {
  double mm;
  bool outside;
};

EdgeDistance copper_edge_distance(const EdgeItem& item, const OutlineEdges& outline, Scratch& scratch) {
  double d = 0.0;
  if (const auto* poly = std::get_if<geom::Polygon>(&item.shape)) {
    scratch.sides.clear();
    for (std::size_t j = 0; j < poly->points.size(); ++j) scratch.sides.push_back(geom::edge(poly->points, j));
    d = least_edge_distance(outline, scratch.sides, geom::bbox(poly->points), scratch.bounds);
  } else {
    const auto& st = std::get<geom::Stadium>(item.shape);
    const geom::Segment spine[] = {st.spine};
    d = std::max(least_edge_distance(outline, spine, geom::bbox(st.spine), scratch.bounds) - st.radius, 0.0);
  }
  d = round3(d);
  return {d, d > 0.0 && !outline.grid.contains(item.point, outline.ring)};
}

void measure_edge_clearance(json& out, std::optional<OutsideCopper>& off_board, const input::Board& board,
                            ItemJson& item_json) {
  const BoardItems& items = board.items;
  OutlineEdges outline;
  outline.ring = input::board_outline_polygon(board.outline, board.outline_edges);
  if (outline.ring.size() < 3) return;
  for (std::size_t i = 0; i < outline.ring.size(); ++i) {
    outline.edges.push_back(geom::edge(outline.ring, i));
    outline.boxes.push_back(BBox::of(outline.edges.back().a, outline.edges.back().b));
  }
  outline.grid.build(outline.ring, outline.boxes);
  outline.near.build(outline.edges, outline.boxes, geom::bbox(outline.ring));

  std::optional<std::pair<double, EdgeItem>> best;
  json outside = json::array();
  std::size_t outside_count = 0;
  Scratch scratch;
  const auto take = [&](EdgeItem item) {
    const EdgeDistance d = copper_edge_distance(item, outline, scratch);
    if (d.outside) {
      ++outside_count;
      if (outside.size() < kOutsideListed) outside.push_back(edge_label(item, item_json));
      // The copper farthest beyond the edge, the first of equal distances.
      if (!off_board || -d.mm < off_board->mm) off_board = OutsideCopper{-d.mm, round3(item.point.x), round3(item.point.y)};
    } else if (!best || d.mm < best->first) {
      best.emplace(d.mm, std::move(item));
    }
  };
  for (std::size_t i = 0; i < items.tracks.size(); ++i) {
    const TrackItem& t = items.tracks[i];
    if (!t.layer.ends_with(".Cu")) continue;
    take({geom::Stadium{{t.start, t.end}, t.width * 0.5}, t.start, EdgeItem::Kind::track,
          item_at(ItemList::tracks, i)});
  }
  for (std::size_t i = 0; i < items.vias.size(); ++i) {
    const ViaItem& v = items.vias[i];
    take({geom::disc(v.position, v.size * 0.5), v.position, EdgeItem::Kind::via, item_at(ItemList::vias, i)});
  }
  for (std::size_t i = 0; i < items.pads.size(); ++i) {
    const input::BoardPad& p = items.pads[i];
    take({placetools::pad_shape(p), {p.x, p.y}, EdgeItem::Kind::pad, item_at(ItemList::pads, i)});
  }
  if (!best) return;
  json label = edge_label(best->second, item_json);
  label["mm"] = best->first;
  out["edgeClearance"] = std::move(label);
  if (outside_count > 0) out["outsideOutline"] = {{"count", outside_count}, {"items", std::move(outside)}};
}

// ---- Holes -------------------------------------------------------------------

struct Hole {
  double x, y, drill;
  bool pad;
  ItemRef item;
};

json hole_label(const Hole& h, ItemJson& items) {
  const json& item = items(h.item);
  return h.pad ? pad_label(item) : json{{"via", input::member_or_null(item, "net")}, {"at", xy_copy(item, "position")}};
}

void measure_holes(json& out, std::vector<Hole> holes, ItemJson& items) {
  if (holes.empty()) return;
  const Hole* largest = &holes.front();
  for (const Hole& h : holes) {
    if (h.drill >= largest->drill) largest = &h;  // the later hole on ties
  }
  out["largestDrill"] = {{"mm", round3(largest->drill)}, {"at", hole_label(*largest, items)}};

  std::stable_sort(holes.begin(), holes.end(), [](const Hole& a, const Hole& b) { return a.x < b.x; });
  struct Pair {
    double gap;
    std::size_t i, j;
  };
  std::optional<Pair> via_best, pad_best;
  double most_drill = holes.front().drill;
  for (const Hole& h : holes) most_drill = std::max(most_drill, h.drill);
  const auto gap_of = [](const std::optional<Pair>& p) { return p ? p->gap : std::numeric_limits<double>::infinity(); };
  // The gap of a pair is at least its distance in x less the radii; once that
  // exceeds every best the hole can still improve (a pad's pairs are all pad
  // pairs), no later hole in x order can.
  constexpr double kSlack = 1e-9;
  for (std::size_t i = 0; i < holes.size(); ++i) {
    const Hole& a = holes[i];
    for (std::size_t j = i + 1; j < holes.size(); ++j) {
      const Hole& b = holes[j];
      if (b.x - a.x > kHoleWindowMm) break;
      const double reach = a.pad ? gap_of(pad_best) : std::max(gap_of(via_best), gap_of(pad_best));
      if (b.x - a.x - (a.drill + most_drill) * 0.5 - kSlack > reach) break;
      const double dx = b.x - a.x, dy = b.y - a.y;
      if (std::abs(dx) < 1e-6 && std::abs(dy) < 1e-6) continue;  // one position
      auto& best = a.pad || b.pad ? pad_best : via_best;
      const double radii = (a.drill + b.drill) * 0.5;
      // The centres lie at least |dy| apart: a pair that cannot beat the best is not measured.
      if (best && std::abs(dy) - radii > best->gap) continue;
      const double gap = std::sqrt(dx * dx + dy * dy) - radii;
      if (!best || best->gap > gap) best = Pair{gap, i, j};
    }
  }
  const auto write = [&](std::string_view name, const std::optional<Pair>& p) {
    if (p) {
      out[std::string(name)] = {{"mm", round3(p->gap)},
                                {"at", json::array({hole_label(holes[p->i], items), hole_label(holes[p->j], items)})}};
    }
  };
  write("holeToHoleVia", via_best);
  write("holeToHolePad", pad_best);
}

}  // namespace

json pad_label(const json& pad) {
  return {{"pad", route::pad_label(pad)}, {"at", json::array({input::member_or_null(pad, "x"), input::member_or_null(pad, "y")})}};
}

std::optional<double> record_mm(const json& object, std::string_view name) {
  const json* m = input::member(object, name);
  return m ? input::number_member(*m, "mm") : std::nullopt;
}

namespace {

// The candidates of the track, via and pad minima, and the drill holes (vias,
// then drilled pads, in board order) for the largest drill and the pairs.
struct MinimaCandidates {
  std::vector<Candidate> widths, drills, sizes, rings, holes, pad_rings, smd;
  std::vector<Hole> drill_holes;
};

MinimaCandidates minima_candidates(const BoardItems& items) {
  MinimaCandidates c;
  for (std::size_t i = 0; i < items.tracks.size(); ++i) {
    const TrackItem& t = items.tracks[i];
    if (is_copper_layer_name(t.layer)) c.widths.push_back({t.width, item_at(ItemList::tracks, i)});
  }
  for (std::size_t i = 0; i < items.vias.size(); ++i) {
    const ViaItem& v = items.vias[i];
    const ItemRef at = item_at(ItemList::vias, i);
    c.drills.push_back({v.drill, at});
    c.sizes.push_back({v.size, at});
    c.rings.push_back({(v.size - v.drill) * 0.5, at});
    c.drill_holes.push_back({v.position.x, v.position.y, v.drill, false, at});
  }
  for (std::size_t i = 0; i < items.pads.size(); ++i) {
    const input::BoardPad& p = items.pads[i];
    const ItemRef at = item_at(ItemList::pads, i);
    const double drill = p.drill, sx = p.size_x, sy = p.size_y;
    if (drill > 0.0) {
      c.holes.push_back({drill, at});
      if (sx > drill) c.pad_rings.push_back({(min_of(sx, sy) - drill) * 0.5, at});
      c.drill_holes.push_back({p.x, p.y, drill, true, at});
    } else if (drill == 0.0) {
      c.smd.push_back({min_of(sx, sy), at});
    }
  }
  return c;
}

// The track, via and pad minima into `out`; answers the drill holes (vias,
// then drilled pads, in board order) for the largest drill and the pairs.
std::vector<Hole> write_minima(json& out, const BoardItems& board_items, ItemJson& items) {
  MinimaCandidates c = minima_candidates(board_items);
  write_smallest_positive(out, "track", c.widths, track_label, items);
  write_smallest_positive(out, "viaDrill", c.drills, via_label, items);
  write_smallest_positive(out, "viaDiameter", c.sizes, via_label, items);
  write_smallest_positive(out, "viaAnnularRing", c.rings, via_label, items);
  write_smallest_positive(out, "padHole", c.holes, pad_label, items);
  write_smallest_positive(out, "padAnnularRing", c.pad_rings, pad_label, items);
  write_smallest_positive(out, "smdPad", c.smd, pad_label, items);
  return std::move(c.drill_holes);
}

}  // namespace

json measure_minima(const input::Board& board) {
  json out = json::object();
  ItemJson items(board);
  write_minima(out, board.items, items);
  return out;
}

json measure_minima(const json& board) { return measure_minima(input::read_board(board)); }

MinimaMm minima_mm(const BoardItems& items) {
  const MinimaCandidates c = minima_candidates(items);
  const auto mm = [](const std::vector<Candidate>& candidates) -> std::optional<double> {
    if (const Candidate* best = smallest_positive(candidates)) return round3(best->value);
    return std::nullopt;
  };
  return {mm(c.widths), mm(c.drills), mm(c.holes)};
}

json measure_board(const json& board) {
  std::optional<OutsideCopper> off_board;
  return measure_board(input::read_board(board), off_board);
}

json measure_board(const input::Board& board, std::optional<OutsideCopper>& off_board) {
  off_board.reset();
  json out = json::object();
  ItemJson item_json(board);
  const BoardItems& items = board.items;
  std::vector<Hole> drill_holes = write_minima(out, items, item_json);
  const std::size_t drilled = drill_holes.size() - items.vias.size();

  if (const auto box = input::board_bounds(board.outline, board.outline_edges)) {
    out["boardSize"] = {{"mm", json::array({round3(box->max_x - box->min_x), round3(box->max_y - box->min_y)})}};
    measure_edge_clearance(out, off_board, board, item_json);
  }
  measure_holes(out, std::move(drill_holes), item_json);

  out["counts"] = {{"tracks", items.tracks_listed ? json(items.tracks.size()) : json(nullptr)},
                   {"vias", items.vias.size()},
                   {"pads", items.pads.size()},
                   {"drilledPads", drilled}};
  return out;
}

}  // namespace eda_checks::fab
