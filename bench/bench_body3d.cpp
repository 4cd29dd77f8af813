// The cost of generate_body on ball grid arrays: a 40 x 40 grid (1,601
// solids, about 660,000 STEP entities) is to stay under 1 s, and the 80 x 80
// grid, four times the solids, at most five times that, since the per-solid
// tables stay per solid and the text grows without quadratic copying. Both
// sizes run in one program, so their times print beside each other, with the
// entity count and the text size as counters. Each runs warm for a second
// first: the first call of a process also pays for touching fresh memory.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "eda_checks/eda_checks.hpp"

namespace {

using nlohmann::json;

void GenerateBga(benchmark::State& state) {
  const auto n = state.range(0);
  const json input = {{"args", {{"family", "bga"}, {"dimensionsMm", {{"rows", n}, {"cols", n}, {"D", n}, {"E", n}}}}}};
  std::size_t bytes = 0;
  std::size_t entities = 0;
  for (auto _ : state) {
    json reply = eda_checks::run("generate_body", input);
    const std::string& text = reply["text"].get_ref<const std::string&>();
    bytes = text.size();
    benchmark::DoNotOptimize(bytes);
    state.PauseTiming();
    const auto last = text.rfind("\n#");
    entities = last == std::string::npos ? 0 : std::stoull(text.substr(last + 2));
    state.ResumeTiming();
  }
  state.counters["solids"] = static_cast<double>(n * n + 1);
  state.counters["entities"] = static_cast<double>(entities);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

}  // namespace

BENCHMARK(GenerateBga)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond)->MinWarmUpTime(1.0)->MinTime(3.0);
