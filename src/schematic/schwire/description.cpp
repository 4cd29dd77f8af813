// The plain drawing of one sheet that the schematic review hands to the checks
// engine: segments, dots, markers, labels, visible pins and part boxes in
// millimetres with y measured down from the paper's top edge. The drawing is
// built as plain values that the engine's checks take as they stand; its JSON
// form is written from them only when asked for.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "eda_base/geom/grid.hpp"
#include "schematic/schwire/internal.hpp"
#include "schematic/schwire/schwire.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/rounding.hpp"

namespace schwire {

using nlohmann::json;

namespace {

// The sheet styles' width and height in mils, by style number.
constexpr std::array<std::array<double, 2>, 18> kStyleMils = {{
    {11500, 7600}, {15500, 11100}, {22300, 15700}, {31500, 22300}, {44600, 31500}, {9500, 7500},
    {15000, 9500}, {20000, 15000}, {32000, 20000}, {42000, 32000}, {11000, 8500}, {14000, 8500},
    {17000, 11000}, {9900, 7900}, {15400, 9900}, {20600, 15600}, {32600, 20600}, {42800, 32800},
}};

using eda_checks::jsonio::member;

// Accepts the null pointer a lookup may give, so a missing member and one of the wrong type are
// refused alike.
bool is_integer(const json* v) { return v != nullptr && v->is_number_integer(); }

// A value cut toward zero to 64 bits, saturating at the ends (NaN: 0).
std::int64_t cut_to_integer(double v) {
  if (std::isnan(v)) return 0;
  // As a double this constant rounds up to 2^63, so the test catches every value too large for 64
  // bits. Casting such a value without the check would be undefined behaviour.
  if (v >= 9223372036854775807.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

// The point index the port ends are matched through: every wire vertex and
// every pin position in the engine's grid, so that a query looks at the points
// near it only. Sheet units turned to doubles keep their order, so a point
// within the tolerance lies in the query's box.
class PointIndex {
 public:
  PointIndex(std::int64_t tolerance, std::size_t expected) : tolerance_(tolerance) { points_.reserve(expected); }

  void add(Point p) { points_.push_back(p); }
  // Call this once after the last add and before the first query: near_any answers false while
  // there is no grid, and points added later are not in it.
  void finish() {
    std::vector<eda_checks::geom::BBox> boxes;
    boxes.reserve(points_.size());
    // Stored points get boxes of no size; the tolerance is put on the query box instead.
    for (const Point& p : points_) boxes.push_back(box_around(p, 0));
    grid_.emplace(eda_checks::geom::Grid::over(boxes));
  }

  bool near_any(Point p) const {
    if (!grid_ || tolerance_ < 0) return false;
    // The grid narrows the search to points whose boxes meet the query box, and near_point then
    // makes the actual decision.
    return grid_->any(box_around(p, tolerance_), [&](eda_checks::geom::Grid::Id i, const eda_checks::geom::BBox&) {
      return near_point(p, points_[i], tolerance_);
    });
  }

 private:
  // The box of the points within t of p on each axis, its ends saturated.
  static eda_checks::geom::BBox box_around(Point p, std::int64_t t) {
    const auto shifted = [](std::int64_t v, std::int64_t d) {
      std::int64_t r = 0;
      // Without saturation a coordinate near the limit would wrap and turn the query box inside
      // out.
      if (__builtin_add_overflow(v, d, &r)) r = d > 0 ? INT64_MAX : INT64_MIN;
      return static_cast<double>(r);
    };
    return {shifted(p.x, -t), shifted(p.y, -t), shifted(p.x, t), shifted(p.y, t)};
  }

  std::int64_t tolerance_;
  std::vector<Point> points_;
  std::optional<eda_checks::geom::Grid> grid_;
};

}  // namespace

// Works out the paper's width and height in millimetres from either a custom size or a style
// number. Nullopt is returned when the needed members are missing, of the wrong type or out of
// range, and sheet_description then goes on without a size.
std::optional<std::array<double, 2>> paper_size_mm(const json& page, double k) {
  double width = 0, height = 0;
  const json* custom = member(page, "custom");
  if (custom != nullptr && *custom == true) {
    const json* cx = member(page, "cx");
    const json* cy = member(page, "cy");
    if (cx == nullptr || cy == nullptr || !cx->is_number() || !cy->is_number()) return std::nullopt;
    const double x = cx->get<double>(), y = cy->get<double>();
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(x > 0) || !(y > 0)) return std::nullopt;
    // The width alone decides how both numbers are read. Up to 100000 they count tens of mils, so
    // 1000 becomes 1000 * 10 * 0.0254 = 254 mm; above that they are taken as sheet units and
    // converted with k.
    if (x <= 100000) {
      width = x * 10 * 0.0254;
      height = y * 10 * 0.0254;
    } else {
      width = units_to_mm(k, cut_to_integer(x));
      height = units_to_mm(k, cut_to_integer(y));
    }
  } else {
    const json* style = member(page, "style");
    if (!is_integer(style)) return std::nullopt;
    // An unsigned value beyond the signed range could turn negative when cast. Capping it at 1000
    // keeps it positive and still past the end of the table, so the range check below refuses it.
    const std::int64_t s = style->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                             style->get<std::uint64_t>(), 1000))
                                                       : style->get<std::int64_t>();
    if (s < 0 || s >= static_cast<std::int64_t>(kStyleMils.size())) return std::nullopt;
    // Style 0, for example, gives 11500 * 0.0254 = 292.1 mm by 7600 * 0.0254 = 193.04 mm.
    width = kStyleMils[static_cast<std::size_t>(s)][0] * 0.0254;
    height = kStyleMils[static_cast<std::size_t>(s)][1] * 0.0254;
  }
  const json* orientation = member(page, "orientation");
  // The swap applies to custom sizes as well as to styles: 292.1 by 193.04 becomes 193.04 by
  // 292.1.
  if (is_integer(orientation) && *orientation == 1) std::swap(width, height);
  // A custom height has no upper bound, so the multiplication can overflow to infinity even when
  // the width is small.
  if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;
  return std::array<double, 2>{width, height};
}

