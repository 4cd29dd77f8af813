// Reading a simulation results file and building its signals: a generated
// file of waves of many points each (100 waves of 100,000 points at the top),
// read and reduced to the default ceiling. The target is under 1 s for the
// largest file, with the work growing linearly in the file size.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <string>

#include "simulation/sim/sim.hpp"

namespace {

void put(std::string& out, double v) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// `waves` transient waves of `points` points each.
std::string generated_sdf(std::size_t waves, std::size_t points) {
  std::string out = "SDF:1.0\nchart setups\n#ChartSetupsEnd\nChart: Transient Analysis\n";
  std::string block;
  for (std::size_t w = 0; w < waves; ++w) {
    out += "Wave: v(n" + std::to_string(w) + ")_p1\nWavePoints: " + std::to_string(points) +
           "\nWaveIsXComplex: FALSE\nWaveIsYComplex: FALSE\nWaveYUnitStr: V\nWaveSuffix: _p1\nWaveExtendedDataStart\n";
    block.clear();
    for (std::size_t i = 0; i < points; ++i) {
      put(block, static_cast<double>(i) * 1e-6);
      put(block, std::sin(static_cast<double>(i * (w + 1)) * 1e-3));
    }
    out += block;
    out += "\nWaveDataStart\n";
    out.append(block.size() / 2, '\0');
    out += "\n";
  }
  return out;
}

void BM_ReadSdfAndBuildSignals(benchmark::State& state) {
  const std::string file = generated_sdf(100, static_cast<std::size_t>(state.range(0)));
  std::size_t signals = 0;
  for (auto _ : state) {
    const auto waves = sim::read_sdf(file);
    const auto chosen = sim::select_signals(*waves, "tran", {}, 200);
    signals = chosen.signals.size();
    benchmark::DoNotOptimize(chosen);
  }
  state.counters["signals"] = static_cast<double>(signals);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.SetComplexityN(static_cast<std::int64_t>(file.size()));
}
// 100 waves of 12,500 to 100,000 points.
BENCHMARK(BM_ReadSdfAndBuildSignals)
    ->RangeMultiplier(2)
    ->Range(12500, 100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
