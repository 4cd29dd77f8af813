// The connected sets and traced nets of a generated sheet of 4,000 wires,
// 4,000 pins and 1,000 labels: the indexed join that every sheet read runs,
// beside the plain scan over every pair of nodes as the reference.
#include <benchmark/benchmark.h>

#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "support/sheet_fixtures.hpp"

namespace {

using schwire::Point;
using namespace sheet_fixtures;

// 4,000 blocks on a 64-wide grid, 100 mil apart: each a pin with an L-shaped
// wire from it, every fourth wire ending in a net label of one of 250 names
// and every tenth bend holding a junction; neighbouring wires touch end to end.
schwire::SheetDump generated_sheet() {
  constexpr std::int64_t kStep = 1000000;  // 100 mil
  schwire::SheetDump sheet;
  for (int i = 0; i < 4000; ++i) {
    const Point base{(i % 64) * 4 * kStep, (i / 64) * 4 * kStep};
    const Point bend{base.x + 4 * kStep, base.y};
    const Point end{bend.x, base.y + 2 * kStep};
    sheet.items.push_back(wire({base, bend, end}));
    if (i % 10 == 0) sheet.items.push_back(point_item('J', bend));
    sheet.pins.push_back(pin("U" + std::to_string(i / 8), std::to_string(i % 8 + 1), base));
  }
  for (int i = 0; i < 1000; ++i) {
    const int w = i * 4;
    const Point end{(w % 64) * 4 * kStep + 4 * kStep, (w / 64) * 4 * kStep + 2 * kStep};
    sheet.items.push_back(point_item('N', end, "N" + std::to_string(i % 250)));
  }
  return sheet;
}

void BM_ConnectAndTrace(benchmark::State& state) {
  const schwire::SheetDump sheet = generated_sheet();
  for (auto _ : state) {
    const auto connectivity = schwire::connect_items(sheet);
    benchmark::DoNotOptimize(schwire::trace_net(sheet, connectivity));
  }
}
BENCHMARK(BM_ConnectAndTrace)->Unit(benchmark::kMillisecond);

// The reference: the plain pair scan, once.
void BM_PlainPairScanReference(benchmark::State& state) {
  const schwire::SheetDump sheet = generated_sheet();
  for (auto _ : state) {
    const auto connectivity = schwire::connect_items_plain(sheet);
    benchmark::DoNotOptimize(schwire::trace_net(sheet, connectivity));
  }
}
BENCHMARK(BM_PlainPairScanReference)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
