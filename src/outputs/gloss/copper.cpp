// The routed copper of every net of a board model: length, pieces and the
// corners where two track ends of one net meet at a bend on one layer.
//
// A board of tens of thousands of tracks is a tree of small map nodes far
// larger than the caches, and walking it node by node is mostly waiting on
// memory. So the walk fetches each track's memory a few tracks ahead, and the
// track ends go into a flat table whose slots are fetched a few ends ahead.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "outputs/gloss/gloss.hpp"
#include "eda_base/rounding.hpp"

namespace gloss {
namespace {

using nlohmann::json;

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kMinTrackMm = 0.000001;
constexpr double kStraightDot = -0.9998;

// How many array items ahead of its use an item's memory is fetched, and the
// widest memory taken for one item's.
constexpr std::size_t kItemsAhead = 4;
constexpr std::uintptr_t kMaxItemSpan = 4096;
constexpr std::uintptr_t kCacheLine = 64;

// Asks for memory that is read soon and again.
void prefetch(const void* p) { __builtin_prefetch(p); }

// Asks for memory that is read soon and once: it need not displace what the
// caches hold for longer.
void prefetch_once(std::uintptr_t p) { __builtin_prefetch(reinterpret_cast<const void*>(p), 0, 0); }

const json* find(const json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it != obj.end() ? &*it : nullptr;
}

const json& items(const json& model, std::string_view key) {
  static const json empty = json::array();
  const json* v = find(model, key);
  return v != nullptr && v->is_array() ? *v : empty;
}

// A value's number (integers widened to double), 0 when it is not a number.
double number_of(const json& v) {
  switch (v.type()) {
    case json::value_t::number_float:
      return v.get_ref<const json::number_float_t&>();
    case json::value_t::number_integer:
      return static_cast<double>(v.get_ref<const json::number_integer_t&>());
    case json::value_t::number_unsigned:
      return static_cast<double>(v.get_ref<const json::number_unsigned_t&>());
    default:
      return 0.0;
  }
}

// A value's text, empty when it is not a string.
std::string_view text_of(const json& v) {
  return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
}

// Calls visit(key, value) for each member of an object, in one walk over its
// nodes rather than a walk down the tree for each key; nothing for a non-object.
template <class Visit>
void for_members(const json& obj, Visit&& visit) {
  if (!obj.is_object()) return;
  for (const auto& [key, value] : obj.get_ref<const json::object_t&>()) visit(std::string_view(key), value);
}

struct Point {
  double x = 0, y = 0;
};

// A point's numeric `x` and `y` (0 where missing or not a number).
Point point_of(const json& p) {
  Point out;
  for_members(p, [&out](std::string_view key, const json& value) {
    if (key == "x") {
      out.x = number_of(value);
    } else if (key == "y") {
      out.y = number_of(value);
    }
  });
  return out;
}

// A track's members, read in one walk over its object.
struct TrackFields {
  std::string_view net, layer;
  const json* start = nullptr;
  const json* end = nullptr;
};

TrackFields track_fields(const json& track) {
  TrackFields f;
  // Compared as views: the length is tested before any byte.
  for_members(track, [&f](std::string_view key, const json& value) {
    if (key == "net") {
      f.net = text_of(value);
    } else if (key == "layer") {
      f.layer = text_of(value);
    } else if (key == "start") {
      f.start = &value;
    } else if (key == "end") {
      f.end = &value;
    }
  });
  return f;
}

std::uint64_t mix64(std::uint64_t v) {
  v ^= v >> 30;
  v *= 0xbf58476d1ce4e5b9ULL;
  v ^= v >> 27;
  v *= 0x94d049bb133111ebULL;
  return v ^ (v >> 31);
}

// FNV-1a over the bytes, mixed so that the low bits index a table well.
std::uint64_t hash_of(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return mix64(h);
}

// Names given an index in the order they are first met: an open-addressed
// table of (hash, index) slots over the list of names, grown at half full.
// The names are copied in, side by side, so that comparing one reads the
// index's own memory rather than a far part of the model.
class NameIndex {
 public:
  NameIndex() { slots_.assign(64, Slot{}); }

  std::uint32_t of(std::string_view name) {
    const std::uint64_t h = hash_of(name);
    for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.index == kEmpty) return add(s, h, name);
      if (s.hash == h && names_[s.index] == name) return s.index;
    }
  }

