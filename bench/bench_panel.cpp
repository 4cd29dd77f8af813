// The panel's own work: the tab marks (rout path and mouse bites as edit
// lines) and the rule rows of a 20 x 20 panel of 400 copies, and the survey of
// a board model of 20,000 copper tracks and 10,000 pads for copper near and
// outside its edge. Target: together under 10 ms.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "outputs/panel/internal.hpp"

namespace {

using nlohmann::json;

constexpr double kWidth = 100, kHeight = 80;

pcb::AgentValue text(std::string v) {
  pcb::AgentValue value;
  value.kind = pcb::AgentValue::Kind::text;
  value.text = std::move(v);
  return value;
}

// 10,000 pads on a 100 x 100 grid and two tracks from each, the last row's
// tracks running past the top edge: the board model as the verb reads it.
pcb::BoardModel survey_board() {
  pcb::BoardModel board;
  board.pads.reserve(10'000);
  board.tracks.reserve(20'000);
  for (int i = 0; i < 10'000; ++i) {
    const double x = 0.5 + 0.99 * (i % 100), y = 0.5 + 0.79 * (i / 100);
    const pcb::AgentValue net = text("N" + std::to_string(i % 500));
    pcb::Pad& pad = board.pads.emplace_back();
    pad.ref = text("U" + std::to_string(i / 10));
    pad.name = text(std::to_string(i % 10 + 1));
    pad.centre = {x, y};
    pad.size_x = 0.6;
    pad.size_y = 0.4;
    pad.layer = "F.Cu";
    pad.net = net;
    for (int k = 0; k < 2; ++k) {
      pcb::Track& track = board.tracks.emplace_back();
      track.start = {x, y};
      track.end = {x + 0.3, y + 0.8 + k};
      track.width = 0.2;
      track.layer = k ? "B.Cu" : "F.Cu";
      track.net = net;
    }
  }
  return board;
}

void BM_PanelTabsRulesAndSurvey(benchmark::State& state) {
  const pcb::BoardModel board = survey_board();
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
    lines = marks.script.lines;
  }
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_PanelTabsRulesAndSurvey)->Unit(benchmark::kMillisecond);

}  // namespace
