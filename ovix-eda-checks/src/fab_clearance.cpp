// The copper-to-copper clearance of a board as built: on each copper layer,
// the smallest gap between copper of two different nets (tracks, arcs, pads,
// vias and poured copper), with the two items. Every layer's pieces go into
// the engine's grid; each piece asks it only for the pieces within the
// smallest gap found so far, so the measure grows as n log n, not n².
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eda_checks/fab.hpp"
#include "fab_items.hpp"
#include "eda_base/geom/arc.hpp"
#include "eda_base/geom/grid.hpp"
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
using route::CopperShape;

// Arcs are measured on chords within this of the true arc.
constexpr double kArcToleranceMm = 0.0002;
// The first search reaches this far; a board with no two nets nearer is
// searched again four times as far.
constexpr double kFirstReachMm = 1.0;

enum class Kind : std::uint8_t { track, arc, via, pad, pour };

// A piece of copper on one layer: its shape (an index into the board's
// shapes, which a via or through pad shares between layers) and box.
struct Piece {
  std::uint32_t shape = 0;
  std::uint32_t source = 0;  // the item it belongs to; pieces of one item never measure each other
  BBox box;
};

// A board item whose copper the pieces make up: an item of the board's lists,
// or a pour of the input's.
struct Source {
  Kind kind = Kind::track;
  std::string_view net;
  ItemRef item;
  const json* pour = nullptr;
};

// A pour's fill region: its outline less its holes, for the inside test.
struct Fill {
  std::vector<Point> outline;
  std::vector<std::vector<Point>> holes;
  BBox box;
  std::uint32_t source = 0;
};

struct LayerCopper {
  std::vector<Piece> pieces;
  std::vector<Fill> fills;
};

Point xy_of(const json& item, std::string_view name) {
  const json* p = input::member(item, name);
  return p != nullptr ? Point{number_of(*p, "x"), number_of(*p, "y")} : Point{};
}

std::vector<Point> ring_of(const json* points) {
  std::vector<Point> ring;
  if (points == nullptr || !points->is_array()) return ring;
  for (const json& p : *points) ring.push_back(input::point_from_array(p));
  return ring;
}

bool in_fill(const Fill& fill, Point p) {
  if (!fill.box.contains(p) || !geom::contains(fill.outline, p)) return false;
  return std::ranges::none_of(fill.holes, [&](const std::vector<Point>& h) { return geom::contains(h, p); });
}

Point probe_of(const CopperShape& shape) {
  if (const auto* st = std::get_if<geom::Stadium>(&shape)) return st->spine.a;
  const auto& pts = std::get<geom::Polygon>(shape).points;
  return pts.empty() ? Point{} : pts.front();
}

// A lower bound of the distance between two boxes: the larger of the gaps
// along x and along y (0 when they overlap).
double box_gap(const BBox& a, const BBox& b) {
  const double dx = std::max({a.min_x - b.max_x, b.min_x - a.max_x, 0.0});
  const double dy = std::max({a.min_y - b.max_y, b.min_y - a.max_y, 0.0});
  return std::max(dx, dy);
}

class BoardCopper {
 public:
  BoardCopper(const input::Board& board, std::span<const json> pours, const json& input) {
    for (const std::string& name : input::copper_layer_names(board, input)) layer(name);
    const fab::BoardItems& listed = board.items;
    const std::size_t items = listed.tracks.size() + board.arcs.size() + listed.vias.size() + listed.pads.size();
    shapes_.reserve(items);
    sources_.reserve(items + pours.size());
    for (auto& [name, copper] : layers_) copper.pieces.reserve(items / std::max<std::size_t>(layers_.size(), 1) * 2);
    for (std::size_t i = 0; i < listed.tracks.size(); ++i) {
      const TrackItem& t = listed.tracks[i];
      const std::uint32_t s = source(Kind::track, t.net, ItemList::tracks, i);
      // A track without an end object runs to 0, 0 here, as its end reads.
      add(t.layer, geom::Stadium{{t.start, t.end_given ? t.end : Point{}}, t.width / 2.0}, s);
    }
    std::vector<Point> points;
    for (std::size_t i = 0; i < board.arcs.size(); ++i) {
      const ArcItem& a = board.arcs[i];
      const std::uint32_t s = source(Kind::arc, a.net, ItemList::arcs, i);
      const double start = a.start_angle;
      double sweep = a.end_angle - start;
      if (!(sweep > 0.0)) sweep += 360.0;
      const geom::Arc arc{a.centre, a.radius, start, sweep};
      points.clear();
      geom::flatten_into(arc, geom::steps_for_chord_tolerance(arc, kArcToleranceMm), points);
      const double half = a.width / 2.0;
      for (std::size_t k = 1; k < points.size(); ++k) {
        add(a.layer, geom::Stadium{{points[k - 1], points[k]}, half}, s);
      }
    }
    for (std::size_t i = 0; i < listed.vias.size(); ++i) {
      const ViaItem& v = listed.vias[i];
      const std::uint32_t s = source(Kind::via, v.net, ItemList::vias, i);
      add_everywhere(geom::disc(v.position, v.size / 2.0), s);
    }
    for (std::size_t i = 0; i < listed.pads.size(); ++i) {
      const input::BoardPad& p = listed.pads[i];
      const std::uint32_t s = source(Kind::pad, p.net, ItemList::pads, i);
      CopperShape shape = placetools::pad_shape(p);
      if (placetools::is_through_pad(p)) {
        add_everywhere(std::move(shape), s);
      } else {
        add(p.layer, std::move(shape), s);
      }
    }
    for (const json& pour : pours) {
      const json* fills = input::member(pour, "fills");
      if (fills == nullptr || !fills->is_array()) continue;
      const std::string_view name = input::get_str(pour, "layer");
      for (const json& region : *fills) {
        Fill fill{ring_of(input::member(region, "outline")), {}, {}, 0};
        if (fill.outline.size() < 3) continue;
        if (const json* holes = input::member(region, "holes"); holes != nullptr && holes->is_array()) {
          for (const json& h : *holes) {
            if (auto ring = ring_of(&h); ring.size() >= 3) fill.holes.push_back(std::move(ring));
          }
        }
        fill.box = geom::bbox(fill.outline);
        fill.source = source_of_pour(pour);
        LayerCopper& target = layer(name);
        // The region's copper edge, piece by piece, so that the grid finds the
        // few edges near an item; the inside test catches an item within it.
        const auto add_ring = [&](const std::vector<Point>& ring) {
          for (std::size_t i = 0; i < ring.size(); ++i) {
            const geom::Stadium edge{geom::edge(ring, i), 0.0};
            shapes_.push_back(edge);
            target.pieces.push_back({last_shape(), fill.source, placetools::shape_bounds(edge)});
          }
        };
        add_ring(fill.outline);
        for (const std::vector<Point>& hole : fill.holes) add_ring(hole);
        target.fills.push_back(std::move(fill));
      }
    }
  }

