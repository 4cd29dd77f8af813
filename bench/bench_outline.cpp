// The outline check of a generated outline file of 20,000 draws: a closed
// path of alternating short strokes and short counter-clockwise arcs. Target:
// under 50 ms. Beside it, the cost of reading the file's bytes once, and the
// pairwise join on a 2,000-draw file to show what the end-point grid saves.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "files/gerberoutline/gerberoutline.hpp"
#include "base/support/support.hpp"
#include "support/temp_dir.hpp"

namespace {

// A path round a circle of `draws` pieces: every other piece a short arc
// bulging outwards, the rest straight strokes; the last piece ends where the
// first began.
std::string outline_text(int draws) {
  std::string t = "G04 generated outline*\n%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.100*%\nD10*\n";
  const double radius = 100.0;
  const auto coord = [](double v) { return std::to_string(std::llround(v * 1e6)); };
  const auto at = [&](int k) {
    const double a = 2 * std::numbers::pi * (k % draws) / draws;
    return std::pair{radius * std::cos(a), radius * std::sin(a)};
  };
  auto [x0, y0] = at(0);
  t += "G01X" + coord(x0) + "Y" + coord(y0) + "D02*\n";
  for (int k = 1; k <= draws; ++k) {
    const auto [x, y] = at(k);
    const auto [px, py] = at(k - 1);
    if (k % 2) {
      t += "G01X" + coord(x) + "Y" + coord(y) + "D01*\n";
    } else {
      // The centre of the arc: the chord's midpoint pulled towards the board
      // centre, so the arc bulges a little outwards.
      const double mx = (px + x) / 2 * 0.999, my = (py + y) / 2 * 0.999;
      t += "G75*G03X" + coord(x) + "Y" + coord(y) + "I" + coord(mx - px) + "J" + coord(my - py) + "D01*\n";
    }
  }
  return t + "M02*\n";
}

struct OutlineFolder {
  TempDir dir;
  nlohmann::json reply;
  explicit OutlineFolder(int draws) {
    dir.write("Board.GKO", outline_text(draws));
    reply = {{"outputDir", dir.path().string()}, {"files", nlohmann::json::array({"Board.GKO"})}};
  }
};

void BM_OutlineCheck20k(benchmark::State& state) {
  const OutlineFolder folder(20000);
  for (auto _ : state) {
    auto check = gerberoutline::check_outline_gerber(folder.reply, std::pair{200.0, 200.0});
    benchmark::DoNotOptimize(check);
  }
}
BENCHMARK(BM_OutlineCheck20k)->Unit(benchmark::kMillisecond);

void BM_ReadOutlineFileOnce(benchmark::State& state) {
  const OutlineFolder folder(20000);
  for (auto _ : state) {
    auto bytes = support::read_file_bytes(folder.dir.path() / "Board.GKO");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReadOutlineFileOnce)->Unit(benchmark::kMillisecond);

void BM_JoinGrid2k(benchmark::State& state) {
  const auto parsed = gerberoutline::parse_outline(outline_text(2000));
  for (auto _ : state) benchmark::DoNotOptimize(gerberoutline::join_draws(parsed.draws));
}
BENCHMARK(BM_JoinGrid2k)->Unit(benchmark::kMillisecond);

void BM_JoinPairwise2k(benchmark::State& state) {
  const auto parsed = gerberoutline::parse_outline(outline_text(2000));
  for (auto _ : state) benchmark::DoNotOptimize(gerberoutline::join_draws_pairwise(parsed.draws));
}
BENCHMARK(BM_JoinPairwise2k)->Unit(benchmark::kMillisecond);

}  // namespace
