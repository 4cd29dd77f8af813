// Differential pair routing: both nets of a pair laid from one centreline as
// mitred offsets at the pair's pitch, checked against crossing and against
// other nets' pads, routed through route_net, with a width rule for the pair.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eda_base/geom/point.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace tuning {

using eda_checks::geom::Point;

// One pad as a segment swept by a radius along its long side.
struct PadCapsule {
  std::string label;  // "ref.name"
  std::string net;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double radius = 0;
};

// The member as a double; 0 when missing or no number.
double field_f64_or_zero(const nlohmann::json& obj, std::string_view key);
PadCapsule pad_from_json(const nlohmann::json& pad);
// The centre of the first pad "ref.name" names; none without a "." or a match.
std::optional<Point> pad_centre(const nlohmann::json& board, std::string_view text);
// The mitred offset of a polyline (left of travel for d > 0), the mitre at
// most 5 times d.
std::vector<Point> offset_polyline(std::span<const Point> points, double d);
// P1P2 strictly crosses Q1Q2 (collinear segments never do).
bool segments_cross(Point p1, Point p2, Point q1, Point q2);
double polyline_length(std::span<const Point> points);
// The route_net `paths` of one path: its pad ends by name, its inner points
// rounded to 3 decimals.
nlohmann::json route_paths_arg(std::span<const Point> path, const std::string& from, const std::string& to);

// The verb after the readiness guard.
nlohmann::json route_pair(const nlohmann::json& args, zeziru::Port& io);

}  // namespace tuning