  std::size_t size() const { return names_.size(); }
  const std::string& name(std::size_t i) const { return names_[i]; }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffffU;
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t index = kEmpty;
  };

  std::size_t mask() const { return slots_.size() - 1; }

  std::uint32_t add(Slot& slot, std::uint64_t h, std::string_view name) {
    const auto index = static_cast<std::uint32_t>(names_.size());
    slot = Slot{h, index};
    names_.emplace_back(name);
    if (names_.size() * 2 > slots_.size()) grow();
    return index;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{});
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.index == kEmpty) continue;
      std::size_t i = s.hash & mask();
      while (slots_[i].index != kEmpty) i = (i + 1) & mask();
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::string> names_;
};

// round(v) half away from zero, saturating at the signed 64-bit range; NaN is 0.
std::int64_t saturate(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// A track end: its net and layer (by their index among the names met), and
// its point in thousandths of a mm.
struct EndKey {
  std::uint32_t net, layer;
  std::int64_t x, y;
  bool operator==(const EndKey&) const = default;
};

std::uint64_t hash_of(const EndKey& k) {
  std::uint64_t h = mix64((static_cast<std::uint64_t>(k.net) << 32) | k.layer);
  h = mix64(h ^ static_cast<std::uint64_t>(k.x));
  return mix64(h ^ static_cast<std::uint64_t>(k.y));
}

// A track end, its key's hash and the unit direction in which its track
// leaves it.
struct End {
  EndKey key;
  std::uint64_t hash;
  double ux, uy;
};

// The track ends by point, each point's corner settled as its ends arrive: a
// second end makes a corner where the two directions bend, a third makes the
// point a junction, which is no corner.
//
// An open-addressed table of slots over a dense list of points, sized once
// for every end the tracks can give, so that no end costs an allocation of
// its own. A slot holds the high half of its point's hash beside the point's
// index, so that a probe passing other points rarely reads their entries.
// Each end waits in a short ring while its slot is fetched, and is looked up
// when the ring comes round to it again.
class EndTable {
 public:
  explicit EndTable(std::size_t max_ends) {
    std::size_t capacity = 16;
    while (capacity < max_ends * 2) capacity *= 2;
    slots_.assign(capacity, kEmpty);
    mask_ = capacity - 1;
    points_.reserve(max_ends);
  }

  void add(const End& end) {
    prefetch(&slots_[end.hash & mask_]);
    End& place = waiting_[added_ % kWaiting];
    if (added_ >= kWaiting) settle(place);
    place = end;
    ++added_;
  }

  // Looks up the ends still waiting.
  void flush() {
    for (std::size_t i = added_ > kWaiting ? added_ - kWaiting : 0; i < added_; ++i) settle(waiting_[i % kWaiting]);
    added_ = 0;
  }

  // The corners of each net among the ends looked up, by net index; nets past
  // the end of the list have none.
  const std::vector<std::uint64_t>& corners() const { return corners_; }

 private:
  static constexpr std::size_t kWaiting = 32;

  struct EndPoint {
    EndKey key;
    double ux = 0, uy = 0;  // the first end's direction
    int ends = 0;           // ends met, counted past 2 only as "more"
    bool bend = false;      // the first two ends' directions make a corner
  };

  void settle(const End& end) {
    EndPoint& p = at(end);
    if (p.ends == 0) {
      p.ux = end.ux;
      p.uy = end.uy;
    } else if (p.ends == 1) {
      p.bend = p.ux * end.ux + p.uy * end.uy > kStraightDot;
      if (p.bend) ++corners_of(end.key.net);
    } else if (p.ends == 2 && p.bend) {
      --corners_of(end.key.net);
    }
    if (p.ends < 3) ++p.ends;
  }

  EndPoint& at(const End& end) {
    const std::uint64_t tag = end.hash & ~kIndexMask;
    for (std::size_t i = end.hash & mask_;; i = (i + 1) & mask_) {
      const std::uint64_t slot = slots_[i];
      if (slot == kEmpty) {
        slots_[i] = tag | points_.size();
        return points_.emplace_back(EndPoint{.key = end.key});
      }
      if ((slot & ~kIndexMask) == tag && points_[slot & kIndexMask].key == end.key) return points_[slot & kIndexMask];
    }
  }

  std::uint64_t& corners_of(std::uint32_t net) {
    if (net >= corners_.size()) corners_.resize(net + 1);
    return corners_[net];
  }

  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  static constexpr std::uint64_t kIndexMask = 0xffffffffU;
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  std::vector<EndPoint> points_;
  std::array<End, kWaiting> waiting_{};
  std::size_t added_ = 0;
  std::vector<std::uint64_t> corners_;
};

// Where an object's nodes lie: from its map on.
std::uintptr_t address_of(const json& obj) { return reinterpret_cast<std::uintptr_t>(&obj.get_ref<const json::object_t&>()); }

// A JSON tree parsed or built in order allocates one array item after the
// other, so the memory between one item's map and the next item's holds the
// nodes of one of the two. Walking an item is a chain of node loads, each a
// wait on memory; fetching that span a few items ahead turns the chains into
// one stream read ahead of its use. Where the span is too wide to be one
// item's, the nodes lie elsewhere and only the map is fetched.
void prefetch_span(const json& item, const json& next) {
  if (!item.is_object()) return;
  std::uintptr_t lo = address_of(item), hi = lo;
  if (next.is_object()) {
    const std::uintptr_t to = address_of(next);
    if (to > lo && to - lo <= kMaxItemSpan) hi = to;
    if (to < lo && lo - to <= kMaxItemSpan) lo = to;
  }
  for (std::uintptr_t p = lo & ~(kCacheLine - 1); p <= hi; p += kCacheLine) prefetch_once(p);
}

// Calls visit(item) for each item of an array, the items ahead prefetched.
template <class Visit>
void for_items(const json& list, Visit&& visit) {
  const auto& items = list.get_ref<const json::array_t&>();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i + kItemsAhead + 1 < items.size()) prefetch_span(items[i + kItemsAhead], items[i + kItemsAhead + 1]);
    visit(items[i]);
  }
}

}  // namespace

