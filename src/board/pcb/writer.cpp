// The board model written out: one description of each object's members (in
// byte order of their keys, as every JSON object of the system) serves two
// writers, one that builds a JSON value and one that writes the compact text
// straight away, so a reply of thousands of items needs no JSON tree.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "eda_checks/board.hpp"
#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "base/platform/platform.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/trace/trace.hpp"

namespace pcb {
namespace {

// A track's id: "track-" and the first 10 hex digits of its hash, the 16
// characters written at `out`.
constexpr std::size_t kTrackIdLength = 16;
void write_track_id(char* out, std::uint64_t hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::memcpy(out, "track-", 6);
  for (std::size_t i = 0; i < 10; ++i) out[6 + i] = kHex[(hash >> (60 - 4 * i)) & 0xF];
}

using nlohmann::json;
namespace jsonio = eda_checks::jsonio;

// Writes compact text as eda_checks::jsonio::dump writes the same value. The
// text is laid out in the string's own buffer, grown ahead of what is written
// (every piece asks for its room first) and cut to what was written when the
// writer is done.
class TextOut {
 public:
  explicit TextOut(std::string& out) : out_(out), used_(out.size()) {}
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  ~TextOut() { out_.resize(used_); }

  [[gnu::always_inline]] void begin_object() { open('{'); }
  [[gnu::always_inline]] void end_object() { close('}'); }
  [[gnu::always_inline]] void begin_array(std::size_t = 0) { open('['); }
  [[gnu::always_inline]] void end_array() { close(']'); }
  [[gnu::always_inline]] void key(std::string_view k) {
    // The comma before the member, the quoted key and the colon in one piece.
    char* p = room(k.size() + 4);
    if (comma_due()) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, k.data(), k.size());
    p += k.size();
    *p++ = '"';
    *p++ = ':';
    done(p);
    after_key_ = true;
  }
  [[gnu::always_inline]] void number(double v) {
    char* p = room(kNumberRoom);
    if (comma_due()) *p++ = ',';
    // The texts of the numbers written last are kept by a few bits of their
    // value: a board repeats many (widths and sizes, and where one track
    // ends the next mostly begins).
    const auto bits = std::bit_cast<std::uint64_t>(v);
    Written& known = written_numbers_[(bits * 0x9E3779B97F4A7C15ULL) >> 58];
    if (known.bits == bits) {
      std::memcpy(p, known.text, sizeof known.text);
      done(p + known.size);
      return;
    }
    char* const end = write_number(p, v);
    const auto size = static_cast<std::size_t>(end - p);
    if (size <= sizeof known.text) {
      known.bits = bits;
      std::memcpy(known.text, p, size);
      known.size = static_cast<std::uint8_t>(size);
    }
    done(end);
  }
  void integer(std::int64_t v) {
    char* p = room(24);
    if (comma_due()) *p++ = ',';
    done(std::to_chars(p, p + 21, v).ptr);
  }
  [[gnu::always_inline]] void text(std::string_view v) {
    const bool comma = comma_due();
    if (plain_text(v)) {
      // No quote, backslash, control byte or byte above ASCII: the text as it stands.
      char* p = room(v.size() + 3);
      if (comma) *p++ = ',';
      *p++ = '"';
      std::memcpy(p, v.data(), v.size());
      p += v.size();
      *p++ = '"';
      done(p);
      return;
    }
    escaped_text(v, comma);
  }
  void boolean(bool v) {
    separate();
    raw(v ? "true" : "false");
  }
  void null() {
    separate();
    raw("null");
  }
  void track_id(std::uint64_t hash) {
    char* p = room(kTrackIdLength + 3);
    if (comma_due()) *p++ = ',';
    *p++ = '"';
    write_track_id(p, hash);
    p += kTrackIdLength;
    *p++ = '"';
    done(p);
  }
  [[gnu::always_inline]] void value(const AgentValue& v) {
    switch (v.kind) {
      case AgentValue::Kind::null: return null();
      case AgentValue::Kind::text: return text(v.text);
      case AgentValue::Kind::integer: return integer(v.integer);
      case AgentValue::Kind::other:
        separate();
        raw(v.text);  // already compact JSON text
        return;
    }
  }

 private:
  // The longest number text: a sign, 17 digits, a point and an exponent.
  static constexpr std::size_t kNumberRoom = 32;

