// The pick-and-place texts of a large board. Target: the CSV placement list
// and JLCPCB's placement list of 20,000 placement rows, read from the agent's rows and
// sorted, under 20 ms; beside it, reading the rows alone.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "files/pos/pos.hpp"

namespace {

using nlohmann::json;

const char* kPrefixes[] = {"R", "C", "U", "L", "D", "Q", "J", "TP"};

// 20,000 rows in the agent's form, designators in a shuffled order.
json placement_rows() {
  json rows = json::array();
  for (int i = 0; i < 20000; ++i) {
    const int k = (i * 7919) % 20000;
    rows.push_back(json::array({std::string(kPrefixes[k % 8]) + std::to_string(k / 8 + 1), "FP-" + std::to_string(k % 40),
                                (k % 400) * 250000, (k / 400) * 250000, (k % 8) * 45000, k % 3 == 0,
                                k % 11 == 0 ? "10k, 1%" : "part " + std::to_string(k % 150), k % 13 == 0}));
  }
  return rows;
}

void BM_PlacementRecords(benchmark::State& state) {
  const json rows = placement_rows();
  for (auto _ : state) benchmark::DoNotOptimize(pos::placement_records(rows));
}
BENCHMARK(BM_PlacementRecords)->Unit(benchmark::kMillisecond);

void BM_PlacementAndCplTexts(benchmark::State& state) {
  const json rows = placement_rows();
  for (auto _ : state) {
    const std::vector<pos::PlacementRecord> records = pos::placement_records(rows);
    std::vector<const pos::PlacementRecord*> lines;
    lines.reserve(records.size());
    for (const auto& r : records) lines.push_back(&r);
    benchmark::DoNotOptimize(pos::placement_texts(lines, pos::Layout::csv, false, true));
  }
}
BENCHMARK(BM_PlacementAndCplTexts)->Unit(benchmark::kMillisecond);

}  // namespace
