// The board measured for fab limits: the worst item of every kind a fab house
// limits, from the board model alone. The copper-to-outline distance asks each
// outline edge only when the edge's box could hold a nearer point than the one
// found so far, and the hole pairs are swept in x within a 10 mm window, so that
// boards of tens of thousands of items stay fast.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fab.hpp"
#include "geom/bbox.hpp"
#include "geom/polygon.hpp"
#include "input.hpp"
#include "placetools.hpp"
#include "route.hpp"

namespace eda_checks::fab {
namespace {

using nlohmann::json;
using geom::BBox;
using geom::Point;
using placetools::number_of;
using placetools::round3;

constexpr double kHoleWindowMm = 10.0;
constexpr std::size_t kOutsideListed = 10;

json member_copy(const json& item, std::string_view name) {
  const json* m = input::member(item, name);
  return m ? *m : json(nullptr);
}

// Members x and y of the item's member `name`, copied ([null, null] when absent).
json xy_copy(const json& item, std::string_view name) {
  const json* p = input::member(item, name);
  static const json kNone = json::object();
  const json& at = p ? *p : kNone;
  return json::array({member_copy(at, "x"), member_copy(at, "y")});
}

Point point_of(const json& item, std::string_view name) {
  const json* p = input::member(item, name);
  if (!p || !p->is_object()) return {0.0, 0.0};
  return {number_of(*p, "x"), number_of(*p, "y")};
}

bool is_copper_layer_name(std::string_view layer) {
  return layer == "F.Cu" || layer == "B.Cu" || (layer.starts_with("In") && layer.ends_with(".Cu"));
}

// The smaller operand, passing over a NaN one.
double min_of(double a, double b) { return std::fmin(a, b); }

struct Candidate {
  double value;
  const json* item;
};

// Writes name -> {mm, at} for the smallest positive value, the earlier on ties.
template <typename Label>
void write_smallest_positive(json& out, std::string_view name, const std::vector<Candidate>& candidates, Label label) {
  const Candidate* best = nullptr;
  for (const Candidate& c : candidates) {
    if (!(c.value > 0.0)) continue;
    if (!best || c.value < best->value) best = &c;
  }
  if (best) out[std::string(name)] = {{"mm", round3(best->value)}, {"at", label(*best->item)}};
}

json track_label(const json& track) {
  return {{"net", member_copy(track, "net")}, {"layer", member_copy(track, "layer")}, {"from", xy_copy(track, "start")}};
}

json via_label(const json& via) { return {{"net", member_copy(via, "net")}, {"at", xy_copy(via, "position")}}; }

// ---- Copper to the outline -------------------------------------------------

struct OutlineEdges {
  std::vector<geom::Segment> edges;
  std::vector<BBox> boxes;
  std::vector<Point> ring;
};

// The gap between two boxes (0 when they meet): a lower bound of any distance
// between what they hold.
double box_gap(const BBox& a, const BBox& b) {
  const double dx = std::max({a.min_x - b.max_x, b.min_x - a.max_x, 0.0});
  const double dy = std::max({a.min_y - b.max_y, b.min_y - a.max_y, 0.0});
  return std::hypot(dx, dy);
}

// The least segment distance from the segments of `sides` to any outline edge.
// An edge whose box lies no nearer than the best so far cannot beat it; the
// edge with the nearest box is asked first so that the bound bites early.
double least_edge_distance(const OutlineEdges& outline, std::span<const geom::Segment> sides, const BBox& box,
                           std::vector<double>& bounds) {
  const std::size_t n = outline.edges.size();
  bounds.resize(n);
  std::size_t nearest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    bounds[i] = box_gap(box, outline.boxes[i]);
    if (bounds[i] < bounds[nearest]) nearest = i;
  }
  double best = std::numeric_limits<double>::max();
  const auto ask = [&](std::size_t i) {
    for (const geom::Segment& s : sides) {
      const double d = route::segment_distance(s.a, s.b, outline.edges[i].a, outline.edges[i].b);
      if (d < best) best = d;
    }
  };
  ask(nearest);
  for (std::size_t i = 0; i < n; ++i) {
    if (i != nearest && bounds[i] < best) ask(i);
  }
  return best;
}

struct EdgeItem {
  route::CopperShape shape;
  Point point;
  json label;
};

// The item's distance to the outline, or none when it lies wholly outside it.
std::optional<double> copper_edge_distance(EdgeItem& item, const OutlineEdges& outline, std::vector<double>& bounds) {
  item.label["at"] = json::array({round3(item.point.x), round3(item.point.y)});
  double d = 0.0;
  if (const auto* poly = std::get_if<geom::Polygon>(&item.shape)) {
    std::vector<geom::Segment> sides;
    sides.reserve(poly->points.size());
    for (std::size_t j = 0; j < poly->points.size(); ++j) sides.push_back(geom::edge(poly->points, j));
    d = least_edge_distance(outline, sides, geom::bbox(poly->points), bounds);
  } else {
    const auto& st = std::get<geom::Stadium>(item.shape);
    const geom::Segment spine[] = {st.spine};
    d = std::max(least_edge_distance(outline, spine, geom::bbox(st.spine), bounds) - st.radius, 0.0);
  }
  d = round3(d);
  if (d > 0.0 && !route::point_in_polygon(item.point.x, item.point.y, outline.ring)) return std::nullopt;
  return d;
}

void measure_edge_clearance(json& out, const json& board, const json& tracks, const json& vias, const json& pads) {
  OutlineEdges outline;
  outline.ring = input::board_outline_polygon(board);
  if (outline.ring.size() < 3) return;
  for (std::size_t i = 0; i < outline.ring.size(); ++i) {
    outline.edges.push_back(geom::edge(outline.ring, i));
    outline.boxes.push_back(BBox::of(outline.edges.back().a, outline.edges.back().b));
  }

  std::optional<std::pair<double, json>> best;
  json outside = json::array();
  std::size_t outside_count = 0;
  std::vector<double> bounds;
  const auto take = [&](EdgeItem item) {
    const auto d = copper_edge_distance(item, outline, bounds);
    if (!d) {
      ++outside_count;
      if (outside.size() < kOutsideListed) outside.push_back(std::move(item.label));
    } else if (!best || *d < best->first) {
      best.emplace(*d, std::move(item.label));
    }
  };
  for (const json& t : tracks) {
    if (!input::get_str(t, "layer").ends_with(".Cu")) continue;
    const Point a = point_of(t, "start");
    const json* end = input::member(t, "end");
    const Point b = end && end->is_object() ? point_of(t, "end") : a;
    take({geom::Stadium{{a, b}, number_of(t, "width") * 0.5}, a,
          {{"track", member_copy(t, "net")}, {"layer", member_copy(t, "layer")}}});
  }
  for (const json& v : vias) {
    const Point p = point_of(v, "position");
    take({geom::disc(p, number_of(v, "size") * 0.5), p, {{"via", member_copy(v, "net")}}});
  }
  for (const json& pad : pads) {
    const std::string_view ref = input::get_str(pad, "ref");
    const std::string_view name = input::get_str(pad, "name");
    const std::string text = ref.empty() ? std::string(name) : std::string(ref) + "." + std::string(name);
    take({placetools::pad_shape(pad), {number_of(pad, "x"), number_of(pad, "y")}, {{"pad", text}}});
  }
  if (!best) return;
  best->second["mm"] = best->first;
  out["edgeClearance"] = std::move(best->second);
  if (outside_count > 0) out["outsideOutline"] = {{"count", outside_count}, {"items", std::move(outside)}};
}

// ---- Holes -------------------------------------------------------------------

struct Hole {
  double x, y, drill;
  bool pad;
  const json* item;
};

json hole_label(const Hole& h) { return h.pad ? pad_label(*h.item) : json{{"via", member_copy(*h.item, "net")}, {"at", xy_copy(*h.item, "position")}}; }

void measure_holes(json& out, std::vector<Hole> holes) {
  if (holes.empty()) return;
  const Hole* largest = &holes.front();
  for (const Hole& h : holes) {
    if (h.drill >= largest->drill) largest = &h;  // the later hole on ties
  }
  out["largestDrill"] = {{"mm", round3(largest->drill)}, {"at", hole_label(*largest)}};

  std::stable_sort(holes.begin(), holes.end(), [](const Hole& a, const Hole& b) { return a.x < b.x; });
  struct Pair {
    double gap;
    std::size_t i, j;
  };
  std::optional<Pair> via_best, pad_best;
  for (std::size_t i = 0; i < holes.size(); ++i) {
    const Hole& a = holes[i];
    for (std::size_t j = i + 1; j < holes.size(); ++j) {
      const Hole& b = holes[j];
      if (b.x - a.x > kHoleWindowMm) break;
      if (std::abs(a.x - b.x) < 1e-6 && std::abs(a.y - b.y) < 1e-6) continue;  // one position
      const double gap = std::hypot(a.x - b.x, a.y - b.y) - (a.drill + b.drill) * 0.5;
      auto& best = a.pad || b.pad ? pad_best : via_best;
      if (!best || best->gap > gap) best = Pair{gap, i, j};
    }
  }
  const auto write = [&](std::string_view name, const std::optional<Pair>& p) {
    if (p) out[std::string(name)] = {{"mm", round3(p->gap)}, {"at", json::array({hole_label(holes[p->i]), hole_label(holes[p->j])})}};
  };
  write("holeToHoleVia", via_best);
  write("holeToHolePad", pad_best);
}

}  // namespace

