// The placement checks on a generated board of 2,000 parts and 20,000 pads
// (an outline with rounded corners, a 2,000-pad GND net, one body box a
// part), through eda_checks::run. Targets: check_clearance pads mode under
// 100 ms, courtyard mode under 50 ms, placement_check under 200 ms,
// height_check under 20 ms. The reference beside them is one copy of the
// same engine input, measured in the same run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "eda_checks/eda_checks.hpp"
#include "support/placement_board.hpp"

namespace {

using nlohmann::json;

const json& input() {
  static const json in = placement_board::make_input();
  return in;
}

void run_check(benchmark::State& state, const char* check, json args, double target_ms) {
  json in = input();
  in["args"] = std::move(args);
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run(check, in));
  state.counters["targetMs"] = target_ms;
}

void BM_ReferenceCopyPlacementInput(benchmark::State& state) {
  for (auto _ : state) {
    json copy = input();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ReferenceCopyPlacementInput)->Unit(benchmark::kMillisecond);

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
