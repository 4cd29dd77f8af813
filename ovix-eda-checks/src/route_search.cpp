// The route planner's grid search: an A* search over an implicit rectilinear
// grid on the route layers, with orthogonal and 45-degree steps and layer
// changes where vias are allowed. It is bounded by a cell budget before it
// starts (over the board, or over a window round the pads when the grid is
// too fine for the whole board) and by a limit on expanded nodes while it
// runs. Nodes, costs and step legality come into being only as the search
// reaches them; every obstacle, pad, keep-out and outline test goes through
// the plan's spatial indexes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_checks/route_plan.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::route {
namespace {

constexpr double kTol = 1e-9;
constexpr std::uint32_t kNoParent = std::numeric_limits<std::uint32_t>::max();

// Values by node id, kept in pages of 4096 ids that come into being when the
// search first touches one of their ids: the cost, parent and legality maps
// of the search, close together in memory for neighbouring nodes.
template <class Value>
class PagedMap {
 public:
  explicit PagedMap(std::uint64_t ids) : pages_((ids >> kShift) + 1) {}
  Value& operator[](std::uint64_t id) {
    auto& page = pages_[id >> kShift];
    if (!page) page = std::make_unique<Value[]>(std::size_t{1} << kShift);
    return page[id & kMask];
  }

