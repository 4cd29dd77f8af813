// The artwork import: the reader's contours placed in board millimetres,
// classed as outlines and holes by nesting depth, each hole joined to its
// outline through a zero-width slit to the nearest vertex it can see.
#include "eda_checks/writers/svgart.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/grid.hpp"
#include "eda_base/geom/polygon.hpp"
#include "eda_base/geom/segment.hpp"
#include "eda_checks/input.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::writers::svgart {
namespace {

using nlohmann::json;

constexpr double kCrossEps = 1e-12;
constexpr double kPxMm = 25.4 / 96.0;
constexpr std::string_view kHint =
    "Each region is one closed contour in board mm; its holes are reached through zero-width slits, so a tool that "
    "fills a separate hole contour still prints them open.";
constexpr std::string_view kNothingHint =
    "Filled shapes import; stroke-only artwork and text do not (convert text and strokes to filled paths first).";

// PQ crosses EF properly: both pairs of cross products of strictly opposite signs.
bool crosses(Point p, Point q, Point e, Point f) {
  const auto opposite = [](double u, double v) {
    return (u > kCrossEps && v < -kCrossEps) || (u < -kCrossEps && v > kCrossEps);
  };
  const geom::Vec ef = f - e, pq = q - p;
  return opposite(geom::cross(ef, p - e), geom::cross(ef, q - e)) &&
         opposite(geom::cross(pq, e - p), geom::cross(pq, f - p));
}


double min_x(const Contour& c) {
  double m = c.front().x;
  for (const Point p : c) m = std::min(m, p.x);
  return m;
}

// Holes sort by their smallest x; the sort is stable, so ties keep contour order.
bool leftmost_before(const Contour& a, const Contour& b) { return min_x(a) < min_x(b); }

// Nesting of every contour: how many others hold its first point, and which.
struct Nesting {
  std::vector<std::size_t> depth;
  std::vector<std::vector<geom::Grid::Id>> holders;
};

Nesting nesting_of(const std::vector<Contour>& contours) {
  std::vector<geom::BBox> boxes;
  boxes.reserve(contours.size());
  for (const Contour& c : contours) boxes.push_back(geom::bbox(c));
  const geom::Grid grid = geom::Grid::over(boxes);
  Nesting n{std::vector<std::size_t>(contours.size(), 0), std::vector<std::vector<geom::Grid::Id>>(contours.size())};
  std::vector<geom::Grid::Id> near;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    const Point p = contours[i].front();
    near.clear();
    grid.query(geom::BBox::of(p, p), near);
    for (const geom::Grid::Id j : near) {
      if (j != i && svgart::point_in_contour(p, contours[j])) n.holders[i].push_back(j);
    }
    n.depth[i] = n.holders[i].size();
  }
  return n;
}

// The holes of every outer contour, each list in contour order: the contours
// one depth deeper held by it and by no other contour of its depth. One pass
// over the holders of each contour, so the work follows the nesting found,
// not the square of the contour count.
std::vector<std::vector<std::size_t>> holes_of(const Nesting& n) {
  std::vector<std::vector<std::size_t>> out(n.depth.size());
  for (std::size_t a = 0; a < n.depth.size(); ++a) {
    if (n.depth[a] % 2 == 0) continue;
    std::optional<std::size_t> parent;
    bool several = false;
    for (const auto j : n.holders[a]) {
      if (n.depth[j] + 1 != n.depth[a]) continue;
      several = several || parent.has_value();
      parent = j;
    }
    if (parent && !several) out[*parent].push_back(a);
  }
  return out;
}

// The contours that bound what a shape's fill rule fills. Under the even-odd
// rule every contour does. Under the nonzero rule a contour inside others of
// its own shape bounds the fill only where the winding number changes between
// zero and not zero across it: an inner contour running the same way as the
// one around it fills nothing new and is dropped, one running the other way
// is a hole.
std::vector<bool> bounding_contours(const std::vector<Contour>& contours, std::span<const ContourSource> sources,
                                    const Nesting& n) {
  std::vector<bool> keep(contours.size(), true);
  std::vector<int> turn(contours.size());
  for (std::size_t i = 0; i < contours.size(); ++i) turn[i] = svgart::signed_area(contours[i]) < 0.0 ? -1 : 1;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    if (i >= sources.size() || !sources[i].nonzero) continue;
    int outside = 0;
    for (const auto j : n.holders[i]) {
      if (j < sources.size() && sources[j].shape == sources[i].shape) outside += turn[j];
    }
    keep[i] = (outside == 0) != (outside + turn[i] == 0);
  }
  return keep;
}

