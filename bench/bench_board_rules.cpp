// The routing check's reply text, as the verb writes it, from an agent answer
// of 50,000 violations (half of them polygon-to-pad shorts, so the hole
// analysis reads a board of 20,000 pads), and the summary and rule views of a board read of 20,000 components
// and 5,000 rules. The target for each is under 100 ms; the reference beside
// them is a plain copy of the same answers, what handing them over costs.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "board/board/board.hpp"
#include "eda_base/jsonio.hpp"
#include "board/pcb/pcb.hpp"
#include "support/fake_port.hpp"

using nlohmann::json;

namespace {

// Even rows are ShortCircuit violations naming a polygon region, odd rows are Clearance violations
// naming a track. Row 3, for example, is a Clearance with first point (300, 150) and second point
// (39670, 39520).
json drc_answer() {
  json violations = json::array();
  for (int i = 0; i < 50000; ++i) {
    const bool pour_short = i % 2 == 0;
    violations.push_back(json::array({pour_short ? "ShortCircuit" : "Clearance", "Constraint between two objects",
                                      i * 100, i * 50, i * 100 + 39370, i * 50 + 39370,
                                      pour_short ? "Polygon Region (GND) on Top Layer" : "Track (1mm,1mm)(2mm,2mm) on Top Layer",
                                      "Pad J1-" + std::to_string(i) + "(1mm,1mm) on Multi-Layer"}));
  }
  // violationCount is a literal, so it has to change together with the loop bound above.
  return {{"success", true},
          {"data", {{"ok", true}, {"file", "B.PcbDoc"}, {"violationCount", 50000}, {"unrouted", 0}, {"violations", violations}}}};
}

// Pads go two to a designator on a grid of 200 columns and 100 rows. Pad 205, for example, is J102
// pin 2 at x 500000, y 100000. Every third pad, starting with the first, has an empty net and the
// others are on GND.
json board_answer() {
  json pads = json::array();
  for (int i = 0; i < 20000; ++i) {
    pads.push_back(json::array({"J" + std::to_string(i / 2), std::to_string(i % 2 + 1), (i % 200) * 100000,
                                (i / 200) * 100000, 40000, 40000, 0, 74, 40000, i % 3 == 0 ? "" : "GND", 1}));
  }
  return {{"success", true}, {"data", {{"ok", true}, {"file", "B.PcbDoc"}, {"pads", pads}}}};
}

struct Answers {
  json drc = drc_answer();
  json board = board_answer();
  // Each layer needs its own double braces to become an object; the list around them then turns
  // into an array of two.
  json stack = {{"success", true}, {"data", {{"ok", true}, {"layers", {{{"layerId", 1}}, {{"layerId", 32}}}}}}};
};

// The answers are built on the first call and kept. The benchmarks call this before their loops so
// that generating the data is not timed.
Answers& answers() {
  static Answers a;
  return a;
}

FakePort drc_port() {
  FakePort port;
  // The handler returns json by value, so each command answered copies the kept answer. That
  // copying falls inside the timed loops and is what the reference benchmark measures alone.
  port.otherwise = [](const pcb::AgentCommand& c) -> json {
    if (c.command == "routing_drc") return answers().drc;
    if (c.command == "routing_state") return answers().board;
    return answers().stack;
  };
  port.verbs["run_drc"] = [](const json&) { return json(); };
  port.version = "25.3.1";
  return port;
}

// The same reply without the hole analysis (an older Zeziru gives no advice).
void BM_RoutingDrc50kViolationsNoHoleAnalysis(benchmark::State& state) {
  answers();
  FakePort io = drc_port();
  // This has to follow drc_port(), which sets the newer version.
  io.version = "23.0";
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::jsonio::dump(pcb::routing_drc(json::object(), io, true)));
}
BENCHMARK(BM_RoutingDrc50kViolationsNoHoleAnalysis)->Unit(benchmark::kMillisecond);

void BM_RoutingDrc50kViolations(benchmark::State& state) {
  answers();
  FakePort io = drc_port();
  for (auto _ : state) {
    const json reply = pcb::routing_drc(json::object(), io, true);
    // Without this check, a reply that skipped the analysis would pass as a fast result. The error
    // ends the loop after the current iteration, so the dump below still runs once more.
    if (!reply.contains("holeClearance")) state.SkipWithError("no hole analysis");
    benchmark::DoNotOptimize(eda_checks::jsonio::dump(reply));
  }
}
BENCHMARK(BM_RoutingDrc50kViolations)->Unit(benchmark::kMillisecond);

// The small stack answer is left out. Freeing both copies at the end of each iteration counts
// towards the time.
void BM_ReferenceCopyOfTheAnswers(benchmark::State& state) {
  answers();
  for (auto _ : state) {
    json drc = answers().drc;
    json board = answers().board;
    benchmark::DoNotOptimize(drc);
    benchmark::DoNotOptimize(board);
  }
}
BENCHMARK(BM_ReferenceCopyOfTheAnswers)->Unit(benchmark::kMillisecond);

json board_read() {
  json components = json::array();
  for (int i = 0; i < 20000; ++i) {
    components.push_back({{"designator", "R" + std::to_string(i)}, {"pattern", i % 2 ? "0603" : "0402"},
                          {"library", "Demo.PcbLib"}, {"xMil", i % 300}, {"yMil", i / 300}, {"rotation", 0.0},
                          {"bottom", i % 5 == 0}});
  }
  json rules = json::array();
  // Kinds repeat after 64 rules and priorities run from 1 to 7, so rule 64 has kind 0 again but
  // priority 2.
  for (int i = 0; i < 5000; ++i) {
    rules.push_back({{"name", "Rule" + std::to_string(i)}, {"kind", i % 64}, {"enabled", true}, {"priority", i % 7 + 1},
                     {"scope1", "InNet('N" + std::to_string(i) + "')"}, {"scope2", "All"}, {"gapMm", 0.2}});
  }
  return {{"ok", true},
          {"board", "B.PcbDoc"},
          {"components", {{"ok", true}, {"components", components}}},
          {"rules", {{"ok", true}, {"rules", rules}}}};
}

void BM_SummaryAndRuleViews(benchmark::State& state) {
  // Static, because the library may call this function several times while settling the iteration
  // count; the read is built only once.
  static const json read = board_read();
  for (auto _ : state) {
    json summary = board::read_board_summary(read);
    json kinds = board::rule_kinds(read);
    benchmark::DoNotOptimize(summary);
    benchmark::DoNotOptimize(kinds);
  }
}
BENCHMARK(BM_SummaryAndRuleViews)->Unit(benchmark::kMillisecond);

void BM_ReferenceCopyOfTheRead(benchmark::State& state) {
  static const json read = board_read();
  for (auto _ : state) {
    json copy = read;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ReferenceCopyOfTheRead)->Unit(benchmark::kMillisecond);

}  // namespace
