// The routed copper of every net of a board model: length, pieces and the
// corners where two track ends of one net meet at a bend on one layer.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// A track's members, read in one walk over its object rather than a walk
// down its tree for each member.
struct TrackFields {
  std::string_view net, layer;
  const json* start = nullptr;
  const json* end = nullptr;
};

TrackFields track_fields(const json& track) {
  TrackFields f;
  if (!track.is_object()) return f;
  for (const auto& [key, value] : track.get_ref<const json::object_t&>()) {
    // Compared as views: the length is tested before any byte.
    if (std::string_view(key) == "net") {
      if (value.is_string()) f.net = value.get_ref<const std::string&>();
    } else if (std::string_view(key) == "layer") {
      if (value.is_string()) f.layer = value.get_ref<const std::string&>();
    } else if (std::string_view(key) == "start") {
      f.start = &value;
    } else if (std::string_view(key) == "end") {
      f.end = &value;
    }
  }
  return f;
}

struct Point {
  double x = 0, y = 0;
};

// A point's numeric `x` and `y` (0 where missing or not a number).
Point point_of(const json* p) {
  Point out;
  if (p == nullptr || !p->is_object()) return out;
  for (const auto& [key, value] : p->get_ref<const json::object_t&>()) {
    if (!value.is_number()) continue;
    if (std::string_view(key) == "x") {
      out.x = value.get<double>();
    } else if (std::string_view(key) == "y") {
      out.y = value.get<double>();
    }
  }
  return out;
}

// round(v) half away from zero, saturating at the signed 64-bit range; NaN is 0.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

struct Ends {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  int count = 0;  // directions seen at the point (counted beyond 2 only as "more")
};

// A track end: its net and layer (by their index among the names met), and
// its point in thousandths of a mm.
struct EndKey {
  std::uint32_t net, layer;
  std::int64_t x, y;
  bool operator==(const EndKey&) const = default;
};

std::uint64_t mix64(std::uint64_t v) {
  v ^= v >> 30;
  v *= 0xbf58476d1ce4e5b9ULL;
  v ^= v >> 27;
  v *= 0x94d049bb133111ebULL;
  return v ^ (v >> 31);
}

std::uint64_t hash_of(const EndKey& k) {
  std::uint64_t h = mix64((static_cast<std::uint64_t>(k.net) << 32) | k.layer);
  h = mix64(h ^ static_cast<std::uint64_t>(k.x));
  return mix64(h ^ static_cast<std::uint64_t>(k.y));
}

// The track ends by point: an open-addressed table of indices into a dense
// list, sized once for every end the tracks can give, so that no end costs an
// allocation of its own.
class EndTable {
 public:
  explicit EndTable(std::size_t max_ends) {
    std::size_t capacity = 16;
    while (capacity < max_ends * 2) capacity *= 2;
    slots_.assign(capacity, kEmpty);
    mask_ = capacity - 1;
    entries_.reserve(max_ends);
  }

  Ends& at(const EndKey& key) {
    for (std::size_t i = hash_of(key) & mask_;; i = (i + 1) & mask_) {
      const std::uint32_t slot = slots_[i];
      if (slot == kEmpty) {
        slots_[i] = static_cast<std::uint32_t>(entries_.size());
        return entries_.emplace_back(Entry{key, {}}).ends;
      }
      if (entries_[slot].key == key) return entries_[slot].ends;
    }
  }

  std::size_t size() const { return entries_.size(); }
  const EndKey& key(std::size_t i) const { return entries_[i].key; }
  const Ends& ends(std::size_t i) const { return entries_[i].ends; }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffU;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  struct Entry {
    EndKey key;
    Ends ends;
  };
  std::vector<Entry> entries_;  // key and ends side by side: one cache line per end
};

// Names given an index in the order they are first met.
class NameIndex {
 public:
  explicit NameIndex(std::size_t expected) { index_.reserve(expected); }
  std::uint32_t of(std::string_view name) {
    const auto [it, added] = index_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
    if (added) names_.push_back(name);
    return it->second;
  }
  std::size_t size() const { return names_.size(); }
  std::string_view name(std::size_t i) const { return names_[i]; }

 private:
  std::unordered_map<std::string_view, std::uint32_t> index_;
  std::vector<std::string_view> names_;
};

}  // namespace

std::map<std::string, NetCopper> read_net_copper(const json& model) {
  const json& tracks = items(model, "tracks");
  const json& arcs = items(model, "arcs");
  // The ends are at most two per track: the table never grows past that.
  if (tracks.size() > 0x7fffffffU) throw std::length_error("read_net_copper: too many tracks");
  NameIndex nets(1024), layers(16);
  std::vector<NetCopper> copper;
  EndTable ends(tracks.size() * 2);
  const auto net_copper = [&copper](std::uint32_t n) -> NetCopper& {
    if (n == copper.size()) copper.emplace_back();
    return copper[n];
  };
  const auto add_end = [&ends](std::uint32_t net, std::uint32_t layer, double x, double y, double dx, double dy) {
    Ends& e = ends.at(EndKey{net, layer, saturate(x * 1000), saturate(y * 1000)});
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
    const TrackFields f = track_fields(t);
    if (f.net.empty()) continue;
    const auto [sx, sy] = point_of(f.start);
    const auto [ex, ey] = point_of(f.end);
    const double dx = ex - sx, dy = ey - sy;
    const double length = std::sqrt(dx * dx + dy * dy);
    const std::uint32_t n = nets.of(f.net);
    NetCopper& c = net_copper(n);
    c.length_mm += length;
    ++c.segments;
    if (!(length >= kMinTrackMm)) continue;
    const std::uint32_t layer = layers.of(f.layer);
    add_end(n, layer, sx, sy, dx / length, dy / length);
    add_end(n, layer, ex, ey, -dx / length, -dy / length);
  }
  for (const json& a : arcs) {
    const std::string_view net = text(a, "net");
    if (net.empty()) continue;
    double sweep = number(a, "endAngle") - number(a, "startAngle");
    if (sweep <= 0) sweep += 360;
    NetCopper& c = net_copper(nets.of(net));
    c.length_mm += sweep * kDegToRad * number(a, "radius");
    ++c.segments;
  }
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const Ends& e = ends.ends(i);
    if (e.count == 2 && e.x1 * e.x2 + e.y1 * e.y2 > kStraightDot) ++copper[ends.key(i).net].corners;
  }
  // Filled in name order, each net lands at the end of the map.
  std::vector<std::uint32_t> order(nets.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, [&nets](std::uint32_t a, std::uint32_t b) { return nets.name(a) < nets.name(b); });
  std::map<std::string, NetCopper> out;
  for (const std::uint32_t i : order) {
    NetCopper c = copper[i];
    c.length_mm = std::round(c.length_mm * 1000) / 1000;
    out.emplace_hint(out.end(), std::string(nets.name(i)), c);
  }
  return out;
}

}  // namespace gloss
