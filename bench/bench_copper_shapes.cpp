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

#include "coppermap/coppermap.hpp"

namespace {

using nlohmann::json;

json ring(double cx, double cy, double r, int n) {
  json points = json::array();
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * std::numbers::pi * i / n;
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return points;
}

coppermap::CopperInputs make_inputs() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(1.0, 99.0), step(-4.0, 4.0);
  const char* layers[] = {"F.Cu", "In2.Cu", "B.Cu"};
  json tracks = json::array(), pads = json::array();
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
  coppermap::CopperInputs in;
  in.board = {{"tracks", std::move(tracks)}, {"pads", std::move(pads)}, {"polygons", {{{"net", "GND"}, {"layer", "In2.Cu"}}}},
              {"outline", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}}};
  in.zones = {{{"layer", "In2.Cu"}, {"net", "GND"}, {"filled", true},
               {"fills", {{{"outline", ring(50, 50, 45, 10000)}, {"holes", json::array()}}}}},
              {{"layer", "B.Cu"}, {"net", "GND"}, {"filled", true},
               {"fills", {{{"outline", ring(30, 60, 25, 9000)}, {"holes", {ring(30, 60, 10, 1000)}}}}}}};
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

BENCHMARK_MAIN();
