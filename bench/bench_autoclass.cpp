// The net name classification and the pair detection over 20,000 generated
// net names (power, ground, clock, interface pairs and plain signals). The
// target for both together is under 20 ms; the reference beside them is one
// upper-casing copy of every name, the least either step does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "board/design/autoclass.hpp"
#include "eda_base/text_ascii.hpp"

namespace {

const std::vector<std::string>& names() {
  static const std::vector<std::string> nets = [] {
    const char* forms[] = {"+3V3_%", "GND_%", "CLK_%", "USB%_DP", "USB%_DN", "ETH%_TX_P", "ETH%_TX_N", "SIG%", "/VCC_%", "D%+"};
    std::vector<std::string> out;
    out.reserve(20000);
    for (int i = 0; out.size() < 20000; ++i) {
      std::string name = forms[i % 10];
      name.replace(name.find('%'), 1, std::to_string(i / 10));
      out.push_back(std::move(name));
    }
    return out;
  }();
  return nets;
}

void BM_ClassifyAndPair20kNets(benchmark::State& state) {
  const auto& nets = names();
  for (auto _ : state) {
    std::size_t classified = 0;
    for (const std::string& n : nets) classified += design::classify_net_name(n).has_value() ? 1 : 0;
    const auto pairs = design::detect_pairs(nets);
    benchmark::DoNotOptimize(classified);
    benchmark::DoNotOptimize(pairs.data());
  }
}
BENCHMARK(BM_ClassifyAndPair20kNets)->Unit(benchmark::kMillisecond);

void BM_ReferenceUpperCaseCopy(benchmark::State& state) {
  const auto& nets = names();
  for (auto _ : state) {
    std::vector<std::string> upper;
    upper.reserve(nets.size());
    for (const std::string& n : nets) upper.push_back(eda_checks::text::ascii_upper(n));
    benchmark::DoNotOptimize(upper.data());
  }
}
BENCHMARK(BM_ReferenceUpperCaseCopy)->Unit(benchmark::kMillisecond);

}  // namespace