// Flips y from measured upward to measured down from the top edge: on a sheet 200 mm high, a point
// 50 mm up comes out at 150. The result is rounded to four decimals.
double review_y(double height_mm, double k, std::int64_t y) {
  return eda_checks::round4(height_mm - units_to_mm(k, y));
}

namespace {

// A point in millimetres, x as units_to_mm and y as review_y.
eda_checks::geom::Point review_mm(double k, double height_mm, Point p) {
  return {units_to_mm(k, p.x), review_y(height_mm, k, p.y)};
}

json point_json(eda_checks::geom::Point p) { return json::array({p.x, p.y}); }

json segments_json(const std::vector<eda_checks::geom::Segment>& segments) {
  json list = json::array();
  for (const auto& s : segments) list.push_back({{"a", point_json(s.a)}, {"b", point_json(s.b)}});
  return list;
}

json points_json(const std::vector<eda_checks::geom::Point>& points) {
  json list = json::array();
  for (const auto& p : points) list.push_back(point_json(p));
  return list;
}

}  // namespace

// Uses the same conversion as sheet_description, so a point matches the drawing only if the caller
// passes the same height, unrounded.
json review_point(const SheetDump& sheet, double height_mm, Point p) {
  return point_json(review_mm(sheet.k, height_mm, p));
}

