// Naming the component occurrences of a large STEP file: 5,000 components
// under a board, each with its product, formation, definition, shape and
// placement entities (about 100,000 entities, 10 MB). Target: under 200 ms,
// and linear in the file size (the half-size file beside it takes about half).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "outputs/outputs/internal.hpp"

namespace {

std::string step_text(int components) {
  std::string text = "ISO-10303-21;\nHEADER;\nFILE_NAME('board.step','',(''),(''),'','','');\nENDSEC;\nDATA;\n";
  int id = 1;
  const auto add = [&](const std::string& entity) {
    text += "#" + std::to_string(id) + "=" + entity + ";\n";
    return id++;
  };
  const int board_product = add("PRODUCT('Board','Board','',(#0))");
  const int board_formation = add("PRODUCT_DEFINITION_FORMATION('','',#" + std::to_string(board_product) + ")");
  const int board = add("PRODUCT_DEFINITION('design','',#" + std::to_string(board_formation) + ",#0)");
  for (int c = 0; c < components; ++c) {
    const std::string ref = "U" + std::to_string(c + 1);
    const int product = add("PRODUCT('" + ref + "','" + ref + "','',(#0))");
    const int formation = add("PRODUCT_DEFINITION_FORMATION_WITH_SPECIFIED_SOURCE('','',#" + std::to_string(product) +
                              ",.NOT_KNOWN.)");
    const int definition = add("PRODUCT_DEFINITION('design','',#" + std::to_string(formation) + ",#0)");
    // The shape and placement entities a real export carries for each part.
    for (int k = 0; k < 15; ++k) {
      char point[160];
      std::snprintf(point, sizeof point, "CARTESIAN_POINT('NONE',(%.17g,%.17g,%.17g))", c * 1.2700000001, k * 0.6350000003,
                    1.6000000000000001 + k / 3.0);
      add(point);
    }
    add("NEXT_ASSEMBLY_USAGE_OCCURRENCE('" + std::to_string(c + 1) + "','','',#" + std::to_string(board) + ",#" +
        std::to_string(definition) + ",$)");
  }
  return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}

void BM_NameStepOccurrences(benchmark::State& state) {
  const std::string text = step_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::string bytes = text;
    state.ResumeTiming();
    const std::size_t named = outputs::name_step_occurrences_in(bytes);
    benchmark::DoNotOptimize(named);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

}  // namespace

BENCHMARK(BM_NameStepOccurrences)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond);
