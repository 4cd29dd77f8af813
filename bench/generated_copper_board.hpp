// A generated 100 x 100 mm four-layer board (F.Cu, a GND plane, In2.Cu, B.Cu)
// with 10,000 tracks, 5,000 pads, 1,000 vias and two GND pours of 10,000 fill
// points each, shared by the copper-map benchmarks of the engine and the service.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <random>

namespace bench_board {

using nlohmann::json;

// A ragged ring of n points round (cx, cy).
inline json ring(double cx, double cy, double r, int n) {
  json points = json::array();
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * std::numbers::pi * i / n;
    const double rr = r * (1.0 + 0.05 * std::sin(37.0 * a));
    points.push_back({cx + rr * std::cos(a), cy + rr * std::sin(a)});
  }
  return points;
}

// The generated board: {board, pours, stack} as the copper map reads them.
inline json generated_copper_board() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(1.0, 99.0), step(-4.0, 4.0);
  const char* layers[] = {"F.Cu", "In2.Cu", "B.Cu"};
  json tracks = json::array(), pads = json::array(), vias = json::array();
  for (int i = 0; i < 10000; ++i) {
    const double x = u(rng), y = u(rng);
    tracks.push_back({{"start", {{"x", x}, {"y", y}}}, {"end", {{"x", x + step(rng)}, {"y", y + step(rng)}}},
                      {"width", 0.15}, {"layer", layers[i % 3]}, {"net", "N" + std::to_string(i % 2000)}});
  }
  for (int i = 0; i < 5000; ++i) {
    pads.push_back({{"x", u(rng)}, {"y", u(rng)}, {"sizeX", 0.6}, {"sizeY", 0.9}, {"rotation", (i % 4) * 30.0},
                    {"shape", i % 2 ? "round" : "rect"}, {"layer", i % 5 ? "F.Cu" : "B.Cu"},
                    {"net", i % 7 ? "N" + std::to_string(i % 2000) : "GND"}});
  }
  for (int i = 0; i < 1000; ++i) {
    vias.push_back({{"position", {{"x", u(rng)}, {"y", u(rng)}}}, {"size", 0.45}, {"drill", 0.2},
                    {"net", i % 3 ? "N" + std::to_string(i % 2000) : "GND"}});
  }
  json pours = json::array();
  pours.push_back({{"layer", "In2.Cu"}, {"net", "GND"}, {"filled", true},
                   {"fills", {{{"outline", ring(50, 50, 45, 10000)}, {"holes", json::array()}}}}});
  pours.push_back({{"layer", "B.Cu"}, {"net", "GND"}, {"filled", true},
                   {"fills", {{{"outline", ring(30, 60, 25, 9000)}, {"holes", {ring(30, 60, 10, 1000)}}}}}});
  json stack = {{"layers", {{{"name", "Top"}}, {{"name", "GND"}, {"kind", "plane"}, {"net", "GND"}}, {{"name", "Mid"}}, {{"name", "Bottom"}}}}};
  json board = {{"tracks", std::move(tracks)}, {"pads", std::move(pads)}, {"vias", std::move(vias)},
                {"polygons", {{{"net", "GND"}, {"layer", "In2.Cu"}}}},
                {"outline", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}}};
  return {{"board", std::move(board)}, {"pours", {{"zones", std::move(pours)}}}, {"stack", std::move(stack)}};
}

}  // namespace bench_board
