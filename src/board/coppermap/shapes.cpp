// The copper raster: outline, stack layers, board inputs and the per-layer
// grids of tracks, arcs, pads, vias, pour regions and planes.
#include "board/coppermap/coppermap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "eda_checks/impedance.hpp"
#include "eda_checks/input.hpp"

#include "zeziru/agent/commands.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace coppermap {
namespace {

using nlohmann::json;
namespace grid = eda_checks::coppermap;

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr std::uint64_t kOpenTimeoutSecs = 60;

double num(const json& item, std::string_view key) { return eda_checks::input::get_f64_or(item, key, 0.0); }
// A missing nested object reads as 0, the same default that `num` gives for a missing number.
double coord(const json& item, std::string_view object, std::string_view axis) {
  const json* o = support::member(item, object);
  return o != nullptr ? num(*o, axis) : 0.0;
}

// Items without a net name pass even when a filter is set, so unassigned copper stays in the map.
bool passes(const std::optional<std::vector<std::string>>& nets, const json& item) {
  if (!nets) return true;
  const json* net = support::member(item, "net");
  if (net == nullptr || !net->is_string() || net->get_ref<const std::string&>().empty()) return true;
  return std::ranges::find(*nets, net->get_ref<const std::string&>()) != nets->end();
}

// The wildcard "*.Cu" puts an item on every layer, while an item with no layer text is on none.
bool on_layer(const json& item, const std::string& layer) {
  const json* l = support::member(item, "layer");
  if (l == nullptr || !l->is_string()) return false;
  const std::string& name = l->get_ref<const std::string&>();
  return name == layer || name == "*.Cu";
}

// Draws the arc as straight chords of at most 10 degrees, each stroked at the arc's width.
void stamp_arc(CopperGrid& g, const json& arc) {
  const double cx = coord(arc, "center", "x"), cy = coord(arc, "center", "y");
  const double radius = num(arc, "radius"), start = num(arc, "startAngle"), end = num(arc, "endAngle");
  // An end at or below the start means the arc passes through 360. Start 350 and end 20 give 30
  // degrees, and equal angles give a full circle.
  double sweep = end > start ? end - start : end + 360.0 - start;
  // Angles further apart than a turn draw at most the whole circle, which
  // keeps the chord count bounded.
  sweep = std::clamp(std::isnan(sweep) ? 0.0 : sweep, 0.0, 360.0);
  // After the clamp this lies between 1 and 36. A sweep of 25 degrees makes 3 chords of about 8.33
  // degrees each.
  const std::uint64_t n = std::max<std::uint64_t>(1, grid::to_count(std::ceil(sweep / 10.0)));
  const auto at = [&](std::uint64_t k) {
    const double a = (start + static_cast<double>(k) * sweep / static_cast<double>(n)) * kDegToRad;
    return Point{cx + radius * std::cos(a), cy + radius * std::sin(a)};
  };
  for (std::uint64_t k = 0; k < n; ++k) {
    const Point a = at(k), b = at(k + 1);
    grid::stroke_segment(g, a.x, a.y, b.x, b.y, num(arc, "width"));
  }
}

// Tries the most exact description first: the pad's own copper polygon, then a round or oblong
// stroke. Any other shape, or none, is drawn as a rotated rectangle of the pad's size.
void stamp_pad(CopperGrid& g, const json& pad) {
  const double x = num(pad, "x"), y = num(pad, "y"), sx = num(pad, "sizeX"), sy = num(pad, "sizeY");
  const double theta = num(pad, "rotation") * kDegToRad;
  if (const json* copper = support::member(pad, "copperPoints")) {
    const std::vector<Point> ring = grid::read_points(*copper);
    // A ring of fewer than 3 points encloses nothing, so the pad falls back to its shape and
    // sizes.
    if (ring.size() >= 3) {
      grid::fill_rings(g, std::span(&ring, 1));
      return;
    }
  }
  const std::string shape = support::text_member(pad, "shape");
  if (shape == "round" || shape == "circle") {
    // Unequal sizes make an oblong, stroked along the longer side at the width of the shorter one.
    // A pad of 2 by 1 runs 0.5 either side of the centre at width 1.
    if (std::abs(sx - sy) > 0.000001) {
      const double h = std::abs(sx - sy) / 2.0;
      const Point axis = sx > sy ? Point{std::cos(theta), std::sin(theta)} : Point{-std::sin(theta), std::cos(theta)};
      grid::stroke_segment(g, x - h * axis.x, y - h * axis.y, x + h * axis.x, y + h * axis.y, std::min(sx, sy));
    } else {
      grid::stroke_segment(g, x, y, x, y, sx);
    }
    return;
  }
  // Half the diagonal bounds the rectangle at any rotation; for 3 by 4 it is 2.5. Only cells in
  // that square need the exact test.
  const double d = std::sqrt(sx * sx + sy * sy) / 2.0;
  const double c = std::cos(theta), s = std::sin(theta);
  const grid::CellRange range = grid::cell_range(g, x - d, y - d, x + d, y + d);
  for (std::uint64_t row = range.row_start; row < range.row_end; ++row) {
    for (std::uint64_t col = range.col_start; col < range.col_end; ++col) {
      const Point p = grid::cell_center(g, col, row);
      // Turns the offset from the pad centre back by the pad's rotation and compares it with the
      // half sizes, edges included.
      if (std::abs(c * (p.x - x) + s * (p.y - y)) <= sx / 2.0 && std::abs(c * (p.y - y) - s * (p.x - x)) <= sy / 2.0) {
        g.cells[row * g.cols + col] = 1;
      }
    }
  }
}

// Only the zone's computed fill regions count as copper. A zone without a `fills` array leaves the
// grid as it was.
void fill_zone(CopperGrid& g, const json& zone) {
  const json* fills = support::member(zone, "fills");
  if (fills == nullptr || !fills->is_array()) return;
  for (const json& region : *fills) {
    std::vector<std::vector<Point>> rings;
    const json* outline = support::member(region, "outline");
    rings.push_back(outline != nullptr ? grid::read_points(*outline) : std::vector<Point>{});
    if (const json* holes = support::member(region, "holes"); holes != nullptr && holes->is_array()) {
      for (const json& hole : *holes) rings.push_back(grid::read_points(hole));
    }
    // One call per region, with the outline first and its holes after it, so a hole is handled
    // together with its own outline.
    grid::fill_rings(g, rings);
  }
}

std::span<const json> items(const json& board, std::string_view key) { return pcb::json_array(board, key); }

}  // namespace

