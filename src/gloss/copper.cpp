// The routed copper of every net of a board model: length, pieces and the
// corners where two track ends of one net meet at a bend on one layer.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "gloss/gloss.hpp"

namespace gloss {
namespace {

using nlohmann::json;

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMinTrackMm = 0.000001;
constexpr double kStraightDot = -0.9998;

const json* find(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it != obj.end() ? &*it : nullptr;
}

double number(const json& obj, std::string_view key) {
  const json* v = find(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

std::string_view text(const json& obj, std::string_view key) {
  const json* v = find(obj, key);
  return v != nullptr && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

const json& items(const json& model, std::string_view key) {
  static const json empty = json::array();
  const json* v = find(model, key);
  return v != nullptr && v->is_array() ? *v : empty;
}

// round(v) half away from zero, saturating at the signed 64-bit range; NaN is 0.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

struct EndKey {
  std::string_view net;
  std::string_view layer;
  std::int64_t x, y;
  bool operator==(const EndKey&) const = default;
};

struct EndKeyHash {
  std::size_t operator()(const EndKey& k) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(k.net);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>{}(k.layer));
    mix(std::hash<std::int64_t>{}(k.x));
    mix(std::hash<std::int64_t>{}(k.y));
    return h;
  }
};

struct Ends {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int count = 0;  // directions seen at the point (counted beyond 2 only as "more")
};

}  // namespace

std::map<std::string, NetCopper> read_net_copper(const json& model) {
  std::unordered_map<std::string_view, NetCopper> by_net;
  std::unordered_map<EndKey, Ends, EndKeyHash> ends;
  const json& tracks = items(model, "tracks");
  ends.reserve(tracks.size() * 2);
  const auto add_end = [&ends](std::string_view net, std::string_view layer, double x, double y, double dx, double dy) {
    Ends& e = ends[EndKey{net, layer, saturate(x * 1000), saturate(y * 1000)}];
    if (e.count == 0) {
      e.x1 = dx;
      e.y1 = dy;
    } else if (e.count == 1) {
      e.x2 = dx;
      e.y2 = dy;
    }
    if (e.count < 3) ++e.count;
  };
  for (const json& t : tracks) {
    const std::string_view net = text(t, "net");
    if (net.empty()) continue;
    const json* start = find(t, "start");
    const json* end = find(t, "end");
    const double sx = start ? number(*start, "x") : 0, sy = start ? number(*start, "y") : 0;
    const double ex = end ? number(*end, "x") : 0, ey = end ? number(*end, "y") : 0;
    const double dx = ex - sx, dy = ey - sy;
    const double length = std::sqrt(dx * dx + dy * dy);
    NetCopper& c = by_net[net];
    c.length_mm += length;
    ++c.segments;
    if (!(length >= kMinTrackMm)) continue;
    const std::string_view layer = text(t, "layer");
    add_end(net, layer, sx, sy, dx / length, dy / length);
    add_end(net, layer, ex, ey, -dx / length, -dy / length);
  }
  for (const json& a : items(model, "arcs")) {
    const std::string_view net = text(a, "net");
    if (net.empty()) continue;
    double sweep = number(a, "endAngle") - number(a, "startAngle");
    if (sweep <= 0) sweep += 360;
    NetCopper& c = by_net[net];
    c.length_mm += sweep * kDegToRad * number(a, "radius");
    ++c.segments;
  }
  for (const auto& [key, e] : ends) {
    if (e.count == 2 && e.x1 * e.x2 + e.y1 * e.y2 > kStraightDot) ++by_net[key.net].corners;
  }
  std::map<std::string, NetCopper> out;
  for (auto& [net, c] : by_net) {
    c.length_mm = std::round(c.length_mm * 1000) / 1000;
    out.emplace(std::string(net), c);
  }
  return out;
}

}  // namespace gloss
