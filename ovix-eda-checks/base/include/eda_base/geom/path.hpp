// Open polylines (a routed net's track run, a silkscreen stroke), optionally
// with a stroke width.
#pragma once

#include <span>
#include <vector>

#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/point.hpp"

namespace eda_checks::geom {

struct Path {
  std::vector<Point> points;
  double width = 0.0;
};

// Sum of the piece lengths of an open point list; 0 for fewer than two points.
double polyline_length(std::span<const Point> points);
// Least distance from p to any piece of an open point list; a single point
// counts as a piece of length 0; infinity for no points.
double polyline_distance(std::span<const Point> points, Point p);
// Distance from p to the stroke's edge (negative inside).
double stroke_distance(const Path& path, Point p);
BBox bbox(const Path& path);  // of the stroke, width included
// The length of the minimum spanning tree over the points by Prim's method,
// straight edges, from the first point (the lowest index wins a tie); 0 for
// fewer than two points.
double spanning_tree_length(std::span<const Point> points);

inline double length(const Path& path) { return polyline_length(path.points); }
inline double distance(const Path& path, Point p) { return polyline_distance(path.points, p); }

}  // namespace eda_checks::geom
