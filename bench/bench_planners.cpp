// The engine planners on generated boards of 2,000 parts and 20,000 pads,
// through eda_checks::run. Targets: find_space at its default radius under
// 20 ms, check_orientation under 100 ms; the overlap listing of find_space
// beside them. The reference beside them is one
// copy of the same engine input, measured in the same run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "eda_checks.hpp"
#include "support/placement_board.hpp"

namespace {

using nlohmann::json;

const json& placement_input() {
  static const json in = placement_board::make_input();
  return in;
}

// 1,000 ICs of 18 pads and 1,000 two-pad parts beside them, each two-pad
// part joining a pin of its IC to a pin of the next one, a GND net on every
// IC and every tenth two-pad part: 2,000 parts, 20,000 pads.
json orientation_input() {
  json comps = json::array(), pads = json::array();
  for (int i = 0; i < 1000; ++i) {
    const double cx = 8.0 + 8.0 * (i % 40), cy = 8.0 + 8.0 * (i / 40);
    const std::string ic = "U" + std::to_string(i + 1);
    comps.push_back({{"ref", ic}, {"x", cx}, {"y", cy}, {"rotation", 0.0}});
    for (int k = 0; k < 18; ++k) {
      const std::string net = k == 0 ? "GND" : k == 1 ? "A" + std::to_string(i) : k == 2 ? "A" + std::to_string(i == 0 ? 999 : i - 1)
                                                                                       : "S" + std::to_string(i * 18 + k);
      pads.push_back({{"ref", ic}, {"name", std::to_string(k + 1)}, {"x", cx - 2.0 + 0.5 * (k % 9)},
                      {"y", cy + (k < 9 ? -1.5 : 1.5)}, {"sizeX", 0.3}, {"sizeY", 0.8}, {"net", net}});
    }
    const std::string r = "R" + std::to_string(i + 1);
    const double rx = cx + 3.5, ry = cy + 3.0;
    comps.push_back({{"ref", r}, {"x", rx}, {"y", ry}, {"rotation", 90.0 * (i % 4)}});
    pads.push_back({{"ref", r}, {"name", "1"}, {"x", rx - 0.8}, {"y", ry}, {"sizeX", 0.8}, {"sizeY", 0.9},
                    {"net", "A" + std::to_string(i)}});
    pads.push_back({{"ref", r}, {"name", "2"}, {"x", rx + 0.8}, {"y", ry}, {"sizeX", 0.8}, {"sizeY", 0.9},
                    {"net", i % 10 == 0 ? std::string("GND") : "A" + std::to_string((i + 1) % 1000)}});
  }
  return {{"board", {{"success", true}, {"components", std::move(comps)}, {"pads", std::move(pads)}}},
          {"args", json::object()}};
}

void BM_ReferenceCopyInput(benchmark::State& state) {
  for (auto _ : state) {
    json copy = placement_input();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ReferenceCopyInput)->Unit(benchmark::kMillisecond);

void BM_FindSpaceDefaultRadius(benchmark::State& state) {
  json in = placement_input();
  in["args"] = {{"part", "R1026"}, {"near", "U1024"}, {"count", 5}};
  if (eda_checks::run("find_space", in)["success"] != true) state.SkipWithError("find_space found no spot");
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("find_space", in));
  state.counters["targetMs"] = 20;
}
BENCHMARK(BM_FindSpaceDefaultRadius)->Unit(benchmark::kMillisecond);

void BM_FindSpaceOverlaps(benchmark::State& state) {
  json in = placement_input();
  in["args"] = {{"check", true}};
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("find_space", in));
}
BENCHMARK(BM_FindSpaceOverlaps)->Unit(benchmark::kMillisecond);

void BM_CheckOrientation(benchmark::State& state) {
  static const json in = orientation_input();
  if (eda_checks::run("check_orientation", in)["checked"] != 1000) state.SkipWithError("not every part was checked");
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("check_orientation", in));
  state.counters["targetMs"] = 100;
}
BENCHMARK(BM_CheckOrientation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
