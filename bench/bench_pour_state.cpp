// The pour state reply of a board of 200 pours whose outlines and filled
// regions hold n points each (n = 1,000 to 5,000), built and serialised as the
// verb answers it (the points written as text). Target: under 0.5 s at 5,000 points, and linear in the
// points (the complexity fit). The reference beside it is one copy and one
// serialisation of the agent's answer itself, measured in the same run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

#include "eda_base/jsonio.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"

namespace {

using nlohmann::json;

// 200 pours on four layers, each outline and region a circle of n points.
json pour_answer(std::int64_t n) {
  json polys = json::array();
  for (int p = 0; p < 200; ++p) {
    json outline = json::array();
    json region = json::array();
    const double cx = 1e7 + p * 1e6, r = 5e5;
    for (std::int64_t i = 0; i < n; ++i) {
      const double a = 2 * 3.141592653589793 * static_cast<double>(i) / static_cast<double>(n);
      const auto x = static_cast<std::int64_t>(cx + r * std::cos(a)), y = static_cast<std::int64_t>(r * std::sin(a));
      outline.push_back({x, y, 0});
      region.push_back({x, y});
    }
    polys.push_back({"N" + std::to_string(p % 7), p % 4 == 0 ? 32 : 1, p, std::move(outline),
                     json::array({json::array({std::move(region), json::array()})}), "pour " + std::to_string(p % 50),
                     0});
  }
  return {{"ok", true}, {"file", "C:\\b\\Big.PcbDoc"}, {"polys", std::move(polys)}};
}

void BM_PourStateReply(benchmark::State& state) {
  pcb::clear_layer_names();
  const json data = pour_answer(state.range(0));
  for (auto _ : state) {
    const std::string text = eda_checks::jsonio::dump(pcb::pour_state_reply(data, true));
    benchmark::DoNotOptimize(text);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PourStateReply)->Arg(1000)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ReferenceCopyAndDump(benchmark::State& state) {
  const json data = pour_answer(state.range(0));
  for (auto _ : state) {
    const json copy = data;
    const std::string text = eda_checks::jsonio::dump(copy);
    benchmark::DoNotOptimize(text);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReferenceCopyAndDump)->Arg(1000)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
