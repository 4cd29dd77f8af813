// A generated four-layer board in the agent's "routing_state" wire format, the
// size of a large real design: parts in a grid with two rows of pads each,
// neighbouring parts joined pad to pad by routed tracks (some changing sides
// through vias), ground and supply pours on the inner layers with arc edges,
// stitching vias, a few arcs and keep-outs. The same sizes always give the
// same board, so its replies can be compared byte for byte.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>

namespace large_board {

struct Size {
  int tracks = 8000;
  int vias = 800;
  int pads = 2200;
  int components = 190;
  int arcs = 40;
};

inline std::int64_t U(double mm) { return std::llround(mm * 393700.78740157484); }

// The layer-stack answer of the board: F.Cu, two planes, B.Cu.
inline nlohmann::json layer_stack() {
  return {{"ok", true}, {"layers", {{{"layerId", 1}}, {{"layerId", 39}}, {{"layerId", 40}}, {{"layerId", 32}}}}};
}

inline nlohmann::json routing_state(const Size& size = {}) {
  using nlohmann::json;
  constexpr int kColumns = 19;
  constexpr double kPitchX = 8.5, kPitchY = 9.0, kPadPitch = 0.65, kTrackWidth = 0.2;
  const int rows = (size.components + kColumns - 1) / kColumns;
  const double width = kColumns * kPitchX + 10, height = rows * kPitchY + 10;

  json pads = json::array(), comps = json::array(), tracks = json::array(), vias = json::array();
  const auto via = [&](double x, double y, const std::string& net) {
    vias.push_back({U(x), U(y), U(0.6), U(0.3), 1, 32, net});
  };
  // The pads of each part: the left column first, then the right one.
  struct Part {
    double x, y;
    int left, right;  // pads per column
    bool through;     // through-hole pads on every layer
  };
  std::vector<Part> parts;
  const int base = size.pads / size.components, extra = size.pads % size.components;
  for (int i = 0; i < size.components; ++i) {
    const int n = base + (i < extra ? 1 : 0);
    parts.push_back({6 + (i % kColumns) * kPitchX, 6 + (i / kColumns) * kPitchY, (n + 1) / 2, n / 2, i % 10 == 7});
  }
  const auto pad_y = [&](const Part& p, int k) { return p.y + k * kPadPitch; };
  const auto left_x = [](const Part& p) { return p.x - 1.6; };
  const auto right_x = [](const Part& p) { return p.x + 1.6; };
  const auto link_net = [](int part, int k) {
    if (k % 5 == 0) return std::string("GND");
    if (k % 5 == 2) return std::string("+3V3");
    return "S" + std::to_string(part) + "_" + std::to_string(k);
  };
  const auto has_next = [&](int i) { return i % kColumns != kColumns - 1 && i + 1 < size.components; };

  for (int i = 0; i < size.components; ++i) {
    const Part& p = parts[static_cast<std::size_t>(i)];
    const std::string ref = (p.through ? "J" : "U") + std::to_string(i + 1);
    comps.push_back({ref, U(p.x), U(p.y + 2), i % 4 == 1 ? 180000 : 0, i % 13 == 5 ? 32 : 1,
                     p.through ? "HDR" : "SOIC", p.through ? 0 : 1, "Gen.PcbLib"});
    int number = 1;
    for (int column = 0; column < 2; ++column) {
      const int count = column == 0 ? p.left : p.right;
      for (int k = 0; k < count; ++k, ++number) {
        std::string net;
        if (column == 1) {
          net = has_next(i) ? link_net(i, k) : (k % 2 ? "+3V3" : "GND");
        } else {
          net = i % kColumns != 0 ? link_net(i - 1, k) : (k % 2 ? "+3V3" : "GND");
          if (i % kColumns != 0 && k >= parts[static_cast<std::size_t>(i - 1)].right) net = k % 2 ? "+3V3" : "GND";
        }
        const double x = column == 0 ? left_x(p) : right_x(p);
        // A supply pad that no link reaches drops a via into its plane.
        const bool linked = column == 1 ? has_next(i) : i % kColumns != 0 && k < parts[static_cast<std::size_t>(i - 1)].right;
        if (!linked && !p.through) via(x, pad_y(p, k), net);
        if (p.through) {
          pads.push_back({ref, std::to_string(number), U(x), U(pad_y(p, k)), U(0.5), U(0.5), 0, 74, U(0.3), net, 1});
        } else {
          pads.push_back({ref, std::to_string(number), U(x), U(pad_y(p, k)), U(1.2), U(0.4), 0, 1, 0, net,
                          k % 3 == 1 ? 9 : 2});
        }
      }
    }
  }

  // One route a link, from the right pad of a part to the left pad of the
  // next; the track budget is shared out evenly over the links.
  struct Link {
    int part, k;
  };
  std::vector<Link> links;
  for (int i = 0; i < size.components; ++i) {
    if (!has_next(i)) continue;
    const int n = std::min(parts[static_cast<std::size_t>(i)].right, parts[static_cast<std::size_t>(i + 1)].left);
    for (int k = 0; k < n; ++k) links.push_back({i, k});
  }
  const int per_link = links.empty() ? 0 : size.tracks / static_cast<int>(links.size());
  int spare = links.empty() ? 0 : size.tracks % static_cast<int>(links.size());
  for (std::size_t l = 0; l < links.size(); ++l) {
    const Part& a = parts[static_cast<std::size_t>(links[l].part)];
    const Part& b = parts[static_cast<std::size_t>(links[l].part + 1)];
    const int k = links[l].k;
    const std::string net = link_net(links[l].part, k);
    const int pieces = std::max(per_link + (spare-- > 0 ? 1 : 0), 3);
    const double x0 = right_x(a), x1 = left_x(b), y = pad_y(a, k);
    // Every fifth signal link crosses to the bottom side between two vias.
    const bool bottom = net.starts_with("S") && l % 5 == 0;
    double px = x0, py = y;
    for (int s = 1; s <= pieces; ++s) {
      const double nx = x0 + (x1 - x0) * s / pieces;
      const double ny = s == pieces ? y : y + ((s % 2) ? 0.1 : -0.1);
      const int layer = bottom && s > 1 && s < pieces ? 32 : 1;
      tracks.push_back({U(px), U(py), U(nx), U(ny), U(kTrackWidth), layer, net});
      if (bottom && (s == 1 || s == pieces - 1)) via(nx, ny, net);
      // Supply links drop a via into their plane at their first bend.
      if (s == 1 && (net == "GND" || net == "+3V3")) via(nx, ny, net);
      px = nx;
      py = ny;
    }
  }
  while (static_cast<int>(tracks.size()) > size.tracks) tracks.erase(tracks.end() - 1);
  while (static_cast<int>(vias.size()) > size.vias) vias.erase(vias.end() - 1);

  // Stitching vias of the ground plane between the part rows, up to the via budget.
  for (int s = 0; static_cast<int>(vias.size()) < size.vias; ++s) {
    via(4 + (s % 80) * 2.0, 3.0 + (s / 80) * kPitchY, "GND");
  }

  // Arcs on the bottom side about ground vias, their strokes over the via discs.
  json arcs = json::array();
  for (std::size_t v = 0; v < vias.size() && static_cast<int>(arcs.size()) < size.arcs; ++v) {
    if (vias[v][6] != "GND") continue;
    const int a = static_cast<int>(arcs.size());
    arcs.push_back({vias[v][0], vias[v][1], U(0.4), (a * 45 % 360) * 1000, ((a * 45 + 120) % 360) * 1000, U(0.25), 32,
                    "GND"});
  }

  // Ground on In1.Cu: the board less 1 mm, one corner rounded; supply on
  // In2.Cu: the same with a wavy left edge of many vertices.
  const json ground = {"GND", 39,
                       {{U(1), U(1), 0},
                        {U(width - 6), U(1), 1, U(width - 6), U(6), U(5), 270000, 360000},
                        {U(width - 1), U(6), 0},
                        {U(width - 1), U(height - 1), 0},
                        {U(1), U(height - 1), 0}}};
  json wave = json::array();
  for (int v = 0; v <= 200; ++v) {
    const double y = 1 + (height - 2) * v / 200.0;
    wave.push_back({U(2.5 + 1.5 * std::sin(v * 0.3)), U(y), 0});
  }
  wave.push_back({U(width - 1), U(height - 1), 0});
  wave.push_back({U(width - 1), U(1), 0});
  const json supply = {"+3V3", 40, wave};

  const json outline = {{0, 0, 0},
                        {U(width - 5), 0, 1, U(width - 5), U(5), U(5), 270000, 360000},
                        {U(width), U(5), 0},
                        {U(width), U(height), 0},
                        {0, U(height), 0}};
  const json keepouts = {{"r", 56, {{U(2), U(2)}, {U(5), U(2)}, {U(5), U(4)}, {U(2), U(4)}}},
                         {"t", 1, U(10), U(1), U(20), U(1), U(0.3)}};
  return {{"ok", true},      {"file", "C:\\Boards\\Large4.PcbDoc"}, {"unrouted", 3},      {"tracks", tracks},
          {"arcs", arcs},    {"vias", vias},                      {"pads", pads},         {"comps", comps},
          {"polys", {ground, supply}}, {"outline", outline},       {"keepouts", keepouts}};
}

}  // namespace large_board
