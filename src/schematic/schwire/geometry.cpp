// Plane geometry on the sheet model, in integer sheet units: the tolerance,
// points on segments, connection counts, orthogonal routes, pin lookups and
// sheet entry positions.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"

namespace schwire {
namespace {

// |a - b| without overflow, saturated.
std::uint64_t abs_diff(std::int64_t a, std::int64_t b) {
  // The larger value comes first and both are cast before subtracting, so unsigned wrap-around
  // yields the true distance. For -5 and 3 the result is 8.
  return a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// The subtraction is done in 128 bits before rounding to double. Converting the operands first
// would lose the low digits of large coordinates and with them small differences.
double diff(std::int64_t a, std::int64_t b) {
  return static_cast<double>(static_cast<__int128>(a) - static_cast<__int128>(b));
}

}  // namespace

// A thousandth of a millimetre in sheet units, but at least 1. With k at 1000 the raw value is
// 0.04 and becomes 1, so neighbouring units still match on a coarse grid.
std::int64_t sheet_tolerance(double k) {
  const double v = std::round(k / 25.4 * 0.001);
  if (!(v >= 1.0)) return 1;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

// Tests each axis separately, so the area is a square: with t = 1 a point one unit off on both
// axes matches.
bool near_point(Point p, Point q, std::int64_t t) {
  // Must precede the cast, which would turn a negative tolerance into a huge one.
  if (t < 0) return false;
  const auto tt = static_cast<std::uint64_t>(t);
  return abs_diff(q.x, p.x) <= tt && abs_diff(q.y, p.y) <= tt;
}

SegmentHit point_on_segment(Point p, Point a, Point b, std::int64_t t) {
  // Ends are tested first, so a point near an end is never reported as interior. connection_count
  // depends on that difference.
  if (near_point(a, p, t) || near_point(b, p, t)) return {true, false};
  const double dx = diff(b.x, a.x);
  const double dy = diff(b.y, a.y);
  const double len2 = dx * dx + dy * dy;
  // A segment of no length has only its ends, which were tested above; leaving here avoids a
  // division by zero.
  if (len2 == 0.0) return {};
  // s is how far along the segment the point projects, from 0 at a to 1 at b. For (0,0) to (100,0)
  // and the point (50,1) it is 0.5; the foot is (50,0), one unit away, which is an interior hit at
  // t = 1.
  const double s = (diff(p.x, a.x) * dx + diff(p.y, a.y) * dy) / len2;
  if (!(s >= 0.0 && s <= 1.0)) return {};
  const double td = static_cast<double>(t);
  const double px = static_cast<double>(a.x) + dx * s;
  const double py = static_cast<double>(a.y) + dy * s;
  if (std::abs(px - static_cast<double>(p.x)) <= td && std::abs(py - static_cast<double>(p.y)) <= td) {
    return {true, true};
  }
  return {};
}

std::vector<std::pair<Point, Point>> polyline_segments(std::span<const Point> points) {
  std::vector<std::pair<Point, Point>> out;
  // Besides being the answer for short input, this keeps size() - 1 from wrapping on an empty
  // list.
  if (points.size() < 2) return out;
  out.reserve(points.size() - 1);
  for (std::size_t i = 0; i + 1 < points.size(); ++i) out.emplace_back(points[i], points[i + 1]);
  return out;
}

// Counts the wiring arms that meet at a point: two for a wire segment passing through, one for a
// segment end and one for a pin. A bend inside one polyline counts two, as both segments end
// there.
unsigned connection_count(const SheetDump& sheet, Point p) {
  const std::int64_t t = sheet_tolerance(sheet.k);
  unsigned count = 0;
  for (const SheetItem& item : sheet.items) {
    if (item.kind != 'W') continue;
    for (std::size_t i = 0; i + 1 < item.pts.size(); ++i) {
      const SegmentHit hit = point_on_segment(p, item.pts[i], item.pts[i + 1], t);
      if (hit.hit) count += hit.interior ? 2 : 1;
    }
  }
  for (const SheetPin& pin : sheet.pins) {
    if (near_point(pin.at(), p, t)) ++count;
  }
  return count;
}

namespace {
bool on_kind(const SheetDump& sheet, Point p, char kind, std::int64_t t) {
  for (const SheetItem& item : sheet.items) {
    if (item.kind != kind) continue;
    for (std::size_t i = 0; i + 1 < item.pts.size(); ++i) {
      if (point_on_segment(p, item.pts[i], item.pts[i + 1], t).hit) return true;
    }
  }
  return false;
}
}  // namespace

bool point_on_bus(const SheetDump& sheet, Point p) { return on_kind(sheet, p, 'B', sheet_tolerance(sheet.k)); }

bool point_on_wire_or_pin(const SheetDump& sheet, Point p) {
  const std::int64_t t = sheet_tolerance(sheet.k);
  for (const SheetPin& pin : sheet.pins) {
    if (near_point(pin.at(), p, t)) return true;
  }
  return on_kind(sheet, p, 'W', t);
}

// Joins the points with horizontal and vertical legs, adding one corner where both coordinates
// differ. From (0,0) to (10,5) the corner is (10,0) when horizontal goes first and (0,5)
// otherwise.
std::vector<Point> orthogonal_route(Point start, std::span<const Point> vias, Point end, bool horizontal_first) {
  std::vector<Point> route{start};
  Point current = start;
  bool flag = horizontal_first;
  const auto step = [&](Point target) {
    if (current.x != target.x && current.y != target.y) {
      route.push_back(flag ? Point{target.x, current.y} : Point{current.x, target.y});
    }
    route.push_back(target);
    // The direction flips after each target, even when the leg was straight and needed no corner.
    flag = !flag;
    current = target;
  };
  for (const Point& via : vias) step(via);
  step(end);
  // Drops consecutive repeats, such as a via equal to the start.
  std::vector<Point> out;
  for (const Point& p : route) {
    if (out.empty() || out.back() != p) out.push_back(p);
  }
  return out;
}

// Splits at the first dot, so the pin part may contain dots itself. The pass over numbers finishes
// before names are tried, so a pin's number wins over another pin's equal name.
const SheetPin* find_pin(std::span<const SheetPin> pins, std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return nullptr;
  const std::string_view ref = text.substr(0, dot);
  const std::string_view pin = text.substr(dot + 1);
  for (const SheetPin& p : pins) {
    if (p.ref == ref && p.number == pin) return &p;
  }
  for (const SheetPin& p : pins) {
    if (p.ref == ref && p.name == pin) return &p;
  }
  return nullptr;
}

// Measures distance down from the top on the left and right sides, and rightwards from the left on
// the top (2) and bottom (3). With x 0, y 100 and w 50, side 1 at distance 10 is (50, 90).
Point sheet_entry_point(const SheetItem& symbol, std::int64_t side, std::int64_t distance) {
  switch (side) {
    case 1: return {symbol.x + symbol.w, symbol.y - distance};
    case 2: return {symbol.x + distance, symbol.y};
    case 3: return {symbol.x + distance, symbol.y - symbol.h};
    default: return {symbol.x, symbol.y - distance};
  }
}

// A single stored point comes back twice; a bad index or an item without points gives an empty
// list.
std::vector<Point> wire_end_points(std::span<const SheetItem> items, std::size_t index) {
  if (index >= items.size() || items[index].pts.empty()) return {};
  return {items[index].pts.front(), items[index].pts.back()};
}

}  // namespace schwire
