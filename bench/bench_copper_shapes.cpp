// The service's copper raster and return-path analysis on a generated
// 100 x 100 mm four-layer board (F.Cu, a GND plane, In2.Cu, B.Cu) with 10,000
// tracks, 5,000 pads and two GND pours, at 0.1 mm. Target: the shapes and the
// return-path report together under 150 ms. The gap runs of many scattered
// samples are timed beside it: merging picks up where it left off instead of
// scanning every pair again after each merge.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <random>

#include "board/coppermap/coppermap.hpp"
#include "generated_copper_board.hpp"

namespace {

using nlohmann::json;

// The shared generated board without its vias, with the stack's plane.
coppermap::CopperInputs make_inputs() {
  json generated = bench_board::generated_copper_board();
  coppermap::CopperInputs in;
  in.board = std::move(generated["board"]);
  in.board.erase("vias");
  in.zones = std::move(generated["pours"]["zones"]);
  in.layers = {{"F.Cu", false, ""}, {"In1.Cu", true, "GND"}, {"In2.Cu", false, ""}, {"B.Cu", false, ""}};
  return in;
}

const coppermap::CopperInputs& inputs() {
  static const coppermap::CopperInputs in = make_inputs();
  return in;
}

void BM_BuildCopperShapes(benchmark::State& state) {
  const auto& in = inputs();
  for (auto _ : state) {
    benchmark::DoNotOptimize(coppermap::build_copper_shapes(in.board, in.zones, in.layers, 0.1, std::nullopt));
  }
}
BENCHMARK(BM_BuildCopperShapes)->Unit(benchmark::kMillisecond);

void BM_ReturnPathReport(benchmark::State& state) {
  const auto& in = inputs();
  const json args = {{"resolutionMm", 0.1}};
  std::size_t rows = 0;
  for (auto _ : state) {
    const json report = coppermap::return_path_report(args, in);
    rows = report["nets"].size();
    benchmark::DoNotOptimize(report);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["targetMs"] = 150;
}
BENCHMARK(BM_ReturnPathReport)->Unit(benchmark::kMillisecond);

// Samples on a line in clusters 2.3 mm apart (each its own run at first) and
// one sample per cluster that reaches the next: the merges chain every run
// into one.
void BM_GapRuns(benchmark::State& state) {
  const auto clusters = static_cast<int>(state.range(0));
  std::vector<coppermap::Point> points;
  for (int i = 0; i < clusters; ++i) {
    for (int k = 0; k < 5; ++k) points.push_back({i * 2.3 + k * 0.1, 0.0});
  }
  for (int i = 0; i < clusters; ++i) points.push_back({i * 2.3 + 1.35, 0.0});
  std::size_t runs = 0;
  for (auto _ : state) {
    const auto built = coppermap::gap_runs(points);
    runs = built.size();
    benchmark::DoNotOptimize(built);
  }
  state.counters["runs"] = static_cast<double>(runs);
  state.SetComplexityN(clusters);
}
BENCHMARK(BM_GapRuns)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
