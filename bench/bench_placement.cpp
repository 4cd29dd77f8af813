// The placement checks on a generated board of 2,000 parts and 20,000 pads
// (an outline with rounded corners, a 2,000-pad GND net, one body box a
// part), through eda_checks::run. Targets: check_clearance pads mode under
// 100 ms, courtyard mode under 50 ms, placement_check under 200 ms,
// height_check under 20 ms. The reference beside them is one copy of the
// same engine input, measured in the same run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>

#include "eda_checks.hpp"
#include "support/rounded_outline.hpp"

namespace {

using nlohmann::json;

// A 250 x 200 mm board: 2,000 parts on a 50 x 40 grid of 5 mm cells, each
// with 10 pads in two rows (pad 1 on GND), a body over its pads, some parts
// on the bottom side and a few nudged into their neighbours.
json make_input() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> nudge(-0.3, 0.3);
  json comps = json::array(), pads = json::array(), bodies = json::array();
  for (int i = 0; i < 2000; ++i) {
    const double cx = 5.0 + 5.0 * (i % 50) + (i % 17 == 0 ? 1.6 : nudge(rng));
    const double cy = 5.0 + 5.0 * (i / 50) + nudge(rng);
    const std::string ref = (i % 3 == 0 ? "U" : i % 3 == 1 ? "C" : "R") + std::to_string(i + 1);
    const bool bottom = i % 11 == 0;
    comps.push_back({{"ref", ref}, {"x", cx}, {"y", cy}, {"rotation", 0.0}, {"side", bottom ? "bottom" : "top"},
                     {"pattern", "SOIC-10"}});
    for (int k = 0; k < 10; ++k) {
      const double px = cx - 1.6 + 0.8 * (k % 5), py = cy + (k < 5 ? -1.2 : 1.2);
      pads.push_back({{"ref", ref}, {"name", std::to_string(k + 1)}, {"x", px}, {"y", py}, {"sizeX", 0.5},
                      {"sizeY", 0.9}, {"rotation", 0.0}, {"shape", k % 2 ? "rect" : "round"},
                      {"layer", bottom ? "B.Cu" : "F.Cu"}, {"drill", 0.0},
                      {"net", k == 0 ? std::string("GND") : "N" + std::to_string((i * 10 + k) % 3000)}});
    }
    bodies.push_back({{"ref", ref}, {"side", bottom ? "bottom" : "top"}, {"x0", cx - 2.0}, {"y0", cy - 1.8},
                      {"x1", cx + 2.0}, {"y1", cy + 1.8}, {"z0", 0.0}, {"z1", 1.0 + 0.1 * (i % 20)}});
  }
  // The outline: a 250 x 200 rectangle with corners rounded at 5 mm.
  const double w = 255, h = 205, r = 5;
  json edges = rounded_outline_edges(w, h, r);
  json board = {{"success", true}, {"components", std::move(comps)}, {"pads", std::move(pads)},
                {"outline", {{0, 0}, {w, 0}, {w, h}, {0, h}}}, {"outlineEdges", std::move(edges)}};
  return {{"board", std::move(board)}, {"bodies", {{"success", true}, {"bodies", std::move(bodies)}}}};
}

const json& input() {
  static const json in = make_input();
  return in;
}

void run_check(benchmark::State& state, const char* check, json args, double target_ms) {
  json in = input();
  in["args"] = std::move(args);
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run(check, in));
  state.counters["targetMs"] = target_ms;
}

void BM_ReferenceCopyInput(benchmark::State& state) {
  for (auto _ : state) {
    json copy = input();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ReferenceCopyInput)->Unit(benchmark::kMillisecond);

void BM_ClearancePads(benchmark::State& state) { run_check(state, "check_clearance", {{"mode", "pads"}}, 100); }
BENCHMARK(BM_ClearancePads)->Unit(benchmark::kMillisecond);

void BM_ClearanceCourtyard(benchmark::State& state) { run_check(state, "check_clearance", json::object(), 50); }
BENCHMARK(BM_ClearanceCourtyard)->Unit(benchmark::kMillisecond);

void BM_PlacementCheck(benchmark::State& state) { run_check(state, "placement_check", json::object(), 200); }
BENCHMARK(BM_PlacementCheck)->Unit(benchmark::kMillisecond);

void BM_HeightCheck(benchmark::State& state) {
  json in = {{"bodies", input()["bodies"]}, {"args", json::object()}};
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("height_check", in));
  state.counters["targetMs"] = 20;
}
BENCHMARK(BM_HeightCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