  // Room for `n` more bytes after those written; the place to write them.
  [[gnu::always_inline]] char* room(std::size_t n) {
    if (out_.size() - used_ < n) grow(n);
    return out_.data() + used_;
  }
  // The room is taken as it stands, not zero-filled: every byte of it is
  // written before the writer's end keeps it.
  void grow(std::size_t n) {
    out_.resize_and_overwrite(std::max({used_ + n, out_.capacity(), 2 * out_.size() + 256}),
                              [](char*, std::size_t size) { return size; });
  }
  // What was written ends at `end`.
  [[gnu::always_inline]] void done(char* end) { used_ = static_cast<std::size_t>(end - out_.data()); }
  void raw(std::string_view bytes) {
    char* p = room(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    done(p + bytes.size());
  }

  [[gnu::noinline]] void escaped_text(std::string_view v, bool comma) {
    std::string escaped;
    if (comma) escaped.push_back(',');
    jsonio::append_string(escaped, v);
    raw(escaped);
  }

  // Eight bytes at a time: a byte is plain when it lies in 0x20..0x7E and is
  // no quote or backslash; the bytes after a text's end count as plain.
  static bool plain_text(std::string_view v) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    const auto plain_word = [](std::uint64_t x) {
      // Per byte, the top bit set for a byte below 0x20, above 0x7E, a quote or a backslash.
      const std::uint64_t below = (x - kOnes * 0x20) & ~x;
      const std::uint64_t above = (x + kOnes * (0x80 - 0x7F)) | x;
      const std::uint64_t quote = x ^ (kOnes * '"'), slash = x ^ (kOnes * '\\');
      const std::uint64_t is_quote = (quote - kOnes) & ~quote, is_slash = (slash - kOnes) & ~slash;
      return ((below | above | is_quote | is_slash) & kHigh) == 0;
    };
    std::size_t i = 0;
    for (; i + 8 <= v.size(); i += 8) {
      std::uint64_t x;
      std::memcpy(&x, v.data() + i, 8);
      if (!plain_word(x)) return false;
    }
    if (i == v.size()) return true;
    std::uint64_t x = kOnes * 'a';
    std::memcpy(&x, v.data() + i, v.size() - i);
    return plain_word(x);
  }

  // The number as jsonio::append_double writes it, or "null" when it is not
  // finite, at `p`; the end of what was written. The model's lengths, each the
  // nearest double to a decimal of four places, are laid out straight into
  // the text; any other value goes through a text of its own.
  static char* write_number(char* p, double v) {
    if (v == 0.0) {
      if (std::signbit(v)) *p++ = '-';
      std::memcpy(p, "0.0", 3);
      return p + 3;
    }
    static_assert(jsonio::kFourPlaceRoom <= kNumberRoom);
    if (char* end = jsonio::write_four_place_decimal(p, v)) return end;
    if (!std::isfinite(v)) {
      std::memcpy(p, "null", 4);
      return p + 4;
    }
    std::string text;
    jsonio::append_double(text, v);
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }

  // Whether a value about to be written needs a comma before it, and marks
  // its array or object as holding one.
  [[gnu::always_inline]] bool comma_due() {
    if (after_key_) {
      after_key_ = false;
      return false;
    }
    if (depth_ == 0) return false;
    const std::uint64_t bit = std::uint64_t{1} << (depth_ - 1);
    const bool due = (written_ & bit) != 0;
    written_ |= bit;
    return due;
  }
  [[gnu::always_inline]] void separate() {
    if (comma_due()) raw(",");
  }
  [[gnu::always_inline]] void open(char c) {
    char* p = room(2);
    if (comma_due()) *p++ = ',';
    *p++ = c;
    done(p);
    ++depth_;
    written_ &= ~(std::uint64_t{1} << (depth_ - 1));
  }
  [[gnu::always_inline]] void close(char c) {
    char* p = room(1);
    *p++ = c;
    done(p);
    --depth_;
  }

  std::string& out_;
  std::size_t used_;  // the bytes of out_ written; those after are room
  // Per open array or object, innermost at bit depth_ - 1: something written
  // in it already. The model's nesting is fixed and a few levels deep.
  std::uint64_t written_ = 0;
  int depth_ = 0;
  bool after_key_ = false;
  // A number's bits and its text (the bits of 0.0 and "0.0" to begin with).
  struct Written {
    std::uint64_t bits = 0;
    char text[23] = {'0', '.', '0'};
    std::uint8_t size = 3;
  };
  std::array<Written, 64> written_numbers_{};
};

// Builds the same value as a JSON tree.
class TreeOut {
 public:
  void begin_object() { open(json(json::value_t::object)); }
  void end_object() { stack_.pop_back(); }
  void begin_array(std::size_t reserve = 0) {
    json* arr = open(json(json::value_t::array));
    arr->get_ref<json::array_t&>().reserve(reserve);
  }
  void end_array() { stack_.pop_back(); }
  void key(std::string_view k) { key_ = k; }
  void number(double v) { place(v); }
  void integer(std::int64_t v) { place(v); }
  void text(std::string_view v) { place(json(v)); }
  void boolean(bool v) { place(v); }
  void null() { place(nullptr); }
  void track_id(std::uint64_t hash) { place(json(track_id_text(hash))); }
  void value(const AgentValue& v) { place(agent_value_json(v)); }
  json take() { return std::move(root_); }

 private:
  json* place(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      auto& arr = top.get_ref<json::array_t&>();
      arr.push_back(std::move(v));
      return &arr.back();
    }
    // The members come in byte order of their keys, each key once: each goes
    // at the end, with one comparison and no search (a key out of that order
    // would still land in its place).
    auto& object = top.get_ref<json::object_t&>();
    return &object.emplace_hint(object.end(), key_, std::move(v))->second;
  }
  json* open(json v) { return stack_.emplace_back(place(std::move(v))); }

