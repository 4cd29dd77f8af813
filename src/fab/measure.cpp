// The smallest features of a board that a fab house limits, each with the
// place where it is: tracks, vias, pads, copper near the edge, gaps between
// holes, the largest drill and the board size. Pure arithmetic on the board
// model; the hole gaps come from one sweep over the holes sorted by x.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "fab/fab.hpp"
#include "eda_base/geom/polygon.hpp"
#include "eda_base/geom/segment.hpp"

namespace fab {
namespace {

using nlohmann::json;
using eda_checks::geom::Point;

constexpr double kHoleWindowMm = 10.0;
constexpr double kSameCentreMm = 0.000001;

const json& member(const json& obj, std::string_view key) {
  static const json null;
  if (!obj.is_object()) return null;
  const auto it = obj.find(key);
  return it != obj.end() ? *it : null;
}

const json& list(const json& obj, std::string_view key) {
  static const json empty = json::array();
  const json& v = member(obj, key);
  return v.is_array() ? v : empty;
}

std::string text(const json& obj, std::string_view key) {
  const json& v = member(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

double number_or_zero(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// Calls f(key, value) for each member of an object: one walk over the members
// in place of a look-up per member.
template <class F>
void for_members(const json& obj, F&& f) {
  if (!obj.is_object()) return;
  for (const auto& [key, value] : obj.get_ref<const json::object_t&>()) f(std::string_view(key), value);
}

Point xy(const json& p) {
  Point at;
  for_members(p, [&](std::string_view key, const json& v) {
    if (key == "x") at.x = number_or_zero(v);
    else if (key == "y") at.y = number_or_zero(v);
  });
  return at;
}

// The members of the tracks, vias and pads that the measurements read, each
// read once (a missing or non-number value reads 0, a missing layer "").
struct TrackItem {
  std::string_view layer;
  double width = 0;
  Point start, end;
  const json* item = nullptr;
};
struct ViaItem {
  Point at;
  double drill = 0, size = 0;
  const json* item = nullptr;
};
struct PadItem {
  Point at;
  double drill = 0, size_x = 0, size_y = 0;
  const json* item = nullptr;
};

// The items of a list, each read by read(record, key, value) for each of
// its members.
template <class Item, class Read>
std::vector<Item> read_items(const json& items, Read read) {
  std::vector<Item> out;
  out.reserve(items.size());
  for (const json& item : items) {
    Item& r = out.emplace_back();
    r.item = &item;
    for_members(item, [&](std::string_view key, const json& v) { read(r, key, v); });
  }
  return out;
}

std::vector<TrackItem> read_tracks(const json& tracks) {
  return read_items<TrackItem>(tracks, [](TrackItem& r, std::string_view key, const json& v) {
    if (key == "layer") r.layer = v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
    else if (key == "width") r.width = number_or_zero(v);
    else if (key == "start") r.start = xy(v);
    else if (key == "end") r.end = xy(v);
  });
}

std::vector<ViaItem> read_vias(const json& vias) {
  return read_items<ViaItem>(vias, [](ViaItem& r, std::string_view key, const json& v) {
    if (key == "position") r.at = xy(v);
    else if (key == "drill") r.drill = number_or_zero(v);
    else if (key == "size") r.size = number_or_zero(v);
  });
}

std::vector<PadItem> read_pads(const json& pads) {
  return read_items<PadItem>(pads, [](PadItem& r, std::string_view key, const json& v) {
    if (key == "x") r.at.x = number_or_zero(v);
    else if (key == "y") r.at.y = number_or_zero(v);
    else if (key == "drill") r.drill = number_or_zero(v);
    else if (key == "sizeX") r.size_x = number_or_zero(v);
    else if (key == "sizeY") r.size_y = number_or_zero(v);
  });
}

double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

bool is_copper_track_layer(std::string_view layer) {
  return layer == "F.Cu" || layer == "B.Cu" || (layer.starts_with("In") && layer.ends_with(".Cu"));
}

std::string pad_label(const json& pad) { return text(pad, "ref") + "." + text(pad, "name"); }

json pad_location(const json& pad) {
  return {{"pad", pad_label(pad)}, {"at", json::array({member(pad, "x"), member(pad, "y")})}};
}

json via_location(const json& via) {
  const json& position = member(via, "position");
  return {{"net", member(via, "net")}, {"at", json::array({member(position, "x"), member(position, "y")})}};
}

// The smallest value above 0 and where it is; the earliest of equal values stays.
class Smallest {
 public:
  void offer(double value, const auto& location) {
    if (value > 0 && (!best_ || value < *best_)) {
      best_ = value;
      at_ = location();
    }
  }
  void put(json& out, std::string_view name) const {
    if (best_) out[name] = {{"mm", round3(*best_)}, {"at", at_}};
  }

 private:
  std::optional<double> best_;
  json at_;
};

// A hole: its centre, drill, whether a via drilled it, and the via or pad
// its location is read from when it turns out to be the largest or closest.
struct Hole {
  double x = 0, y = 0, diameter = 0;
  bool via = false;
  const json* item = nullptr;
};

json hole_location(const Hole& h) {
  if (!h.via) return pad_location(*h.item);
  const json& p = member(*h.item, "position");
  return {{"via", member(*h.item, "net")}, {"at", json::array({member(p, "x"), member(p, "y")})}};
}

// A point of copper whose distance to the board edge counts: a track end, a
// via or a pad centre, with the half size that is taken off that distance.
struct EdgeProbe {
  Point at;
  double half = 0;
  const json* item = nullptr;
  enum Kind : unsigned char { kTrack, kVia, kPad } kind = kTrack;
};

json probe_ids(const EdgeProbe& probe) {
  const json& item = *probe.item;
  switch (probe.kind) {
    case EdgeProbe::kTrack:
      return {{"track", member(item, "net")}, {"layer", member(item, "layer")}};
    case EdgeProbe::kVia:
      return {{"via", member(item, "net")}};
    case EdgeProbe::kPad:
      break;
  }
  const std::string ref = text(item, "ref");
  return {{"pad", ref.empty() ? text(item, "name") : pad_label(item)}};
}

// The outline's edges over a grid of cells that covers the outline's bounds.
// Each cell knows, from its centre c, the distance dc to the nearest edge,
// whether c is inside, and the edges that can be nearest to a point of the
// cell (those within dc + 2r of c, r the cell's half diagonal: the nearest
// edge of a point p of the cell is within dc + r of p). A cell that no edge
// comes into (dc > r) lies wholly on c's side of the outline, and the edge
// distance of any of its points p differs from dc by at most |p - c|.
class EdgeGrid {
 public:
  struct Cell {
    bool ready = false, clear = false, inside = false;
    Point centre;
    double dc = 0;
    std::vector<std::uint32_t> edges;
  };

  EdgeGrid(std::span<const Point> outline, std::size_t probes) : outline_(outline) {
    edges_.reserve(outline.size());
    for (std::size_t i = 0; i < outline.size(); ++i) edges_.push_back({outline[i], outline[(i + 1) % outline.size()]});
    const auto box = eda_checks::geom::bbox(outline);
    x0_ = box.min_x, y0_ = box.min_y;
    const double w = box.max_x - box.min_x, h = box.max_y - box.min_y;
    // About sixteen probes to a cell, and no more than 64 cells a side.
    const auto side = static_cast<std::size_t>(std::clamp(std::sqrt(static_cast<double>(probes) / 16.0), 1.0, 64.0));
    if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) return;
    nx_ = ny_ = side;
    cw_ = w / static_cast<double>(nx_), ch_ = h / static_cast<double>(ny_);
    cells_.resize(nx_ * ny_);
  }

  // The cell a point lies in; none outside the grid (or for a point that is
  // not a number), where every edge is asked.
  Cell* cell_of(Point p) {
    if (cells_.empty()) return nullptr;
    const double fx = (p.x - x0_) / cw_, fy = (p.y - y0_) / ch_;
    if (!(fx >= 0 && fy >= 0 && fx <= static_cast<double>(nx_) && fy <= static_cast<double>(ny_))) return nullptr;
    const std::size_t ix = std::min(static_cast<std::size_t>(fx), nx_ - 1), iy = std::min(static_cast<std::size_t>(fy), ny_ - 1);
    Cell& cell = cells_[iy * nx_ + ix];
    if (!cell.ready) fill(cell, ix, iy);
    return &cell;
  }

  // The signed edge distance of p (negative outside the outline): the least
  // distance to any edge, as every edge would give it.
  double signed_distance(Point p, const Cell* cell) const {
    double nearest = INFINITY;
    if (cell) {
      for (const std::uint32_t i : cell->edges) nearest = std::min(nearest, eda_checks::geom::distance(edges_[i], p));
    } else {
      for (const auto& edge : edges_) nearest = std::min(nearest, eda_checks::geom::distance(edge, p));
    }
    const bool inside = cell && cell->clear ? cell->inside : eda_checks::geom::contains(outline_, p);
    // Copper beyond the edge is as far outside as it is from it: negative.
    return inside ? nearest : -nearest;
  }

  // A value never above signed_distance(p) for a point of a clear cell, with
  // room for rounding; minus infinity elsewhere.
  static double signed_lower_bound(Point p, const Cell* cell) {
    if (!cell || !cell->clear) return -INFINITY;
    const double off = eda_checks::geom::distance(p, cell->centre);
    const double slack = 1e-9 * (1 + cell->dc + off);
    return (cell->inside ? cell->dc - off : -(cell->dc + off)) - slack;
  }

 private:
  void fill(Cell& cell, std::size_t ix, std::size_t iy) {
    cell.ready = true;
    cell.centre = {x0_ + (static_cast<double>(ix) + 0.5) * cw_, y0_ + (static_cast<double>(iy) + 0.5) * ch_};
    const double r = std::hypot(cw_, ch_) / 2;
    std::vector<double> dist(edges_.size());
    double dc = INFINITY;
    for (std::size_t i = 0; i < edges_.size(); ++i) dc = std::min(dc, dist[i] = eda_checks::geom::distance(edges_[i], cell.centre));
    cell.dc = dc;
    const double slack = 1e-9 * (1 + dc + r);
    const double reach = dc + 2 * r + slack;
    for (std::size_t i = 0; i < edges_.size(); ++i) {
      if (!(dist[i] <= reach)) continue;
      cell.edges.push_back(static_cast<std::uint32_t>(i));
    }
    // A cell that some edge may come into, or one whose distances are not
    // numbers, is asked edge by edge for containment.
    cell.clear = dc > r + slack && std::isfinite(dc);
    if (cell.clear) cell.inside = eda_checks::geom::contains(outline_, cell.centre);
    // A cell with an edge list that misses none: every edge when the
    // distances are not comparable.
    if (!std::isfinite(reach)) {
      cell.edges.resize(edges_.size());
      for (std::size_t i = 0; i < edges_.size(); ++i) cell.edges[i] = static_cast<std::uint32_t>(i);
    }
  }

  std::span<const Point> outline_;
  std::vector<eda_checks::geom::Segment> edges_;
  std::vector<Cell> cells_;
  double x0_ = 0, y0_ = 0, cw_ = 0, ch_ = 0;
  std::size_t nx_ = 0, ny_ = 0;
};

// The copper nearest the edge: the least of round3(signed edge distance -
// half size) over the probes, the earliest of equal values. The grid gives
// each probe a lower bound; a probe whose bound, rounded, cannot come below
// the best found (or below the value of the probe with the least bound, which
// the best can only improve on) is never measured exactly.
void measure_edge(std::span<const TrackItem> tracks, std::span<const ViaItem> vias, std::span<const PadItem> pads,
                  std::span<const Point> outline, json& out) {
  if (outline.size() < 3) return;
  std::vector<EdgeProbe> probes;
  probes.reserve(2 * tracks.size() + vias.size() + pads.size());
  for (const TrackItem& t : tracks) {
    if (!t.layer.ends_with(".Cu")) continue;
    probes.push_back({t.start, t.width / 2, t.item, EdgeProbe::kTrack});
    probes.push_back({t.end, t.width / 2, t.item, EdgeProbe::kTrack});
  }
  for (const ViaItem& v : vias) probes.push_back({v.at, v.size / 2, v.item, EdgeProbe::kVia});
  for (const PadItem& p : pads) probes.push_back({p.at, std::max(p.size_x, p.size_y) / 2, p.item, EdgeProbe::kPad});
  if (probes.empty()) return;

  EdgeGrid grid(outline, probes.size());
  std::vector<const EdgeGrid::Cell*> cells(probes.size());
  std::vector<double> bounds(probes.size());
  std::size_t least = 0;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    cells[i] = grid.cell_of(probes[i].at);
    bounds[i] = round3(EdgeGrid::signed_lower_bound(probes[i].at, cells[i]) - probes[i].half);
    if (bounds[i] < bounds[least]) least = i;
  }
  const auto exact = [&](std::size_t i) { return round3(grid.signed_distance(probes[i].at, cells[i]) - probes[i].half); };
  const double ceiling = exact(least);
  std::optional<double> best;
  std::size_t best_i = 0;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (bounds[i] > ceiling || (best && bounds[i] >= *best)) continue;
    const double d = exact(i);
    if (!best || d < *best) {
      best = d;
      best_i = i;
    }
  }
  if (!best) {  // every bound above a ceiling that is not a number
    best = exact(0);
    best_i = 0;
  }
  const EdgeProbe& at = probes[best_i];
  json entry = probe_ids(at);
  entry["mm"] = *best;
  entry["at"] = json::array({round3(at.at.x), round3(at.at.y)});
  out["edgeClearance"] = std::move(entry);
}

// The largest drill, and the closest pair of via holes and of holes where a
// pad takes part. Holes are swept in x order, each paired with those after it
// less than the window away in x; a pair whose gap, bounded below by its
// larger axis distance, cannot come under the best of its kind is not
// measured, and the sweep from a hole stops where no later hole can.
void measure_holes(std::span<const ViaItem> vias, std::span<const PadItem> pads, json& out) {
  std::vector<Hole> holes;
  holes.reserve(vias.size() + pads.size());
  for (const ViaItem& v : vias) holes.push_back({v.at.x, v.at.y, v.drill, true, v.item});
  for (const PadItem& p : pads) {
    if (p.drill <= 0) continue;
    holes.push_back({p.at.x, p.at.y, p.drill, false, p.item});
  }
  if (holes.empty()) return;
  const Hole* largest = &holes.front();
  for (const Hole& h : holes) {
    if (h.diameter >= largest->diameter) largest = &h;
  }
  out["largestDrill"] = {{"mm", round3(largest->diameter)}, {"at", hole_location(*largest)}};
  double widest = -INFINITY;
  for (const Hole& h : holes) widest = std::max(widest, h.diameter);

  std::ranges::stable_sort(holes, {}, &Hole::x);
  struct Gap {
    std::optional<double> mm;
    std::size_t a = 0, b = 0;
  } via_gap, pad_gap;
  for (std::size_t i = 0; i < holes.size(); ++i) {
    const Hole& h = holes[i];
    const double reach = (h.diameter + widest) / 2;
    for (std::size_t j = i + 1; j < holes.size(); ++j) {
      const Hole& k = holes[j];
      const double dx = k.x - h.x;
      if (dx > kHoleWindowMm) break;
      // No later hole (further in x) gets a gap under dx - reach.
      if (pad_gap.mm && dx - reach >= *pad_gap.mm && (!h.via || (via_gap.mm && dx - reach >= *via_gap.mm))) break;
      if (std::abs(dx) < kSameCentreMm && std::abs(k.y - h.y) < kSameCentreMm) continue;
      Gap& g = h.via && k.via ? via_gap : pad_gap;
      if (g.mm && std::max(std::abs(dx), std::abs(k.y - h.y)) - (h.diameter + k.diameter) / 2 >= *g.mm) continue;
      const double gap = std::hypot(dx, k.y - h.y) - (h.diameter + k.diameter) / 2;
      if (!g.mm || gap < *g.mm) g = {gap, i, j};
    }
  }
  for (const auto& [gap, name] : {std::pair{&via_gap, "holeToHoleVia"}, std::pair{&pad_gap, "holeToHolePad"}}) {
    if (gap->mm) {
      out[name] = {{"mm", round3(*gap->mm)}, {"at", json::array({hole_location(holes[gap->a]), hole_location(holes[gap->b])})}};
    }
  }
}

}  // namespace

json measure_board(const json& board, std::span<const Point> outline) {
  json out = json::object();
  const std::vector<TrackItem> tracks = read_tracks(list(board, "tracks"));
  const std::vector<ViaItem> vias = read_vias(list(board, "vias"));
  const std::vector<PadItem> pads = read_pads(list(board, "pads"));
  Smallest track, via_drill, via_diameter, via_ring, pad_hole, pad_ring, smd_pad;
  for (const TrackItem& t : tracks) {
    if (!is_copper_track_layer(t.layer)) continue;
    track.offer(t.width, [&] {
      const json& start = member(*t.item, "start");
      return json{{"net", member(*t.item, "net")}, {"layer", member(*t.item, "layer")},
                  {"from", json::array({member(start, "x"), member(start, "y")})}};
    });
  }
  for (const ViaItem& v : vias) {
    const auto at = [&] { return via_location(*v.item); };
    via_drill.offer(v.drill, at);
    via_diameter.offer(v.size, at);
    via_ring.offer((v.size - v.drill) / 2, at);
  }
  std::size_t drilled = 0;
  for (const PadItem& p : pads) {
    const double drill = p.drill, sx = p.size_x, sy = p.size_y;
    const auto at = [&] { return pad_location(*p.item); };
    if (drill > 0) {
      ++drilled;
      pad_hole.offer(drill, at);
      if (sx > drill) pad_ring.offer((std::min(sx, sy) - drill) / 2, at);
    } else if (drill == 0) {
      smd_pad.offer(std::min(sx, sy), at);
    }
  }
  track.put(out, "track");
  via_drill.put(out, "viaDrill");
  via_diameter.put(out, "viaDiameter");
  via_ring.put(out, "viaAnnularRing");
  pad_hole.put(out, "padHole");
  pad_ring.put(out, "padAnnularRing");
  smd_pad.put(out, "smdPad");

  if (const auto box = outline_points_and_bounds(board)) {
    out["boardSize"] = {{"mm", json::array({round3((*box)[2] - (*box)[0]), round3((*box)[3] - (*box)[1])})}};
    measure_edge(tracks, vias, pads, outline, out);
  }
  measure_holes(vias, pads, out);
  const json& track_list = member(board, "tracks");
  out["counts"] = {{"tracks", track_list.is_array() ? json(track_list.size()) : json(nullptr)},
                   {"vias", vias.size()},
                   {"pads", pads.size()},
                   {"drilledPads", drilled}};
  return out;
}

}  // namespace fab