// Joins the holes (clockwise, sorted) to the region (counter-clockwise). Every
// edge a slit must not cross (the region's, every hole's, the slits made so far)
// sits in one grid; the region's vertices are tried nearest first, ties in
// vertex order, which is the vertex the full search in vertex order finds.
void join_holes(Contour& region, const std::vector<Contour>& holes) {
  geom::BBox extent = geom::bbox(region);
  std::size_t edge_count = region.size();
  for (const Contour& h : holes) {
    extent.expand(geom::bbox(h));
    edge_count += h.size();
  }
  geom::Grid grid(extent, geom::Grid::cell_size_for(extent, edge_count + 2 * holes.size()));
  std::vector<geom::Segment> edges;
  edges.reserve(edge_count + holes.size());
  const auto add_edge = [&](Point a, Point b) {
    grid.insert(static_cast<geom::Grid::Id>(edges.size()), geom::BBox::of(a, b));
    edges.push_back({a, b});
  };
  const auto add_ring = [&](const Contour& c) {
    for (std::size_t i = 0; i < c.size(); ++i) add_edge(c[i], c[(i + 1) % c.size()]);
  };
  add_ring(region);
  for (const Contour& h : holes) add_ring(h);

  const auto visible = [&](Point h, Point v) {
    bool blocked = false;
    grid.visit(geom::BBox::of(h, v), [&](geom::Grid::Id id, const geom::BBox&) {
      if (!blocked && crosses(h, v, edges[id].a, edges[id].b)) blocked = true;
    });
    return !blocked;
  };
  std::vector<std::pair<double, std::size_t>> order;
  Contour piece;
  for (const Contour& hole : holes) {
    std::size_t o = 0;
    for (std::size_t i = 1; i < hole.size(); ++i) {
      if (hole[i].x < hole[o].x) o = i;
    }
    const Point h = hole[o];
    // The nearest vertex is most often in sight: it is tried before any
    // ordering of the others is built.
    std::pair<double, std::size_t> nearest{geom::distance(region[0], h), 0};
    for (std::size_t i = 1; i < region.size(); ++i) nearest = std::min(nearest, {geom::distance(region[i], h), i});
    std::optional<std::size_t> best;
    if (visible(h, region[nearest.second])) {
      best = nearest.second;
    } else {
      order.clear();
      for (std::size_t i = 0; i < region.size(); ++i) {
        if (i != nearest.second) order.emplace_back(geom::distance(region[i], h), i);
      }
      std::make_heap(order.begin(), order.end(), std::greater<>{});
      while (!order.empty() && !best) {
        std::pop_heap(order.begin(), order.end(), std::greater<>{});
        const std::size_t k = order.back().second;
        order.pop_back();
        if (visible(h, region[k])) best = k;
      }
    }
    if (!best) continue;  // no vertex in sight: the hole stays out of the region
    const std::size_t k = *best;
    // region[0..k], hole[o..end], hole[0..o], region[k], region[k+1..end]
    piece.assign(hole.begin() + static_cast<std::ptrdiff_t>(o), hole.end());
    piece.insert(piece.end(), hole.begin(), hole.begin() + static_cast<std::ptrdiff_t>(o) + 1);
    piece.push_back(region[k]);
    const Point corner = region[k];
    region.insert(region.begin() + static_cast<std::ptrdiff_t>(k) + 1, piece.begin(), piece.end());
    add_edge(corner, h);
  }
}

json bad_args(std::string_view text) { return input::error_reply("bad_args", text); }

}  // namespace

double signed_area(std::span<const Point> contour) { return geom::signed_area(contour); }

bool point_in_contour(Point p, std::span<const Point> contour) { return geom::contains(contour, p); }

bool segment_crosses(Point p, Point q, std::span<const Point> contour) {
  for (std::size_t i = 0; i < contour.size(); ++i) {
    if (crosses(p, q, contour[i], contour[(i + 1) % contour.size()])) return true;
  }
  return false;
}