std::vector<Point> outline_polygon(const json& board) { return eda_checks::input::board_outline_polygon(board); }

std::vector<StackCopperLayer> plane_layer_nets(const json& stack) {
  std::vector<StackCopperLayer> out;
  for (auto& layer : eda_checks::impedance::stack_copper_layers(stack)) {
    out.push_back({std::move(layer.name), layer.plane, std::move(layer.net)});
  }
  return out;
}

// The readiness guard comes first, then the open, and only then the reads. Without `filePath` no
// open is requested. The first failure ends the sequence with its own reply.
std::expected<CopperInputs, json> load_copper_inputs(const json& args, zeziru::Port& io) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::unexpected(std::move(*refused));
  if (const auto path = support::arg_text(args, "filePath")) {
    if (auto failed = zeziru::open_or_error_reply(*path, kOpenTimeoutSecs)) return std::unexpected(std::move(*failed));
  }
  return read_copper_inputs(io);
}

// An outline and a stack are required, because the grids take their box from one and their layers
// from the other. Zones are optional: a pour state without them just gives an empty list.
std::expected<CopperInputs, json> read_copper_inputs(zeziru::Port& io) {
  CopperInputs in;
  in.board = pcb::routing_state(json::object(), io);
  // The failed board reply itself becomes the error, so its details reach the caller.
  if (!support::true_member(in.board, "success")) return std::unexpected(std::move(in.board));
  const json* outline = support::member(in.board, "outline");
  if (outline == nullptr || !outline->is_array() || outline->size() < 3) {
    return std::unexpected(json{{"success", false}, {"errorCode", "no_outline"}, {"error", "the board has no outline"}});
  }
  const json pours = pcb::pour_state(io);
  for (const json& zone : pcb::json_array(pours, "zones")) in.zones.push_back(zone);
  const json stack = pcb::call_agent(io, pcb::AgentCommand{std::string(agent::cmd::layer_stack.name), {}, std::nullopt,
                                                         agent::cmd::layer_stack.timeout, {}});
  if (const json* data = support::member(stack, "data")) in.layers = plane_layer_nets(*data);
  if (in.layers.empty()) {
    return std::unexpected(json{{"success", false},
                                {"errorCode", "no_stack"},
                                {"error", "the layer stack could not be read"},
                                {"detail", stack}});
  }
  return in;
}

