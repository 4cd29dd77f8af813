// The board copper a fan-out plan meets: other nets' tracks, arcs and vias,
// the pads, the holes already drilled and the pours. Every test asks the grid
// for the few items near the planned copper, then measures those exactly.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "eda_base/geom/grid.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"

namespace eda_checks::placetools {

using nlohmann::json;

namespace {

// A gap up to this still counts as contact in reached(), so copper that meets a pad edge is not
// missed through rounding.
constexpr double kTouch = 0.000001;
// Slack for the clearance comparisons: with a clearance of 0.2, a computed gap of 0.1999999999 is
// still accepted as 0.2.
constexpr double kEps = 0.000000001;

// A missing member yields the origin rather than an error, so an item without its position is
// still measured, at 0, 0.
Point xy_of(const json& item, std::string_view name) {
  const json* p = input::member(item, name);
  return p != nullptr ? Point{number_of(*p, "x"), number_of(*p, "y")} : Point{0.0, 0.0};
}

geom::Grid grid_of(std::span<const BBox> boxes) { return geom::Grid::over(boxes); }

// A stub is tested only against copper on the part's side; a via everywhere.
bool on_stub_layer(std::string_view layer, std::string_view side) { return layer.empty() || layer == side; }

}  // namespace

// Items without a net are left out, so they neither count as reaching a pad nor as a conflict. The
// position of an entry in the result is its id in the obstacle grid, so the list must not be
// reordered once that grid is built.
std::vector<FanoutObstacle> fanout_obstacles(const json& board) {
  std::vector<FanoutObstacle> out;
  for (const json& t : array_of(board, "tracks")) {
    std::string net = net_of(t);
    if (net.empty()) continue;
    out.push_back({geom::Stadium{{xy_of(t, "start"), xy_of(t, "end")}, number_of(t, "width") / 2.0}, std::move(net),
                   std::string(input::get_str(t, "layer")), "track"});
  }
  for (const json& a : array_of(board, "arcs")) {
    std::string net = net_of(a);
    if (net.empty()) continue;
    const Point c = xy_of(a, "center");
    const double start = number_of(a, "startAngle"), end = number_of(a, "endAngle");
    // An end angle at or below the start wraps past 360: from 350 to 10 gives 10 + 360 - 350 = 20
    // degrees, and equal angles give a full circle.
    const double sweep = end > start ? end - start : end + 360.0 - start;
    // Pieces span at most 10 degrees: a sweep of 95 gives 10 pieces of 9.5 degrees. The lower
    // bound of 1 keeps the division by n valid.
    const auto pieces = static_cast<std::size_t>(std::max(1.0, std::ceil(sweep / 10.0)));
    const auto on = input::circle_point(c.x, c.y, number_of(a, "radius"));
    const double half = number_of(a, "width") / 2.0;
    const std::string layer(input::get_str(a, "layer"));
    const double n = static_cast<double>(pieces);
    for (std::size_t k = 0; k < pieces; ++k) {
      // Both ends are computed from k instead of being accumulated, so the end of one piece is
      // exactly the start of the next and the chain has no gaps.
      const double a0 = start + static_cast<double>(k) * sweep / n;
      const double a1 = start + static_cast<double>(k + 1) * sweep / n;
      // The net and layer are copied here, not moved, because the following pieces need them too.
      out.push_back({geom::Stadium{{on(a0), on(a1)}, half}, net, layer, "arc"});
    }
  }
  for (const json& v : array_of(board, "vias")) {
    std::string net = net_of(v);
    if (net.empty()) continue;
    const Point p = xy_of(v, "position");
    // The empty layer marks copper present on all layers; on_stub_layer() accepts it for either
    // side.
    out.push_back({geom::disc(p, number_of(v, "size") / 2.0), std::move(net), "", "via"});
  }
  return out;
}

// Unlike fanout_obstacles(), this keeps vias without a net, since a hole is in the way whatever it
// connects to. The radius is that of the surrounding copper, not of the drill.
std::vector<ExistingHole> existing_holes(const json& board) {
  std::vector<ExistingHole> out;
  for (const json& v : array_of(board, "vias")) {
    const Point p = xy_of(v, "position");
    out.push_back({p.x, p.y, number_of(v, "size") / 2.0});
  }
  for (const json& pad : array_of(board, "pads")) {
    const double drill = number_of(pad, "drill");
    // Written as a negation so that a NaN drill is skipped along with zero and negative ones.
    if (!(drill > 0.0)) continue;
    // Half the longest of the three lengths: a 1 x 2 pad with a 0.8 drill gets radius 1.
    out.push_back({number_of(pad, "x"), number_of(pad, "y"),
                   std::max({number_of(pad, "sizeX"), number_of(pad, "sizeY"), drill}) / 2.0});
  }
  return out;
}

// Holds the lists next to the grids built over them; a grid id is the index into its list. The
// board is kept by reference and pads points into it, so the board must outlive this object and
// stay unchanged.
struct FanoutCopper::Index {
  const json& board;
  std::vector<FanoutObstacle> obstacles;
  geom::Grid obstacle_grid;
  std::vector<const json*> pads;
  std::vector<CopperShape> pad_shapes;
  std::vector<std::string> pad_nets;
  BBox pad_extent;  // filled by pad_index(), so declared before pad_grid
  geom::Grid pad_grid;
  std::vector<ExistingHole> holes;
  geom::Grid hole_grid;

