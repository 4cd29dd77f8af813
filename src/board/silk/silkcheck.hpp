// The silkscreen check of library footprints: every overlay line, arc, text
// and fill of a footprint measured against the copper each pad exposes
// through the solder mask (the pad grown by its mask expansion), edge to
// edge, with the closest pair and a PASS or FAIL against a minimum. The
// footprint comes from the agent command fp_geometry; the measuring is here.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eda_base/geom/point.hpp"
#include "eda_base/geom/segment.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace silk {

using eda_checks::geom::Point;

// A measurable shape in mm: an open polyline (one point: a dot) or a closed
// convex polygon of at least three corners, grown by `reach` all round.
struct MeasureShape {
  enum class Kind { stroke, area };
  Kind kind = Kind::stroke;
  std::vector<Point> points;
  double reach = 0;
  int layer = 33;  // 33 top overlay, 34 bottom overlay
};
struct SilkItem {
  MeasureShape shape;
  nlohmann::json label;  // names the primitive in findings
};
struct PadOutline {
  MeasureShape shape;
  std::string name;
};
struct FootprintSilkGeometry {
  std::vector<SilkItem> silk;
  std::vector<PadOutline> pads;
  std::vector<std::string> notes;
};

// Agent units (per inch `k`) to mm; 0 for a value that is not a number.
double units_to_mm(const nlohmann::json& v, double k);
// The array under `key`; empty when absent or not an array.
std::span<const nlohmann::json> array_field(const nlohmann::json& obj, std::string_view key);
// Counter-clockwise about the origin by degrees.
Point rotate_point(Point p, double degrees);
// The corners of a w x h rectangle about `centre`, turned by degrees.
std::vector<Point> rect_corners(Point centre, double w, double h, double degrees);
// One arc point at an angle in degrees.
void push_arc_point(std::vector<Point>& out, Point centre, double radius, double degrees);
// The points sampled along an arc (start and end in degrees): chords within
// 0.001 mm of the arc, at most 720 steps, a full circle for equal angles.
std::vector<Point> arc_points(Point centre, double radius, double start_deg, double end_deg);
std::vector<eda_checks::geom::Segment> shape_segments(const MeasureShape& shape);
bool inside_convex(Point p, std::span<const Point> polygon);

// The shapes of one footprint's fp_geometry data; `mask_expansion_mm`, when
// given, replaces every pad's own expansion.
FootprintSilkGeometry footprint_silk_geometry(const nlohmann::json& data, std::optional<double> mask_expansion_mm);
// Edge-to-edge clearance in mm, negative when they overlap.
double shape_clearance(const SilkItem& silk, const PadOutline& pad);

// One measured pair.
struct SilkPadPair {
  double clearance = 0;
  std::size_t silk = 0;
  std::size_t pad = 0;
};
// The pairs (sorted by clearance) under the limit, in order, each silk label
// and pad name once.
std::vector<SilkPadPair> first_below_limit(std::span<const SilkPadPair> sorted, const FootprintSilkGeometry& geometry,
                                           double limit);

// The verb check_silkscreen: the readiness guard, the library opened and each
// footprint read through the port's agent.
nlohmann::json check_silkscreen(const nlohmann::json& args, zeziru::Port& port);

}  // namespace silk
