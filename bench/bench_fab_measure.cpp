// The board measurement for fab limits on a large board. Target: a board of
// 20,000 tracks, 10,000 vias and 5,000 pads inside a 100-point outline
// measured in under 50 ms (the hole gaps by one sweep over the holes sorted
// by x, never over all pairs).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>

#include "eda_checks/fab.hpp"

namespace {

using nlohmann::json;

json large_board() {
  json outline = json::array();
  for (int i = 0; i < 100; ++i) {
    const double a = 2 * std::numbers::pi * i / 100;
    outline.push_back({100 + 95 * std::cos(a), 100 + 95 * std::sin(a)});
  }
  json tracks = json::array(), vias = json::array(), pads = json::array();
  for (int i = 0; i < 20000; ++i) {
    const double x = 30 + (i % 140), y = 30 + (i / 140) % 140 + 0.3 * (i % 3);
    tracks.push_back({{"layer", i % 4 == 0 ? "B.Cu" : "F.Cu"}, {"width", 0.15 + 0.01 * (i % 7)}, {"net", "N" + std::to_string(i % 500)},
                      {"start", {{"x", x}, {"y", y}}}, {"end", {{"x", x + 0.8}, {"y", y}}}});
  }
  for (int i = 0; i < 10000; ++i) {
    vias.push_back({{"drill", 0.3}, {"size", 0.6}, {"net", "N" + std::to_string(i % 500)},
                    {"position", {{"x", 30 + (i % 100) * 1.4}, {"y", 30 + (i / 100) * 1.4}}}});
  }
  for (int i = 0; i < 5000; ++i) {
    pads.push_back({{"ref", "U" + std::to_string(i / 50)}, {"name", std::to_string(i % 50)}, {"x", 31.1 + (i % 70) * 2},
                    {"y", 31.3 + (i / 70) * 2}, {"sizeX", 1.2}, {"sizeY", 0.6}, {"drill", i % 5 == 0 ? 0.8 : 0.0}});
  }
  return {{"outline", std::move(outline)}, {"tracks", std::move(tracks)}, {"vias", std::move(vias)}, {"pads", std::move(pads)}};
}

void BM_MeasureBoard(benchmark::State& state) {
  const json board = large_board();
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::fab::measure_board(board));
}
BENCHMARK(BM_MeasureBoard)->Unit(benchmark::kMillisecond);

}  // namespace