// Converts the sheet in two passes over its items: the first counts, the second fills the lists in
// item order. The port index has to be complete before the second pass, because a port may come
// before the wire it touches.
SheetDescription sheet_description(std::string_view name, const SheetDump& sheet) {
  using eda_checks::geom::Segment;
  using eda_checks::schreview::DrawnLabel;
  using eda_checks::schreview::DrawnPin;
  using eda_checks::schreview::DrawnSymbol;

  SheetDescription out;
  eda_checks::schreview::SheetDrawing& drawing = out.drawing;
  drawing.sheet = name;
  const auto size = paper_size_mm(sheet.page, sheet.k);
  if (size) out.size_mm = {{eda_checks::round2((*size)[0]), eda_checks::round2((*size)[1])}};
  // Takes the height before rounding, so positions do not pick up the error of the two-decimal
  // size_mm. Without a known paper size the height is 0 and every y is simply negated.
  const double height = size ? (*size)[1] : 0.0;
  const auto at = [&](Point p) { return review_mm(sheet.k, height, p); };

  // One pass counts what each list will hold, so that every list is
  // allocated once at its size.
  std::size_t wire_count = 0, bus_count = 0, junction_count = 0, label_count = 0, no_connect_count = 0;
  std::size_t wire_points = 0;
  bool has_ports = false;
  for (const SheetItem& item : sheet.items) {
    // A polyline of n points draws n - 1 segments. The check also protects an item without points,
    // where the unsigned size() - 1 would wrap to a huge count.
    const std::size_t spans = item.pts.size() > 1 ? item.pts.size() - 1 : 0;
    switch (item.kind) {
      case 'W': wire_count += spans; wire_points += item.pts.size(); break;
      case 'B': bus_count += spans; break;
      // Counted twice because the second pass draws this kind as a wire segment plus a junction at
      // its first point.
      case 'E': ++wire_count; ++junction_count; break;
      case 'J': ++junction_count; break;
      case 'X': ++no_connect_count; break;
      case 'N':
      case 'O': ++label_count; break;
      case 'P': ++label_count; has_ports = true; break;
      case 'S': label_count += item.entries.size(); break;
      default: break;
    }
  }

  // Port ends meet wire vertices and pin positions (hidden pins too).
  const std::int64_t tolerance = sheet_tolerance(sheet.k);
  PointIndex touch_points(tolerance, has_ports ? wire_points + sheet.pins.size() : 0);
  // The index serves only the choice of port ends, so a sheet without ports skips the cost of
  // building it.
  if (has_ports) {
    for (const SheetItem& item : sheet.items) {
      if (item.kind != 'W') continue;
      for (const Point& p : item.pts) touch_points.add(p);
    }
    for (const SheetPin& pin : sheet.pins) touch_points.add(pin.at());
    touch_points.finish();
  }

  drawing.wires.reserve(wire_count);
  out.buses.reserve(bus_count);
  drawing.junctions.reserve(junction_count);
  drawing.labels.reserve(label_count);
  drawing.no_connects.reserve(no_connect_count);
  const auto label = [&](Point where, const char* kind, const std::string& text) {
    drawing.labels.push_back(DrawnLabel{text, kind, at(where)});
  };
  for (const SheetItem& item : sheet.items) {
    switch (item.kind) {
      case 'W':
      case 'B': {
        std::vector<Segment>& list = item.kind == 'W' ? drawing.wires : out.buses;
        for (std::size_t i = 1; i < item.pts.size(); ++i) list.push_back({at(item.pts[i - 1]), at(item.pts[i])});
        break;
      }
      case 'E':
        drawing.wires.push_back({at({item.x, item.y}), at({item.cx, item.cy})});
        drawing.junctions.push_back(at({item.x, item.y}));
        break;
      case 'J':
        drawing.junctions.push_back(at({item.x, item.y}));
        break;
      case 'X':
        drawing.no_connects.push_back(at({item.x, item.y}));
        break;
      case 'N':
        label({item.x, item.y}, "local", item.text);
        break;
      case 'O':
        label({item.x, item.y}, "power", item.text);
        break;
      case 'P': {
        const Point left{item.x, item.y};
        const Point right{item.x + item.w, item.y};
        // The label goes to the end that touches something. With x = 100, w = 50 and a wire vertex
        // at the right end, it lands at 150. The left end wins when both touch and also when
        // neither does. Only wire vertices and pins are indexed, so a wire passing an end
        // mid-segment does not count.
        Point end = left;
        if (touch_points.near_any(left)) end = left;
        else if (touch_points.near_any(right)) end = right;
        label(end, "hierarchical", item.text);
        break;
      }
      case 'S':
        for (const SheetEntry& entry : item.entries) {
          label(sheet_entry_point(item, entry.side, entry.distance), "hierarchical", entry.name);
        }
        break;
      default:
        break;
    }
  }
  drawing.pins.reserve(sheet.pins.size());
  for (const SheetPin& pin : sheet.pins) {
    // Hidden pins are left out of the drawing although they took part in placing the port labels
    // above.
    if (!pin.hidden) drawing.pins.push_back(DrawnPin{pin.ref, pin.number, at(pin.at())});
  }
  for (const SheetComponent& part : sheet.components) {
    if (!part.box) continue;
    const auto& b = *part.box;
    // Flipping y also swaps the box's lower and upper edges, so b[3] is converted first to keep
    // the smaller value in front. At a height of 200 mm, edges at 20 and 60 mm become 140 and 180.
    drawing.symbols.push_back(DrawnSymbol{part.ref,
                                          {units_to_mm(sheet.k, b[0]), review_y(height, sheet.k, b[3]),
                                           units_to_mm(sheet.k, b[2]), review_y(height, sheet.k, b[1])}});
  }
  return out;
}

// Writes the drawing out as it stands, without converting or rounding again, so the JSON holds the
// same numbers as the plain values.
json description_json(const SheetDescription& description) {
  const eda_checks::schreview::SheetDrawing& drawing = description.drawing;
  json out = json::object();
  out["buses"] = segments_json(description.buses);
  out["junctions"] = points_json(drawing.junctions);
  json& labels = out["labels"] = json::array();
  for (const auto& l : drawing.labels) labels.push_back({{"at", point_json(l.at)}, {"kind", l.kind}, {"text", l.text}});
  out["noConnects"] = points_json(drawing.no_connects);
  json& pins = out["pins"] = json::array();
  for (const auto& p : drawing.pins) pins.push_back({{"at", point_json(p.at)}, {"number", p.number}, {"ref", p.ref}});
  out["sheet"] = drawing.sheet;
  const auto& size = description.size_mm;
  // An unknown paper size is written as null, so the key is present either way.
  out["sizeMm"] = size ? json::array({(*size)[0], (*size)[1]}) : json(nullptr);
  json& symbols = out["symbols"] = json::array();
  for (const auto& s : drawing.symbols) symbols.push_back({{"box", s.box}, {"ref", s.ref}});
  out["wires"] = segments_json(drawing.wires);
  return out;
}

}  // namespace schwire
