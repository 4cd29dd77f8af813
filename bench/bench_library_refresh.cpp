// A dry-run sch_update_from_library and sch_reset_fields all:true on a sheet
// of 500 parts, each with four pins, whose symbols lie in one .SchLib of 2,000
// symbols on disk. Each call reads and parses the library once and finds the
// symbols through the index by library reference. Target: under 50 ms each.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "schematic/schwire/library.hpp"
#include "support/schlib_fixture.hpp"
#include "support/sheet_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using namespace sheet_fixtures;

struct Fixture {
  TempDir dir;
  schwire::SheetDump sheet;
  Fixture() {
    std::vector<schlib_fixture::Symbol> symbols;
    for (int i = 0; i < 2000; ++i) {
      schlib_fixture::Symbol s{"SYM" + std::to_string(i) + "/Data", "SYM" + std::to_string(i)};
      s.text_pins = {"1", "2"};
      s.binary_pins = {"3", "4"};
      s.designator = schlib_fixture::Field{"|LOCATION.X=10|LOCATION.Y=5", ""};
      s.comment = schlib_fixture::Field{"|LOCATION.Y=-20", "|ORIENTATION=1"};
      symbols.push_back(std::move(s));
    }
    const std::string library = dir.write("Big.SchLib", schlib_fixture::library_file(symbols)).string();
    sheet.sheet = (dir.path() / "bench.SchDoc").string();
    for (int i = 0; i < 500; ++i) {
      schwire::SheetComponent c;
      c.ref = "U" + std::to_string(i);
      c.lib = "sym" + std::to_string(i * 4);
      c.lib_path = library;
      c.x = (i % 25) * 20000000;
      c.y = (i / 25) * 20000000;
      c.rot = i % 4;
      sheet.components.push_back(c);
      for (int p = 1; p <= 4; ++p) sheet.pins.push_back(pin(c.ref, std::to_string(p), {c.x + p * 1000000, c.y}));
    }
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

const schwire::OpRunner kNoRunner = [](std::span<const std::string>) -> std::expected<std::vector<json>, json> {
  return std::vector<json>{};
};

void BM_UpdateFromLibraryDryRun(benchmark::State& state) {
  const auto& f = fixture();
  const json args = {{"dryRun", true}};
  const schwire::PartSwapper no_swap = [](const json&) { return json{{"success", true}}; };
  for (auto _ : state) benchmark::DoNotOptimize(schwire::sch_update_from_library_reply(f.sheet, args, no_swap));
}
BENCHMARK(BM_UpdateFromLibraryDryRun)->Unit(benchmark::kMillisecond);

void BM_ResetFieldsAll(benchmark::State& state) {
  const auto& f = fixture();
  const json args = {{"all", true}, {"dryRun", true}};
  for (auto _ : state) benchmark::DoNotOptimize(schwire::sch_reset_fields_reply(f.sheet, args, kNoRunner));
}
BENCHMARK(BM_ResetFieldsAll)->Unit(benchmark::kMillisecond);

}  // namespace
