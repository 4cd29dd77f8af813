/*
 * Turns a board's copper into grids of square cells, one byte per cell, 1 for copper and 0 for
 * none. load_copper_inputs checks the request and gathers board, pours and layers;
 * build_copper_map then sizes the grids from the outline, fills a mask of the board area, draws
 * each layer's items and clips them to the mask. The drawing helpers only set cells to 1, so
 * overlapping shapes count once and their order is free, except that the copy without pours must
 * be taken before the pours are drawn. The grids of one map share origin, cell size and
 * dimensions, so they can be combined index by index.
 */
#include "eda_checks/coppermap.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "eda_checks/input.hpp"
#include "eda_base/text.hpp"

namespace eda_checks::coppermap {
namespace {

using nlohmann::json;

// Starting value for the folds: fold_min begins here and fold_max is given its negative, so an
// empty outline yields a minimum above its maximum and grid_size falls back to one cell.
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kDegToRad = std::numbers::pi / 180.0;

double coord(const json& item, std::string_view object, std::string_view axis) {
  const json* o = input::member(item, object);
  return o ? input::get_f64_or(*o, axis, 0.0) : 0.0;
}
double num(const json& item, std::string_view key) { return input::get_f64_or(item, key, 0.0); }

// A segment of zero length: stroke_segment then measures plain distance to the one point, which
// gives a disc.
void stroke_disc(CopperGrid& grid, double x, double y, double diameter) { stroke_segment(grid, x, y, x, y, diameter); }

// Draws the arc as straight chords of at most 10 degrees each, stroked with round ends so that
// neighbouring chords join without a notch.
void draw_arc(CopperGrid& grid, const json& arc) {
  const double cx = coord(arc, "center", "x");
  const double cy = coord(arc, "center", "y");
  const double radius = num(arc, "radius");
  const double start = num(arc, "startAngle");
  const double end = num(arc, "endAngle");
  // An end at or below the start is reached by going on through 360: start 350 and end 10 give 20
  // degrees, thus two chords, and equal angles give a whole turn.
  double sweep = end > start ? end - start : end + 360.0 - start;
  // Angles more than a turn apart are drawn as the arc they land on, at most
  // one whole turn, so the chord count stays bounded.
  if (sweep > 360.0) sweep = 360.0;
  // Start 800 and end 10 give -430 above; fmod leaves -70 and adding 360 gives 290, the same sweep
  // as from 80 to 10.
  if (sweep < 0.0) sweep = std::fmod(sweep, 360.0) + 360.0;
  const std::uint64_t n = std::max<std::uint64_t>(1, to_count(std::ceil(sweep / 10.0)));
  const double width = num(arc, "width");
  // Every point is worked out from the start angle rather than from the previous point, so
  // rounding does not build up along the arc.
  const auto at = [&](std::uint64_t k) {
    const double a = (start + static_cast<double>(k) * sweep / static_cast<double>(n)) * kDegToRad;
    return Point{cx + radius * std::cos(a), cy + radius * std::sin(a)};
  };
  Point from = at(0);
  for (std::uint64_t k = 0; k < n; ++k) {
    const Point to = at(k + 1);
    stroke_segment(grid, from.x, from.y, to.x, to.y, width);
    from = to;
  }
}

// Tries the most exact description first: the pad's own copper polygon, then a round or oval
// stroke, and for any other shape name a rotated rectangle.
void draw_pad(CopperGrid& grid, const json& pad) {
  const double x = num(pad, "x"), y = num(pad, "y");
  const double sx = num(pad, "sizeX"), sy = num(pad, "sizeY");
  const double r = num(pad, "rotation") * kDegToRad;
  if (const json* copper = input::member(pad, "copperPoints")) {
    std::vector<Point> ring = read_points(*copper);
    // Fewer than three points enclose no area, so such a pad is still drawn from its shape and
    // size below.
    if (ring.size() >= 3) {
      fill_rings(grid, std::span(&ring, 1));
      return;
    }
  }
  const std::string_view shape = input::get_str(pad, "shape");
  if (shape == "round" || shape == "circle") {
    // An oval is a stroke as wide as the shorter side, with its ends pulled in by half the
    // difference. Sizes 2 by 1 at rotation 0 give s = 0.5, so a line from x - 0.5 to x + 0.5, 1
    // wide, spans 2 by 1 with its round ends. When sizeY is the longer side, the line runs along
    // the pad's other axis.
    if (std::abs(sx - sy) > 1e-6) {
      const double s = std::abs(sx - sy) * 0.5;
      const double ox = sx > sy ? s * std::cos(r) : -s * std::sin(r);
      const double oy = sx > sy ? s * std::sin(r) : s * std::cos(r);
      stroke_segment(grid, x - ox, y - oy, x + ox, y + oy, std::min(sx, sy));
    } else {
      stroke_disc(grid, x, y, sx);
    }
    return;
  }
  // Half the diagonal reaches the corners at any rotation, so the cell window below holds the
  // whole rectangle.
  const double d = std::sqrt(sx * sx + sy * sy) * 0.5;
  const double c = std::cos(r), s = std::sin(r);
  const CellRange range = cell_range(grid, x - d, y - d, x + d, y + d);
  for (std::uint64_t row = range.row_start; row < range.row_end; ++row) {
    for (std::uint64_t col = range.col_start; col < range.col_end; ++col) {
      const Point p = cell_center(grid, col, row);
      // Turns the offset from the pad's centre back by its rotation, so each side is a plain
      // comparison with half a size.
      if (std::abs((p.x - x) * c + (p.y - y) * s) <= sx * 0.5 && std::abs((p.y - y) * c - (p.x - x) * s) <= sy * 0.5) {
        grid.cells[row * grid.cols + col] = 1;
      }
    }
  }
}

// Each region is filled on its own, so overlapping regions add up. Within a region the outline and
// holes go to fill_rings together, because its even-odd rule is what leaves the holes empty.
void draw_pour(CopperGrid& grid, const json& pour) {
  const json* fills = input::member(pour, "fills");
  if (!fills || !fills->is_array()) return;
  for (const json& region : *fills) {
    std::vector<std::vector<Point>> rings;
    const json* outline = input::member(region, "outline");
    // Without an outline an empty ring takes its place; it has no edges and so adds nothing.
    rings.push_back(outline ? read_points(*outline) : std::vector<Point>{});
    if (const json* holes = input::member(region, "holes"); holes && holes->is_array()) {
      for (const json& hole : *holes) rings.push_back(read_points(hole));
    }
    fill_rings(grid, rings);
  }
}

}  // namespace

double fold_max(std::span<const double> values, double start) {
  double best = start;
  for (const double v : values) {
    if (std::isnan(v)) continue;
    // A comparison with NaN is false, so without the isnan test a NaN start would stay to the end.
    if (std::isnan(best) || v > best) best = v;
  }
  return best;
}

// NaN values fail the test and are passed over; an empty list, or one of NaN alone, answers
// kLargest.
double fold_min(std::span<const double> values) {
  double best = kLargest;
  for (const double v : values) {
    if (!std::isnan(v) && v < best) best = v;
  }
  return best;
}

// Converting a double outside the target's range is undefined in C++, so the ends are handled
// first. The negated test also sends NaN to 0, and anything from 2^64 upwards becomes the largest
// count.
std::uint64_t to_count(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// A partly covered last cell counts as a whole one: 1.05 mm at a cell of 0.1 is 10.5, so 11 cells.
// Both counts are at least 1, which build_copper_map relies on when it divides by rows.
GridSize grid_size(double x0, double y0, double x1, double y1, double cell) {
  GridSize size{to_count(std::ceil((x1 - x0) / cell)), to_count(std::ceil((y1 - y0) / cell))};
  if (size.cols == 0) size.cols = 1;
  if (size.rows == 0) size.rows = 1;
  return size;
}

// The cells lie row after row, at row * cols + col. The product is not checked here, so
// build_copper_map bounds it before its first call.
CopperGrid new_grid(double x0, double y0, double x1, double y1, double cell) {
  const GridSize size = grid_size(x0, y0, x1, y1, cell);
  CopperGrid grid;
  grid.origin_x = x0;
  grid.origin_y = y0;
  grid.cell = cell;
  grid.cols = size.cols;
  grid.rows = size.rows;
  grid.cells.assign(size.cols * size.rows, 0);
  return grid;
}

// Half-open ranges of the cells whose centres may lie in the box, cut to the grid. With origin 0
// and cell 0.1, x from 0.23 to 0.57 gives columns 1 up to but not including 6. Column 1 has its
// centre at 0.15, before the box: the start rounds down, and stroke_segment and draw_pad settle
// such cells by testing each centre. With 0.0 as the first argument of std::max, a NaN coordinate
// becomes 0.
CellRange cell_range(const CopperGrid& g, double x0, double y0, double x1, double y1) {
  const auto u = [&](double x) { return (x - g.origin_x) / g.cell; };
  const auto v = [&](double y) { return (y - g.origin_y) / g.cell; };
  return {std::min(g.cols, to_count(std::max(0.0, u(x0) - 0.5))), std::min(g.rows, to_count(std::max(0.0, v(y0) - 0.5))),
          std::min(g.cols, to_count(std::max(0.0, u(x1) + 0.5))), std::min(g.rows, to_count(std::max(0.0, v(y1) + 0.5)))};
}

// stroke_segment and row_y in fill_rings write out the same formula; if one changed alone, shapes
// would be judged at different points of a cell.
Point cell_center(const CopperGrid& g, std::uint64_t col, std::uint64_t row) {
  return {(static_cast<double>(col) + 0.5) * g.cell + g.origin_x, (static_cast<double>(row) + 0.5) * g.cell + g.origin_y};
}

// Negative positions are refused before to_count, which would turn them into 0 and place a point
// left of the grid in column 0.
std::optional<std::uint64_t> cell_index(const CopperGrid& g, double x, double y) {
  const double gx = (x - g.origin_x) / g.cell;
  if (gx < 0.0) return std::nullopt;
  const double gy = (y - g.origin_y) / g.cell;
  if (gy < 0.0) return std::nullopt;
  // Written as negated comparisons so that NaN, which passes the two tests above, is refused too.
  // A point exactly on the far edge is outside.
  if (!(gx < static_cast<double>(g.cols)) || !(gy < static_cast<double>(g.rows))) return std::nullopt;
  const std::uint64_t col = to_count(gx), row = to_count(gy);
  if (col >= g.cols || row >= g.rows) return std::nullopt;
  return row * g.cols + col;
}

std::uint8_t cell_at(const CopperGrid& g, double x, double y) {
  const auto at = cell_index(g, x, y);
  return at ? g.cells[*at] : std::uint8_t{0};
}

// Sets each cell whose centre lies within half the width of the segment, which gives round ends.
// Squared distances are compared, so no root is needed per cell.
void stroke_segment(CopperGrid& g, double ax, double ay, double bx, double by, double width) {
  const double h = width * 0.5;
  const CellRange range = cell_range(g, std::min(ax, bx) - h, std::min(ay, by) - h, std::max(ax, bx) + h, std::max(ay, by) + h);
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  const double h2 = h * h;
  for (std::uint64_t row = range.row_start; row < range.row_end; ++row) {
    const double py = (static_cast<double>(row) + 0.5) * g.cell + g.origin_y;
    std::uint8_t* line = g.cells.data() + row * g.cols;
    for (std::uint64_t col = range.col_start; col < range.col_end; ++col) {
      const double px = (static_cast<double>(col) + 0.5) * g.cell + g.origin_x;
      double t = 0.0;
      // t is the place along the segment nearest to the cell centre. For a segment from 0 to 10, a
      // centre at 12 gives 1.2, clamped to 1, so the distance is taken to the end point. A zero
      // length keeps t at 0 and avoids dividing by zero.
      if (len2 > 0.0) t = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
      const double qx = ax + t * dx - px, qy = ay + t * dy - py;
      if (qx * qx + qy * qy <= h2) line[col] = 1;
    }
  }
}

// Even-odd scan-line fill over all rings at once: each row's crossings are sorted and the cells
// between the first and second, third and fourth and so on are set. A ring inside another
// therefore cuts a hole.
void fill_rings(CopperGrid& g, std::span<const std::vector<Point>> rings) {
  std::vector<double> ys;
  for (const auto& ring : rings) {
    for (const Point& p : ring) ys.push_back(p.y);
  }
  if (ys.empty()) return;
  const double min_y = fold_min(ys);
  const double max_y = fold_max(ys, -kLargest);
  // Only the row part of this range is used; the x arguments are placeholders.
  const CellRange rows = cell_range(g, g.origin_x, min_y, g.origin_x, max_y);
  if (rows.row_start >= rows.row_end) return;
  const std::uint64_t r0 = rows.row_start, r1 = rows.row_end;
  const auto row_y = [&](std::uint64_t row) { return (static_cast<double>(row) + 0.5) * g.cell + g.origin_y; };
  // Compares as doubles before converting, so rows far off the grid, or NaN, end up at r0 or r1
  // instead of in an invalid cast.
  const auto clamp_row = [&](double v) {
    if (!(v > static_cast<double>(r0))) return r0;
    if (v >= static_cast<double>(r1)) return r1;
    return static_cast<std::uint64_t>(v);
  };
  // Each edge meets only the rows between its ends: their crossings are
  // bucketed by row (counted, then placed), instead of every row testing
  // every edge. The rows an edge may meet are widened by a row on each side
  // and each is tested exactly as the scan line would.
  const auto for_each_crossing = [&](auto&& emit) {
    for (const auto& ring : rings) {
      const std::size_t n = ring.size();
      for (std::size_t i = 0; i < n; ++i) {
        const Point& a = ring[i];
        const Point& b = ring[(i + 1) % n];
        // Taking off 0.5 puts row centres on whole numbers: a y that lies 3.5 cells above the
        // origin becomes 3, the centre of row 3.
        const double lo = (std::min(a.y, b.y) - g.origin_y) / g.cell - 0.5;
        const double hi = (std::max(a.y, b.y) - g.origin_y) / g.cell - 0.5;
        const std::uint64_t first = clamp_row(std::floor(lo) - 1.0), last = clamp_row(std::floor(hi) + 2.0);
        for (std::uint64_t row = first; row < last; ++row) {
          const double yc = row_y(row);
          // Counts an edge only if its ends lie on different sides of the scan line, with a point
          // on the line belonging to the upper side. A contour passing through a vertex is so
          // counted once, and horizontal edges are skipped, which keeps the division below from
          // meeting zero.
          if ((yc >= a.y) == (yc >= b.y)) continue;
          const double x = (b.x - a.x) * ((yc - a.y) / (b.y - a.y)) + a.x;
          if (!std::isnan(x)) emit(row - r0, x);
        }
      }
    }
  };
  const std::size_t row_count = r1 - r0;
  std::vector<std::size_t> offsets(row_count + 1, 0);
  // Counts go one slot to the right so that the running sum gives each row's start: counts 2, 0, 4
  // become offsets 0, 2, 2, 6. Both passes must emit the same crossings, or the second would write
  // outside its row's bucket.
  for_each_crossing([&](std::size_t row, double) { ++offsets[row + 1]; });
  for (std::size_t r = 0; r < row_count; ++r) offsets[r + 1] += offsets[r];
  std::vector<double> xs(offsets[row_count]);
  // A second copy serves as write positions, since the original offsets are still needed to find
  // the buckets.
  std::vector<std::size_t> fill = offsets;
  for_each_crossing([&](std::size_t row, double x) { xs[fill[row]++] = x; });
  for (std::size_t r = 0; r < row_count; ++r) {
    const auto begin = xs.begin() + static_cast<std::ptrdiff_t>(offsets[r]);
    const auto end = xs.begin() + static_cast<std::ptrdiff_t>(offsets[r + 1]);
    std::sort(begin, end);
    const double yc = row_y(r0 + r);
    std::uint8_t* line = g.cells.data() + (r0 + r) * g.cols;
    // A crossing left without a partner, possible when a NaN x was dropped, opens no span.
    for (auto k = begin; k != end && k + 1 != end; k += 2) {
      const CellRange span = cell_range(g, *k, yc, *(k + 1), yc);
      if (span.col_start < span.col_end) std::fill(line + span.col_start, line + span.col_end, std::uint8_t{1});
    }
  }
}

// Anything but an array gives an empty list, which the fills treat as nothing to draw.
std::vector<Point> read_points(const json& value) {
  std::vector<Point> points;
  if (!value.is_array()) return points;
  points.reserve(value.size());
  for (const json& e : value) points.push_back(input::point_from_array(e));
  return points;
}

// No filter admits everything. With a filter, copper without a net name is still admitted, while
// an empty list refuses every named net.
bool net_allowed(const NetFilter& filter, const json* net) {
  if (!filter) return true;
  if (!net || !net->is_string() || net->get_ref<const std::string&>().empty()) return true;
  const std::string& name = net->get_ref<const std::string&>();
  return std::any_of(filter->begin(), filter->end(), [&](const std::string& f) { return text::iequals_ascii(f, name); });
}

// A layer of "*.Cu" matches whichever layer is asked for, so such an item is drawn on every layer
// that is not a plane.
bool on_layer_and_net(const json& item, std::string_view layer, const NetFilter& filter) {
  const json* l = input::member(item, "layer");
  if (!l || !l->is_string()) return false;
  const std::string& name = l->get_ref<const std::string&>();
  if (name != layer && name != "*.Cu") return false;
  return net_allowed(filter, input::member(item, "net"));
}

// Problems are reported in a fixed order: board, outline, stack. A stack that cannot be read and
// one without copper layers give the same no_stack reply.
std::expected<CopperInputs, json> load_copper_inputs(const json& input) {
  const auto board = input::require_board(input);
  if (!board) return std::unexpected(board.error());
  const json* outline = input::member(**board, "outline");
  if (!outline || !outline->is_array() || outline->size() < 3) {
    return std::unexpected(input::error_reply("no_outline", "the board has no outline"));
  }
  CopperInputs in;
  in.board = *board;
  in.pours = input::read_pours(input);
  if (const auto stack = input::read_stack(input)) in.layers = impedance::stack_copper_layers(*stack);
  if (in.layers.empty()) {
    return std::unexpected(input::error_reply("no_stack", "the input has no stack: pass the layer_stack companion as stack"));
  }
  return in;
}

// A missing or non-numeric value means 0.1, and numbers are held between 0.02 and 1.0: a request
// for 0 becomes 0.02, so the cell size can be divided by.
double read_resolution_mm(const json& args) {
  const json* r = input::member(args, "resolutionMm");
  double cell = r && r->is_number() ? r->get<double>() : 0.1;
  cell = std::max(cell, 0.02);
  return std::min(cell, 1.0);
}

std::expected<CopperMap, json> build_copper_map(const json& board, std::span<const json> pours,
                                                std::span<const impedance::StackCopperLayer> layers, double cell,
                                                const NetFilter& filter) {
  const std::vector<Point> outline = input::board_outline_polygon(board);
  std::vector<double> xs, ys;
  for (const Point& p : outline) {
    xs.push_back(p.x);
    ys.push_back(p.y);
  }
  const double min_x = fold_min(xs), min_y = fold_min(ys);
  const double max_x = fold_max(xs, -kLargest), max_y = fold_max(ys, -kLargest);

  // Refuse before allocating: the grids' cells, counted without overflow.
  const GridSize size = grid_size(min_x, min_y, max_x, max_y, cell);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // One grid per layer plus the mask: 1000 by 800 cells with four layers count as 4,000,000.
  const std::uint64_t grids = static_cast<std::uint64_t>(layers.size()) + 1;
  // Tests by division, since the products themselves could wrap round. The second product is only
  // formed once the first is known to fit.
  const bool overflow = size.cols > kMax / size.rows || size.cols * size.rows > kMax / grids;
  const std::uint64_t total = overflow ? 0 : size.cols * size.rows * grids;
  if (overflow || total > kMaxMapCells) {
    const std::string count =
        overflow ? text::plain_number(static_cast<double>(size.cols) * static_cast<double>(size.rows) *
                                      (static_cast<double>(layers.size()) + 1.0))
                 : std::to_string(total);
    return std::unexpected(input::error_reply("too_many_cells", "the copper map would have " + count +
                                                                    " cells: use a coarser resolutionMm"));
  }

  CopperMap map;
  map.mask = new_grid(min_x, min_y, max_x, max_y, cell);
  fill_rings(map.mask, std::span(&outline, 1));
  for (const impedance::StackCopperLayer& layer : layers) {
    // A plane is taken as solid copper over the whole board, whatever its net or the filter. It
    // gets no entry in without_pours, and return_path tells planes from other layers by that.
    if (layer.plane) {
      map.layers.insert_or_assign(layer.name, map.mask);
      continue;
    }
    CopperGrid grid = new_grid(min_x, min_y, max_x, max_y, cell);
    for (const json& t : input::array_items(board, "tracks")) {
      if (!on_layer_and_net(t, layer.name, filter)) continue;
      stroke_segment(grid, coord(t, "start", "x"), coord(t, "start", "y"), coord(t, "end", "x"), coord(t, "end", "y"),
                     num(t, "width"));
    }
    for (const json& a : input::array_items(board, "arcs")) {
      if (on_layer_and_net(a, layer.name, filter)) draw_arc(grid, a);
    }
    for (const json& p : input::array_items(board, "pads")) {
      if (on_layer_and_net(p, layer.name, filter)) draw_pad(grid, p);
    }
    // Vias carry no layer test: each is drawn on every layer that is not a plane.
    for (const json& v : input::array_items(board, "vias")) {
      if (net_allowed(filter, input::member(v, "net"))) {
        stroke_disc(grid, coord(v, "position", "x"), coord(v, "position", "y"), num(v, "size"));
      }
    }
    // Taken before the pours are drawn and already clipped to the board, so that return_path can
    // ask about the other copper alone.
    std::vector<bool> without_pours(grid.cells.size());
    for (std::size_t i = 0; i < grid.cells.size(); ++i) without_pours[i] = (grid.cells[i] & map.mask.cells[i]) != 0;
    map.without_pours.insert_or_assign(layer.name, std::move(without_pours));
    for (const json& pour : pours) {
      const json* l = input::member(pour, "layer");
      if (l && l->is_string() && l->get_ref<const std::string&>() == layer.name) draw_pour(grid, pour);
    }
    // Clipping comes last, so copper of any kind outside the outline is dropped.
    for (std::size_t i = 0; i < grid.cells.size(); ++i) grid.cells[i] &= map.mask.cells[i];
    map.layers.insert_or_assign(layer.name, std::move(grid));
  }
  return map;
}

// An unknown layer counts as 0 percent, and the floor of one cell avoids dividing by zero when the
// mask is empty.
double layer_percent(const std::map<std::string, CopperGrid>& layers, std::string_view name, std::uint64_t board_cells) {
  const auto it = layers.find(std::string(name));
  if (it == layers.end()) return 0.0;
  return static_cast<double>(copper_cells(it->second)) * 100.0 / static_cast<double>(std::max<std::uint64_t>(board_cells, 1));
}

// Summing works as counting only because cells hold 0 or 1.
std::uint64_t copper_cells(const CopperGrid& grid) {
  std::uint64_t n = 0;
  for (const std::uint8_t c : grid.cells) n += c;
  return n;
}

}  // namespace eda_checks::coppermap
