// Designator planning (the dry run's work, the stand-in's reads left out) on
// a generated board of 2,000 parts and 10,000 pads. Target: under 200 ms.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "board/silk/silkplace.hpp"

namespace {

using nlohmann::json;

struct Board {
  std::vector<json> pads;
  std::vector<json> parts;
  std::array<double, 4> bounds{};
};

// 50 x 40 parts 4 mm apart, each five pads in a row and a designator on its
// first pad, every fifth part on the bottom side.
Board generated_board() {
  Board b;
  int n = 0;
  for (int row = 0; row < 40; ++row) {
    for (int col = 0; col < 50; ++col, ++n) {
      const std::string ref = "U" + std::to_string(n + 1);
      const double x = 2.0 + col * 4.0, y = 2.0 + row * 4.0;
      const bool bottom = n % 5 == 0;
      for (int p = 0; p < 5; ++p) {
        b.pads.push_back({{"ref", ref}, {"name", std::to_string(p + 1)}, {"layer", bottom ? "B.Cu" : "F.Cu"},
                          {"x", x - 1.0 + p * 0.5}, {"y", y}, {"sizeX", 0.3}, {"sizeY", 0.6}, {"rotation", 0}});
      }
      b.parts.push_back({{"ref", ref},
                         {"side", bottom ? "bottom" : "top"},
                         {"body", {x - 1.3, y - 0.5, x + 1.3, y + 0.5}},
                         {"name", {{"shown", true}, {"size", 1.0}, {"rotation", 0}, {"box", {x - 1.2, y - 0.6, x + 1.0, y + 0.6}}}}});
    }
  }
  b.bounds = {0, 0, 202, 162};
  return b;
}

void BM_SilkDesignatorsPlan(benchmark::State& state) {
  const Board b = generated_board();
  silk::PlanArgs args;
  args.floor = 0.8;
  std::size_t planned = 0;
  for (auto _ : state) {
    const silk::Plan plan = silk::plan_designators(b.pads, b.parts, b.parts, b.bounds, args);
    planned = plan.planned.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["planned"] = static_cast<double>(planned);
}
BENCHMARK(BM_SilkDesignatorsPlan)->Unit(benchmark::kMillisecond);

}  // namespace