  json root_;
  std::vector<json*> stack_;  // the open arrays and objects, innermost last
  std::string_view key_;
};

// One member of an object: its key, then its value.
template <class Out>
[[gnu::always_inline]] inline void number_at(Out& o, std::string_view key, double v) {
  o.key(key);
  o.number(v);
}
template <class Out>
[[gnu::always_inline]] inline void integer_at(Out& o, std::string_view key, std::int64_t v) {
  o.key(key);
  o.integer(v);
}
template <class Out>
[[gnu::always_inline]] inline void text_at(Out& o, std::string_view key, std::string_view v) {
  o.key(key);
  o.text(v);
}
template <class Out>
[[gnu::always_inline]] inline void value_at(Out& o, std::string_view key, const AgentValue& v) {
  o.key(key);
  o.value(v);
}
template <class Out>
[[gnu::always_inline]] inline void track_id_at(Out& o, std::string_view key, std::uint64_t hash) {
  o.key(key);
  o.track_id(hash);
}

template <class Out>
[[gnu::always_inline]] inline void put_xy(Out& o, geom::Point p) {
  o.begin_object();
  number_at(o, "x", p.x);
  number_at(o, "y", p.y);
  o.end_object();
}
template <class Out>
[[gnu::always_inline]] inline void xy_at(Out& o, std::string_view key, geom::Point p) {
  o.key(key);
  put_xy(o, p);
}

template <class Out>
void put_pair(Out& o, geom::Point p) {
  o.begin_array(2);
  o.number(p.x);
  o.number(p.y);
  o.end_array();
}

template <class Out>
void put_points(Out& o, const std::vector<geom::Point>& points) {
  o.begin_array(points.size());
  for (const geom::Point p : points) put_pair(o, p);
  o.end_array();
}

template <class Out>
void put(Out& o, const Track& t) {
  o.begin_object();
  xy_at(o, "end", t.end);
  track_id_at(o, "id", t.id_hash);
  text_at(o, "layer", t.layer);
  value_at(o, "layerId", t.layer_id);
  value_at(o, "net", t.net);
  xy_at(o, "start", t.start);
  number_at(o, "width", t.width);
  o.end_object();
}

template <class Out>
void put(Out& o, const ArcItem& a) {
  o.begin_object();
  xy_at(o, "center", a.centre);
  number_at(o, "endAngle", a.end_angle);
  text_at(o, "layer", a.layer);
  value_at(o, "layerId", a.layer_id);
  value_at(o, "net", a.net);
  number_at(o, "radius", a.radius);
  number_at(o, "startAngle", a.start_angle);
  number_at(o, "width", a.width);
  o.end_object();
}

template <class Out>
void put(Out& o, const Via& v) {
  o.begin_object();
  number_at(o, "drill", v.drill);
  o.key("layers");
  o.begin_array(2);
  o.text(v.from_layer);
  o.text(v.to_layer);
  o.end_array();
  value_at(o, "net", v.net);
  xy_at(o, "position", v.position);
  number_at(o, "size", v.size);
  o.end_object();
}

template <class Out>
void put(Out& o, const Pad& p) {
  o.begin_object();
  number_at(o, "drill", p.drill);
  text_at(o, "layer", p.layer);
  value_at(o, "layerId", p.layer_id);
  value_at(o, "name", p.name);
  value_at(o, "net", p.net);
  value_at(o, "ref", p.ref);
  number_at(o, "rotation", p.rotation);
  text_at(o, "shape", p.shape);
  number_at(o, "sizeX", p.size_x);
  number_at(o, "sizeY", p.size_y);
  number_at(o, "x", p.centre.x);
  number_at(o, "y", p.centre.y);
  o.end_object();
}

template <class Out>
void put(Out& o, const Component& c) {
  o.begin_object();
  value_at(o, "bodies", c.bodies);
  o.key("has3d");
  if (c.has3d < 0) o.null();
  else o.boolean(c.has3d > 0);
  value_at(o, "library", c.library);
  value_at(o, "pattern", c.pattern);
  value_at(o, "ref", c.ref);
  number_at(o, "rotation", c.rotation);
  text_at(o, "side", c.bottom ? "bottom" : "top");
  number_at(o, "x", c.at.x);
  number_at(o, "y", c.at.y);
  o.end_object();
}

template <class Out>
void put(Out& o, const Pour& p) {
  o.begin_object();
  text_at(o, "layer", p.layer);
  value_at(o, "layerId", p.layer_id);
  value_at(o, "net", p.net);
  o.key("points");
  put_points(o, p.points);
  o.end_object();
}

template <class Out>
void put(Out& o, const OutlineEdge& e) {
  o.begin_object();
  if (e.arc) {
    number_at(o, "angle1", e.angle1);
    number_at(o, "angle2", e.angle2);
    o.key("center");
    put_pair(o, e.centre);
  }
  o.key("end");
  put_pair(o, e.end);
  text_at(o, "kind", e.arc ? "arc" : "line");
  if (e.arc) {
    number_at(o, "radius", e.radius);
  }
  o.key("start");
  put_pair(o, e.start);
  o.end_object();
}

