// The board's copper as a raster, one grid per copper layer of the stack, and
// the return-path analysis on it: signal tracks that run over no reference
// copper on either neighbouring layer, with a plan of patch pours for the gaps.
// The grid type and its primitives are the checks engine's.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "eda_checks/coppermap.hpp"  // the engine's grid and its primitives

#include "eda_base/geom/point.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace coppermap {

using eda_checks::coppermap::CopperGrid;
using eda_checks::geom::Point;

// One copper layer of the stack, top first.
struct StackCopperLayer {
  std::string name;
  bool isPlane = false;
  std::string net;  // a plane's net; empty for other layers
};

struct CopperInputs {
  nlohmann::json board;               // the board model reply, whole
  std::vector<nlohmann::json> zones;  // the pour state's zones
  std::vector<StackCopperLayer> layers;  // never empty
};

struct CopperShapes {
  CopperGrid boardMask;
  std::map<std::string, CopperGrid> layers;
  double cell = 0.0;  // the cell size the grids were made with
};

// The most cells one layer's grid holds; a finer asked cell size is widened
// to the smallest that stays within it.
inline constexpr std::uint64_t kMaxLayerCells = 16'000'000;

// The outline of a board model as one closed polygon (arc edges sampled at
// most 2 degrees apart with at least 4 steps); empty without one.
std::vector<Point> outline_polygon(const nlohmann::json& board);
// The stack's copper layers from the "layer_stack" data, named by position
// where an entry has no `layer`.
std::vector<StackCopperLayer> plane_layer_nets(const nlohmann::json& stack);
// The readiness guard, `filePath`, the board model, the pours and the stack;
// or the failure reply to answer.
std::expected<CopperInputs, nlohmann::json> load_copper_inputs(const nlohmann::json& args, zeziru::Port& io);
// The same after the readiness guard and the open: the board, pours and stack.
std::expected<CopperInputs, nlohmann::json> read_copper_inputs(zeziru::Port& io);
// The cell size used for a box at an asked cell size: the asked one, or the
// smallest larger one whose grid holds at most kMaxLayerCells cells.
double cell_within_limit(double x0, double y0, double x1, double y1, double cell);
// The copper of every layer at the cell size, clipped to the outline; with a
// net filter, only copper of those nets (exact names) and of no net, pours
// and planes whatever their net.
CopperShapes build_copper_shapes(const nlohmann::json& board, std::span<const nlohmann::json> zones,
                                 std::span<const StackCopperLayer> layers, double cell,
                                 const std::optional<std::vector<std::string>>& nets);

// The pours of `polygons` that no zone shows filled on their layer and net.
nlohmann::json zone_entry(std::span<const nlohmann::json> pours, std::span<const nlohmann::json> zones);

// One net's tracks on one layer, as the return-path analysis tallies them.
struct GapTally {
  double total = 0.0;
  double unreferenced = 0.0;
  std::optional<Point> firstGap;
  std::vector<Point> gapPoints;
};
// Boxes [minX, minY, maxX, maxY] round the points: a point joins the first
// box within 1 mm of it, then boxes within 1 mm of each other are merged.
std::vector<std::array<double, 4>> gap_runs(std::span<const Point> points);
// The report row of a tally, or none when nothing of it is unreferenced.
std::optional<nlohmann::json> reference_plane_gaps(const std::string& net, const std::string& layer,
                                                   const GapTally& tally);
// The analysis on inputs already loaded.
nlohmann::json return_path_report(const nlohmann::json& args, const CopperInputs& inputs);
// The whole analysis: inputs through the seams, then the report.
nlohmann::json return_path(const nlohmann::json& args, zeziru::Port& io);

}  // namespace coppermap