  static geom::Grid obstacle_index(const std::vector<FanoutObstacle>& obstacles) {
    std::vector<BBox> boxes;
    boxes.reserve(obstacles.size());
    for (const auto& o : obstacles) boxes.push_back(shape_bounds(o.shape));
    return grid_of(boxes);
  }
  static geom::Grid hole_index(const std::vector<ExistingHole>& holes) {
    std::vector<BBox> boxes;
    boxes.reserve(holes.size());
    for (const auto& h : holes) boxes.push_back(BBox::around({h.x, h.y}, h.r, h.r));
    return grid_of(boxes);
  }
  // Fills pads, pad_shapes, pad_nets and pad_extent in step, so one id addresses the same pad in
  // all of them. It appends, so it may run only once, from the constructor.
  geom::Grid pad_index() {
    std::vector<BBox> boxes;
    for (const json& pad : array_of(board, "pads")) {
      pads.push_back(&pad);
      pad_shapes.push_back(pad_shape(pad));
      pad_nets.push_back(net_of(pad));
      boxes.push_back(shape_bounds(pad_shapes.back()));
      pad_extent.expand(boxes.back());
    }
    return grid_of(boxes);
  }

  // Members initialise in declaration order, not in the order written here, so each list has to
  // stay declared ahead of the grid that reads it.
  explicit Index(const json& b)
      : board(b),
        obstacles(fanout_obstacles(b)),
        obstacle_grid(obstacle_index(obstacles)),
        pad_grid(pad_index()),
        holes(existing_holes(b)),
        hole_grid(hole_index(holes)) {}
};

FanoutCopper::FanoutCopper(const json& board) : index_(std::make_unique<Index>(board)) {}
// Defined here because unique_ptr needs the complete Index type to delete it.
FanoutCopper::~FanoutCopper() = default;

bool FanoutCopper::reached(const json& pad, std::string_view net, std::string_view side) const {
  const CopperShape shape = pad_shape(pad);
  bool hit = false;
  // The search box grows by the same tolerance as the exact test below, so copper that just
  // touches the pad is still visited.
  index_->obstacle_grid.visit(shape_bounds(shape).inflated(kTouch), [&](geom::Grid::Id id, const BBox&) {
    if (hit) return;
    const FanoutObstacle& o = index_->obstacles[id];
    if (o.net != net || !on_stub_layer(o.layer, side)) return;
    if (route::shape_gap(shape, o.shape) <= kTouch) hit = true;
  });
  return hit;
}

bool FanoutCopper::near_hole(Point at, double via_radius, double clearance) const {
  bool hit = false;
  index_->hole_grid.visit(BBox::around(at, via_radius + clearance, via_radius + clearance),
                          [&](geom::Grid::Id id, const BBox&) {
                            const ExistingHole& h = index_->holes[id];
                            if (std::hypot(h.x - at.x, h.y - at.y) < h.r + via_radius + clearance - kEps) hit = true;
                          });
  return hit;
}

FanoutCopper::Conflicts FanoutCopper::conflicts(std::span<const FanoutItem> items, std::string_view side,
                                                double clearance) const {
  const Index& ix = *index_;
  Conflicts out{json::array(), std::nullopt};
  std::optional<double> min_gap;
  std::vector<geom::Grid::Id> near;
  // A negative clearance must not shrink the search box, or overlapping copper could be missed.
  const double reach = std::max(clearance, 0.0) + kEps;
  for (const FanoutItem& item : items) {
    const BBox bounds = shape_bounds(item.shape);
    const bool via = item.kind == "via";
    // A via passes through all layers, so it meets pads on both sides; a stub meets only those on
    // its own side and through pads.
    const auto pad_counts = [&](std::size_t i) {
      if (ix.pad_nets[i] == item.net) return false;
      if (via) return true;
      const json& pad = *ix.pads[i];
      return input::get_str(pad, "layer") == side || is_through_pad(pad);
    };
    // Pads within the clearance, in board order, for the conflicts.
    near.clear();
    ix.pad_grid.query(bounds.inflated(reach), near);
    std::ranges::sort(near);
    for (const auto id : near) {
      if (!pad_counts(id)) continue;
      const double gap = route::shape_gap(item.shape, ix.pad_shapes[id]);
      // Recorded before the clearance test, because the smallest gap is reported even when nothing
      // conflicts.
      if (via) min_gap = std::min(min_gap.value_or(gap), gap);
      if (gap < clearance - kEps) {
        out.entries.push_back({{"from", item.pad},
                               {"what", item.kind},
                               {"with", "pad"},
                               {"pad", route::pad_label(*ix.pads[id])},
                               {"padNet", ix.pads[id]->contains("net") ? (*ix.pads[id])["net"] : json(nullptr)},
                               {"gapMm", round3(gap)}});
      }
    }
    // The nearest other-net pad of a via may lie beyond the clearance: widen
    // the search until the nearest candidate lies inside the searched square.
    if (via) {
      double best = std::numeric_limits<double>::infinity();
      bool any = false;
      // With a clearance of 0.2 the radius runs 0.8, 1.6, 3.2 and so on. A pad outside the
      // searched square is farther than r, so a best gap within r cannot be beaten. Otherwise the
      // loop ends once the square covers all pads, or when r overflows to infinity.
      for (double r = std::max(reach * 4.0, 0.5);; r *= 2.0) {
        near.clear();
        ix.pad_grid.query(bounds.inflated(r), near);
        for (const auto id : near) {
          if (!pad_counts(id)) continue;
          any = true;
          best = std::min(best, route::shape_gap(item.shape, ix.pad_shapes[id]));
        }
        const BBox searched = bounds.inflated(r);
        const bool everything = searched.min_x <= ix.pad_extent.min_x && searched.min_y <= ix.pad_extent.min_y &&
                                searched.max_x >= ix.pad_extent.max_x && searched.max_y >= ix.pad_extent.max_y;
        if (best <= r || everything || !std::isfinite(r)) break;
      }
      if (any) min_gap = std::min(min_gap.value_or(best), best);
    }
    near.clear();
    ix.obstacle_grid.query(bounds.inflated(reach), near);
    std::ranges::sort(near);
    for (const auto id : near) {
      const FanoutObstacle& o = ix.obstacles[id];
      if (o.net == item.net || (!via && !on_stub_layer(o.layer, side))) continue;
      const double gap = route::shape_gap(item.shape, o.shape);
      if (!(gap < clearance - kEps)) continue;
      // The reported point is the centre of the obstacle's bounding box, for a long track its
      // middle and not the spot of the conflict.
      const Point mid = shape_bounds(o.shape).centre();
      out.entries.push_back({{"from", item.pad},
                             {"what", item.kind},
                             {"with", o.kind},
                             {"net", o.net},
                             {"layer", o.layer.empty() ? std::string("every") : o.layer},
                             {"near", {round3(mid.x), round3(mid.y)}},
                             {"gapMm", round3(gap)}});
    }
  }
  // Stays empty when no via was planned or no pad of another net exists.
  if (min_gap) out.min_via_to_pad = round3(*min_gap);
  return out;
}

json FanoutCopper::crossed_pours(std::span<const FanoutItem> items, std::string_view side) const {
  std::vector<BBox> boxes;
  boxes.reserve(items.size());
  for (const FanoutItem& item : items) boxes.push_back(shape_bounds(item.shape));
  // The grid covers the planned items, not the pours, so its ids index items and each outline asks
  // once for the items near it.
  const geom::Grid grid = grid_of(boxes);
  json out = json::array();
  std::set<std::pair<std::string, std::string>> listed;
  for (const json& pour : array_of(index_->board, "polygons")) {
    const std::string net = net_of(pour);
    const std::string layer(input::get_str(pour, "layer"));
    geom::Polygon outline;
    for (const json& p : array_of(pour, "points")) outline.points.push_back(input::point_from_array(p));
    if (net.empty() || outline.points.size() < 3) continue;
    const CopperShape shape = outline;
    bool hit = false;
    grid.visit(shape_bounds(shape).inflated(kEps), [&](geom::Grid::Id id, const BBox&) {
      if (hit) return;
      const FanoutItem& item = items[id];
      if (item.net == net || !(item.kind == "via" || layer == side)) return;
      if (route::shape_gap(item.shape, shape) <= kEps) hit = true;
    });
    // Several pours of one net on one layer are reported once; emplace() returns false for a pair
    // already listed.
    if (hit && listed.emplace(net, layer).second) out.push_back({{"net", net}, {"layer", layer}});
  }
  return out;
}

}  // namespace eda_checks::placetools
