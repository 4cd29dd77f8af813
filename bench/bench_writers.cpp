// The board writers on a generated four-layer board of 10,000 tracks, 5,000
// pads, 1,000 vias, 500 parts (ten pads each, every pattern used by five parts)
// and 20,000 pour fill points, and on a board four times as large. Targets:
// four copper layers of DXF, the GenCAD text and the IPC-2581 text each under
// 200 ms on the first board, and at most five times slower on the second
// (pads and shapes are numbered in first-use order through indexes, not by
// walking the tables). The reference beside them is one compact serialisation
// of the same board, measured in the same run.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>

#include "eda_checks/writers/dxf.hpp"
#include "eda_checks/writers/gencad.hpp"
#include "eda_checks/writers/ipc2581.hpp"

namespace {

using nlohmann::json;

json ring(double cx, double cy, double r, int n) {
  json points = json::array();
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * std::numbers::pi * i / n;
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return points;
}

json make_input(int k) {
  std::mt19937 rng(5);
  const double side = 100.0 * std::sqrt(static_cast<double>(k));
  std::uniform_real_distribution<double> u(1.0, side - 1.0), step(-4.0, 4.0);
  const char* layers[] = {"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"};
  json tracks = json::array(), pads = json::array(), vias = json::array(), comps = json::array();
  for (int i = 0; i < 10000 * k; ++i) {
    const double x = u(rng), y = u(rng);
    tracks.push_back({{"start", {{"x", x}, {"y", y}}}, {"end", {{"x", x + step(rng)}, {"y", y + step(rng)}}},
                      {"width", 0.1 + 0.05 * (i % 4)}, {"layer", layers[i % 4]}, {"net", "N" + std::to_string(i % 2000)}});
  }
  for (int c = 0; c < 500 * k; ++c) {
    const double x = u(rng), y = u(rng);
    const std::string ref = "U" + std::to_string(c);
    comps.push_back({{"ref", ref}, {"pattern", "P" + std::to_string(c / 5)}, {"value", "V" + std::to_string(c % 7)},
                     {"x", x}, {"y", y}, {"rotation", (c % 4) * 90.0}, {"side", c % 3 ? "top" : "bottom"}});
    for (int p = 0; p < 10; ++p) {
      pads.push_back({{"ref", ref}, {"name", std::to_string(p + 1)}, {"x", x + 0.65 * p}, {"y", y},
                      {"sizeX", 0.4}, {"sizeY", 1.2}, {"rotation", (c % 4) * 90.0},
                      {"shape", p % 2 ? "round" : "rect"}, {"layer", p == 0 ? "*.Cu" : "F.Cu"},
                      {"drill", p == 0 ? 0.3 : 0.0}, {"net", "N" + std::to_string((c * 10 + p) % 2000)}});
    }
  }
  for (int i = 0; i < 1000 * k; ++i) {
    vias.push_back({{"position", {{"x", u(rng)}, {"y", u(rng)}}}, {"size", 0.45 + 0.05 * (i % 3)}, {"drill", 0.2},
                    {"layers", {"F.Cu", "B.Cu"}}, {"net", "N" + std::to_string(i % 2000)}});
  }
  json zones = json::array();
  for (int z = 0; z < k; ++z) {
    zones.push_back({{"layer", "In1.Cu"}, {"net", "GND"},
                     {"fills", {{{"outline", ring(side / 2, side / 2, side / 2 - 2, 18000)},
                                 {"holes", {ring(side / 2, side / 2, 5, 2000)}}}}}});
  }
  json board = {{"tracks", std::move(tracks)}, {"pads", std::move(pads)}, {"vias", std::move(vias)},
                {"components", std::move(comps)},
                {"outlineEdges", {{{"kind", "line"}, {"start", {0, 0}}, {"end", {side, 0}}},
                                  {{"kind", "line"}, {"start", {side, 0}}, {"end", {side, side}}},
                                  {{"kind", "line"}, {"start", {side, side}}, {"end", {0, side}}},
                                  {{"kind", "line"}, {"start", {0, side}}, {"end", {0, 0}}}}}};
  return {{"board", std::move(board)}, {"pours", {{"zones", std::move(zones)}}}, {"stack", {{"copperLayers", 4}}}};
}

const json& input(int k) {
  static const json one = make_input(1);
  static const json four = make_input(4);
  return k == 1 ? one : four;
}

void BM_ReferenceSerialise(benchmark::State& state) {
  const json& in = input(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(in.dump());
}

void BM_DxfFourCopperLayers(benchmark::State& state) {
  json in = input(static_cast<int>(state.range(0)));
  in["args"] = {{"layers", {"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}}};
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::writers::dxf::export_dxf(in));
}

void BM_Gencad(benchmark::State& state) {
  json in = input(static_cast<int>(state.range(0)));
  in["args"] = {{"uniquePins", true}};
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::writers::gencad::export_gencad(in));
}

void BM_Ipc2581(benchmark::State& state) {
  json in = input(static_cast<int>(state.range(0)));
  in["args"] = {{"date", "2026-01-02T03:04:05Z"}};
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::writers::ipc2581::export_ipc2581(in));
}

// One writer on both boards in turn, each timed on its own: the time of the
// board four times as large over the first board's as the counter `ratio`
// (at most 5), beside the same ratio of the compact serialisation
// (`referenceRatio`), so a loaded machine shows in both. The times of the two
// boards are the counters `ms1` and `ms4`.
template <class Write>
void ratio_of(benchmark::State& state, const json& args, Write write) {
  using clock = std::chrono::steady_clock;
  json one = input(1), four = input(4);
  one["args"] = four["args"] = args;
  const auto timed = [](auto&& f) {
    const auto start = clock::now();
    f();
    return std::chrono::duration<double, std::milli>(clock::now() - start).count();
  };
  // One untimed run of each first, so both boards are timed on memory the
  // process has used before rather than the first on fresh pages.
  benchmark::DoNotOptimize(write(one));
  benchmark::DoNotOptimize(write(four));
  double t1 = 0, t4 = 0, r1 = 0, r4 = 0;
  for (auto _ : state) {
    t1 += timed([&] { benchmark::DoNotOptimize(write(one)); });
    t4 += timed([&] { benchmark::DoNotOptimize(write(four)); });
    r1 += timed([&] { benchmark::DoNotOptimize(input(1).dump()); });
    r4 += timed([&] { benchmark::DoNotOptimize(input(4).dump()); });
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ms1"] = t1 / runs;
  state.counters["ms4"] = t4 / runs;
  state.counters["ratio"] = t1 > 0 ? t4 / t1 : 0.0;
  state.counters["referenceRatio"] = r1 > 0 ? r4 / r1 : 0.0;
}

void BM_DxfRatio(benchmark::State& state) {
  ratio_of(state, {{"layers", {"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"}}},
           [](const json& in) { return eda_checks::writers::dxf::export_dxf(in); });
}
void BM_GencadRatio(benchmark::State& state) {
  ratio_of(state, {{"uniquePins", true}}, [](const json& in) { return eda_checks::writers::gencad::export_gencad(in); });
}
void BM_Ipc2581Ratio(benchmark::State& state) {
  ratio_of(state, {{"date", "2026-01-02T03:04:05Z"}},
           [](const json& in) { return eda_checks::writers::ipc2581::export_ipc2581(in); });
}

}  // namespace

BENCHMARK(BM_ReferenceSerialise)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxfFourCopperLayers)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gencad)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ipc2581)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DxfRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_GencadRatio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_Ipc2581Ratio)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
