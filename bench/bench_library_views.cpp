// library_views' footprint lookups for 2,000 parts of one generated .SchLib,
// each part linking one of 2,000 footprints spread over 10 .PcbLib files
// beside it, the surface calls injected (they answer without a picture, so
// nothing is written). Each call reads the .SchLib once and each .PcbLib
// once, not once per part. Target: under 50 ms a call.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>

#include "outputs/render/render.hpp"
#include "support/compound_writer.hpp"
#include "support/part_libraries.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;

constexpr int kParts = 2000;
constexpr int kLibraries = 10;

struct Fixture {
  TempDir dir;
  std::string schlib;
  json parts = json::array();
  Fixture() {
    part_libraries::Streams symbols;
    for (int i = 0; i < kParts; ++i) {
      const std::string name = "PART" + std::to_string(i);
      parts.push_back(name);
      symbols.emplace_back(name + "/Data", part_libraries::component(name) + part_libraries::model("SIM", "S") +
                                               part_libraries::model("PCBLIB", "FP" + std::to_string(i)));
    }
    symbols.emplace_back("FileHeader", testcfb::text_record("|HEADER=Schematic Library"));
    schlib = (dir.path() / "Big.SchLib").string();
    part_libraries::write(schlib, testcfb::write_compound(symbols).bytes);
    for (int lib = 0; lib < kLibraries; ++lib) {
      std::vector<std::pair<std::string, bool>> footprints;
      for (int i = lib; i < kParts; i += kLibraries) footprints.emplace_back("fp" + std::to_string(i), i % 2 == 0);
      part_libraries::write(dir.path() / ("Lib" + std::to_string(lib) + ".PcbLib"),
                            part_libraries::pcblib_bytes(footprints));
    }
    // The lookups of the whole call give what the per-part lookups give.
    const std::vector<std::string> names = parts.get<std::vector<std::string>>();
    const auto all = render::symbol_part_footprints(schlib, names);
    for (int i = 0; i < kParts; i += 97) {
      const auto one = render::find_sibling_pcblib(dir.path().string(), "FP" + std::to_string(i));
      if (all[i].footprint != "FP" + std::to_string(i) || all[i].library != one || !one) {
        std::cerr << "lookup of PART" << i << " differs\n";
        std::abort();
      }
    }
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_LibraryViewsFootprintLookups(benchmark::State& state) {
  const Fixture& f = fixture();
  const auto no_picture = [](const json&) { return json{{"success", false}, {"error", "no window"}}; };
  const render::LibraryViewServices io{[] { return std::optional<json>(); }, no_picture, no_picture, no_picture,
                                       no_picture, [](std::string_view) { return std::optional<std::string>(); }};
  const json args = {{"libraryPath", f.schlib}, {"parts", f.parts}, {"views", {"footprint"}},
                     {"outputDir", (f.dir.path() / "views").string()}};
  for (auto _ : state) {
    const json reply = render::library_views(args, io);
    if (reply["captured"].size() != kParts || reply["captured"][0]["error"] != "\"no window\"") {
      state.SkipWithError("unexpected reply");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_LibraryViewsFootprintLookups)->Unit(benchmark::kMillisecond);

}  // namespace
