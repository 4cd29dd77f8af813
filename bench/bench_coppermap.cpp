// The copper map and the return-path check on a generated 100 x 100 mm
// four-layer board (F.Cu, a GND plane, In2.Cu, B.Cu) with 10,000 tracks, 5,000
// pads, 1,000 vias and two pours of 10,000 fill points each. Targets:
// build_copper_map at 0.1 mm (a million cells a layer) under 100 ms, at
// 0.02 mm under 2 s, growing linearly with the cells; return_path at 0.1 mm
// under 150 ms. The reference beside them is allocating and clearing the same
// grids, measured in the same run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <random>

#include "eda_checks/coppermap.hpp"
#include "generated_copper_board.hpp"
#include "eda_checks/eda_checks.hpp"
#include "eda_checks/impedance.hpp"

namespace {

using nlohmann::json;
namespace cm = eda_checks::coppermap;

json make_input() { return bench_board::generated_copper_board(); }

const json& input() {
  static const json in = make_input();
  return in;
}

double resolution(const benchmark::State& state) { return static_cast<double>(state.range(0)) / 1000.0; }

void BM_ReferenceAllocateGrids(benchmark::State& state) {
  const double cell = resolution(state);
  std::uint64_t cells = 0;
  for (auto _ : state) {
    std::vector<cm::CopperGrid> grids;
    for (int i = 0; i < 5; ++i) grids.push_back(cm::new_grid(0, 0, 100, 100, cell));
    cells = grids[0].cells.size();
    benchmark::DoNotOptimize(grids);
  }
  state.counters["cellsPerLayer"] = static_cast<double>(cells);
}
BENCHMARK(BM_ReferenceAllocateGrids)->Arg(100)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_BuildCopperMap(benchmark::State& state) {
  const json& in = input();
  const auto layers = eda_checks::impedance::stack_copper_layers(in["stack"]);
  const std::vector<json> pours = in["pours"]["zones"].get<std::vector<json>>();
  const double cell = resolution(state);
  std::uint64_t cells = 0;
  for (auto _ : state) {
    auto map = cm::build_copper_map(in["board"], pours, layers, cell, std::nullopt);
    if (!map) {
      state.SkipWithError("the map was refused");
      break;
    }
    cells = map->mask.cells.size();
    benchmark::DoNotOptimize(map);
  }
  state.counters["cellsPerLayer"] = static_cast<double>(cells);
  state.counters["targetMs"] = cell >= 0.1 ? 100 : cell <= 0.02 ? 2000 : 0;
  state.SetComplexityN(static_cast<std::int64_t>(cells));
}
BENCHMARK(BM_BuildCopperMap)->Arg(100)->Arg(50)->Arg(20)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ReturnPath(benchmark::State& state) {
  json in = input();
  in["args"] = {{"resolutionMm", 0.1}};
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("return_path", in));
  state.counters["targetMs"] = 150;
}
BENCHMARK(BM_ReturnPath)->Unit(benchmark::kMillisecond);

}  // namespace
