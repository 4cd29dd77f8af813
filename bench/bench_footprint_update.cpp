// The footprint update plan's pad comparison on a generated board of 1,000
// parts, twenty of them 1,024-pad BGAs on the bottom side (four frames each),
// the rest two-pad chips, every footprint read from an in-memory library
// (the whole plan, with its board's own teardown), and the pad comparison
// alone (target: under 50 ms). Pads are paired through an index by name, so the
// work grows with the pad count and not with its square.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "libraries/footprint/fpupdate.hpp"

namespace {

using nlohmann::json;

std::string ball(int row, int col) { return std::string(1, static_cast<char>('A' + row % 26)) + std::to_string(row / 26) + "-" + std::to_string(col + 1); }

struct Generated {
  json board = {{"success", true}, {"revision", "r"}, {"unconnected", 0}};
  json bga, chip;
};

Generated generate() {
  Generated g;
  json components = json::array(), pads = json::array();
  json bga_pads = json::array(), chip_pads = json::array();
  for (int r = 0; r < 32; ++r) {
    for (int c = 0; c < 32; ++c) bga_pads.push_back({{"number", ball(r, c)}, {"at", {c * 0.8, -r * 0.8}}, {"sizeMm", {0.4, 0.4}}, {"type", "smd"}, {"shape", "round"}});
  }
  chip_pads = {{{"number", "1"}, {"at", {-0.8, 0}}, {"sizeMm", {0.9, 0.8}}, {"type", "smd"}, {"shape", "rect"}},
               {{"number", "2"}, {"at", {0.8, 0}}, {"sizeMm", {0.9, 0.8}}, {"type", "smd"}, {"shape", "rect"}}};
  for (int i = 0; i < 1000; ++i) {
    const bool is_bga = i % 50 == 0;
    const std::string ref = (is_bga ? "U" : "R") + std::to_string(i);
    const double x = (i % 40) * 30.0, y = (i / 40) * 30.0;
    components.push_back({{"ref", ref}, {"pattern", is_bga ? "BGA1024" : "0603"}, {"library", "Lib.PcbLib"}, {"x", x},
                          {"y", y}, {"rotation", 90}, {"side", is_bga ? "bottom" : "top"}, {"bodies", 0}});
    const json& source = is_bga ? bga_pads : chip_pads;
    for (const json& p : source) {
      // Placed at 90 degrees; a bottom part so that only its last frame fits.
      const double px = p["at"][0], py = p["at"][1];
      pads.push_back({{"ref", ref}, {"name", p["number"]}, {"x", x - py}, {"y", is_bga ? y - px : y + px}, {"sizeX", p["sizeMm"][0]},
                      {"sizeY", p["sizeMm"][1]}, {"rotation", 90}, {"drill", 0}, {"shape", p["shape"]}});
    }
  }
  g.board["components"] = std::move(components);
  g.board["pads"] = std::move(pads);
  g.bga = {{"success", true}, {"pads", std::move(bga_pads)}, {"models", json::array()}};
  g.chip = {{"success", true}, {"pads", std::move(chip_pads)}, {"models", json::array()}};
  return g;
}

void BM_FootprintUpdatePlan(benchmark::State& state) {
  const Generated g = generate();
  // The board read hands over a copy made outside the timing: the agent's
  // board arrives as a fresh value too.
  json pending;
  const footprint::UpdateIo io{[] { return std::optional<json>(); }, [](const std::string&) { return std::optional<json>(); },
                              [&] { return std::move(pending); },
                              [&](const json& args) { return args["name"] == "BGA1024" ? g.bga : g.chip; },
                              [](const std::string&, const std::string&, const std::string&) { return json(); }};
  const json args = {{"filePath", "C:/b/Board.PcbDoc"}, {"libraryPath", "C:/b/Lib.PcbLib"}};
  for (auto _ : state) {
    state.PauseTiming();
    pending = g.board;
    state.ResumeTiming();
    const json reply = footprint::update_footprints_from_library(args, io);
    if (reply["differs"] != 0) state.SkipWithError("the generated board should match its library");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_FootprintUpdatePlan)->Unit(benchmark::kMillisecond);

// The pad comparison alone, as the plan runs it on the board it read: the
// pads indexed by designator once, each part carried into its frames and
// compared with its footprint's pads (target: under 50 ms).
void BM_PlanPadComparison(benchmark::State& state) {
  const Generated g = generate();
  const auto bga = footprint::parse_library_pads(g.bga);
  const auto chip = footprint::parse_library_pads(g.chip);
  for (auto _ : state) {
    const auto index = footprint::pads_by_ref(g.board["pads"]);
    std::size_t differing = 0;
    for (const json& c : g.board["components"]) {
      const auto pads = index.find(c["ref"].get<std::string>());
      const footprint::PadDiff diff = footprint::best_pad_frame(
          footprint::parse_board_pads(c, pads->second), c["pattern"] == "BGA1024" ? bga : chip);
      differing += diff.empty() ? 0 : 1;
    }
    if (differing != 0) state.SkipWithError("the generated board should match its library");
  }
}
BENCHMARK(BM_PlanPadComparison)->Unit(benchmark::kMillisecond);

}  // namespace
