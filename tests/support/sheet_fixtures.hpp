// Sheet models built in code for the schematic tests and benchmarks: single
// items, and generated sheets of wires, pins, labels and junctions on a grid.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"

namespace sheet_fixtures {

using schwire::Point;

inline schwire::SheetItem wire(std::vector<Point> pts) {
  schwire::SheetItem w;
  w.kind = 'W';
  w.key = "W:" + schwire::points_list(pts);
  w.pts = std::move(pts);
  return w;
}

inline schwire::SheetItem point_item(char kind, Point at, std::string text = {}, std::int64_t w = 0) {
  schwire::SheetItem it;
  it.kind = kind;
  it.x = at.x;
  it.y = at.y;
  it.w = w;
  it.text = std::move(text);
  it.key = std::string(1, kind) + ":" + std::to_string(at.x) + "," + std::to_string(at.y);
  return it;
}

inline schwire::SheetPin pin(std::string ref, std::string number, Point at) {
  schwire::SheetPin p;
  p.ref = std::move(ref);
  p.number = std::move(number);
  p.x = at.x;
  p.y = at.y;
  return p;
}

// A sheet on a grid of `step` units: wires of one to three orthogonal legs
// between grid points, pins and labels (of `names` net names) on grid points,
// and a few junctions, so that ends, tees, crossings and names all meet.
inline schwire::SheetDump random_sheet(std::mt19937_64& rng, std::size_t wires, std::size_t pins, std::size_t labels,
                                       std::int64_t grid, std::int64_t step, std::size_t names) {
  std::uniform_int_distribution<std::int64_t> coord(0, grid - 1);
  std::uniform_int_distribution<int> legs(1, 3), kind(0, 9);
  std::uniform_int_distribution<std::size_t> name(0, names == 0 ? 0 : names - 1);
  const auto grid_point = [&] { return Point{coord(rng) * step, coord(rng) * step}; };
  schwire::SheetDump sheet;
  for (std::size_t i = 0; i < wires; ++i) {
    std::vector<Point> pts{grid_point()};
    const int n = legs(rng);
    for (int l = 0; l < n; ++l) {
      Point next = pts.back();
      (l % 2 == 0 ? next.x : next.y) = coord(rng) * step;
      pts.push_back(next);
    }
    sheet.items.push_back(wire(std::move(pts)));
    if (kind(rng) == 0) sheet.items.push_back(point_item('J', grid_point()));
  }
  for (std::size_t i = 0; i < labels; ++i) {
    const int k = kind(rng);
    const char letter = k < 6 ? 'N' : k < 8 ? 'O' : k < 9 ? 'P' : 'X';
    sheet.items.push_back(point_item(letter, grid_point(), "N" + std::to_string(name(rng)), letter == 'P' ? step : 0));
  }
  for (std::size_t i = 0; i < pins; ++i) sheet.pins.push_back(pin("U" + std::to_string(i / 8), std::to_string(i % 8 + 1), grid_point()));
  return sheet;
}

}  // namespace sheet_fixtures
