/*
 * Turns played copper items into Clipper polygons, combines them and converts the results back to
 * point lists. Filled items keep their rings, while centre lines become outlines through a round
 * offset. The set operations share one helper that fills by the non-zero rule. Winding ties the
 * steps together: outlines run positive and holes negative, and that is how offsets, unions and
 * the area sum tell copper from hole.
 */
#include "played/clip.hpp"

namespace standin::played::clip {

using namespace ClipperLib;

ClipperLib::Path to_path(const std::vector<Point>& points) {
  ClipperLib::Path path;
  for (const Point& p : points) path.emplace_back(p[0], p[1]);
  return path;
}

std::vector<std::vector<Point>> to_points(const ClipperLib::Paths& paths) {
  std::vector<std::vector<Point>> out;
  for (const auto& path : paths) {
    std::vector<Point>& points = out.emplace_back();
    for (const IntPoint& p : path) points.push_back({p.X, p.Y});
  }
  return out;
}

ClipperLib::Paths shape(const Copper& item, double grow) {
  if (item.closed) {
    ClipperLib::Paths rings{to_path(item.path)};
    // With the outline positive and the holes negative, growing pushes the outline out and narrows
    // the holes, and the winding inside a hole sums to 1 - 1 = 0, which non-zero leaves empty.
    if (!Orientation(rings[0])) ReversePath(rings[0]);
    for (const auto& h : item.holes) {
      ClipperLib::Path hole = to_path(h);
      if (Orientation(hole)) ReversePath(hole);
      rings.push_back(std::move(hole));
    }
    if (grow <= 0) return rings;
    ClipperOffset offset(2.0, kArcTolerance);
    offset.AddPaths(rings, jtRound, etClosedPolygon);
    ClipperLib::Paths out;
    offset.Execute(out, grow + kGrowMargin);
    return out;
  }
  ClipperOffset offset(2.0, kArcTolerance);
  offset.AddPath(to_path(item.path), jtRound, etOpenRound);
  ClipperLib::Paths out;
  offset.Execute(out, item.half + grow + (grow > 0 ? kGrowMargin : 0.0));
  return out;
}

ClipperLib::Paths butt_line(const ClipperLib::Path& line, double half) {
  ClipperOffset offset(2.0, kArcTolerance);
  offset.AddPath(line, jtSquare, etOpenButt);
  ClipperLib::Paths out;
  offset.Execute(out, half);
  return out;
}

namespace {
ClipperLib::Paths run(ClipType type, const ClipperLib::Paths& a, const ClipperLib::Paths& b) {
  Clipper c;
  c.AddPaths(a, ptSubject, true);
  c.AddPaths(b, ptClip, true);
  ClipperLib::Paths out;
  c.Execute(type, out, pftNonZero, pftNonZero);
  return out;
}
}  // namespace

// Even with no clip paths the union merges overlapping subjects into separate outlines and holes.
ClipperLib::Paths unite(const ClipperLib::Paths& a) { return run(ctUnion, a, {}); }
ClipperLib::Paths difference(const ClipperLib::Paths& a, const ClipperLib::Paths& b) { return run(ctDifference, a, b); }
ClipperLib::Paths intersection(const ClipperLib::Paths& a, const ClipperLib::Paths& b) { return run(ctIntersection, a, b); }

double area(const ClipperLib::Paths& paths) {
  double sum = 0;
  for (const auto& p : paths) sum += Area(p);
  return sum;
}

}  // namespace standin::played::clip