 private:
  static constexpr unsigned kShift = 12;
  static constexpr std::uint64_t kMask = (std::uint64_t{1} << kShift) - 1;
  std::vector<std::unique_ptr<Value[]>> pages_;
};

// Micro-millimetres, rounded half away from zero, held to the signed 64-bit
// range; NaN gives 0.
std::int64_t heap_key(double mm) {
  const double v = std::round(mm * 1e6);
  if (std::isnan(v)) return 0;
  if (v > 9.223372036854775e18) return std::numeric_limits<std::int64_t>::max();
  if (v < -9.223372036854775e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

struct HeapEntry {
  std::int64_t f;
  std::int64_t g;
  std::uint32_t x, y, layer;
  // Reversed for std::push_heap's max-heap: the smallest entry comes first.
  friend bool operator<(const HeapEntry& a, const HeapEntry& b) {
    if (a.f != b.f) return a.f > b.f;
    if (a.g != b.g) return a.g > b.g;
    if (a.x != b.x) return a.x > b.x;
    if (a.y != b.y) return a.y > b.y;
    return a.layer > b.layer;
  }
};

struct NodeState {
  double g = 0.0;
  std::uint32_t parent = kNoParent;
  bool reached = false;
  bool closed = false;
};

// What is known of the steps from a node (x, y): along x to the next node,
// along y to the next node, of a via at its position (kept on layer 0), the
// diagonal to (x + 1, y + 1) and the one between (x + 1, y) and (x, y + 1).
// Each pair of bits: known, legal.
struct StepsKnown {
  std::uint16_t bits = 0;
  static constexpr std::uint8_t kAlongX = 0, kAlongY = 2, kVia = 4, kRising = 6, kFalling = 8;
};

// A grid over the board's extent (and the items', where they reach beyond it)
// holding item i under id i, with about one item per cell but cells no
// smaller than a typical item. Spanning the board keeps a query far from
// every item in cells of its own, empty ones.
geom::Grid grid_over(const BBox& board, std::size_t count, const auto& box_of) {
  std::vector<BBox> boxes(count);
  BBox extent = board;
  double extent_sum = 0.0;
  std::size_t counted = 0;
  for (std::size_t i = 0; i < count; ++i) {
    boxes[i] = box_of(i);
    if (boxes[i].is_empty()) continue;
    extent.expand(boxes[i]);
    extent_sum += std::max(boxes[i].width(), boxes[i].height());
    ++counted;
  }
  double cell = geom::Grid::cell_size_for(extent, counted);
  const double typical = counted ? extent_sum / static_cast<double>(counted) : 0.0;
  if (std::isfinite(typical) && typical > cell) cell = typical;
  geom::Grid grid(extent, cell);
  for (std::size_t i = 0; i < count; ++i) grid.insert(static_cast<geom::Grid::Id>(i), boxes[i]);
  return grid;
}

}  // namespace

std::vector<double> grid_axis(double step, double lo, double hi, double extra1, double extra2) {
  const double q = std::floor((hi - lo) / step);
  const std::size_t n = q >= 0.0 && q < 1e9 ? static_cast<std::size_t>(q) : 0;
  std::vector<double> values;
  values.reserve(n + 3);
  for (std::size_t i = 0; i <= n; ++i) values.push_back(round3(static_cast<double>(i) * step + lo));
  values.push_back(round3(extra1));
  values.push_back(round3(extra2));
  std::ranges::sort(values);
  std::vector<double> axis;
  axis.reserve(values.size());
  for (const double v : values) {
    if (axis.empty() || std::abs(v - axis.back()) > kTol) axis.push_back(v);
  }
  return axis;
}

std::size_t axis_index(std::span<const double> axis, double coordinate) {
  const double r = round3(coordinate);
  const auto it = std::ranges::lower_bound(axis, r - kTol);
  return static_cast<std::size_t>(std::min(it - axis.begin(), static_cast<std::ptrdiff_t>(axis.size()) - 1));
}

namespace {

BBox outline_bounds(std::span<const Point> outline) {
  BBox bounds;
  for (const Point p : outline) bounds.expand(p);
  return bounds;
}

}  // namespace

// ---- The plan's spatial indexes ------------------------------------------------

struct RouteWorld::Index {
  explicit Index(const PlanContext& ctx, const BBox& board)
      : pads(grid_over(board, ctx.pad_shapes.size(),
                       [&](std::size_t i) { return placetools::shape_bounds(ctx.pad_shapes[i]); })),
        no_vias(grid_over(board, ctx.no_vias.size(), [&](std::size_t i) { return ctx.no_vias[i].box; })),
        outline_edges(grid_over(board, ctx.outline.size(), [&](std::size_t i) {
          return BBox::of(ctx.outline[i], ctx.outline[(i + 1) % ctx.outline.size()]);
        })) {
    for (const std::string& layer : ctx.copper_layers) {
      obstacles_by_layer.push_back(grid_over(board, ctx.obstacles.size(), [&](std::size_t i) {
        const auto& o = ctx.obstacles[i];
        return std::ranges::find(o.layers, layer) != o.layers.end() ? o.box : BBox::empty();
      }));
    }
  }
  geom::Grid pads;
  geom::Grid no_vias;
  geom::Grid outline_edges;
  std::vector<geom::Grid> obstacles_by_layer;  // parallel to copper_layers
};

RouteWorld::RouteWorld(const PlanContext& context)
    : context_(context), index_(std::make_unique<Index>(context, outline_bounds(context.outline))) {}

RouteWorld::~RouteWorld() = default;

bool RouteWorld::segment_inside_outline(Point a, Point b, double half_width) const {
  const auto& ring = context_.outline;
  if (!point_in_polygon(a.x, a.y, ring) || !point_in_polygon(b.x, b.y, ring)) return false;
  const double need = context_.edge_clearance + half_width - kTol;
  const double reach = context_.edge_clearance + half_width;
  const BBox query{std::min(a.x, b.x) - reach, std::min(a.y, b.y) - reach, std::max(a.x, b.x) + reach,
                   std::max(a.y, b.y) + reach};
  bool clear = true;
  // An edge whose box lies beyond the reach is farther than it: only the
  // edges near the segment are measured.
  index_->outline_edges.visit(query, [&](geom::Grid::Id i, const BBox&) {
    if (!clear) return;
    const Point c = ring[i], d = ring[(i + 1) % ring.size()];
    if (!(segment_distance(a, b, c, d) >= need)) clear = false;
  });
  return clear;
}

bool RouteWorld::segment_clear_of_obstacles(Point a, Point b, double half_width, std::string_view layer) const {
  const auto& copper = context_.copper_layers;
  const auto at = std::ranges::find(copper, layer);
  if (at == copper.end()) return true;
  const double c = context_.clearance;
  const double need = c + half_width - kTol;
  const BBox query{std::min(a.x, b.x) - half_width - c, std::min(a.y, b.y) - half_width - c,
                   std::max(a.x, b.x) + half_width + c, std::max(a.y, b.y) + half_width + c};
  bool clear = true;
  index_->obstacles_by_layer[static_cast<std::size_t>(at - copper.begin())].visit(
      query, [&](geom::Grid::Id i, const BBox&) {
        if (clear && !(shape_segment_distance(context_.obstacles[i].shape, a, b) >= need)) clear = false;
      });
  return clear;
}

bool RouteWorld::via_site_legal(Point p) const {
  const double r = context_.via_size / 2.0;
  if (!segment_inside_outline(p, p, r)) return false;
  for (const std::string& layer : context_.copper_layers) {
    if (!segment_clear_of_obstacles(p, p, r, layer)) return false;
  }
  const double need = r + context_.clearance - kTol;
  const double reach = r + context_.clearance;
  const BBox query = BBox::around(p, reach, reach);
  bool clear = true;
  index_->pads.visit(query, [&](geom::Grid::Id i, const BBox&) {
    if (clear && !(shape_segment_distance(context_.pad_shapes[i], p, p) >= need)) clear = false;
  });
  if (!clear) return false;
  index_->no_vias.visit(query, [&](geom::Grid::Id i, const BBox&) {
    if (clear && !(shape_segment_distance(context_.no_vias[i].shape, p, p) >= need)) clear = false;
  });
  return clear;
}

bool RouteWorld::pour_avoided(std::size_t pour) const {
  return context_.avoid.holds(context_.pours[pour].net) && !std::ranges::binary_search(context_.exempt, pour);
}

namespace {

// A pour whose box lies farther than half a track width from the segment's
// box cannot come within half a width of it.
bool pour_near(const RoutePour& pour, Point a, Point b, double half) {
  return !(std::min(a.x, b.x) - half > pour.box.max_x || pour.box.min_x > std::max(a.x, b.x) + half ||
           std::min(a.y, b.y) - half > pour.box.max_y || pour.box.min_y > std::max(a.y, b.y) + half);
}

}  // namespace

std::vector<std::size_t> RouteWorld::pours_crossed(Point a, Point b, std::size_t layer) const {
  std::vector<std::size_t> out;
  const double half = context_.width / 2.0;
  const std::string& name = context_.layers[layer];
  for (std::size_t i = 0; i < context_.pours.size(); ++i) {
    const RoutePour& pour = context_.pours[i];
    if (pour.layer == name && pour_near(pour, a, b, half) && shape_segment_distance(pour.shape, a, b) < half) {
      out.push_back(i);
    }
  }
  return out;
}

bool RouteWorld::step_in_pour(Point a, Point b, std::size_t layer) const {
  const double half = context_.width / 2.0;
  const std::string& name = context_.layers[layer];
  return std::ranges::any_of(context_.pours, [&](const RoutePour& pour) {
    return pour.layer == name && pour_near(pour, a, b, half) && shape_segment_distance(pour.shape, a, b) < half;
  });
}

bool RouteWorld::clear_of_avoided_pours(Point a, Point b, std::size_t layer) const {
  const double half = context_.width / 2.0;
  const std::string& name = context_.layers[layer];
  for (std::size_t i = 0; i < context_.pours.size(); ++i) {
    const RoutePour& pour = context_.pours[i];
    if (pour.layer != name || !pour_avoided(i) || !pour_near(pour, a, b, half)) continue;
    if (shape_segment_distance(pour.shape, a, b) < half) return false;
  }
  return true;
}

// ---- The search ------------------------------------------------------------------

namespace {

constexpr double kCellBudget = 2000000.0;

double cells_of(const PlanContext& ctx, const BBox& box) {
  return static_cast<double>(ctx.layers.size()) * ((box.max_x - box.min_x) / ctx.grid + 3.0) *
         ((box.max_y - box.min_y) / ctx.grid + 3.0);
}

// The search over the grid lines of one window of the board, expanding at
// most `max_nodes` nodes.
SearchResult search_window(const RouteWorld& world, const BBox& window, std::int64_t max_nodes) {
  const PlanContext& ctx = world.context();
  SearchResult result;
  result.xs = grid_axis(ctx.grid, window.min_x, window.max_x, ctx.from_centre.x, ctx.to_centre.x);
  result.ys = grid_axis(ctx.grid, window.min_y, window.max_y, ctx.from_centre.y, ctx.to_centre.y);
  const std::vector<double>& xs = result.xs;
  const std::vector<double>& ys = result.ys;

  const auto layer_indices = [&](const nlohmann::json& pad) {
    std::vector<std::uint32_t> out;
    for (const std::string& name : pad_layers(pad, ctx.layers)) {
      const auto at = std::ranges::find(ctx.layers, name);
      if (at == ctx.layers.end()) continue;
      const auto l = static_cast<std::uint32_t>(at - ctx.layers.begin());
      if (std::ranges::find(out, l) == out.end()) out.push_back(l);
    }
    return out;
  };
  const auto fx = static_cast<std::uint32_t>(axis_index(xs, ctx.from_centre.x));
  const auto fy = static_cast<std::uint32_t>(axis_index(ys, ctx.from_centre.y));
  const auto tx = static_cast<std::uint32_t>(axis_index(xs, ctx.to_centre.x));
  const auto ty = static_cast<std::uint32_t>(axis_index(ys, ctx.to_centre.y));
  const std::vector<std::uint32_t> start_layers = layer_indices(*ctx.from);
  const std::vector<std::uint32_t> goal_layers = layer_indices(*ctx.to);
  if (start_layers.empty() || goal_layers.empty()) {
    result.early = {{"success", true},
                    {"found", false},
                    {"reason", "a pad is on no layer the route may use: add its layer to layers"}};
    return result;
  }
  const bool shared = std::ranges::any_of(
      start_layers, [&](std::uint32_t l) { return std::ranges::find(goal_layers, l) != goal_layers.end(); });
  if (!ctx.allow_vias && !shared) {
    result.early = {{"success", true}, {"found", false}, {"reason", "the pads share no layer and allowVias is false"}};
    return result;
  }

  const std::uint64_t nx = xs.size(), ny = ys.size();
  const auto L = static_cast<std::uint32_t>(ctx.layers.size());
  std::vector<bool> is_goal_layer(L, false);
  for (const std::uint32_t l : goal_layers) is_goal_layer[l] = true;
  const auto id_of = [&](std::uint32_t x, std::uint32_t y, std::uint32_t l) {
    return (std::uint64_t{l} * ny + y) * nx + x;
  };
  const auto node_of = [&](std::uint64_t id) {
    return GridNode{static_cast<std::uint32_t>(id % nx), static_cast<std::uint32_t>((id / nx) % ny),
                    static_cast<std::uint32_t>(id / (nx * ny))};
  };
  const auto point_of = [&](std::uint32_t x, std::uint32_t y) { return Point{xs[x], ys[y]}; };
  // The octile distance: the shortest way in orthogonal and 45-degree moves.
  const auto remaining_cost = [&](std::uint32_t x, std::uint32_t y, std::uint32_t l) {
    const double dx = std::abs(xs[x] - ctx.to_centre.x), dy = std::abs(ys[y] - ctx.to_centre.y);
    double h = std::max(dx, dy) + (std::numbers::sqrt2 - 1.0) * std::min(dx, dy);
    if (!is_goal_layer[l]) h += ctx.via_cost;
    return h;
  };

  // The cell budget holds the ids below 2,000,000, so a parent fits 32 bits.
  const std::uint64_t ids = nx * ny * L;
  PagedMap<NodeState> nodes(ids);
  PagedMap<StepsKnown> steps(ids);
  std::vector<HeapEntry> heap;
  const double half = ctx.width / 2.0;

  for (const std::uint32_t l : start_layers) {
    NodeState& start = nodes[id_of(fx, fy, l)];
    start.g = 0.0;
    start.reached = true;
    heap.push_back({heap_key(remaining_cost(fx, fy, l)), 0, fx, fy, l});
    std::push_heap(heap.begin(), heap.end());
  }

  // Each answer is kept under the node that compares smaller (x index, then
  // y index, then layer), so the step is tested once whichever way it is taken.
  const auto known = [&](std::uint64_t id, std::uint8_t shift, const auto& test) {
    StepsKnown& k = steps[id];
    if (!(k.bits & (1u << shift))) k.bits |= static_cast<std::uint16_t>((test() ? 3u : 1u) << shift);
    return (k.bits & (2u << shift)) != 0;
  };
  const auto step_legal = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                              std::uint32_t l) {
    const bool diagonal = x0 != x1 && y0 != y1;
    const bool rising = (x1 > x0) == (y1 > y0);
    const std::uint8_t along = diagonal ? (rising ? StepsKnown::kRising : StepsKnown::kFalling)
                               : y0 == y1 ? StepsKnown::kAlongX
                                          : StepsKnown::kAlongY;
    return known(id_of(std::min(x0, x1), std::min(y0, y1), l), along, [&] {
      const Point a = point_of(x0, y0), b = point_of(x1, y1);
      return world.segment_inside_outline(a, b, half) && world.segment_clear_of_obstacles(a, b, half, ctx.layers[l]) &&
             world.clear_of_avoided_pours(a, b, l);
    });
  };
  const auto via_legal = [&](std::uint32_t x, std::uint32_t y) {
    return known(id_of(x, y, 0), StepsKnown::kVia, [&] { return world.via_site_legal(point_of(x, y)); });
  };

  std::uint64_t goal = ids;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end());
    const HeapEntry e = heap.back();
    heap.pop_back();
    const std::uint64_t id = id_of(e.x, e.y, e.layer);
    NodeState& state = nodes[id];
    if (state.closed) continue;
    state.closed = true;
    ++result.expanded;
    if (e.x == tx && e.y == ty && is_goal_layer[e.layer]) {
      goal = id;
      break;
    }
    if (result.expanded >= max_nodes) {
      result.limit_reached = true;
      break;
    }
    const double g = state.g;
    const auto relax = [&](std::uint32_t x, std::uint32_t y, std::uint32_t l, bool via) {
      NodeState& m = nodes[id_of(x, y, l)];
      if (m.closed) return;
      double cost = 0.0;
      if (via) {
        if (!via_legal(x, y)) return;
        cost = ctx.via_cost;
      } else {
        if (!step_legal(e.x, e.y, x, y, l)) return;
        const Point a = point_of(e.x, e.y), b = point_of(x, y);
        cost = std::hypot(b.x - a.x, b.y - a.y);
        if (ctx.pour_cost > 0.0 && world.step_in_pour(a, b, l)) cost *= 1.0 + ctx.pour_cost;
      }
      const double next = g + cost;
      if (m.reached && next >= m.g - kTol) return;
      m.g = next;
      m.parent = static_cast<std::uint32_t>(id);
      m.reached = true;
      heap.push_back({heap_key(next + remaining_cost(x, y, l)), heap_key(next), x, y, l});
      std::push_heap(heap.begin(), heap.end());
    };
    if (e.x + 1 < nx) relax(e.x + 1, e.y, e.layer, false);
    if (e.x > 0) relax(e.x - 1, e.y, e.layer, false);
    if (e.y + 1 < ny) relax(e.x, e.y + 1, e.layer, false);
    if (e.y > 0) relax(e.x, e.y - 1, e.layer, false);
    // The 45-degree moves, tested as any other step. Where a pad's own
    // coordinate sits between two grid lines the neighbouring spacings
    // differ, and the diagonal there would leave the 45-degree directions:
    // only a step as long in x as in y is taken.
    const auto diagonal = [&](std::uint32_t x, std::uint32_t y) {
      if (std::abs(std::abs(xs[x] - xs[e.x]) - std::abs(ys[y] - ys[e.y])) < kTol) relax(x, y, e.layer, false);
    };
    if (e.x + 1 < nx && e.y + 1 < ny) diagonal(e.x + 1, e.y + 1);
    if (e.x > 0 && e.y + 1 < ny) diagonal(e.x - 1, e.y + 1);
    if (e.x + 1 < nx && e.y > 0) diagonal(e.x + 1, e.y - 1);
    if (e.x > 0 && e.y > 0) diagonal(e.x - 1, e.y - 1);
    if (ctx.allow_vias) {
      for (std::uint32_t l = 0; l < L; ++l) {
        if (l != e.layer) relax(e.x, e.y, l, true);
      }
    }
  }
  if (goal == ids) return result;
  result.found = true;
  for (std::uint64_t at = goal;; at = nodes[at].parent) {
    result.path.push_back(node_of(at));
    if (nodes[at].parent == kNoParent) break;
  }
  std::ranges::reverse(result.path);
  return result;
}

}  // namespace

