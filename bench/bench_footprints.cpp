// The footprint verbs' own work on large footprints: the footprint model of
// "lib_fp" data with 2,000 pads and 20,000 graphics (target: under 10 ms), and
// the edit script of 2,000 pad operations (target: under 5 ms). Each is
// measured at a tenth of the size too, so that the two figures show the work
// growing linearly with the footprint.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "board/fplayers/fplayers.hpp"
#include "files/layermap/layermap.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"

namespace {

using nlohmann::json;

json footprint_data(int pads, int graphics) {
  json data = {{"k", 10000000},
               {"name", "BIG"},
               {"layers", {{33, "Top Overlay"}, {57, "Mechanical 1", 4}, {71, "Mechanical 15"}, {80, "Top Courtyard", 11}}}};
  json& p = data["pads"] = json::array();
  for (int i = 0; i < pads; ++i) {
    p.push_back({std::to_string(i + 1), i * 10000, (i % 7) * 10000, 24000, 40000, i % 3 == 0 ? 32000 : 0, i % 3 == 0 ? 74 : 1,
                 2, 0, true});
  }
  json& g = data["other"] = json::array();
  const int layers[] = {33, 57, 71, 80};
  for (int i = 0; i < graphics; ++i) {
    json one = {4, layers[i % 4], i, -i, i + 1000, 1000 - i};
    if (i % 100 == 0) one.push_back("T" + std::to_string(i));
    g.push_back(std::move(one));
  }
  return data;
}

void BM_FootprintModel(benchmark::State& state) {
  const json data = footprint_data(static_cast<int>(state.range(0)), static_cast<int>(state.range(0)) * 10);
  for (auto _ : state) benchmark::DoNotOptimize(project::footprint_model(data, "C:/lib/Big.PcbLib", &fplayers::footprint_layers));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FootprintModel)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_FootprintEditScript(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  json pads = json::array();
  json added = json::array();
  std::vector<std::string> existing;
  for (int i = 0; i < n; ++i) {
    existing.push_back(std::to_string(i + 1));
    if (i % 2 == 0) {
      pads.push_back({{"number", std::to_string(i + 1)}, {"set", {{"at", {i * 0.25, 1.5}}, {"sizeMm", {0.6, 1.2}}}}});
    } else {
      added.push_back({{"number", "N" + std::to_string(i)}, {"at", {i * 0.25, -1.5}}, {"sizeMm", {0.6, 1.2}}, {"drillMm", 0.3}});
    }
  }
  const json args = {{"pads", pads}, {"addPads", added}, {"renumber", {{"sequential", true}}}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(project::apply_pad_operations(args, existing, [] { return layermap::MergedLayerMap{}; }));
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_FootprintEditScript)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
