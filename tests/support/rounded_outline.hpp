// A w x h board outline with its corners rounded at radius r, as the board
// model's `outlineEdges` (lines and counter-clockwise arcs), for the generated
// boards of tests and benchmarks.
#pragma once

#include <nlohmann/json.hpp>

inline nlohmann::json rounded_outline_edges(double w, double h, double r) {
  using nlohmann::json;
  const auto line = [](double x0, double y0, double x1, double y1) {
    return json{{"kind", "line"}, {"start", {x0, y0}}, {"end", {x1, y1}}};
  };
  const auto arc = [r](double x0, double y0, double x1, double y1, double cx, double cy, double a1, double a2) {
    return json{{"kind", "arc"}, {"start", {x0, y0}}, {"end", {x1, y1}}, {"center", {cx, cy}},
                {"radius", r},   {"angle1", a1},      {"angle2", a2}};
  };
  return json::array({
      line(r, 0, w - r, 0),
      arc(w - r, 0, w, r, w - r, r, 270.0, 360.0),
      line(w, r, w, h - r),
      arc(w, h - r, w - r, h, w - r, h - r, 0.0, 90.0),
      line(w - r, h, r, h),
      arc(r, h, 0, h - r, r, h - r, 90.0, 180.0),
      line(0, h - r, 0, r),
      arc(0, r, r, 0, r, r, 180.0, 270.0),
  });
}