template <class Out>
void put(Out& o, const Keepout& k) {
  o.begin_object();
  text_at(o, "kind", k.kind);
  o.key("layers");
  o.begin_array(1);
  o.text(k.layer);
  o.end_array();
  text_at(o, "name", k.name);
  o.key("points");
  put_points(o, k.points);
  o.end_object();
}

template <class Out>
void put(Out& o, const SplitNet& s) {
  o.begin_object();
  integer_at(o, "groups", s.groups);
  text_at(o, "net", s.net);
  o.end_object();
}

template <class Out>
void put(Out& o, const IsolatedPour& p) {
  o.begin_object();
  xy_at(o, "at", p.at);
  text_at(o, "layer", p.layer);
  text_at(o, "net", p.net);
  o.end_object();
}

template <class Out>
void put(Out& o, const std::string& text) {
  o.text(text);
}

template <class Out>
void put(Out& o, geom::Point p) {
  put_pair(o, p);
}

template <class Out, class T>
void put_range(Out& o, std::span<const T> items) {
  o.begin_array(items.size());
  for (const T& item : items) put(o, item);
  o.end_array();
}

template <class Out, class T>
void put_all(Out& o, const std::vector<T>& items) {
  o.begin_array(items.size());
  for (const T& item : items) put(o, item);
  o.end_array();
}

template <class Out>
void put_counts(Out& o, const BoardModel& m) {
  const auto count = [&](const char* key, std::size_t n) {
    o.key(key);
    o.integer(static_cast<std::int64_t>(n));
  };
  o.begin_object();
  count("arcs", m.arcs.size());
  count("components", m.components.size());
  count("nets", m.nets.size());
  count("pads", m.pads.size());
  count("polygons", m.pours.size());
  count("tracks", m.tracks.size());
  count("vias", m.vias.size());
  o.end_object();
}

// The model's members in byte order of their keys; `bulk` marks those a reply
// carries as text already written.
enum class Member : std::uint8_t {
  arcs, board_id, components, counts, file, isolated, keepouts, nets, outline, outline_edges,
  pads, polygons, revision, split, tracks, unconnected, units, vias, ratsnest
};
struct MemberRow {
  std::string_view key;
  Member member;
  bool bulk;
};
constexpr MemberRow kMembers[] = {
    {"arcs", Member::arcs, true},          {"boardId", Member::board_id, false},
    {"components", Member::components, true}, {"counts", Member::counts, false},
    {"file", Member::file, false},          {"isolatedCopper", Member::isolated, false},
    {"keepouts", Member::keepouts, true},   {"nets", Member::nets, true},
    {"outline", Member::outline, true},     {"outlineEdges", Member::outline_edges, true},
    {"pads", Member::pads, true},           {"polygons", Member::polygons, true},
    {"revision", Member::revision, false},  {"splitNets", Member::split, false},
    {"tracks", Member::tracks, true},       {"unconnected", Member::unconnected, false},
    {"units", Member::units, false},        {"vias", Member::vias, true},
    {"zeziruRatsnest", Member::ratsnest, false},
};

template <class Out>
void put_member(Out& o, Member member, const BoardModel& m) {
  switch (member) {
    case Member::arcs: return put_all(o, m.arcs);
    case Member::board_id:
    case Member::file: return o.value(m.file);
    case Member::components: return put_all(o, m.components);
    case Member::counts: return put_counts(o, m);
    case Member::isolated: return put_all(o, m.connectivity.isolated_copper);
    case Member::keepouts: return put_all(o, m.keepouts);
    case Member::nets: return put_all(o, m.nets);
    case Member::outline: return put_points(o, m.outline);
    case Member::outline_edges: return put_all(o, m.outline_edges);
    case Member::pads: return put_all(o, m.pads);
    case Member::polygons: return put_all(o, m.pours);
    case Member::revision: return o.text(m.revision);
    case Member::split: return put_all(o, m.connectivity.split_nets);
    case Member::tracks: return put_all(o, m.tracks);
    case Member::unconnected: return o.integer(m.connectivity.unconnected);
    case Member::units: return o.text("mm");
    case Member::vias: return put_all(o, m.vias);
    case Member::ratsnest: return o.value(m.ratsnest);
  }
}

template <class Out>
void put_model(Out& o, const BoardModel& m) {
  o.begin_object();
  for (const MemberRow& row : kMembers) {
    o.key(row.key);
    put_member(o, row.member, m);
  }
  o.end_object();
}

// Calls add(from, to) for each of the consecutive ranges of at most `size`
// items that cover a list of `n`, in order; an empty list is one empty range.
template <class Add>
void cut_into_parts(std::size_t n, std::size_t size, Add add) {
  std::size_t from = 0;
  do {
    const std::size_t to = std::min(n, from + size);
    add(from, to);
    from = to;
  } while (from < n);
}

// The threads at most, the caller's among them, that write a reply's large
// members' texts at once, and the items of a list one of them writes in one part.
constexpr unsigned kTextWriters = 4;
constexpr std::size_t kTextPart = 2048;

