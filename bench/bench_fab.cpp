// The fab check and the cost estimate on a generated board of 20,000 pads
// (5,000 of them drilled) on 2,000 parts, 10,000 tracks and 2,000 vias in an
// outline with rounded corners, through eda_checks::run with a capability
// record and a price record. Target: each under 100 ms. The reference beside
// them is one copy of the same engine input, measured in the same run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

#include "eda_checks/eda_checks.hpp"
#include "support/rounded_outline.hpp"

namespace {

using nlohmann::json;

// A 255 x 205 mm board: 2,000 parts on a 50 x 40 grid of 5 mm cells with 10
// pads each (every fourth part through-hole), a track from each of 10,000 pads
// and a via at every tenth pad.
json make_input() {
  json comps = json::array(), pads = json::array(), tracks = json::array(), vias = json::array();
  for (int i = 0; i < 2000; ++i) {
    const double cx = 5.0 + 5.0 * (i % 50), cy = 5.0 + 5.0 * (i / 50);
    const std::string ref = (i % 4 == 0 ? "J" : "U") + std::to_string(i + 1);
    const bool through = i % 4 == 0;
    comps.push_back({{"ref", ref}, {"x", cx}, {"y", cy}, {"side", i % 9 == 0 ? "bottom" : "top"},
                     {"pattern", through ? "HDR-2x5" : "SOIC-10"}});
    for (int k = 0; k < 10; ++k) {
      const double px = cx - 1.6 + 0.8 * (k % 5), py = cy + (k < 5 ? -1.2 : 1.2);
      const std::string net = "N" + std::to_string((i * 10 + k) % 3000);
      pads.push_back({{"ref", ref}, {"name", std::to_string(k + 1)}, {"x", px}, {"y", py}, {"sizeX", through ? 0.7 : 0.5},
                      {"sizeY", through ? 0.7 : 0.9}, {"rotation", 0.0}, {"shape", k % 2 ? "rect" : "round"},
                      {"layer", through ? "*.Cu" : "F.Cu"}, {"drill", through ? 0.35 : 0.0}, {"net", net}});
      if (k % 2 == 0) {
        tracks.push_back({{"layer", k % 4 ? "F.Cu" : "In1.Cu"}, {"width", 0.15 + 0.01 * (k % 3)}, {"net", net},
                          {"start", {{"x", px}, {"y", py}}}, {"end", {{"x", px + 0.4}, {"y", py + (k < 5 ? -0.6 : 0.6)}}}});
      }
      if (k == 3) {
        vias.push_back({{"position", {{"x", px + 0.4}, {"y", cy}}}, {"size", 0.45}, {"drill", 0.2}, {"net", net}});
      }
    }
  }
  const double w = 255, h = 205, r = 5;
  json edges = rounded_outline_edges(w, h, r);
  json board = {{"success", true}, {"components", std::move(comps)}, {"pads", std::move(pads)}, {"tracks", std::move(tracks)},
                {"vias", std::move(vias)}, {"outline", {{0, 0}, {w, 0}, {w, h}, {0, h}}}, {"outlineEdges", std::move(edges)}};
  const json record = {{"vendor", "Fab"}, {"process", "standard"}, {"layerCount", 4},
                       {"minTraceWidth", {{"mm", 0.1}}}, {"minDrill", {{"mm", 0.2}}}, {"copperToBoardEdge", {{"mm", 0.3}}},
                       {"holeToHole", {{"mm", 0.25}}}, {"maxBoardSize", {{"xMm", 500}, {"yMm", 500}}},
                       {"sources", {{{"url", "https://fab.example/caps"}, {"dateRead", "2026-09-03"}}}}};
  const json prices = {{"vendor", "Fab"}, {"currency", "USD"}, {"pcb", {{{"layers", 4}, {"setup", 20}, {"perM2", 100}}}},
                       {"assembly", {{"setupPerSide", 10}, {"perSmdJoint", 0.01}, {"perThtJoint", 0.05}}}};
  return {{"board", std::move(board)},
          {"stack", {{"copperLayers", 4}, {"totalUm", 1600}, {"layers", {{{"copperUm", 35}}}}}},
          {"rules", {{{"kind", 0}, {"clearanceMm", 0.15}}}},
          {"fab", record},
          {"prices", prices},
          {"args", {{"limits", {{"maxDrill", 6.3}, {"minSmdPad", 0.25}}}, {"assembly", true}}}};
}

const json& input() {
  static const json in = make_input();
  return in;
}

void run_check(benchmark::State& state, const char* check) {
  const json& in = input();
  for (auto _ : state) {
    const json reply = eda_checks::run(check, in);
    if (reply.value("success", false) != true) state.SkipWithError(reply.dump().substr(0, 300).c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.counters["targetMs"] = 100;
}

void BM_ReferenceCopyFabInput(benchmark::State& state) {
  for (auto _ : state) {
    json copy = input();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ReferenceCopyFabInput)->Unit(benchmark::kMillisecond);

void BM_FabCheck(benchmark::State& state) { run_check(state, "fab_check"); }
BENCHMARK(BM_FabCheck)->Unit(benchmark::kMillisecond);

void BM_EstimateCost(benchmark::State& state) { run_check(state, "estimate_cost"); }
BENCHMARK(BM_EstimateCost)->Unit(benchmark::kMillisecond);

}  // namespace
