// The layer census of layer_map get on a generated 20 MB library text full of
// layer records and other records. Target: under 100 ms.
#include <benchmark/benchmark.h>

#include <string>

#include "projects/layermap_verb/layermap_verb.hpp"

namespace {

// Layer records for 1024 mechanical layers, then footprint records up to `bytes`.
std::string library_text(std::size_t bytes) {
  std::string text = "|HEADER=Protel for Windows - PCB ASCII File Version 6.0";
  for (int i = 1; i <= 1024; ++i) {
    const std::string n = std::to_string(i);
    text += "|LAYER_V8_" + n + "NAME=Mechanical " + n + "|LAYER_V8_" + n + "MECHENABLED=" + (i % 64 == 0 ? "TRUE" : "FALSE");
  }
  text += "\n";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += "|RECORD=Track|INDEXFORSAVE=" + std::to_string(i) +
            "|SELECTION=FALSE|LAYER=TOP|X1=100.0000mil|Y1=200.0000mil|X2=300.0000mil|Y2=200.0000mil|WIDTH=10mil\n";
  }
  return text;
}

void BM_LayerCensus(benchmark::State& state) {
  const std::string text = library_text(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    const auto census = layermap_verb::layer_census(text);
    if (census.mechanical != 1024 || census.layer_records != 1024) state.SkipWithError("the census miscounted");
    benchmark::DoNotOptimize(census);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LayerCensus)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
