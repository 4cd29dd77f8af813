// A footprint's silkscreen and pads as measurable shapes in mm, and the one
// clearance measure between a silk shape and a pad's mask opening.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "eda_checks/input.hpp"
#include "board/silk/silkcheck.hpp"
#include "eda_base/rounding.hpp"

namespace silk {
namespace {

using nlohmann::json;
using eda_checks::geom::Segment;
using Kind = MeasureShape::Kind;

// Turns a footprint's JSON tables into shapes in mm, each a set of points plus a reach around
// them, and measures the gap between two such shapes. footprint_silk_geometry picks the overlay
// entries out of the tracks, arcs, texts and fills, and gives each pad one outline per side it
// belongs to. shape_clearance then takes one silk item and one pad outline, measures between the
// bare points and edges, and subtracts both reaches. It does not compare the layers the shapes
// carry, so its caller has to pair shapes of the same side.
constexpr double kDefaultUnitsPerInch = 10000000.0;
constexpr double kDefaultMaskMm = 0.1016;  // Zeziru's default mask rule, 4 mil
// Largest gap in mm between a true arc and the chords standing in for it; arc_points derives its
// step from this.
constexpr double kChordErrorMm = 0.001;
// A full turn at the smallest step of 0.5 degrees needs exactly 720 steps.
constexpr int kMaxArcSteps = 720;
constexpr int kTopOverlay = 33, kBottomOverlay = 34;
constexpr std::int64_t kTopLayer = 1, kBottomLayer = 32;

// The null is static because a reference is returned; a short or malformed entry then reads as
// null instead of failing.
const json& at(const json& entry, std::size_t i) {
  static const json null;
  return entry.is_array() && i < entry.size() ? entry[i] : null;
}
double num_at(const json& entry, std::size_t i) {
  const json& v = at(entry, i);
  return v.is_number() ? v.get<double>() : 0.0;
}
// Whole floats count as integers: 33.0 gives 33, while 33.5 gives nothing.
std::optional<std::int64_t> int_at(const json& entry, std::size_t i) {
  const json& v = at(entry, i);
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float() && std::nearbyint(v.get<double>()) == v.get<double>()) return static_cast<std::int64_t>(v.get<double>());
  return std::nullopt;
}
using eda_checks::round4;
// Rounding is for the reported description; the measured shapes keep full precision.
json point_json(Point p) { return json::array({round4(p.x), round4(p.y)}); }

// The overlay layer of a primitive entry; none for any other layer.
std::optional<int> overlay_of(const json& entry) {
  if (!entry.is_array()) return std::nullopt;
  const auto layer = int_at(entry, 0);
  // An empty optional equals neither number, so an entry without a readable layer also falls
  // through to none.
  if (layer == kTopOverlay || layer == kBottomOverlay) return static_cast<int>(*layer);
  return std::nullopt;
}

// One side of a pad: code, sizes and corner percent at their positions.
PadOutline pad_side(const json& pad, std::string name, double k, int layer, std::size_t code_at, std::size_t pct_at,
                    double expansion) {
  const Point c{units_to_mm(at(pad, 1), k), units_to_mm(at(pad, 2), k)};
  // Angles are stored in thousandths of a degree: 90000 is 90 degrees.
  const double rotation = num_at(pad, 3) / 1000.0;
  // A missing code becomes 2, which ends in the plain rectangle branch below.
  const std::int64_t code = int_at(pad, code_at).value_or(2);
  // The two sizes follow their code directly: code_at 5 reads positions 6 and 7, code_at 8 reads 9
  // and 10.
  const double sx = units_to_mm(at(pad, code_at + 1), k), sy = units_to_mm(at(pad, code_at + 2), k);
  const auto place = [&](Point p) { const Point r = rotate_point(p, rotation); return Point{r.x + c.x, r.y + c.y}; };
  MeasureShape shape;
  shape.layer = layer;
  // A round pad is its centre with the radius as reach. The tolerance keeps conversion noise from
  // turning it into a tiny stroke.
  if (code == 1 && std::abs(sx - sy) < 1e-9) {
    shape.points = {c};
    shape.reach = sx / 2 + expansion;
  } else if (code == 1) {
    // An oblong is a line between its two end-cap centres. For 2 by 1 mm, h is 0.5 and the reach
    // 0.5, which adds up to the full length of 2.
    const double h = (std::max(sx, sy) - std::min(sx, sy)) / 2;
    shape.points = sx > sy ? std::vector{place({-h, 0}), place({h, 0})} : std::vector{place({0, -h}), place({0, h})};
    shape.reach = std::min(sx, sy) / 2 + expansion;
  } else if (code == 9) {
    // Corner radius from the percent: 2 by 1 mm at 50 percent gives r 0.25 and an inner rectangle
    // of 1.5 by 0.5, which the reach grows back to full size.
    const double r = std::min(sx, sy) * num_at(pad, pct_at) / 100.0 / 2.0;
    // At 100 percent the radius is half the shorter side, so one or both inner sides shrink to
    // zero and the shape becomes a line or a point. The max stops rounding from making them
    // negative.
    const double cx = std::max(sx - 2 * r, 0.0), cy = std::max(sy - 2 * r, 0.0);
    if (cx == 0 && cy == 0) {
      shape.points = {c};
    } else if (cx == 0 || cy == 0) {
      shape.points = {place({-cx / 2, -cy / 2}), place({cx / 2, cy / 2})};
    } else {
      shape.kind = Kind::area;
      shape.points = rect_corners(c, cx, cy, rotation);
    }
    shape.reach = r + expansion;
  } else {
    // Codes without a branch of their own land here, the octagon's 3 among them.
    shape.kind = Kind::area;
    shape.points = rect_corners(c, sx, sy, rotation);
    shape.reach = expansion;
  }
  return {std::move(shape), std::move(name)};
}

}  // namespace