// Calls f with the model's list that a bulk member writes.
template <class F>
decltype(auto) with_bulk_list(Member member, const BoardModel& m, F&& f) {
  switch (member) {
    case Member::arcs: return f(m.arcs);
    case Member::components: return f(m.components);
    case Member::keepouts: return f(m.keepouts);
    case Member::nets: return f(m.nets);
    case Member::outline: return f(m.outline);
    case Member::outline_edges: return f(m.outline_edges);
    case Member::pads: return f(m.pads);
    case Member::polygons: return f(m.pours);
    case Member::vias: return f(m.vias);
    default: return f(m.tracks);
  }
}

// The number of items of the model's list that a bulk member writes.
std::size_t bulk_length(Member member, const BoardModel& m) {
  return with_bulk_list(member, m, [](const auto& list) { return list.size(); });
}

}  // namespace

std::string track_id_text(std::uint64_t hash) {
  std::string id(kTrackIdLength, '\0');
  write_track_id(id.data(), hash);
  return id;
}

json agent_value_json(const AgentValue& v) {
  switch (v.kind) {
    case AgentValue::Kind::null: return nullptr;
    case AgentValue::Kind::text: return v.text;
    case AgentValue::Kind::integer: return v.integer;
    case AgentValue::Kind::other: return eda_checks::jsonio::parse_bounded(v.text);
  }
  return nullptr;
}

json board_model_json(const BoardModel& model) {
  TreeOut o;
  put_model(o, model);
  return o.take();
}

json board_outline_json(const BoardModel& model) {
  TreeOut o;
  o.begin_object();
  o.key("outline");
  put_member(o, Member::outline, model);
  o.key("outlineEdges");
  put_member(o, Member::outline_edges, model);
  o.end_object();
  return o.take();
}

std::string board_model_text(const BoardModel& model) {
  std::string text;
  text.reserve(256 + 200 * (model.tracks.size() + model.pads.size()));
  {
    TextOut o(text);
    put_model(o, model);
  }
  return text;
}

json board_model_reply_members(BoardModel& model) {
  const auto analyse = [&model] { return analyse_copper(std::as_const(model)); };
  // The analysis runs beside the texts' writing where another core can take
  // it; with one core a thread of its own would only take turns with this one.
  std::future<Connectivity> analysis;
  try {
    if (platform::usable_cores() > 1) analysis = std::async(std::launch::async, analyse);
  } catch (const std::system_error&) {
    // No thread to be had: it runs below.
  }
  if (!analysis.valid()) analysis = std::async(std::launch::deferred, analyse);
  json out(json::value_t::object);
  auto& members = out.get_ref<json::object_t&>();
  // The large members' texts are written at once, the longest lists first.
  std::vector<const MemberRow*> bulk;
  for (const MemberRow& row : kMembers) {
    if (row.bulk) bulk.push_back(&row);
  }
  const auto length = [&model](const MemberRow* row) { return bulk_length(row->member, model); };
  std::stable_sort(bulk.begin(), bulk.end(), [&](const MemberRow* a, const MemberRow* b) { return length(a) > length(b); });
  // A long list is written in parts of kTextPart items, each an array text
  // of its own, and the parts are joined in order.
  struct TextPart {
    const MemberRow* row;
    std::size_t from = 0, to = 0;
    std::string text;
  };
  std::vector<TextPart> parts;
  // One thread alone writes each list whole, with nothing to join.
  const std::size_t part_size = platform::usable_cores() > 1 ? kTextPart : std::numeric_limits<std::size_t>::max() / 2;
  for (const MemberRow* row : bulk) {
    cut_into_parts(length(row), part_size,
                   [&](std::size_t from, std::size_t to) { parts.push_back({row, from, to, {}}); });
  }
  run_parts(parts.size(), kTextWriters, [&](std::size_t i) {
    TextPart& part = parts[i];
    part.text.reserve(256 + 200 * (part.to - part.from));
    TextOut o(part.text);
    with_bulk_list(part.row->member, std::as_const(model), [&](const auto& list) {
      put_range(o, std::span(list).subspan(part.from, part.to - part.from));
    });
  });
  for (std::size_t i = 0; i < parts.size();) {
    std::size_t j = i + 1;
    while (j < parts.size() && parts[j].row == parts[i].row) ++j;
    if (j == i + 1) {
      members.emplace(parts[i].row->key, jsonio::raw_fragment_of_text(parts[i].text));
    } else {
      // Each part is "[...]" of at least one item: their insides joined by commas.
      std::size_t bytes = 2;
      for (std::size_t k = i; k < j; ++k) bytes += parts[k].text.size() - 1;
      std::string joined;
      joined.reserve(bytes);
      joined.push_back('[');
      for (std::size_t k = i; k < j; ++k) {
        if (k > i) joined.push_back(',');
        joined.append(std::string_view(parts[k].text).substr(1, parts[k].text.size() - 2));
        std::string().swap(parts[k].text);
      }
      joined.push_back(']');
      members.emplace(parts[i].row->key, jsonio::raw_fragment_of_text(joined));
    }
    std::string().swap(parts[i].text);
    i = j;
  }
  model.connectivity = analysis.get();
  for (const MemberRow& row : kMembers) {
    if (row.bulk) continue;
    TreeOut o;
    put_member(o, row.member, std::as_const(model));
    members.emplace(row.key, o.take());
  }
  return out;
}

