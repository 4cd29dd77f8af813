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

#include "coppermap.hpp"
#include "eda_checks.hpp"
#include "impedance.hpp"

namespace {

using nlohmann::json;
namespace cm = eda_checks::coppermap;

// A ragged ring of n points round (cx, cy).
json ring(double cx, double cy, double r, int n) {
  json points = json::array();
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * std::numbers::pi * i / n;
    const double rr = r * (1.0 + 0.05 * std::sin(37.0 * a));
    points.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
  }
  return points;
}

json make_input() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(1.0, 99.0), step(-4.0, 4.0);
  const char* layers[] = {"F.Cu", "In2.Cu", "B.Cu"};
  json tracks = json::array(), pads = json::array(), vias = json::array();
  for (int i = 0; i < 10000; ++i) {
    const double x = u(rng), y = u(rng);
    tracks.push_back({{"start", {{"x", x}, {"y", y}}}, {"end", {{"x", x + step(rng)}, {"y", y + step(rng)}}},
                      {"width", 0.15}, {"layer", layers[i % 3]}, {"net", "N" + std::to_string(i % 2000)}});
  }
  for (int i = 0; i < 5000; ++i) {
    pads.push_back({{"x", u(rng)}, {"y", u(rng)}, {"sizeX", 0.6}, {"sizeY", 0.9}, {"rotation", (i % 4) * 30.0},
                    {"shape", i % 2 ? "round" : "rect"}, {"layer", i % 5 ? "F.Cu" : "B.Cu"},
                    {"net", i % 7 ? "N" + std::to_string(i % 2000) : "GND"}});
  }
  for (int i = 0; i < 1000; ++i) {
    vias.push_back({{"position", {{"x", u(rng)}, {"y", u(rng)}}}, {"size", 0.45}, {"drill", 0.2},
                    {"net", i % 3 ? "N" + std::to_string(i % 2000) : "GND"}});
  }
  json pours = json::array();
  pours.push_back({{"layer", "In2.Cu"}, {"net", "GND"}, {"filled", true},
                   {"fills", {{{"outline", ring(50, 50, 45, 10000)}, {"holes", json::array()}}}}});
  pours.push_back({{"layer", "B.Cu"}, {"net", "GND"}, {"filled", true},
                   {"fills", {{{"outline", ring(30, 60, 25, 9000)}, {"holes", {ring(30, 60, 10, 1000)}}}}}});
  json stack = {{"layers", {{{"name", "Top"}}, {{"name", "GND"}, {"kind", "plane"}, {"net", "GND"}}, {{"name", "Mid"}}, {{"name", "Bottom"}}}}};
  json board = {{"tracks", std::move(tracks)}, {"pads", std::move(pads)}, {"vias", std::move(vias)},
                {"polygons", {{{"net", "GND"}, {"layer", "In2.Cu"}}}},
                {"outline", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}}};
  return {{"board", std::move(board)}, {"pours", {{"zones", std::move(pours)}}}, {"stack", std::move(stack)}};
}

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

BENCHMARK_MAIN();
