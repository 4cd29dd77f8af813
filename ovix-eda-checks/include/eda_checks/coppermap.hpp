// The copper map: the board's copper as square cells, one grid per copper
// layer. Its small arithmetic helpers are shared with the service, so their
// results are fixed exactly. The copper balance and return path checks read it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eda_base/geom/point.hpp"
#include "eda_checks/impedance.hpp"

namespace eda_checks::coppermap {

using geom::Point;

// The largest of `start` and the values. NaN values are passed over, and a NaN
// running value (such as a NaN start) gives way to the next value; an empty
// list answers `start` unchanged.
double fold_max(std::span<const double> values, double start);
// The smallest of the values and the largest finite double, NaN passed over.
double fold_min(std::span<const double> values);

// A double as a column, row or count: truncated toward zero; negative (or NaN)
// gives 0 and 2^64 or more gives 2^64 - 1.
std::uint64_t to_count(double value);

// One layer's raster: row-major cells (1 = copper) over a box starting at the
// origin (its lower-left corner); rows grow with y.
struct CopperGrid {
  std::vector<std::uint8_t> cells;
  double origin_x = 0.0;
  double origin_y = 0.0;
  double cell = 0.0;
  std::uint64_t cols = 1;
  std::uint64_t rows = 1;
};

struct GridSize {
  std::uint64_t cols = 1;
  std::uint64_t rows = 1;
};
// The columns and rows a grid over the box has at that cell size (at least 1 each).
GridSize grid_size(double x0, double y0, double x1, double y1, double cell);
// An empty grid over the box. It allocates cols x rows bytes: callers bound
// the size first (build_copper_map does).
CopperGrid new_grid(double x0, double y0, double x1, double y1, double cell);

// Columns and rows whose centres may lie in a box; ends exclusive.
struct CellRange {
  std::uint64_t col_start = 0;
  std::uint64_t row_start = 0;
  std::uint64_t col_end = 0;
  std::uint64_t row_end = 0;
};
CellRange cell_range(const CopperGrid& grid, double x0, double y0, double x1, double y1);
Point cell_center(const CopperGrid& grid, std::uint64_t col, std::uint64_t row);
// The place in `cells` of the cell holding the point; none outside the grid.
std::optional<std::uint64_t> cell_index(const CopperGrid& grid, double x, double y);
// The cell holding the point; 0 outside the grid.
std::uint8_t cell_at(const CopperGrid& grid, double x, double y);
// Marks the cells whose centre lies within width / 2 of the segment.
void stroke_segment(CopperGrid& grid, double ax, double ay, double bx, double by, double width);
// Marks the area the rings enclose together, even-odd, row by row.
void fill_rings(CopperGrid& grid, std::span<const std::vector<Point>> rings);

// [x, y] elements as points, a missing or non-numeric coordinate 0; a value
// that is no array gives none.
std::vector<Point> read_points(const nlohmann::json& value);

// A net filter: none admits every item; a list admits items without a net
// and those whose net equals an entry ignoring ASCII case.
using NetFilter = std::optional<std::vector<std::string>>;
bool net_allowed(const NetFilter& filter, const nlohmann::json* net);
// The item's `layer` is the layer name (or "*.Cu") and its net passes.
bool on_layer_and_net(const nlohmann::json& item, std::string_view layer, const NetFilter& filter);

struct CopperInputs {
  const nlohmann::json* board = nullptr;  // borrowed from the engine input
  std::vector<nlohmann::json> pours;
  std::vector<impedance::StackCopperLayer> layers;
};
// The board (require_board's failure unchanged), an outline of at least three
// points (else no_outline), the pours and the stack's copper layers (else
// no_stack).
std::expected<CopperInputs, nlohmann::json> load_copper_inputs(const nlohmann::json& input);
// The cell size: `resolutionMm` when a number, else 0.1, clamped to 0.02 .. 1.0.
double read_resolution_mm(const nlohmann::json& args);

struct CopperMap {
  CopperGrid mask;                           // the board outline
  std::map<std::string, CopperGrid> layers;  // per stack layer name
  // Per layer that is no plane: its cells that copper other than pour fills
  // marks (clipped to the outline), one bit a cell in the layers' order. A
  // check that decides pour fills exactly near their edges reads the rest here.
  std::map<std::string, std::vector<bool>> without_pours;
};
// A map holds (layers + 1) grids; above this many cells in all, it is refused.
inline constexpr std::uint64_t kMaxMapCells = 256'000'000;
// The copper of every stack layer, clipped to the outline; a plane layer is the
// mask. Refused (too_many_cells) before anything is allocated when the grids
// would hold more than kMaxMapCells cells.
std::expected<CopperMap, nlohmann::json> build_copper_map(const nlohmann::json& board,
                                                          std::span<const nlohmann::json> pours,
                                                          std::span<const impedance::StackCopperLayer> layers,
                                                          double cell, const NetFilter& filter);

// The copper share of a layer against the board cells, in percent; 0 when the
// map has no such layer.
double layer_percent(const std::map<std::string, CopperGrid>& layers, std::string_view name, std::uint64_t board_cells);
// The number of copper cells of a grid.
std::uint64_t copper_cells(const CopperGrid& grid);

// The checks: copper per layer with the balance of mirrored pairs, and signal
// tracks over no reference copper with patch pours planned for the gaps.
nlohmann::json copper_balance(const nlohmann::json& input);
nlohmann::json return_path(const nlohmann::json& input);

}  // namespace eda_checks::coppermap