// ---- The shelf of the last board

namespace {

using ShelfClock = std::chrono::steady_clock;
// How long a board handed back waits for the next read of its revision.
constexpr auto kShelfLife = std::chrono::seconds(10);

// The agent's text of a board and the layer table it was read under.
struct BoardSource {
  std::string revision;
  std::string layers;
  std::shared_ptr<const std::string> text;
};

// The last board handed back, by member, with the text it was read from when
// that is known; and the text of the last board read, until its board comes
// back. A standing thread frees them once their time is up, outside the lock,
// and gives the memory back.
struct Shelf {
  std::mutex mutex;
  std::condition_variable changed;
  std::string revision;
  json::object_t board;  // empty: nothing shelved
  BoardSource source;    // the shelved board's; its text null when not known
  BoardSource noted;
  // The model the engine verbs that take a typed board share, and its text.
  std::shared_ptr<const BoardModel> model;
  BoardSource model_source;
  // Boards replaced on the shelf, for the sweeper to free.
  std::vector<std::pair<json::object_t, BoardSource>> replaced;
  ShelfClock::time_point until;
  bool sweeper_started = false;
};

Shelf& shelf() {
  static auto* s = new Shelf;  // never destroyed: the sweeper outlives the statics
  return *s;
}

void sweep_shelf(Shelf& s) {
  std::unique_lock lock(s.mutex);
  for (;;) {
    if (!s.replaced.empty()) {
      // A board replaced was built on helper threads, whose heaps keep what
      // is freed into them unless it is given back as it is freed.
      auto replaced = std::move(s.replaced);
      s.replaced.clear();
      lock.unlock();
      platform::free_giving_back([&] { replaced.clear(); });
      lock.lock();
    } else if (s.board.empty() && !s.noted.text && !s.model) {
      s.changed.wait(lock);
    } else if (ShelfClock::now() < s.until) {
      s.changed.wait_until(lock, s.until);
    } else {
      json::object_t expired = std::move(s.board);
      s.board.clear();
      s.revision.clear();
      BoardSource source = std::exchange(s.source, {});
      BoardSource noted = std::exchange(s.noted, {});
      std::shared_ptr<const BoardModel> model = std::exchange(s.model, {});
      BoardSource model_source = std::exchange(s.model_source, {});
      lock.unlock();
      platform::free_giving_back([&] {
        expired.clear();
        source = {};
        noted = {};
        model = {};
        model_source = {};
      });
      lock.lock();
    }
  }
}

void start_sweeper(Shelf& s) {
  if (s.sweeper_started) return;
  s.sweeper_started = true;
  std::thread([&s] {
    trace::name_current_thread("board-shelf");
    try {
      sweep_shelf(s);
    } catch (...) {
      trace::trace_line("the board shelf's sweeper stopped on an exception");
    }
  }).detach();
}

// The shelved board when `keep` says so, taken off the shelf with its text.
template <class Keep>
std::optional<json::object_t> take_shelved_if(Keep keep) {
  Shelf& s = shelf();
  std::optional<json::object_t> board;
  BoardSource source;
  {
    std::lock_guard lock(s.mutex);
    if (s.board.empty() || !keep(s)) return std::nullopt;
    board = std::move(s.board);
    s.board.clear();
    source = std::exchange(s.source, {});
  }
  return board;
}  // a text no one holds any more is freed here, outside the lock

// ---- The large arrays of a board's tree, built in parts at once

// Building a board's tree is mostly allocating its many small values: the
// large arrays are cut into parts of kTreePart elements that a few threads
// build at once, and the parts are joined in order.
constexpr std::size_t kTreePart = 8192;
constexpr unsigned kTreeBuilders = 6;  // threads at most, the caller's among them

// Elements [from, to) of a bulk member's array.
struct TreePart {
  Member member;
  std::size_t from = 0, to = 0;
  json::array_t built;
};

template <class T>
json::array_t tree_of_items(std::span<const T> items) {
  TreeOut o;
  o.begin_array(items.size());
  for (const T& item : items) put(o, item);
  o.end_array();
  json array = o.take();
  return std::move(array.get_ref<json::array_t&>());
}

void build_tree_parts(std::vector<TreePart>& parts, const BoardModel& m) {
  run_parts(parts.size(), kTreeBuilders, [&](std::size_t i) {
    TreePart& part = parts[i];
    part.built = with_bulk_list(part.member, m, [&](const auto& list) {
      return tree_of_items(std::span(list).subspan(part.from, part.to - part.from));
    });
  });
}

// The arrays of the bulk members named, in their order.
std::vector<json> bulk_trees(const BoardModel& m, std::span<const Member> members) {
  std::vector<TreePart> parts;
  for (const Member member : members) {
    cut_into_parts(bulk_length(member, m), kTreePart,
                   [&](std::size_t from, std::size_t to) { parts.push_back({member, from, to, {}}); });
  }
  build_tree_parts(parts, m);
  std::vector<json> trees;
  trees.reserve(members.size());
  for (std::size_t i = 0; i < parts.size();) {
    json& tree = trees.emplace_back(json::value_t::array);
    auto& joined = tree.get_ref<json::array_t&>();
    joined.swap(parts[i].built);
    const Member member = parts[i].member;
    std::size_t j = i + 1;
    for (; j < parts.size() && parts[j].member == member; ++j) {}
    if (j > i + 1) {
      joined.reserve(parts[j - 1].to);
      for (std::size_t k = i + 1; k < j; ++k) {
        joined.insert(joined.end(), std::make_move_iterator(parts[k].built.begin()),
                      std::make_move_iterator(parts[k].built.end()));
        json::array_t().swap(parts[k].built);
      }
    }
    i = j;
  }
  return trees;
}

// The model's tree, each large array taken from `shelved` when it holds it.
// The large arrays, which do not need the connectivity analysis, come first;
// then `analysed` is called (it may complete the model's analysis) and the
// other members follow.
template <class Analysed>
json model_tree(const BoardModel& model, json::object_t* shelved, Analysed analysed) {
  json out(json::value_t::object);
  auto& members = out.get_ref<json::object_t&>();
  std::vector<const MemberRow*> built_rows;
  std::vector<Member> built_members;
  for (const MemberRow& row : kMembers) {
    if (!row.bulk) continue;
    const auto kept = shelved != nullptr ? shelved->find(row.key) : json::object_t::iterator();
    if (shelved != nullptr && kept != shelved->end()) {
      members.emplace(row.key, std::move(kept->second));
    } else {
      built_rows.push_back(&row);
      built_members.push_back(row.member);
    }
  }
  std::vector<json> built = bulk_trees(model, built_members);
  for (std::size_t i = 0; i < built_rows.size(); ++i) members.emplace(built_rows[i]->key, std::move(built[i]));
  analysed();
  for (const MemberRow& row : kMembers) {
    if (row.bulk) continue;
    TreeOut o;
    put_member(o, row.member, model);
    members.emplace(row.key, o.take());
  }
  return out;
}

std::optional<json::object_t> take_shelved_of(const BoardModel& model) {
  return take_shelved_if([&model](const Shelf& s) { return s.revision == model.revision; });
}

}  // namespace

