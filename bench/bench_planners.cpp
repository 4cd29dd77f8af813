// The engine planners on generated boards of 2,000 parts and 20,000 pads,
// through eda_checks::run. Targets: find_space at its default radius under
// 20 ms, check_orientation under 100 ms, panelize 5 x 5 with tabs under
// 50 ms, silk_designators for every part under 500 ms; the overlap listing
// of find_space beside them. The reference beside them is one
// copy of the same engine input, measured in the same run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "eda_checks/eda_checks.hpp"
#include "support/placement_board.hpp"

namespace {

using nlohmann::json;

const json& placement_input() {
  static const json in = placement_board::make_input();
  return in;
}

// 1,000 ICs of 18 pads and 1,000 two-pad parts beside them, each two-pad
// part joining a pin of its IC to a pin of the next one, a GND net on every
// IC and every tenth two-pad part: 2,000 parts, 20,000 pads.
json orientation_input() {
  json comps = json::array(), pads = json::array();
  for (int i = 0; i < 1000; ++i) {
    const double cx = 8.0 + 8.0 * (i % 40), cy = 8.0 + 8.0 * (i / 40);
    const std::string ic = "U" + std::to_string(i + 1);
    comps.push_back({{"ref", ic}, {"x", cx}, {"y", cy}, {"rotation", 0.0}});
    for (int k = 0; k < 18; ++k) {
      const std::string net = k == 0 ? "GND" : k == 1 ? "A" + std::to_string(i) : k == 2 ? "A" + std::to_string(i == 0 ? 999 : i - 1)
                                                                                       : "S" + std::to_string(i * 18 + k);
      pads.push_back({{"ref", ic}, {"name", std::to_string(k + 1)}, {"x", cx - 2.0 + 0.5 * (k % 9)},
                      {"y", cy + (k < 9 ? -1.5 : 1.5)}, {"sizeX", 0.3}, {"sizeY", 0.8}, {"net", net}});
    }
    const std::string r = "R" + std::to_string(i + 1);
    const double rx = cx + 3.5, ry = cy + 3.0;
    comps.push_back({{"ref", r}, {"x", rx}, {"y", ry}, {"rotation", 90.0 * (i % 4)}});
    pads.push_back({{"ref", r}, {"name", "1"}, {"x", rx - 0.8}, {"y", ry}, {"sizeX", 0.8}, {"sizeY", 0.9},
                    {"net", "A" + std::to_string(i)}});
    pads.push_back({{"ref", r}, {"name", "2"}, {"x", rx + 0.8}, {"y", ry}, {"sizeX", 0.8}, {"sizeY", 0.9},
                    {"net", i % 10 == 0 ? std::string("GND") : "A" + std::to_string((i + 1) % 1000)}});
  }
  return {{"board", {{"success", true}, {"components", std::move(comps)}, {"pads", std::move(pads)}}},
          {"args", json::object()}};
}

// The placement board with its silk_state: each part's body box and its
// designator label, 1 mm text centred on the body.
json silk_input() {
  json in = placement_input();
  json parts = json::array();
  for (const json& body : in["bodies"]["bodies"]) {
    const double x0 = body["x0"], y0 = body["y0"], x1 = body["x1"], y1 = body["y1"];
    const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0;
    const std::string ref = body["ref"];
    const double half = 0.4 * static_cast<double>(ref.size());
    parts.push_back({{"ref", ref},
                     {"side", body["side"]},
                     {"body", {x0, y0, x1, y1}},
                     {"name", {{"shown", true}, {"size", 1.0}, {"rotation", 0}, {"box", {cx - half, cy - 0.6, cx + half, cy + 0.6}}}}});
  }
  in["silk"] = {{"success", true}, {"components", std::move(parts)}};
  in["args"] = {{"size", 1.0}};
  return in;
}

void BM_ReferenceCopyPlannerInput(benchmark::State& state) {
  for (auto _ : state) {
    json copy = placement_input();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ReferenceCopyPlannerInput)->Unit(benchmark::kMillisecond);

void BM_FindSpaceDefaultRadius(benchmark::State& state) {
  json in = placement_input();
  in["args"] = {{"part", "R1026"}, {"near", "U1024"}, {"count", 5}};
  if (eda_checks::run("find_space", in)["success"] != true) state.SkipWithError("find_space found no spot");
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("find_space", in));
  state.counters["targetMs"] = 20;
}
BENCHMARK(BM_FindSpaceDefaultRadius)->Unit(benchmark::kMillisecond);

void BM_FindSpaceOverlaps(benchmark::State& state) {
  json in = placement_input();
  in["args"] = {{"check", true}};
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("find_space", in));
}
BENCHMARK(BM_FindSpaceOverlaps)->Unit(benchmark::kMillisecond);

void BM_CheckOrientation(benchmark::State& state) {
  static const json in = orientation_input();
  if (eda_checks::run("check_orientation", in)["checked"] != 1000) state.SkipWithError("not every part was checked");
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("check_orientation", in));
  state.counters["targetMs"] = 100;
}
BENCHMARK(BM_CheckOrientation)->Unit(benchmark::kMillisecond);

void BM_PanelizeTabs5x5(benchmark::State& state) {
  json in = placement_input();
  in["args"] = {{"rows", 5}, {"cols", 5}, {"separation", "tabs"}};
  if (eda_checks::run("panelize", in)["success"] != true) state.SkipWithError("panelize planned nothing");
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("panelize", in));
  state.counters["targetMs"] = 50;
}
BENCHMARK(BM_PanelizeTabs5x5)->Unit(benchmark::kMillisecond);

void BM_SilkDesignatorsEveryPart(benchmark::State& state) {
  static const json in = silk_input();
  const json first = eda_checks::run("silk_designators", in);
  if (first["success"] != true) state.SkipWithError("silk_designators failed");
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("silk_designators", in));
  state.counters["planned"] = static_cast<double>(first["planned"].size());
  state.counters["unplaced"] = static_cast<double>(first["unplaced"].size());
  state.counters["targetMs"] = 500;
}
BENCHMARK(BM_SilkDesignatorsEveryPart)->Unit(benchmark::kMillisecond);

}  // namespace