// With k at 10000000, 100000 units are 0.254 mm. A value that is no number counts as 0.
double units_to_mm(const json& v, double k) { return v.is_number() ? v.get<double>() * 25.4 / k : 0.0; }

// The span looks into obj's own storage, so obj must outlive it. A missing or mistyped field gives
// an empty span and the caller's loop simply does not run.
std::span<const json> array_field(const json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return {};
  return {it->get_ref<const json::array_t&>()};
}

Point rotate_point(Point p, double degrees) {
  const double a = degrees * std::numbers::pi / 180.0;
  const double c = std::cos(a), s = std::sin(a);
  return {p.x * c - p.y * s, p.x * s + p.y * c};
}

// The corners go round the outline in order, which shape_segments and inside_convex both depend
// on.
std::vector<Point> rect_corners(Point centre, double w, double h, double degrees) {
  std::vector<Point> out;
  for (const Point corner : {Point{-w / 2, -h / 2}, Point{w / 2, -h / 2}, Point{w / 2, h / 2}, Point{-w / 2, h / 2}}) {
    const Point r = rotate_point(corner, degrees);
    out.push_back({r.x + centre.x, r.y + centre.y});
  }
  return out;
}

void push_arc_point(std::vector<Point>& out, Point centre, double radius, double degrees) {
  const double a = degrees * std::numbers::pi / 180.0;
  out.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
}

