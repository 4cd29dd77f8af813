// The review's drawing of a generated sheet of 5,000 wires, 5,000 pins and
// 1,000 ports (target: under 10 ms). Each port's ends are matched against the
// wire vertices and pins through a point index, not a scan of every point.
#include <benchmark/benchmark.h>

#include "schematic/schwire/schwire.hpp"
#include "support/sheet_fixtures.hpp"

namespace {

using schwire::Point;
using namespace sheet_fixtures;

// 5,000 blocks on a 64-wide grid, 100 mil apart: each a pin with an L-shaped
// wire from it; every fifth block a port whose right end meets the wire's
// last point, the others' left end on nothing.
schwire::SheetDump generated_sheet() {
  constexpr std::int64_t kStep = 1000000;  // 100 mil
  schwire::SheetDump sheet;
  sheet.page = {{"style", 4}};
  for (int i = 0; i < 5000; ++i) {
    const Point base{(i % 64) * 4 * kStep, (i / 64) * 4 * kStep};
    const Point bend{base.x + 4 * kStep, base.y};
    const Point end{bend.x, base.y + 2 * kStep};
    sheet.items.push_back(wire({base, bend, end}));
    sheet.pins.push_back(pin("U" + std::to_string(i / 8), std::to_string(i % 8 + 1), base));
    if (i % 5 == 0) sheet.items.push_back(point_item('P', {end.x - kStep, end.y}, "P" + std::to_string(i), kStep));
  }
  return sheet;
}

void BM_SheetDescription(benchmark::State& state) {
  const schwire::SheetDump sheet = generated_sheet();
  for (auto _ : state) benchmark::DoNotOptimize(schwire::sheet_description("Generated.SchDoc", sheet));
}
BENCHMARK(BM_SheetDescription)->Unit(benchmark::kMillisecond);

}  // namespace
