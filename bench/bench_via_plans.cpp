// The via fence and the length tuning plan on generated boards, through
// eda_checks::run. Targets: via_fence with edge on a board of 5,000
// obstacles and 200 mm of fenced track at pitch 0.5 under 20 ms, and 5,000
// obstacles costing at most twice what 500 cost (the picker looks sites up
// through the engine's spatial index: the ratio counter holds the figure);
// length_tune on a net of 100 tracks among 5,000 obstacles under 50 ms.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <random>

#include "eda_checks/eda_checks.hpp"

namespace {

using nlohmann::json;

json segment(double x1, double y1, double x2, double y2, const std::string& net, const char* layer = "F.Cu",
             double width = 0.2) {
  return {{"start", {{"x", x1}, {"y", y1}}}, {"end", {{"x", x2}, {"y", y2}}}, {"width", width}, {"layer", layer},
          {"net", net}};
}

// A 300 x 200 mm board with `obstacles` pieces of other copper (half short
// tracks, half vias) scattered away from a band round y = 100, where the
// fenced ANT_RF track runs 200 mm long.
json fence_input(std::size_t obstacles) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> ux(2.0, 298.0), uy(2.0, 198.0), step(-2.0, 2.0);
  json tracks = json::array(), vias = json::array();
  tracks.push_back(segment(50, 100, 250, 100, "ANT_RF", "F.Cu", 0.3));
  while (tracks.size() + vias.size() < obstacles + 1) {
    const double x = ux(rng), y = uy(rng);
    if (y > 95 && y < 105) continue;
    if (tracks.size() <= vias.size()) {
      tracks.push_back(segment(x, y, x + step(rng), y + step(rng), "N" + std::to_string(tracks.size() % 500)));
    } else {
      vias.push_back(
          {{"position", {{"x", x}, {"y", y}}}, {"size", 0.45}, {"net", "N" + std::to_string(vias.size() % 500)}});
    }
  }
  json board = {{"nets", {"GND", "ANT_RF"}}, {"tracks", std::move(tracks)}, {"vias", std::move(vias)},
                {"outline", {{0, 0}, {300, 0}, {300, 200}, {0, 200}}}};
  return {{"board", std::move(board)},
          {"args", {{"viaNet", "GND"}, {"nets", {"ANT_RF"}}, {"edge", true}, {"pitchMm", 0.5}}}};
}

double fence_ms(const json& in) {
  const auto t0 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(eda_checks::run("via_fence", in));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ViaFenceEdge(benchmark::State& state) {
  const json in = fence_input(static_cast<std::size_t>(state.range(0)));
  if (eda_checks::run("via_fence", in)["success"] != true) state.SkipWithError("the fence plans no via");
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("via_fence", in));
  state.counters["targetMs"] = 20;
}
BENCHMARK(BM_ViaFenceEdge)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// 5,000 obstacles against 500, best of several runs each.
void BM_ViaFenceObstacleRatio(benchmark::State& state) {
  const json small = fence_input(500), large = fence_input(5000);
  double ratio = 0.0;
  for (auto _ : state) {
    double best_small = 1e9, best_large = 1e9;
    for (int i = 0; i < 5; ++i) {
      best_small = std::min(best_small, fence_ms(small));
      best_large = std::min(best_large, fence_ms(large));
    }
    ratio = best_large / best_small;
  }
  state.counters["ratio5000to500"] = ratio;
  state.counters["targetRatioAtMost"] = 2;
}
BENCHMARK(BM_ViaFenceObstacleRatio)->Iterations(3)->Unit(benchmark::kMillisecond);

// The tuned net: 100 tracks of 4 mm in a row along y = 100; 5,000 other
// pieces of copper away from it.
json tune_input() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> ux(2.0, 298.0), uy(2.0, 198.0), step(-2.0, 2.0);
  json tracks = json::array(), vias = json::array();
  // The 61st track is the longest: the meander goes there.
  for (int i = 0; i < 100; ++i) {
    const double x = 20.0 + 2.5 * i;
    tracks.push_back(segment(x, 100, x + (i == 60 ? 2.4 : 2.0), 100, "SIG", "F.Cu", 0.15));
  }
  std::size_t others = 0;
  while (others < 5000) {
    const double x = ux(rng), y = uy(rng);
    if (y > 94 && y < 106) continue;
    if (others % 2 == 0) {
      tracks.push_back(segment(x, y, x + step(rng), y + step(rng), "N" + std::to_string(others % 500)));
    } else {
      vias.push_back(
          {{"position", {{"x", x}, {"y", y}}}, {"size", 0.45}, {"net", "N" + std::to_string(others % 500)}});
    }
    ++others;
  }
  json board = {{"tracks", std::move(tracks)}, {"vias", std::move(vias)},
                {"outline", {{0, 0}, {300, 0}, {300, 200}, {0, 200}}}, {"revision", 1}};
  return {{"board", std::move(board)}, {"args", {{"net", "SIG"}, {"targetMm", 203.0}}}};
}

void BM_LengthTune100Tracks(benchmark::State& state) {
  const json in = tune_input();
  const json probe = eda_checks::run("length_tune", in);
  if (!probe.contains("plan")) state.SkipWithError(probe.dump().substr(0, 300).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("length_tune", in));
  state.counters["targetMs"] = 50;
}
BENCHMARK(BM_LengthTune100Tracks)->Unit(benchmark::kMillisecond);

}  // namespace
