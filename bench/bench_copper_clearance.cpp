// The copper-to-copper clearance of the fab check on large boards. Target: a
// board of 10,000 tracks, 5,000 pads and 1,000 vias measured in under 100 ms,
// and a board four times as large (four times the area and the items) in under
// five times as long: both sizes run in one run of this program.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "eda_checks/fab.hpp"

namespace {

using nlohmann::json;

// `scale` times the base board: 10,000 tracks, 5,000 pads and 1,000 vias on a
// 100 mm square, the side growing by the scale's square root so that the
// density stays the same. Every item sits in a cell of its own of a 0.75 mm
// lattice, so that no two items touch and the search has to measure: the
// nearest gaps are about 0.15 mm, as on a routed board.
json board_of(int scale) {
  constexpr double kCell = 0.75;
  const double side = 100.0 * std::sqrt(static_cast<double>(scale));
  const auto per_row = static_cast<int>(side / kCell);
  std::vector<int> cells(static_cast<std::size_t>(per_row) * static_cast<std::size_t>(per_row));
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<int>(i);
  std::mt19937 rng(7);
  std::shuffle(cells.begin(), cells.end(), rng);
  std::uniform_real_distribution<double> jitter(-0.02, 0.02);
  std::size_t next = 0;
  const auto centre = [&] {
    const int c = cells[next++];
    return std::pair{(c % per_row + 0.5) * kCell + jitter(rng), (c / per_row + 0.5) * kCell + jitter(rng)};
  };
  const char* layers[] = {"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"};
  const auto net = [](int i) { return "N" + std::to_string(i % 3000); };
  json tracks = json::array(), pads = json::array(), vias = json::array();
  for (int i = 0; i < 10000 * scale; ++i) {
    const auto [x, y] = centre();
    const bool along_x = i % 2 == 0;
    tracks.push_back({{"start", {{"x", along_x ? x - 0.25 : x}, {"y", along_x ? y : y - 0.25}}},
                      {"end", {{"x", along_x ? x + 0.25 : x}, {"y", along_x ? y : y + 0.25}}},
                      {"width", 0.1}, {"layer", layers[i % 4]}, {"net", net(i)}});
  }
  for (int i = 0; i < 5000 * scale; ++i) {
    const auto [x, y] = centre();
    pads.push_back({{"ref", "U" + std::to_string(i / 20)}, {"name", std::to_string(i % 20)}, {"x", x}, {"y", y},
                    {"sizeX", 0.4}, {"sizeY", 0.5}, {"rotation", (i % 4) * 30.0}, {"shape", i % 2 ? "round" : "rect"},
                    {"layer", i % 5 ? "F.Cu" : "B.Cu"}, {"net", net(i + 7)}});
  }
  for (int i = 0; i < 1000 * scale; ++i) {
    const auto [x, y] = centre();
    vias.push_back({{"position", {{"x", x}, {"y", y}}}, {"size", 0.45}, {"drill", 0.2}, {"net", net(i + 13)}});
  }
  return {{"tracks", std::move(tracks)}, {"pads", std::move(pads)}, {"vias", std::move(vias)},
          {"outline", {{0, 0}, {side, 0}, {side, side}, {0, side}}}};
}

void BM_CopperClearance(benchmark::State& state) {
  const json board = board_of(static_cast<int>(state.range(0)));
  const json input = {{"board", board}};
  const std::vector<json> pours;
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::fab::measure_copper_clearance(board, pours, input));
}
BENCHMARK(BM_CopperClearance)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
