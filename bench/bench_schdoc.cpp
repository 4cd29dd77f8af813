// Reading a saved sheet without Zeziru: a generated sheet of parts with their
// designators, parameters and pins, read from bytes to the parts list. The
// work must grow linearly with the file (the complexity report says so).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "../tests/support/compound_writer.hpp"
#include "files/schdoc/schdoc.hpp"

namespace {

// A sheet of `parts` parts, each with a designator, two parameters and four pins
// (eight records a part), with a binary record between parts.
std::string generated_sheet(std::size_t parts) {
  std::string stream = testcfb::text_record("|HEADER=Schematic Binary File Version 5.0|WEIGHT=1");
  std::size_t position = 0;
  for (std::size_t p = 0; p < parts; ++p) {
    const std::string owner = "|OWNERINDEX=" + std::to_string(position);
    stream += testcfb::text_record("|RECORD=1|LIBREFERENCE=RES_0603|COMPONENTDESCRIPTION=Thick film resistor|UNIQUEID=U" +
                                   std::to_string(100000 + p) + "|CURRENTPARTID=1|PARTCOUNT=2|LOCATION.X=" +
                                   std::to_string(p % 1000) + "|LOCATION.X_FRAC=25000|LOCATION.Y=" + std::to_string(p / 1000) +
                                   "|ORIENTATION=0|SOURCELIBRARYNAME=Passives.SchLib");
    stream += testcfb::text_record("|RECORD=34" + owner + "|TEXT=R" + std::to_string(p + 1));
    stream += testcfb::text_record("|RECORD=41" + owner + "|NAME=Value|TEXT=10k");
    stream += testcfb::text_record("|RECORD=41" + owner + "|NAME=Comment|%UTF8%TEXT=10k \xC2\xB1" "1%");
    for (int pin = 1; pin <= 4; ++pin) {
      stream += testcfb::text_record("|RECORD=2" + owner + "|OWNERPARTID=1|DESIGNATOR=" + std::to_string(pin) +
                                     "|NAME=P" + std::to_string(pin) + "|ELECTRICAL=4");
    }
    stream += testcfb::binary_record(1, "pin geometry bytes");
    position += 8;
  }
  return testcfb::write_compound({{"FileHeader", stream}, {"Storage", testcfb::text_record("|HEADER=Icon storage")}})
      .bytes;
}

void BM_ReadSheetParts(benchmark::State& state) {
  const std::string file = generated_sheet(static_cast<std::size_t>(state.range(0)));
  std::size_t count = 0;
  for (auto _ : state) {
    const auto compound = schdoc::read_compound_file(file);
    const auto records = schdoc::parse_records(*schdoc::file_header_stream(compound.streams));
    const auto parts = schdoc::parse_components(records, {.pins = true, .params = true});
    count = parts.size();
    benchmark::DoNotOptimize(parts);
  }
  state.counters["parts"] = static_cast<double>(count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.SetComplexityN(static_cast<std::int64_t>(file.size()));
}
// 500 to 8000 parts: 4000 to 64000 records.
BENCHMARK(BM_ReadSheetParts)->RangeMultiplier(2)->Range(500, 8000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_ReadCompoundFile(benchmark::State& state) {
  const std::string file = generated_sheet(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(schdoc::read_compound_file(file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  state.SetComplexityN(static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_ReadCompoundFile)->RangeMultiplier(4)->Range(500, 8000)->Complexity(benchmark::oN);

}  // namespace
