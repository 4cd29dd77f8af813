// The artwork import on plates with many round holes: every hole is joined to
// the outline through the nearest vertex it can see. Targets: 400 holes of 32
// points (about 13,000 points) under 300 ms, 1,600 holes under 2 s; and many
// separate squares with holes (below). Also the
// refusal of a document of nested entities, which must take well under a second.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>

#include "peak_rss.hpp"
#include "support/svg_artwork.hpp"
#include "eda_checks/writers/svgart.hpp"

namespace {

using nlohmann::json;

void BM_RefuseNestedEntities(benchmark::State& state) {
  const std::string doc = nested_entities_document();
  const double before = peak_rss_mb();
  for (auto _ : state) {
    const auto parsed = eda_checks::writers::svgart::parse_svg(doc, 0.5);
    if (parsed) state.SkipWithError("the nested entities were expanded");
  }
  // Registered first, so that the plates' memory does not hide its own.
  state.counters["peakRssGrowthMb"] = peak_rss_mb() - before;
}
BENCHMARK(BM_RefuseNestedEntities)->Unit(benchmark::kMillisecond);

// A square plate with side x side round holes of 32 points, 10 units apart.
std::string plate(int side) {
  const double size = side * 10.0 + 10.0;
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\"><path fill-rule=\"evenodd\" d=\"M0 0H" +
                  std::to_string(size) + "V" + std::to_string(size) + "H0Z";
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      const double cx = 10.0 + i * 10.0, cy = 10.0 + j * 10.0;
      for (int k = 0; k < 32; ++k) {
        const double a = k * 2.0 * std::numbers::pi / 32.0;
        s += (k == 0 ? " M" : " L") + std::to_string(cx + 3.0 * std::cos(a)) + " " + std::to_string(cy + 3.0 * std::sin(a));
      }
      s += "Z";
    }
  }
  return s + "\"/></svg>";
}

void BM_ImportPlate(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const json input = {{"svg", plate(side)}, {"args", {{"at", {0, 0}}, {"widthMm", 100}}}};
  for (auto _ : state) {
    const json reply = eda_checks::writers::svgart::import_svg(input);
    if (reply["holes"] != side * side) state.SkipWithError("holes were not classed");
    benchmark::DoNotOptimize(reply);
  }
  state.counters["holes"] = side * side;
}
BENCHMARK(BM_ImportPlate)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

// side x side separate squares, each with a square hole: the holes are found
// for their outlines in time that follows the contours, not their square.
// Target: 40,000 squares with holes (80,000 contours) under 2 s.
std::string squares(int side) {
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\"><path fill-rule=\"evenodd\" d=\"";
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      s += "M" + std::to_string(3 * i) + " " + std::to_string(3 * j) + "h2v2h-2z m0.5 0.5h1v1h-1z";
    }
  }
  return s + "\"/></svg>";
}

void BM_ImportSeparateSquares(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const json input = {{"svg", squares(side)}, {"args", {{"at", {0, 0}}, {"widthMm", 100}}}};
  for (auto _ : state) {
    const json reply = eda_checks::writers::svgart::import_svg(input);
    if (reply["holes"] != side * side) state.SkipWithError("holes were not classed");
    benchmark::DoNotOptimize(reply);
  }
  state.counters["squares"] = side * side;
}
BENCHMARK(BM_ImportSeparateSquares)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);


}  // namespace

BENCHMARK_MAIN();