json shared_board_model_json(const BoardModel& model) {
  std::optional<json::object_t> shelved = take_shelved_of(model);
  if (!shelved) return board_model_json(model);
  return model_tree(model, &*shelved, [] {});
}

json analysed_board_model_json(BoardModel& model) {
  const auto analyse = [&model] { return analyse_copper(std::as_const(model)); };
  std::future<Connectivity> analysis;
  try {
    // The analysis' working memory is freed on its thread, whose heap is
    // given back as it ends.
    analysis = std::async(std::launch::async, [&analyse] {
      Connectivity found = analyse();
      platform::give_back_thread_heap();
      return found;
    });
  } catch (const std::system_error&) {
    analysis = std::async(std::launch::deferred, analyse);  // no thread to be had: it runs below
  }
  std::optional<json::object_t> shelved = take_shelved_of(model);
  return model_tree(model, shelved ? &*shelved : nullptr, [&] { model.connectivity = analysis.get(); });
}

std::shared_ptr<const std::string> shelved_board_text() {
  Shelf& s = shelf();
  std::lock_guard lock(s.mutex);
  return s.board.empty() ? nullptr : s.source.text;
}

std::optional<json> take_shelved_board(const std::shared_ptr<const std::string>& text, std::string_view layers) {
  std::optional<json::object_t> board = take_shelved_if(
      [&](const Shelf& s) { return text != nullptr && s.source.text == text && s.source.layers == layers; });
  if (!board) return std::nullopt;
  return json(std::move(*board));
}

void note_board_text(std::string revision, std::string layers, std::shared_ptr<const std::string> text) {
  Shelf& s = shelf();
  BoardSource replaced;
  {
    std::lock_guard lock(s.mutex);
    replaced = std::exchange(s.noted, BoardSource{std::move(revision), std::move(layers), std::move(text)});
    s.until = ShelfClock::now() + kShelfLife;
    start_sweeper(s);
  }
  s.changed.notify_one();
}

void shelve_board_reply(json board) {
  if (!board.is_object()) return;
  const auto revision = board.find("revision");
  if (revision == board.end() || !revision->is_string()) return;
  for (const MemberRow& row : kMembers) {
    if (row.bulk && !board.contains(row.key)) return;
  }
  std::string revision_text = revision->get<std::string>();
  json::object_t members = std::move(board.get_ref<json::object_t&>());
  Shelf& s = shelf();
  {
    std::lock_guard lock(s.mutex);
    // The board replaced, if any, goes to the sweeper to be freed.
    if (!s.board.empty()) s.replaced.emplace_back(std::move(s.board), std::exchange(s.source, {}));
    s.board = std::move(members);
    s.source = {};
    // The text last read is this board's when the revisions agree.
    if (s.noted.text && s.noted.revision == revision_text) s.source = std::exchange(s.noted, {});
    s.revision = std::move(revision_text);
    s.until = ShelfClock::now() + kShelfLife;
    start_sweeper(s);
  }
  s.changed.notify_one();
}

