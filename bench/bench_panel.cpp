// The panel's own work: the tab marks (rout path and mouse bites as edit
// lines) and the rule rows of a 20 x 20 panel of 400 copies, and the survey of
// a board model of 20,000 copper tracks and 10,000 pads for copper near and
// outside its edge. Target: together under 10 ms.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "panel/panel.hpp"

namespace {

using nlohmann::json;

constexpr double kWidth = 100, kHeight = 80;

// 10,000 pads on a 100 x 100 grid and two tracks from each, the last row's
// tracks running past the top edge.
json survey_board() {
  json pads = json::array(), tracks = json::array();
  for (int i = 0; i < 10'000; ++i) {
    const double x = 0.5 + 0.99 * (i % 100), y = 0.5 + 0.79 * (i / 100);
    const std::string net = "N" + std::to_string(i % 500);
    pads.push_back({{"ref", "U" + std::to_string(i / 10)}, {"name", std::to_string(i % 10 + 1)}, {"x", x}, {"y", y},
                    {"sizeX", 0.6}, {"sizeY", 0.4}, {"net", net}, {"layer", "F.Cu"}});
    for (int k = 0; k < 2; ++k) {
      tracks.push_back({{"start", {{"x", x}, {"y", y}}}, {"end", {{"x", x + 0.3}, {"y", y + 0.8 + k}}}, {"width", 0.2},
                        {"layer", k ? "B.Cu" : "F.Cu"}, {"net", net}});
    }
  }
  return {{"pads", std::move(pads)}, {"tracks", std::move(tracks)}};
}

void BM_PanelTabsRulesAndSurvey(benchmark::State& state) {
  const json board = survey_board();
  const panel::Bounds box{0, 0, kWidth, kHeight};
  const panel::PanelSpec spec{kWidth, kHeight, 20, 20, 2, 5, 2};
  std::size_t lines = 0;
  for (auto _ : state) {
    const panel::PanelFacts facts = panel::panel_facts(spec);
    const panel::Marks marks = panel::tab_marks(spec, facts, {25.4, 25.4});
    const panel::Survey survey = panel::survey_copper(board, box);
    const panel::RuleInputs in{facts.size[0], facts.size[1], spec.bw, spec.bh, spec.gap, spec.rail,
                               0, 0, survey.nearest_mm, false, 1.6};
    const json rows = panel::tab_rules(in);
    benchmark::DoNotOptimize(panel::rules_fit(rows));
    lines = marks.lines.size();
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_PanelTabsRulesAndSurvey)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
