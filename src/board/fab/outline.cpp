// The extent of a board from its board model: the outline vertices and every
// arc edge sampled each 2 degrees counter-clockwise from its start angle.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "board/fab/fab.hpp"

namespace fab {
namespace {

using nlohmann::json;

double number_at(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

double member_number(const json& obj, const char* key) {
  if (!obj.is_object()) return 0.0;
  const auto it = obj.find(key);
  return it == obj.end() ? 0.0 : number_at(*it);
}

double element(const json& pair, std::size_t i) {
  return pair.is_array() && pair.size() > i ? number_at(pair[i]) : 0.0;
}

const json& array_member(const json& board, const char* key) {
  static const json empty = json::array();
  if (!board.is_object()) return empty;
  const auto it = board.find(key);
  return it != board.end() && it->is_array() ? *it : empty;
}

struct Box {
  bool any = false;
  double x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN;
  void add(double x, double y) {
    any = true;
    // NaN is skipped by the comparisons (fmin/fmax keep the other value).
    x0 = std::fmin(x0, x);
    y0 = std::fmin(y0, y);
    x1 = std::fmax(x1, x);
    y1 = std::fmax(y1, y);
  }
};

}  // namespace

std::optional<std::array<double, 4>> outline_points_and_bounds(const json& board) {
  Box box;
  for (const json& vertex : array_member(board, "outline")) box.add(element(vertex, 0), element(vertex, 1));
  for (const json& edge : array_member(board, "outlineEdges")) {
    if (!edge.is_object()) continue;
    const auto kind = edge.find("kind");
    if (kind == edge.end() || !kind->is_string() || kind->get_ref<const std::string&>() != "arc") continue;
    const auto center = edge.find("center");
    const json& c = center == edge.end() ? json() : *center;
    const double cx = element(c, 0), cy = element(c, 1), r = member_number(edge, "radius");
    const double a1 = member_number(edge, "angle1"), a2 = member_number(edge, "angle2");
    const double end = a2 > a1 ? a2 : a2 + 360.0;
    // Counted in whole steps so that the samples do not drift. Past 180 steps
    // (a full turn) the angles repeat, so a longer sweep adds no point to the
    // box: stopping there bounds the work whatever the angles are.
    for (long step = 0; step <= 180; ++step) {
      const double theta = a1 + 2.0 * static_cast<double>(step);
      if (!(theta <= end + 1e-9)) break;
      const double rad = theta * std::numbers::pi / 180.0;
      box.add(cx + r * std::cos(rad), cy + r * std::sin(rad));
    }
  }
  if (!box.any) return std::nullopt;
  return std::array<double, 4>{box.x0, box.y0, box.x1, box.y1};
}

}  // namespace fab