json import_svg(const json& in) {
  static const json kNoArgs = json::object();
  const json* args = &kNoArgs;
  if (in.is_object()) {
    const auto a = in.find("args");
    if (a != in.end() && a->is_object()) args = &*a;
  }
  std::string_view svg;
  bool have_svg = false;
  if (in.is_object()) {
    if (const auto s = in.find("svg"); s != in.end() && s->is_string()) {
      svg = s->get_ref<const std::string&>();
      have_svg = true;
    }
  }
  if (!have_svg) {
    if (const auto s = args->find("svg"); s != args->end() && s->is_string()) {
      svg = s->get_ref<const std::string&>();
      have_svg = true;
    }
  }
  if (!have_svg) return bad_args("svg (the SVG text) is required");
  const auto at = args->find("at");
  if (at == args->end() || !at->is_array() || at->size() != 2 || !(*at)[0].is_number() || !(*at)[1].is_number()) {
    return bad_args("args.at [x, y] in mm is required");
  }
  const Point origin{(*at)[0].get<double>(), (*at)[1].get<double>()};
  const auto layer_it = args->find("layer");
  const std::string layer = layer_it != args->end() && layer_it->is_string() ? layer_it->get<std::string>() : "F.SilkS";
  const auto tol_it = args->find("toleranceMm");
  const double tolerance = tol_it != args->end() && tol_it->is_number() ? std::max(tol_it->get<double>(), 0.001) : 0.02;

  auto first = parse_svg(svg, 0.5);
  if (!first) return input::error_reply("bad_svg", first.error());
  geom::BBox box;
  for (const Contour& c : first->contours) {
    for (const Point p : c) box.expand(p);
  }
  if (box.is_empty()) {
    json reply = input::error_reply("nothing_to_import", "the SVG has no filled shape");
    reply["skipped"] = skip_records_json(first->skipped);
    reply["_hint"] = kNothingHint;
    return reply;
  }
  const double width_u = std::max(box.max_x - box.min_x, 1e-9);
  const double height_u = std::max(box.max_y - box.min_y, 1e-9);
  double v = 0.0;
  const auto width_it = args->find("widthMm");
  if (width_it != args->end() && width_it->is_number() && width_it->get<double>() > 0.0) {
    v = width_it->get<double>() / width_u;
  } else {
    const auto scale_it = args->find("scale");
    const double scale = scale_it != args->end() && scale_it->is_number() ? scale_it->get<double>() : 1.0;
    v = scale * first->mm_per_unit.value_or(kPxMm);
  }

  auto second = parse_svg(svg, tolerance / v);
  if (!second) return input::error_reply("bad_svg", second.error());
  const auto mirror_it = args->find("mirror");
  const bool mirror = mirror_it != args->end() && mirror_it->is_boolean() ? mirror_it->get<bool>() : layer.starts_with("B.");
  const auto anchor_it = args->find("anchor");
  const bool centred = anchor_it != args->end() && anchor_it->is_string() && anchor_it->get_ref<const std::string&>() == "center";

  // The SVG's y axis runs down, the board's up: the box spans x from ox to
  // ox + W and y from oy - H to oy.
  const double w = width_u * v, h = height_u * v;
  const double ox = centred ? origin.x - w / 2.0 : origin.x;
  const double oy = centred ? origin.y + h / 2.0 : origin.y;
  std::vector<Contour> contours = std::move(second->contours);
  bool finite = std::isfinite(w) && std::isfinite(h);
  for (Contour& c : contours) {
    for (Point& p : c) {
      p = {mirror ? ox + (box.max_x - p.x) * v : ox + (p.x - box.min_x) * v, oy - (p.y - box.min_y) * v};
      finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
    }
  }
  if (!finite) return input::error_reply("bad_svg", "the artwork has coordinates that are not finite numbers");

  {
    // Contours that bound no fill under their shape's rule are left out
    // before the outlines and holes are classed.
    const std::vector<bool> keep = bounding_contours(contours, second->sources, nesting_of(contours));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < contours.size(); ++i) {
      if (!keep[i]) continue;
      if (kept != i) contours[kept] = std::move(contours[i]);
      ++kept;
    }
    contours.resize(kept);
  }
  const Nesting nesting = nesting_of(contours);
  const std::vector<std::vector<std::size_t>> holes_by_outline = holes_of(nesting);
  json regions = json::array();
  std::size_t total_points = 0;
  for (std::size_t k = 0; k < contours.size(); ++k) {
    if (nesting.depth[k] % 2 != 0) continue;
    Contour region = contours[k];
    if (svgart::signed_area(region) < 0.0) std::reverse(region.begin(), region.end());
    std::vector<Contour> holes;
    for (const std::size_t a : holes_by_outline[k]) {
      holes.push_back(contours[a]);
      if (svgart::signed_area(holes.back()) > 0.0) std::reverse(holes.back().begin(), holes.back().end());
    }
    std::stable_sort(holes.begin(), holes.end(), leftmost_before);
    join_holes(region, holes);
    json points = json::array();
    for (const Point p : region) points.push_back(json::array({round4(p.x), round4(p.y)}));
    total_points += region.size();
    regions.push_back({{"layer", layer}, {"points", std::move(points)}});
  }
  const std::size_t polygons = regions.size();
  return {{"_hint", kHint},
          {"holes", contours.size() - polygons},
          {"layer", layer},
          {"mirror", mirror},
          {"points", total_points},
          {"polygons", polygons},
          {"regions", std::move(regions)},
          {"sizeMm", json::array({round4(w), round4(h)})},
          {"skipped", skip_records_json(second->skipped)},
          {"success", true},
          {"writtenFrom", "svg"}};
}

}  // namespace eda_checks::writers::svgart