// Starts from the size at which the plain area would just fill the limit. A 400 by 100 box asked
// at 0.01 starts at sqrt(40000 / 16000000) = 0.05 and widens from there only if the rounded-up
// grid is still too large.
double cell_within_limit(double x0, double y0, double x1, double y1, double cell) {
  const auto cells = [&](double c) {
    const grid::GridSize size = grid::grid_size(x0, y0, x1, y1, c);
    // Compares by division because the product of columns and rows could overflow 64 bits. One
    // past the limit is enough to mark a grid as too large.
    return size.cols > kMaxLayerCells / size.rows ? kMaxLayerCells + 1 : size.cols * size.rows;
  };
  if (cells(cell) <= kMaxLayerCells) return cell;
  const double w = x1 - x0, h = y1 - y0;
  // No cell size can fit an unbounded box, so the asked size is handed back.
  if (!std::isfinite(w) || !std::isfinite(h)) return cell;
  // No cell below sqrt(w h / limit) fits; from there, step to each next size
  // at which a column or a row drops, until the grid fits.
  double c = std::max(cell, std::sqrt(w * h / static_cast<double>(kMaxLayerCells)));
  for (int guard = 0; guard < 100000 && cells(c) > kMaxLayerCells; ++guard) {
    const grid::GridSize size = grid::grid_size(x0, y0, x1, y1, c);
    double next = std::numeric_limits<double>::infinity();
    if (size.cols > 1) next = std::min(next, w / static_cast<double>(size.cols - 1));
    if (size.rows > 1) next = std::min(next, h / static_cast<double>(size.rows - 1));
    if (!std::isfinite(next)) break;
    // nextafter makes each pass strictly larger even if `next` rounds back to c, and the tiny
    // factor carries the size past the boundary where the count drops.
    c = std::max(std::nextafter(c, kLargest), next * (1.0 + 1e-12));
  }
  return c;
}

// All grids are made with the same box and cell size, so an index means the same place in the mask
// and in each layer. The clipping at the end of each layer relies on that.
CopperShapes build_copper_shapes(const json& board, std::span<const json> zones, std::span<const StackCopperLayer> layers,
                                 double cell, const std::optional<std::vector<std::string>>& nets) {
  const std::vector<Point> outline = outline_polygon(board);
  std::vector<double> xs, ys;
  for (const Point& p : outline) {
    xs.push_back(p.x);
    ys.push_back(p.y);
  }
  const double x0 = grid::fold_min(xs), y0 = grid::fold_min(ys);
  const double x1 = grid::fold_max(xs, -kLargest), y1 = grid::fold_max(ys, -kLargest);
  CopperShapes shapes;
  // An empty outline gives no box to measure against the limit, so the asked size stands.
  shapes.cell = outline.empty() ? cell : cell_within_limit(x0, y0, x1, y1, cell);
  shapes.boardMask = grid::new_grid(x0, y0, x1, y1, shapes.cell);
  grid::fill_rings(shapes.boardMask, std::span(&outline, 1));
  for (const StackCopperLayer& layer : layers) {
    if (layer.isPlane) {
      // A plane counts as solid copper over the whole board, and items drawn on that layer are not
      // looked at.
      shapes.layers.insert_or_assign(layer.name, shapes.boardMask);
      continue;
    }
    CopperGrid g = grid::new_grid(x0, y0, x1, y1, shapes.cell);
    for (const json& t : items(board, "tracks")) {
      if (!on_layer(t, layer.name) || !passes(nets, t)) continue;
      grid::stroke_segment(g, coord(t, "start", "x"), coord(t, "start", "y"), coord(t, "end", "x"), coord(t, "end", "y"),
                           num(t, "width"));
    }
    for (const json& a : items(board, "arcs")) {
      if (on_layer(a, layer.name) && passes(nets, a)) stamp_arc(g, a);
    }
    for (const json& p : items(board, "pads")) {
      if (on_layer(p, layer.name) && passes(nets, p)) stamp_pad(g, p);
    }
    for (const json& v : items(board, "vias")) {
      // Vias have no layer test, so each one that passes the filter is stamped on every layer that
      // is not a plane.
      if (passes(nets, v)) {
        const double x = coord(v, "position", "x"), y = coord(v, "position", "y");
        grid::stroke_segment(g, x, y, x, y, num(v, "size"));
      }
    }
    for (const json& zone : zones) {
      const json* l = support::member(zone, "layer");
      // Zones match by exact layer name, without the "*.Cu" wildcard, and skip the net filter on
      // purpose of the rule that pours count whatever their net.
      if (l != nullptr && l->is_string() && l->get_ref<const std::string&>() == layer.name) fill_zone(g, zone);
    }
    // Clears whatever was stamped outside the outline, such as the overhang of a pad at the board
    // edge.
    for (std::size_t i = 0; i < g.cells.size(); ++i) g.cells[i] &= shapes.boardMask.cells[i];
    shapes.layers.insert_or_assign(layer.name, std::move(g));
  }
  return shapes;
}

}  // namespace coppermap
