// The planning of the wiring edits (all work before the batch is sent) on a
// generated sheet of 10,000 wires and 2,000 junctions: sch_connect_pins with
// 100 pairs and sch_delete_wire deleting 100 wires, each run as a dry run so
// that nothing is sent. Target: under 10 ms each. The reference beside them
// is one pass over every wire segment per pair, the scan the plans avoid.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "support/sheet_fixtures.hpp"

namespace {

using nlohmann::json;
using schwire::Point;
using namespace sheet_fixtures;

constexpr std::int64_t kStep = 1000000;  // 100 mil

// 10,000 L-shaped wires on a 100-wide grid, each starting at a pin; every
// fifth bend holds a junction; neighbouring wires touch end to end.
const schwire::SheetDump& generated_sheet() {
  static const schwire::SheetDump sheet = [] {
    schwire::SheetDump s;
    s.sheet = "bench.SchDoc";
    for (int i = 0; i < 10000; ++i) {
      const Point base{(i % 100) * 4 * kStep, (i / 100) * 4 * kStep};
      const Point bend{base.x + 4 * kStep, base.y};
      s.items.push_back(wire({base, bend, {bend.x, base.y + 2 * kStep}}));
      if (i % 5 == 0) s.items.push_back(point_item('J', bend));
      s.pins.push_back(pin("U" + std::to_string(i / 8), std::to_string(i % 8 + 1), {base.x, base.y + kStep}));
    }
    return s;
  }();
  return sheet;
}

const schwire::OpRunner kNoRunner = [](std::span<const std::string>) -> std::expected<std::vector<json>, json> {
  return std::vector<json>{};
};

json pairs_args() {
  json pairs = json::array();
  for (int i = 0; i < 100; ++i) {
    const int a = i * 97, b = a + 1;
    pairs.push_back({{"from", "U" + std::to_string(a / 8) + "." + std::to_string(a % 8 + 1)},
                     {"to", "U" + std::to_string(b / 8) + "." + std::to_string(b % 8 + 1)}});
  }
  return {{"pairs", pairs}, {"dryRun", true}};
}

void BM_ConnectPinsPlan(benchmark::State& state) {
  const auto& sheet = generated_sheet();
  const json args = pairs_args();
  for (auto _ : state) benchmark::DoNotOptimize(schwire::sch_connect_pins_reply(sheet, args, kNoRunner));
}
BENCHMARK(BM_ConnectPinsPlan)->Unit(benchmark::kMillisecond);

void BM_DeleteWirePlan(benchmark::State& state) {
  const auto& sheet = generated_sheet();
  json ids = json::array();
  for (std::size_t i = 0, n = 0; i < sheet.items.size() && n < 100; i += 97) {
    if (sheet.items[i].kind != 'W') continue;
    ids.push_back(schwire::item_id(sheet.items[i].key));
    ++n;
  }
  const json args = {{"ids", ids}, {"dryRun", true}};
  for (auto _ : state) benchmark::DoNotOptimize(schwire::sch_delete_wire_reply(sheet, args, kNoRunner));
}
BENCHMARK(BM_DeleteWirePlan)->Unit(benchmark::kMillisecond);

// The reference: every segment of the sheet tested against one point, 100 times.
void BM_SegmentScanReference(benchmark::State& state) {
  const auto& sheet = generated_sheet();
  const std::int64_t t = schwire::sheet_tolerance(sheet.k);
  for (auto _ : state) {
    unsigned hits = 0;
    for (int i = 0; i < 100; ++i) {
      const Point p{i * kStep, i * kStep};
      for (const schwire::SheetItem& item : sheet.items) {
        for (std::size_t s = 0; s + 1 < item.pts.size(); ++s) hits += schwire::point_on_segment(p, item.pts[s], item.pts[s + 1], t).hit;
      }
    }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SegmentScanReference)->Unit(benchmark::kMillisecond);

}  // namespace