std::vector<Point> arc_points(Point centre, double radius, double start_deg, double end_deg) {
  // An end angle not past the start wraps round: 350 to 10 gives -340, then 20. Equal angles give
  // a full circle.
  double sweep = end_deg - start_deg;
  while (sweep <= 0) sweep += 360.0;
  // Without a positive radius the step stays at a full turn, so the degenerate arc gets a single
  // segment for any sweep up to 360.
  double step = 360.0;
  if (radius > 0) {
    // A chord strays from its arc by radius * (1 - cos(half step)), solved here for the step.
    // Radius 1 mm gives about 5.1 degrees, hence 71 steps for a circle. The clamp keeps acos
    // defined for radii below 0.0005 mm; the 0.5 degree floor takes over above roughly 105 mm,
    // where the chord error may exceed the limit.
    step = std::max(2.0 * std::acos(std::clamp(1.0 - kChordErrorMm / radius, -1.0, 1.0)) * 180.0 / std::numbers::pi, 0.5);
  }
  const int n = std::clamp(static_cast<int>(std::ceil(sweep / step)), 1, kMaxArcSteps);
  std::vector<Point> out;
  out.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) push_arc_point(out, centre, radius, start_deg + i * sweep / n);
  return out;
}

// An area closes back to its first point. A single point becomes a segment of zero length, so
// round pads go through the same segment distance as the rest.
std::vector<Segment> shape_segments(const MeasureShape& shape) {
  std::vector<Segment> out;
  const auto& p = shape.points;
  if (shape.kind == Kind::area) {
    for (std::size_t i = 0; i < p.size(); ++i) out.push_back({p[i], p[(i + 1) % p.size()]});
  } else if (p.size() == 1) {
    out.push_back({p[0], p[0]});
  } else {
    for (std::size_t i = 0; i + 1 < p.size(); ++i) out.push_back({p[i], p[i + 1]});
  }
  return out;
}

// The point is inside when it lies on the same side of each edge, so either winding direction
// works. The polygon must be convex.
bool inside_convex(Point p, std::span<const Point> polygon) {
  if (polygon.size() < 3) return false;
  int sign = 0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
    const double cross = (p.y - a.y) * (b.x - a.x) - (p.x - a.x) * (b.y - a.y);
    // A point on an edge's line has no side; skipping it makes the boundary count as inside.
    if (std::abs(cross) < 1e-12) continue;
    const int s = cross > 0 ? 1 : -1;
    if (sign != 0 && s != sign) return false;
    sign = s;
  }
  return true;
}

