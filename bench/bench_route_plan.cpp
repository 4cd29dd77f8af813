// The route planner on a generated 100 x 80 mm two-layer board at gridMm 0.1
// (1.6 million grid cells, inside the search budget), through
// eda_checks::run. Two pads 90 mm apart sit on either side of a wall of other
// nets' tracks on both layers, open only far above the line between them, so
// that the search expands more than 400,000 nodes before it reaches the far
// pad (maxNodes 500000, vias allowed). Targets: the walled search under 1 s; the
// same walls cut into 5,000 pieces cost at most twice what 500 pieces cost,
// at the same count of expanded nodes (the counter beside each); a clear
// straight 90 mm route (900 grid steps) planned, smoothed and answered under
// 20 ms. The reference beside them is one copy of the walled input, measured
// in the same run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "eda_checks/eda_checks.hpp"

namespace {

using nlohmann::json;

json pad(const char* ref, double x, double y) {
  return {{"ref", ref}, {"name", "1"}, {"x", x}, {"y", y}, {"sizeX", 0.8}, {"sizeY", 0.8}, {"rotation", 0.0},
          {"shape", "rect"}, {"layer", "F.Cu"}, {"drill", 0.0}, {"net", "SIG"}};
}

// The board with `pieces` wall tracks in all (none: a clear board): a wall
// across the board at x = 50 on each layer, open above y = 63.
json walled_input(int pieces) {
  json tracks = json::array();
  const int per_line = pieces / 2;
  const double length = per_line > 0 ? 59.5 / per_line : 0.0;
  for (const char* layer : {"F.Cu", "B.Cu"}) {
    for (int k = 0; k < per_line; ++k) {
      tracks.push_back({{"start", {{"x", 50.0}, {"y", 0.5 + k * length}}},
                        {"end", {{"x", 50.0}, {"y", 0.5 + (k + 1) * length}}},
                        {"width", 0.2},
                        {"layer", layer},
                        {"net", "W" + std::to_string(k % 7)}});
    }
  }
  json board = {{"nets", {"SIG", "W0", "W1", "W2", "W3", "W4", "W5", "W6"}},
                {"pads", {pad("U1", 5, 40), pad("U2", 95, 40)}},
                {"tracks", std::move(tracks)},
                {"outline", {{0, 0}, {100, 0}, {100, 80}, {0, 80}}},
                {"revision", "r1"}};
  return {{"board", std::move(board)},
          {"args", {{"net", "SIG"}, {"from", "U1.1"}, {"to", "U2.1"}, {"gridMm", 0.1}, {"maxNodes", 500000}}}};
}

const json& walled(int pieces) {
  static const json five_hundred = walled_input(500);
  static const json five_thousand = walled_input(5000);
  return pieces == 500 ? five_hundred : five_thousand;
}

void BM_ReferenceCopyRoutePlanInput(benchmark::State& state) {
  const json& in = walled(5000);
  for (auto _ : state) {
    json copy = in;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ReferenceCopyRoutePlanInput)->Unit(benchmark::kMillisecond);

void BM_PlanRouteBehindWalls(benchmark::State& state) {
  const json& in = walled(static_cast<int>(state.range(0)));
  const json probe = eda_checks::run("plan_route", in);
  if (probe.value("found", false) != true) state.SkipWithError(probe.dump().substr(0, 300).c_str());
  const json* planner = probe.contains("planner") ? &probe["planner"] : nullptr;
  const double expanded = planner ? planner->value("expandedNodes", 0.0) : 0.0;
  if (expanded < 400000) state.SkipWithError(("only " + std::to_string(expanded) + " nodes expanded").c_str());
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("plan_route", in));
  state.counters["expandedNodes"] = expanded;
  state.counters["obstacles"] = static_cast<double>(state.range(0));
  state.counters["targetMs"] = 1000;
}
BENCHMARK(BM_PlanRouteBehindWalls)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_PlanRouteClearStraight(benchmark::State& state) {
  const json in = walled_input(0);
  const json probe = eda_checks::run("plan_route", in);
  if (probe.value("lengthMm", 0.0) != 90.0) state.SkipWithError(probe.dump().substr(0, 300).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("plan_route", in));
  state.counters["targetMs"] = 20;
}
BENCHMARK(BM_PlanRouteClearStraight)->Unit(benchmark::kMillisecond);

}  // namespace