json pad_label(const json& pad) {
  return {{"pad", route::pad_label(pad)}, {"at", json::array({member_copy(pad, "x"), member_copy(pad, "y")})}};
}

std::optional<double> record_mm(const json& object, std::string_view name) {
  const json* m = input::member(object, name);
  const json* mm = m ? input::member(*m, "mm") : nullptr;
  if (!mm || !mm->is_number()) return std::nullopt;
  return mm->get<double>();
}

json measure_board(const json& board) {
  json out = json::object();
  const json& tracks = placetools::array_of(board, "tracks");
  const json& vias = placetools::array_of(board, "vias");
  const json& pads = placetools::array_of(board, "pads");

  std::vector<Candidate> widths;
  for (const json& t : tracks) {
    if (is_copper_layer_name(input::get_str(t, "layer"))) widths.push_back({number_of(t, "width"), &t});
  }
  write_smallest_positive(out, "track", widths, track_label);

  std::vector<Candidate> drills, sizes, rings;
  for (const json& v : vias) {
    const double size = number_of(v, "size");
    const double drill = number_of(v, "drill");
    drills.push_back({drill, &v});
    sizes.push_back({size, &v});
    rings.push_back({(size - drill) * 0.5, &v});
  }
  write_smallest_positive(out, "viaDrill", drills, via_label);
  write_smallest_positive(out, "viaDiameter", sizes, via_label);
  write_smallest_positive(out, "viaAnnularRing", rings, via_label);

  std::vector<Candidate> holes, pad_rings, smd;
  std::size_t drilled = 0;
  for (const json& p : pads) {
    const double drill = number_of(p, "drill");
    const double sx = number_of(p, "sizeX");
    const double sy = number_of(p, "sizeY");
    if (drill > 0.0) {
      ++drilled;
      holes.push_back({drill, &p});
      if (sx > drill) pad_rings.push_back({(min_of(sx, sy) - drill) * 0.5, &p});
    } else if (drill == 0.0) {
      smd.push_back({min_of(sx, sy), &p});
    }
  }
  write_smallest_positive(out, "padHole", holes, pad_label);
  write_smallest_positive(out, "padAnnularRing", pad_rings, pad_label);
  write_smallest_positive(out, "smdPad", smd, pad_label);

  if (const auto box = input::board_bounds(board)) {
    out["boardSize"] = {{"mm", json::array({round3(box->max_x - box->min_x), round3(box->max_y - box->min_y)})}};
    measure_edge_clearance(out, board, tracks, vias, pads);
  }

  std::vector<Hole> drill_holes;
  drill_holes.reserve(vias.size() + drilled);
  for (const json& v : vias) {
    const Point p = point_of(v, "position");
    drill_holes.push_back({p.x, p.y, number_of(v, "drill"), false, &v});
  }
  for (const json& p : pads) {
    if (const double drill = number_of(p, "drill"); drill > 0.0) {
      drill_holes.push_back({number_of(p, "x"), number_of(p, "y"), drill, true, &p});
    }
  }
  measure_holes(out, std::move(drill_holes));

  const json* track_list = input::member(board, "tracks");
  out["counts"] = {{"tracks", track_list && track_list->is_array() ? json(track_list->size()) : json(nullptr)},
                   {"vias", vias.size()},
                   {"pads", pads.size()},
                   {"drilledPads", drilled}};
  return out;
}

}  // namespace eda_checks::fab