  std::map<std::string, LayerCopper, std::less<>>& layers() { return layers_; }
  const Source& source_of(std::uint32_t id) const { return sources_[id]; }
  const CopperShape& shape_of(const Piece& p) const { return shapes_[p.shape]; }

  // Two items count against each other unless they are one item or share a
  // net; copper without a net is a net of its own.
  bool apart(std::uint32_t a, std::uint32_t b) const {
    if (a == b) return false;
    const std::string_view na = sources_[a].net, nb = sources_[b].net;
    return na.empty() || na != nb;
  }

 private:
  LayerCopper& layer(std::string_view name) {
    auto it = layers_.find(name);
    if (it == layers_.end()) it = layers_.emplace(std::string(name), LayerCopper{}).first;
    return it->second;
  }
  std::uint32_t source(Kind kind, std::string_view net, ItemList list, std::size_t index) {
    sources_.push_back({kind, net, item_at(list, index), nullptr});
    return static_cast<std::uint32_t>(sources_.size() - 1);
  }
  std::uint32_t source_of_pour(const json& pour) {
    sources_.push_back({Kind::pour, input::get_str(pour, "net"), {}, &pour});
    return static_cast<std::uint32_t>(sources_.size() - 1);
  }
  std::uint32_t last_shape() const { return static_cast<std::uint32_t>(shapes_.size() - 1); }
  void add(std::string_view name, CopperShape shape, std::uint32_t s) {
    if (!name.ends_with(".Cu")) return;
    const BBox box = placetools::shape_bounds(shape);
    shapes_.push_back(std::move(shape));
    layer(name).pieces.push_back({last_shape(), s, box});
  }
  void add_everywhere(CopperShape shape, std::uint32_t s) {
    const BBox box = placetools::shape_bounds(shape);
    shapes_.push_back(std::move(shape));
    for (auto& [name, copper] : layers_) copper.pieces.push_back({last_shape(), s, box});
  }

  std::map<std::string, LayerCopper, std::less<>> layers_;
  std::vector<Source> sources_;
  std::vector<CopperShape> shapes_;
};

struct Nearest {
  double gap = std::numeric_limits<double>::infinity();
  std::uint32_t a = 0, b = 0;
};

// Spreads the low 16 bits of v to the even bits of the result.
std::uint32_t spread_bits(std::uint32_t v) {
  v &= 0xffffu;
  v = (v | (v << 8)) & 0x00ff00ffu;
  v = (v | (v << 4)) & 0x0f0f0f0fu;
  v = (v | (v << 2)) & 0x33333333u;
  v = (v | (v << 1)) & 0x55555555u;
  return v;
}