std::shared_ptr<const std::string> shared_model_text() {
  Shelf& s = shelf();
  std::lock_guard lock(s.mutex);
  return s.model ? s.model_source.text : nullptr;
}

std::shared_ptr<const BoardModel> shared_board_model(const std::shared_ptr<const std::string>& text,
                                                     std::string_view layers) {
  Shelf& s = shelf();
  std::lock_guard lock(s.mutex);
  if (!s.model || text == nullptr || s.model_source.text != text || s.model_source.layers != layers) return nullptr;
  return s.model;
}

void share_board_model(std::shared_ptr<const BoardModel> model, std::string layers,
                       std::shared_ptr<const std::string> text) {
  Shelf& s = shelf();
  std::shared_ptr<const BoardModel> replaced;
  BoardSource replaced_source;
  {
    std::lock_guard lock(s.mutex);
    std::string revision = model->revision;
    replaced = std::exchange(s.model, std::move(model));
    replaced_source = std::exchange(s.model_source, BoardSource{std::move(revision), std::move(layers), std::move(text)});
    s.until = ShelfClock::now() + kShelfLife;
    start_sweeper(s);
  }
  s.changed.notify_one();
}  // the model replaced and its text are freed here, outside the lock

eda_checks::input::Board engine_board(const BoardModel& m) {
  eda_checks::input::Board b;
  auto& items = b.items;
  items.tracks_listed = true;
  items.tracks.reserve(m.tracks.size());
  for (const Track& t : m.tracks) {
    items.tracks.push_back({t.start, t.end, t.width, t.layer, true, nullptr, t.net.text_or_empty()});
  }
  items.vias.reserve(m.vias.size());
  for (const Via& v : m.vias) items.vias.push_back({v.position, v.size, v.drill, nullptr, v.net.text_or_empty()});
  items.pads.reserve(m.pads.size());
  for (const Pad& p : m.pads) {
    eda_checks::input::BoardPad& pad = items.pads.emplace_back();
    pad.ref = p.ref.text_or_empty();
    pad.ref_is_text = p.ref.kind == AgentValue::Kind::text;
    pad.name = p.name.text_or_empty();
    pad.net = p.net.text_or_empty();
    pad.layer = p.layer;
    pad.shape = p.shape;
    pad.x = p.centre.x;
    pad.y = p.centre.y;
    pad.size_x = p.size_x;
    pad.size_y = p.size_y;
    pad.rotation = p.rotation;
    pad.drill = p.drill;
  }
  b.arcs.reserve(m.arcs.size());
  for (const ArcItem& a : m.arcs) {
    b.arcs.push_back({a.centre, a.radius, a.start_angle, a.end_angle, a.width, a.layer, a.net.text_or_empty(), nullptr});
  }
  b.pour_layers.reserve(m.pours.size());
  for (const Pour& p : m.pours) b.pour_layers.push_back(p.layer);
  b.components.reserve(m.components.size());
  for (const Component& c : m.components) {
    const bool pattern_is_text = c.pattern.kind == AgentValue::Kind::text;
    b.components.push_back({c.ref.text_or_empty(), c.pattern.text_or_empty(), c.bottom ? "bottom" : "top",
                            pattern_is_text, true});
  }
  b.outline = m.outline;
  b.outline_edges.reserve(m.outline_edges.size());
  for (const OutlineEdge& e : m.outline_edges) {
    if (e.arc) b.outline_edges.push_back({true, e.centre, e.radius, e.angle1, e.angle2, e.start, e.end});
    else b.outline_edges.push_back({false, {}, 0.0, 0.0, 0.0, e.start, std::nullopt});
  }
  // The few items a reply names are written as board_model_json writes them.
  b.item_json = [&m](eda_checks::fab::ItemList list, std::size_t i) {
    TreeOut o;
    switch (list) {
      case eda_checks::fab::ItemList::tracks: put(o, m.tracks[i]); break;
      case eda_checks::fab::ItemList::arcs: put(o, m.arcs[i]); break;
      case eda_checks::fab::ItemList::vias: put(o, m.vias[i]); break;
      case eda_checks::fab::ItemList::pads: put(o, m.pads[i]); break;
    }
    return o.take();
  };
  return b;
}

json board_counts(const BoardModel& model) {
  TreeOut o;
  put_counts(o, model);
  return o.take();
}

json keepouts_from_agent(std::span<const json> items) {
  std::vector<Keepout> keepouts = keepout_shapes(items);
  name_keepout_layers(keepouts);
  TreeOut o;
  put_all(o, keepouts);
  return o.take();
}

}  // namespace pcb
