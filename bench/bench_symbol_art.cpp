// The KiCad symbol scan of add_symbol_art on a generated .kicad_sym whose
// wanted symbol comes last, behind many others. Target: a 20 MB file under
// 50 ms; the scan is linear in the file size (the complexity fit over 5, 10
// and 20 MB reports it as oN).
#include <benchmark/benchmark.h>

#include <string>

#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"

namespace {

// Filler symbols up to about `bytes`, then the baked symbol "TARGET".
std::string kicad_library(std::size_t bytes) {
  std::string text = "(kicad_symbol_lib (version 20231120) (generator ferrolink_bench)\n";
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += "  (symbol \"FILL_" + std::to_string(i) +
            "\" (property \"Reference\" \"U\" (at 0 0 0))\n"
            "    (symbol \"FILL_" + std::to_string(i) +
            "_0_1\" (rectangle (start -5.08 5.08) (end 5.08 -5.08) (stroke (width 0.254)))\n"
            "      (polyline (pts (xy -2.54 0) (xy 0 2.54) (xy 2.54 0)) (stroke (width 0.1)))\n"
            "      (pin passive line (at -7.62 2.54 0) (length 2.54) (name \"A\") (number \"1\"))))\n";
  }
  text += "  (symbol \"TARGET\" (symbol \"TARGET_0_1\" (rectangle (start -7.62 5.08) (end 7.62 -5.08))\n";
  for (int i = 0; i < 40; ++i) {
    text += "    (polyline (pts (xy -6 " + std::to_string(i % 5) + ") (xy 6 " + std::to_string(i % 5) + ")))\n";
  }
  text += "  ))\n)\n";
  return text;
}

void BM_KicadSymbolScan(benchmark::State& state) {
  const std::string text = kicad_library(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    const auto art = library::scan_kicad_symbol(text, "TARGET");
    if (!art.rect || art.polylines.size() != 40) state.SkipWithError("the target symbol was not read whole");
    benchmark::DoNotOptimize(art);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_KicadSymbolScan)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
