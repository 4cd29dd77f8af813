// Reading a large OutJob: one group of 100,000 outputs, each switched on for
// one of four media and carrying two configuration items (about 600,000
// lines). Target: linear in the outputs (the half-size job beside it takes
// about half), some seconds for the whole job rather than minutes.
#include <benchmark/benchmark.h>

#include <string>

#include "files/inspect/inspect.hpp"

namespace {

std::string outjob_text(int outputs) {
  std::string text = "[OutputJobFile]\r\nVersion=1.0\r\n[OutputGroup1]\r\nName=Fab\r\n";
  for (int m = 1; m <= 4; ++m) text += "OutputMedium" + std::to_string(m) + "=Medium " + std::to_string(m) + "\r\n";
  for (int n = 1; n <= outputs; ++n) {
    const std::string num = std::to_string(n);
    text += "OutputType" + num + "=Gerber\r\nOutputName" + num + "=Output " + num + "\r\nOutputEnabled" + num +
            "_OutputMedium" + std::to_string(n % 4 + 1) + "=1\r\nConfiguration" + num +
            "_Item1=Record=GerberView|GerberUnit=Metric\r\nConfiguration" + num + "_Item2=Plot.Set=1~1,2~1\r\n";
  }
  return text;
}

void BM_OutJobInfo(benchmark::State& state) {
  const std::string text = outjob_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto groups = inspect::outjob_info(text);
    benchmark::DoNotOptimize(groups);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_OutJobInfo)->Arg(50'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
