// The annotation plan of a large project. Target: 10,000 '?' parts on 50
// sheets over 20 prefixes, with a numbered part of every prefix already on
// each sheet, planned in under 20 ms. The lowest free number is found through
// a cursor per prefix; a scan from 1 for every part would grow with the
// square of the parts of one prefix.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "schematic/sch/annotate.hpp"

namespace {

const char* kPrefixes[] = {"R", "C", "U", "L", "D", "Q", "J", "TP", "FB", "SW",
                           "Y", "X", "K", "F", "T", "LED", "VR", "RN", "CN", "H"};

std::vector<sch::AnnotateSheet> project() {
  std::vector<sch::AnnotateSheet> sheets(50);
  for (int s = 0; s < 50; ++s) {
    sheets[s].path = "C:\\P\\Sheet" + std::to_string(s) + ".SchDoc";
    for (int p = 0; p < 20; ++p) {
      sheets[s].symbols.push_back({std::string(kPrefixes[p]) + std::to_string(s * 3 + 1), 0, 0});
    }
    for (int i = 0; i < 200; ++i) {
      sheets[s].symbols.push_back({std::string(kPrefixes[i % 20]) + "?", (i * 37) % 9000, (i * 53) % 7000});
    }
  }
  return sheets;
}

void BM_AnnotatePlan(benchmark::State& state) {
  const auto sheets = project();
  for (auto _ : state) {
    auto plan = sch::plan_annotation(sheets, {});
    benchmark::DoNotOptimize(plan.data());
  }
}
BENCHMARK(BM_AnnotatePlan)->Unit(benchmark::kMillisecond);

}  // namespace