// The pieces in Z order of their box centres over the layer's extent, so that
// pieces near one another in the plane lie near one another in memory and the
// grid's answers stay in the cache.
void sort_by_place(std::vector<Piece>& pieces) {
  BBox extent;
  for (const Piece& p : pieces) extent.expand(p.box);
  if (extent.is_empty()) return;
  const double sx = 65535.0 / std::max(extent.width(), 1e-9), sy = 65535.0 / std::max(extent.height(), 1e-9);
  const auto key = [&](const Piece& p) {
    const Point c = p.box.centre();
    const auto qx = static_cast<std::uint32_t>(std::clamp((c.x - extent.min_x) * sx, 0.0, 65535.0));
    const auto qy = static_cast<std::uint32_t>(std::clamp((c.y - extent.min_y) * sy, 0.0, 65535.0));
    return spread_bits(qx) | (spread_bits(qy) << 1);
  };
  std::vector<std::pair<std::uint32_t, Piece>> keyed;
  keyed.reserve(pieces.size());
  for (const Piece& p : pieces) keyed.emplace_back(key(p), p);
  std::ranges::stable_sort(keyed, {}, &std::pair<std::uint32_t, Piece>::first);
  for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i] = keyed[i].second;
}

// The nearest two pieces of different nets on one layer, when any lie within
// `reach` of each other.
std::optional<Nearest> nearest_on_layer(const BoardCopper& copper, const LayerCopper& layer, double reach) {
  std::vector<BBox> boxes;
  boxes.reserve(layer.pieces.size());
  for (const Piece& p : layer.pieces) boxes.push_back(p.box);
  const geom::Grid grid = geom::Grid::over(boxes);
  Nearest best;
  bool found = false;
  const auto take = [&](double gap, std::uint32_t a, std::uint32_t b) {
    if (gap < best.gap) {
      best = {gap, a, b};
      found = true;
    }
  };
  // An item inside another net's poured copper touches it.
  for (const Fill& fill : layer.fills) {
    for (const Piece& p : layer.pieces) {
      if (copper.apart(p.source, fill.source) && in_fill(fill, probe_of(copper.shape_of(p)))) {
        take(0.0, p.source, fill.source);
      }
    }
  }
  std::vector<geom::Grid::Id> near;
  for (std::size_t i = 0; i < layer.pieces.size() && !(found && best.gap <= 0.0); ++i) {
    const Piece& p = layer.pieces[i];
    near.clear();
    grid.query(p.box.inflated(found ? best.gap : reach), near);
    for (const geom::Grid::Id j : near) {
      if (j <= i) continue;  // each pair once
      const Piece& q = layer.pieces[j];
      if (!copper.apart(p.source, q.source)) continue;
      if (box_gap(p.box, q.box) > (found ? best.gap : reach)) continue;
      take(route::shape_gap(copper.shape_of(p), copper.shape_of(q)), p.source, q.source);
    }
  }
  if (!found) return std::nullopt;
  return best;
}

json item_label(const BoardCopper& copper, std::uint32_t id, ItemJson& items) {
  const Source& s = copper.source_of(id);
  const json& item = s.pour != nullptr ? *s.pour : items(s.item);
  json label = {{"net", input::member_or_null(item, "net")}};
  const auto at = [](Point p) { return json::array({placetools::round3(p.x), placetools::round3(p.y)}); };
  switch (s.kind) {
    case Kind::track:
      label["track"] = {{"from", at(xy_of(item, "start"))}, {"to", at(xy_of(item, "end"))}};
      break;
    case Kind::arc:
      label["arc"] = {{"center", at(xy_of(item, "center"))}, {"radius", number_of(item, "radius")}};
      break;
    case Kind::via:
      label["via"] = {{"at", at(xy_of(item, "position"))}};
      break;
    case Kind::pad:
      label["pad"] = route::pad_label(item);
      label["at"] = at({number_of(item, "x"), number_of(item, "y")});
      break;
    case Kind::pour:
      label["pour"] = input::member_or_null(item, "name");
      break;
  }
  return label;
}

}  // namespace

json measure_copper_clearance(const json& board, std::span<const json> pours, const json& input) {
  return measure_copper_clearance(input::read_board(board), pours, input);
}

json measure_copper_clearance(const input::Board& board, std::span<const json> pours, const json& input) {
  BoardCopper copper(board, pours, input);
  json per_layer = json::object();
  std::optional<std::pair<std::string, Nearest>> least;
  for (auto& [name, layer] : copper.layers()) {
    sort_by_place(layer.pieces);
    std::optional<Nearest> nearest;
    // Search near first; only a layer whose nets all lie far apart is searched
    // again further out, until the reach spans the layer.
    BBox extent;
    for (const Piece& p : layer.pieces) extent.expand(p.box);
    const double span = extent.is_empty() ? 0.0 : std::max(extent.width(), extent.height());
    for (double reach = kFirstReachMm; !nearest; reach *= 4.0) {
      nearest = nearest_on_layer(copper, layer, reach);
      if (reach > span) break;
    }
    if (!nearest) continue;
    per_layer[name] = placetools::round3(nearest->gap);
    if (!least || nearest->gap < least->second.gap) least.emplace(name, *nearest);
  }
  if (!least) return nullptr;
  const Nearest& n = least->second;
  ItemJson items(board);
  return {{"mm", placetools::round3(n.gap)},
          {"layer", least->first},
          {"between", json::array({item_label(copper, n.a, items), item_label(copper, n.b, items)})},
          {"byLayer", std::move(per_layer)}};
}

}  // namespace eda_checks::fab
