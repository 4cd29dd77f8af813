// The generated placement board of the engine's benchmarks: 2,000 parts and
// 20,000 pads with body boxes and a rounded outline.
#pragma once

#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "support/rounded_outline.hpp"

namespace placement_board {

using nlohmann::json;

// A 250 x 200 mm board: 2,000 parts on a 50 x 40 grid of 5 mm cells, each
// with 10 pads in two rows (pad 1 on GND), a body over its pads, some parts
// on the bottom side and a few nudged into their neighbours.
inline nlohmann::json make_input() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> nudge(-0.3, 0.3);
  json comps = json::array(), pads = json::array(), bodies = json::array();
  for (int i = 0; i < 2000; ++i) {
    const double cx = 5.0 + 5.0 * (i % 50) + (i % 17 == 0 ? 1.6 : nudge(rng));
    const double cy = 5.0 + 5.0 * (i / 50) + nudge(rng);
    const std::string ref = (i % 3 == 0 ? "U" : i % 3 == 1 ? "C" : "R") + std::to_string(i + 1);
    const bool bottom = i % 11 == 0;
    comps.push_back({{"ref", ref}, {"x", cx}, {"y", cy}, {"rotation", 0.0}, {"side", bottom ? "bottom" : "top"},
                     {"pattern", "SOIC-10"}});
    for (int k = 0; k < 10; ++k) {
      const double px = cx - 1.6 + 0.8 * (k % 5), py = cy + (k < 5 ? -1.2 : 1.2);
      pads.push_back({{"ref", ref}, {"name", std::to_string(k + 1)}, {"x", px}, {"y", py}, {"sizeX", 0.5},
                      {"sizeY", 0.9}, {"rotation", 0.0}, {"shape", k % 2 ? "rect" : "round"},
                      {"layer", bottom ? "B.Cu" : "F.Cu"}, {"drill", 0.0},
                      {"net", k == 0 ? std::string("GND") : "N" + std::to_string((i * 10 + k) % 3000)}});
    }
    bodies.push_back({{"ref", ref}, {"side", bottom ? "bottom" : "top"}, {"x0", cx - 2.0}, {"y0", cy - 1.8},
                      {"x1", cx + 2.0}, {"y1", cy + 1.8}, {"z0", 0.0}, {"z1", 1.0 + 0.1 * (i % 20)}});
  }
  // The outline: a 250 x 200 rectangle with corners rounded at 5 mm.
  const double w = 255, h = 205, r = 5;
  json edges = rounded_outline_edges(w, h, r);
  json board = {{"success", true}, {"components", std::move(comps)}, {"pads", std::move(pads)},
                {"outline", {{0, 0}, {w, 0}, {w, h}, {0, h}}}, {"outlineEdges", std::move(edges)}};
  return {{"board", std::move(board)}, {"bodies", {{"success", true}, {"bodies", std::move(bodies)}}}};
}

}  // namespace placement_board
