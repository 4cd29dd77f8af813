// The played board's shapes as Clipper polygons: an item grown by a gap,
// and the set operations the pour fill and the checks need.
#pragma once

#include <polyclipping/clipper.hpp>

#include <vector>

#include "played/played.hpp"

namespace standin::played::clip {

using ClipperLib::Path;
using ClipperLib::Paths;

// How far a chord of a grown arc may lie inside the true arc, internal units
// (0.5 um). A full circle's last chord can span two steps, four times that
// far in: grown shapes add kGrowMargin so that they hold the true one.
constexpr double kArcTolerance = 200.0;
constexpr double kGrowMargin = 4 * kArcTolerance;

Path to_path(const std::vector<Point>& points);
std::vector<std::vector<Point>> to_points(const Paths& paths);
// The item's copper grown by `grow` (a fill with its holes).
Paths shape(const Copper& item, double grow);
// A path offset as an open line of half width `half` with square (butt) ends.
Paths butt_line(const Path& line, double half);
Paths unite(const Paths& a);
Paths difference(const Paths& a, const Paths& b);
Paths intersection(const Paths& a, const Paths& b);
// The area of a set of paths, holes counted negative (square internal units).
double area(const Paths& paths);

}  // namespace standin::played::clip