SearchResult grid_search(const RouteWorld& world) {
  const PlanContext& ctx = world.context();
  const BBox bounds = outline_bounds(ctx.outline);
  if (cells_of(ctx, bounds) <= kCellBudget) return search_window(world, bounds, ctx.max_nodes);

  // A grid too fine for the whole board: the search keeps to a window round
  // the two pads, on the board's own grid lines, and grows it (its margin
  // doubled) while no path is found and the grown window keeps to the budget.
  const BBox pads = BBox::of(ctx.from_centre, ctx.to_centre);
  double margin = std::max(20.0 * ctx.grid, 0.25 * std::max(pads.width(), pads.height()));
  const auto window_of = [&](double m) {
    const BBox grown = pads.inflated(m);
    // The board's grid line at or below a coordinate (a quotient a hair
    // below a whole number counts as that number).
    const auto line_below = [&](double lo, double v) {
      return std::max(lo, lo + std::floor((v - lo) / ctx.grid + 1e-9) * ctx.grid);
    };
    BBox w;
    w.min_x = line_below(bounds.min_x, grown.min_x);
    w.min_y = line_below(bounds.min_y, grown.min_y);
    w.max_x = std::min(bounds.max_x, grown.max_x);
    w.max_y = std::min(bounds.max_y, grown.max_y);
    return w;
  };
  BBox window = window_of(margin);
  if (cells_of(ctx, window) > kCellBudget) {
    SearchResult refused;
    refused.early = input::error_reply("search_budget", "the grid has too many cells: use a coarser gridMm");
    return refused;
  }
  std::int64_t expanded = 0;
  for (;;) {
    SearchResult result = search_window(world, window, ctx.max_nodes - expanded);
    expanded += result.expanded;
    result.expanded = expanded;
    const bool whole = window.min_x <= bounds.min_x && window.min_y <= bounds.min_y && window.max_x >= bounds.max_x &&
                       window.max_y >= bounds.max_y;
    if (!whole) result.window = window;
    if (result.early || result.found || result.limit_reached || whole) return result;
    const BBox next = window_of(margin * 2.0);
    if (cells_of(ctx, next) > kCellBudget) return result;
    margin *= 2.0;
    window = next;
  }
}

}  // namespace eda_checks::route
