// Cross-probe pairing: 2,000 board parts with 5,000 symbols on ten sheets,
// half of the parts linked by unique id, a quarter by designator only, the
// rest without a symbol.
// - BM_CrossProbePairing: the pairing, which gives plain match records viewing
//   its inputs. Target: under 5 ms, through maps that keep the first match (no
//   scan of the symbols per part).
// - BM_CrossProbePairingAndRecords: the same pairing followed by building the
//   reply's JSON match records from it, so that the whole cost of the
//   cross-probe's matches stays in sight. A reference figure, with no target.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"

namespace {

using nlohmann::json;

struct Design {
  std::vector<std::string> sheets;
  json components = json::array();  // the symbols, sheet by sheet
  std::vector<project::ProbeSymbol> symbols;
  json parts = json::array();
  json model = json::array();
};

Design design(int parts, int symbols) {
  Design d;
  for (int s = 0; s < 10; ++s) d.sheets.push_back("C:\\proj\\Sheet" + std::to_string(s) + ".SchDoc");
  for (int i = 0; i < symbols; ++i) {
    d.components.push_back({{"designator", "R" + std::to_string(i)},
                            {"uniqueId", "ID" + std::to_string(i * 7919 % 100000)},
                            {"libReference", "RES"},
                            {"comment", "10k"}});
  }
  for (int i = 0; i < symbols; ++i) {
    d.symbols.push_back({&d.sheets[static_cast<std::size_t>(i * 10 / symbols)], &d.components[static_cast<std::size_t>(i)]});
  }
  for (int i = 0; i < parts; ++i) {
    const std::string ref = "R" + std::to_string(i % 4 == 3 ? symbols + i : i);
    const std::string source = i % 2 == 0 ? "\\TOP\\ID" + std::to_string(i * 7919 % 100000) : "";
    d.parts.push_back({{"designator", ref}, {"sourceUniqueId", source}});
    d.model.push_back({{"ref", ref}, {"side", "top"}, {"x", i * 1.5}, {"y", 2.0}, {"rotation", 90}});
  }
  return d;
}

void BM_CrossProbePairing(benchmark::State& state) {
  const Design d = design(2000, 5000);
  for (auto _ : state) {
    project::ProbeMatches matches = project::pair_board_parts(d.parts, d.model, d.symbols, {});
    benchmark::DoNotOptimize(matches);
  }
  state.counters["parts"] = 2000;
  state.counters["symbols"] = 5000;
}
BENCHMARK(BM_CrossProbePairing)->Unit(benchmark::kMillisecond);

void BM_CrossProbePairingAndRecords(benchmark::State& state) {
  const Design d = design(2000, 5000);
  for (auto _ : state) {
    json records = project::probe_match_records(project::pair_board_parts(d.parts, d.model, d.symbols, {}));
    benchmark::DoNotOptimize(records);
  }
  state.counters["parts"] = 2000;
  state.counters["symbols"] = 5000;
}
BENCHMARK(BM_CrossProbePairingAndRecords)->Unit(benchmark::kMillisecond);

}  // namespace