FootprintSilkGeometry footprint_silk_geometry(const json& data, std::optional<double> mask_expansion_mm) {
  const json* k_value = data.is_object() && data.contains("k") ? &data["k"] : nullptr;
  // A file without a numeric k is read at the default scale.
  const double k = k_value != nullptr && k_value->is_number() ? k_value->get<double>() : kDefaultUnitsPerInch;
  FootprintSilkGeometry g;
  for (const json& t : array_field(data, "tracks")) {
    const auto layer = overlay_of(t);
    if (!layer) continue;
    const Point a{units_to_mm(at(t, 1), k), units_to_mm(at(t, 2), k)}, b{units_to_mm(at(t, 3), k), units_to_mm(at(t, 4), k)};
    const double w = units_to_mm(at(t, 5), k);
    // The stroke is stored as its centre line with half the width as reach; the JSON beside it
    // describes the item in mm.
    g.silk.push_back({{Kind::stroke, {a, b}, w / 2, *layer},
                      {{"kind", "line"}, {"from", point_json(a)}, {"to", point_json(b)}, {"widthMm", round4(w)}}});
  }
  for (const json& arc : array_field(data, "arcs")) {
    const auto layer = overlay_of(arc);
    if (!layer) continue;
    const Point c{units_to_mm(at(arc, 1), k), units_to_mm(at(arc, 2), k)};
    const double r = units_to_mm(at(arc, 3), k), w = units_to_mm(at(arc, 6), k);
    const double start = num_at(arc, 4) / 1000.0, end = num_at(arc, 5) / 1000.0;
    g.silk.push_back({{Kind::stroke, arc_points(c, r, start, end), w / 2, *layer},
                      {{"kind", "arc"}, {"center", point_json(c)}, {"radiusMm", round4(r)}, {"startAngle", start},
                       {"endAngle", end}, {"widthMm", round4(w)}}});
  }
  bool texts = false;
  for (const json& t : array_field(data, "texts")) {
    const auto layer = overlay_of(t);
    if (!layer) continue;
    texts = true;
    const double x1 = units_to_mm(at(t, 1), k), y1 = units_to_mm(at(t, 2), k);
    const double x2 = units_to_mm(at(t, 3), k), y2 = units_to_mm(at(t, 4), k);
    // Whichever opposite corners the entry gives, these four points still go round the box, though
    // the winding may flip.
    g.silk.push_back({{Kind::area, {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}, 0, *layer},
                      {{"kind", "text"}, {"text", at(t, 5)}, {"box", {round4(x1), round4(y1), round4(x2), round4(y2)}}}});
  }
  for (const json& f : array_field(data, "fills")) {
    const auto layer = overlay_of(f);
    if (!layer) continue;
    const double x1 = units_to_mm(at(f, 1), k), y1 = units_to_mm(at(f, 2), k);
    const double x2 = units_to_mm(at(f, 3), k), y2 = units_to_mm(at(f, 4), k);
    // The two corners describe the fill before rotation, so the shape is turned about its centre
    // while the reported box stays unturned.
    g.silk.push_back({{Kind::area, rect_corners({(x1 + x2) / 2, (y1 + y2) / 2}, std::abs(x2 - x1), std::abs(y2 - y1), num_at(f, 5) / 1000.0), 0,
                       *layer},
                      {{"kind", "fill"}, {"box", {round4(x1), round4(y1), round4(x2), round4(y2)}}}});
  }
  bool octagon = false;
  for (const json& pad : array_field(data, "pads")) {
    const json& name_value = at(pad, 0);
    const std::string name = name_value.is_string() ? name_value.get<std::string>() : std::string();
    double expansion = kDefaultMaskMm;
    // The caller's expansion overrides that of each pad; next comes the pad's own value when
    // position 15 holds 1, then the default.
    if (mask_expansion_mm) expansion = *mask_expansion_mm;
    else if (int_at(pad, 15) == 1) expansion = units_to_mm(at(pad, 14), k);
    const std::int64_t layer = int_at(pad, 4).value_or(kTopLayer);
    // Layer 1 gives a top outline, 32 a bottom one, and any other number both, each from its own
    // code, sizes and corner percent.
    if (layer != kBottomLayer) {
      g.pads.push_back(pad_side(pad, name, k, kTopOverlay, 5, 11, expansion));
      octagon = octagon || int_at(pad, 5) == 3;
    }
    if (layer != kTopLayer) {
      g.pads.push_back(pad_side(pad, name, k, kBottomOverlay, 8, 12, expansion));
      octagon = octagon || int_at(pad, 8) == 3;
    }
  }
  if (texts) g.notes.emplace_back("A text is measured by its bounding box: a rotated string reads closer than its strokes are.");
  if (octagon) g.notes.emplace_back("An octagonal pad is measured as its rectangle.");
  return g;
}

double shape_clearance(const SilkItem& silk, const PadOutline& pad) {
  const MeasureShape& s = silk.shape;
  const MeasureShape& p = pad.shape;
  double distance = std::numeric_limits<double>::max();
  // Edge distances alone would report a gap for a small pad lying wholly within a text box, so
  // containment is tested first, both ways round.
  const bool pad_in_silk = s.kind == Kind::area && std::ranges::any_of(p.points, [&](Point q) { return inside_convex(q, s.points); });
  const bool silk_in_pad = p.kind == Kind::area && std::ranges::any_of(s.points, [&](Point q) { return inside_convex(q, p.points); });
  if (pad_in_silk || silk_in_pad) {
    distance = 0;
  } else {
    const std::vector<Segment> ps = shape_segments(p);
    for (const Segment& a : shape_segments(s)) {
      for (const Segment& b : ps) distance = std::min(distance, eda_checks::geom::distance(a, b));
    }
  }
  return distance - s.reach - p.reach;
}

}  // namespace silk