std::map<std::string, NetCopper> read_net_copper(const json& model) {
  const json& tracks = items(model, "tracks");
  const json& arcs = items(model, "arcs");
  // The ends are at most two per track: the table never grows past that.
  if (tracks.size() > 0x7fffffffU) throw std::length_error("read_net_copper: too many tracks");
  NameIndex nets, layers;
  std::vector<NetCopper> copper;
  EndTable ends(tracks.size() * 2);
  const auto net_copper = [&copper](std::uint32_t n) -> NetCopper& {
    if (n == copper.size()) copper.emplace_back();
    return copper[n];
  };

  for_items(tracks, [&](const json& track) {
    const TrackFields f = track_fields(track);
    if (f.net.empty()) return;
    const Point start = f.start != nullptr ? point_of(*f.start) : Point{};
    const Point end = f.end != nullptr ? point_of(*f.end) : Point{};
    const double dx = end.x - start.x, dy = end.y - start.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    const std::uint32_t n = nets.of(f.net);
    NetCopper& c = net_copper(n);
    c.length_mm += length;
    ++c.segments;
    if (!(length >= kMinTrackMm)) return;
    const std::uint32_t layer = layers.of(f.layer);
    const auto end_at = [n, layer](const Point& at, double ux, double uy) {
      const EndKey key{n, layer, saturate(at.x * 1000), saturate(at.y * 1000)};
      return End{key, hash_of(key), ux, uy};
    };
    ends.add(end_at(start, dx / length, dy / length));
    ends.add(end_at(end, -dx / length, -dy / length));
  });
  ends.flush();
  for (std::size_t n = 0; n < ends.corners().size(); ++n) copper[n].corners = ends.corners()[n];

  for_items(arcs, [&](const json& a) {
    std::string_view net;
    double start_angle = 0, end_angle = 0, radius = 0;
    for_members(a, [&](std::string_view key, const json& value) {
      if (key == "net") {
        net = text_of(value);
      } else if (key == "startAngle") {
        start_angle = number_of(value);
      } else if (key == "endAngle") {
        end_angle = number_of(value);
      } else if (key == "radius") {
        radius = number_of(value);
      }
    });
    if (net.empty()) return;
    double sweep = end_angle - start_angle;
    if (sweep <= 0) sweep += 360;
    NetCopper& c = net_copper(nets.of(net));
    c.length_mm += sweep * kDegToRad * radius;
    ++c.segments;
  });

  // Filled in name order, each net lands at the end of the map.
  std::vector<std::uint32_t> order(nets.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, [&nets](std::uint32_t a, std::uint32_t b) { return nets.name(a) < nets.name(b); });
  std::map<std::string, NetCopper> out;
  for (const std::uint32_t i : order) {
    NetCopper c = copper[i];
    c.length_mm = eda_checks::round3(c.length_mm);
    out.emplace_hint(out.end(), nets.name(i), c);
  }
  return out;
}

}  // namespace gloss
