// The fan-out and decoupling plans on a generated board of 20,000 pads,
// 10,000 tracks and 3,000 vias with a 1,000-ball 0.8 mm BGA, through
// eda_checks::run. Targets: plan_fanout of the BGA under 100 ms,
// place_decoupling of the BGA with its 16 caps under 300 ms. The reference
// beside them is one copy of the same engine input, measured in the same run
// (the input is generated once, before the first measurement).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>

#include "eda_checks/eda_checks.hpp"

namespace {

using nlohmann::json;

json make_input() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> ux(2.0, 298.0), uy(2.0, 198.0), step(-3.0, 3.0);
  const auto near_bga = [](double x, double y) { return x > 118 && x < 182 && y > 78 && y < 122; };
  json comps = json::array(), pads = json::array(), tracks = json::array(), vias = json::array();
  const auto pad = [&](const std::string& ref, const std::string& name, double x, double y, double sx, double sy,
                       const std::string& net, const char* shape) {
    pads.push_back({{"ref", ref}, {"name", name}, {"x", x}, {"y", y}, {"sizeX", sx}, {"sizeY", sy}, {"rotation", 0.0},
                    {"shape", shape}, {"layer", "F.Cu"}, {"drill", 0.0}, {"net", net}});
  };
  // The BGA: 40 x 25 balls at 0.8 mm round (150, 100); every tenth ball on
  // GND, the fifth of every ten on one of four supplies.
  comps.push_back({{"ref", "U1"}, {"x", 150.0}, {"y", 100.0}, {"rotation", 0.0}, {"side", "top"}});
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 40; ++c) {
      const int i = r * 40 + c;
      const std::string net = i % 10 == 0 ? "GND" : i % 10 == 5 ? "VDD" + std::to_string(i / 10 % 4) : "B" + std::to_string(i);
      pad("U1", std::to_string(i + 1), 150.0 + (c - 19.5) * 0.8, 100.0 + (r - 12) * 0.8, 0.4, 0.4, net, "round");
    }
  }
  // Its 16 caps, parked in a row at the board's top edge.
  for (int k = 0; k < 16; ++k) {
    const std::string ref = "C" + std::to_string(k + 1);
    const double x = 20.0 + 3.0 * k, y = 195.0;
    comps.push_back({{"ref", ref}, {"x", x}, {"y", y}, {"rotation", 0.0}, {"side", "top"}});
    pad(ref, "1", x - 0.75, y, 0.8, 0.9, "VDD" + std::to_string(k % 4), "rect");
    pad(ref, "2", x + 0.75, y, 0.8, 0.9, "GND", "rect");
  }
  // Two-pad parts on a 2 mm grid away from the BGA until the board holds 20,000 pads.
  for (int i = 0; pads.size() < 20000; ++i) {
    const double x = 4.0 + 2.0 * (i % 147), y = 4.0 + 2.0 * (i / 147);
    if (near_bga(x, y) || y > 190) continue;
    const std::string ref = "R" + std::to_string(i + 1);
    comps.push_back({{"ref", ref}, {"x", x}, {"y", y}, {"rotation", 0.0}, {"side", "top"}});
    pad(ref, "1", x - 0.5, y, 0.6, 0.7, "N" + std::to_string(i % 3000), "rect");
    pad(ref, "2", x + 0.5, y, 0.6, 0.7, "N" + std::to_string((i + 1) % 3000), "rect");
  }
  while (tracks.size() < 10000) {
    const double x = ux(rng), y = uy(rng);
    if (near_bga(x, y)) continue;
    tracks.push_back({{"start", {{"x", x}, {"y", y}}}, {"end", {{"x", x + step(rng)}, {"y", y + step(rng)}}},
                      {"width", 0.15}, {"layer", tracks.size() % 2 ? "B.Cu" : "F.Cu"},
                      {"net", "N" + std::to_string(tracks.size() % 3000)}});
  }
  while (vias.size() < 3000) {
    const double x = ux(rng), y = uy(rng);
    if (near_bga(x, y)) continue;
    vias.push_back({{"position", {{"x", x}, {"y", y}}}, {"size", 0.45}, {"drill", 0.2},
                    {"net", "N" + std::to_string(vias.size() % 3000)}});
  }
  json polygons = {{{"net", "GND"}, {"layer", "B.Cu"}, {"points", {{0, 0}, {300, 0}, {300, 200}, {0, 200}}}}};
  json board = {{"success", true},       {"components", std::move(comps)}, {"pads", std::move(pads)},
                {"tracks", std::move(tracks)}, {"vias", std::move(vias)},   {"polygons", std::move(polygons)},
                {"outline", {{0, 0}, {300, 0}, {300, 200}, {0, 200}}}, {"revision", "r1"}};
  return {{"board", std::move(board)}};
}

const json& input() {
  static const json in = make_input();
  return in;
}

void BM_ReferenceCopyFanoutInput(benchmark::State& state) {
  input();
  for (auto _ : state) {
    json copy = input();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_ReferenceCopyFanoutInput)->Unit(benchmark::kMillisecond);

void BM_PlanFanoutBga(benchmark::State& state) {
  json in = input();
  in["args"] = {{"ref", "U1"}};
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("plan_fanout", in));
  state.counters["targetMs"] = 100;
}
BENCHMARK(BM_PlanFanoutBga)->Unit(benchmark::kMillisecond);

void BM_PlaceDecoupling16Caps(benchmark::State& state) {
  json in = input();
  // A gap that keeps the caps clear of the outer ring's surface stubs.
  in["args"] = {{"ic", "U1"}, {"gapMm", 1.0}};
  const json probe = eda_checks::run("place_decoupling", in);
  if (probe["placements"].size() != 16) state.SkipWithError((std::to_string(probe["placements"].size()) + " placed; skipped " + probe["skipped"].dump().substr(0, 300)).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("place_decoupling", in));
  state.counters["targetMs"] = 300;
}
BENCHMARK(BM_PlaceDecoupling16Caps)->Unit(benchmark::kMillisecond);

}  // namespace
