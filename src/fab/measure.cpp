// The smallest features of a board that a fab house limits, each with the
// place where it is: tracks, vias, pads, copper near the edge, gaps between
// holes, the largest drill and the board size. Pure arithmetic on the board
// model; the hole gaps come from one sweep over the holes sorted by x.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "fab/fab.hpp"
#include "geom/polygon.hpp"
#include "geom/segment.hpp"

namespace fab {
namespace {

using nlohmann::json;
using eda_checks::geom::Point;

constexpr double kHoleWindowMm = 10.0;
constexpr double kSameCentreMm = 0.000001;

const json& member(const json& obj, std::string_view key) {
  static const json null;
  if (!obj.is_object()) return null;
  const auto it = obj.find(key);
  return it != obj.end() ? *it : null;
}

double num(const json& obj, std::string_view key) {
  const json& v = member(obj, key);
  return v.is_number() ? v.get<double>() : 0.0;
}

const json& list(const json& obj, std::string_view key) {
  static const json empty = json::array();
  const json& v = member(obj, key);
  return v.is_array() ? v : empty;
}

std::string text(const json& obj, std::string_view key) {
  const json& v = member(obj, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

bool is_copper_track_layer(const std::string& layer) {
  return layer == "F.Cu" || layer == "B.Cu" || (layer.starts_with("In") && layer.ends_with(".Cu"));
}

std::string pad_label(const json& pad) { return text(pad, "ref") + "." + text(pad, "name"); }

json pad_location(const json& pad) {
  return {{"pad", pad_label(pad)}, {"at", json::array({member(pad, "x"), member(pad, "y")})}};
}

json via_location(const json& via) {
  const json& position = member(via, "position");
  return {{"net", member(via, "net")}, {"at", json::array({member(position, "x"), member(position, "y")})}};
}

// The smallest value above 0 and where it is; the earliest of equal values stays.
class Smallest {
 public:
  void offer(double value, const auto& location) {
    if (value > 0 && (!best_ || value < *best_)) {
      best_ = value;
      at_ = location();
    }
  }
  void put(json& out, std::string_view name) const {
    if (best_) out[name] = {{"mm", round3(*best_)}, {"at", at_}};
  }

 private:
  std::optional<double> best_;
  json at_;
};

struct Hole {
  double x = 0, y = 0, diameter = 0;
  bool via = false;
  std::size_t index = 0;  // into the location list
};

void measure_edge(const json& board, std::span<const Point> outline, json& out) {
  if (outline.size() < 3) return;
  std::vector<eda_checks::geom::Segment> edges;
  edges.reserve(outline.size());
  for (std::size_t i = 0; i < outline.size(); ++i) edges.push_back({outline[i], outline[(i + 1) % outline.size()]});
  std::optional<double> best;
  Point best_at{};
  json best_ids;
  const auto offer = [&](double x, double y, double half, const auto& ids) {
    double nearest = INFINITY;
    for (const auto& edge : edges) nearest = std::min(nearest, eda_checks::geom::distance(edge, Point{x, y}));
    // Copper beyond the edge is as far outside as it is from it: negative.
    if (!eda_checks::geom::contains(outline, Point{x, y})) nearest = -nearest;
    const double d = round3(nearest - half);
    if (!best || d < *best) {
      best = d;
      best_at = {x, y};
      best_ids = ids();
    }
  };
  for (const json& track : list(board, "tracks")) {
    const std::string layer = text(track, "layer");
    if (!layer.ends_with(".Cu")) continue;
    const auto ids = [&] { return json{{"track", member(track, "net")}, {"layer", member(track, "layer")}}; };
    for (const char* end : {"start", "end"}) {
      const json& p = member(track, end);
      offer(num(p, "x"), num(p, "y"), num(track, "width") / 2, ids);
    }
  }
  for (const json& via : list(board, "vias")) {
    const json& p = member(via, "position");
    offer(num(p, "x"), num(p, "y"), num(via, "size") / 2, [&] { return json{{"via", member(via, "net")}}; });
  }
  for (const json& pad : list(board, "pads")) {
    offer(num(pad, "x"), num(pad, "y"), std::max(num(pad, "sizeX"), num(pad, "sizeY")) / 2, [&] {
      const std::string ref = text(pad, "ref");
      return json{{"pad", ref.empty() ? text(pad, "name") : pad_label(pad)}};
    });
  }
  if (!best) return;
  json entry = std::move(best_ids);
  entry["mm"] = *best;
  entry["at"] = json::array({round3(best_at.x), round3(best_at.y)});
  out["edgeClearance"] = std::move(entry);
}

void measure_holes(const json& board, json& out) {
  std::vector<Hole> holes;
  std::vector<json> locations;
  for (const json& via : list(board, "vias")) {
    const json& p = member(via, "position");
    holes.push_back({num(p, "x"), num(p, "y"), num(via, "drill"), true, locations.size()});
    locations.push_back({{"via", member(via, "net")}, {"at", json::array({member(p, "x"), member(p, "y")})}});
  }
  for (const json& pad : list(board, "pads")) {
    if (num(pad, "drill") <= 0) continue;
    holes.push_back({num(pad, "x"), num(pad, "y"), num(pad, "drill"), false, locations.size()});
    locations.push_back(pad_location(pad));
  }
  if (holes.empty()) return;
  const Hole* largest = &holes.front();
  for (const Hole& h : holes) {
    if (h.diameter >= largest->diameter) largest = &h;
  }
  out["largestDrill"] = {{"mm", round3(largest->diameter)}, {"at", locations[largest->index]}};

  std::ranges::stable_sort(holes, {}, &Hole::x);
  struct Gap {
    std::optional<double> mm;
    std::size_t a = 0, b = 0;
  } via_gap, pad_gap;
  for (std::size_t i = 0; i < holes.size(); ++i) {
    const Hole& h = holes[i];
    for (std::size_t j = i + 1; j < holes.size(); ++j) {
      const Hole& k = holes[j];
      if (k.x - h.x > kHoleWindowMm) break;
      if (std::abs(k.x - h.x) < kSameCentreMm && std::abs(k.y - h.y) < kSameCentreMm) continue;
      const double gap = std::hypot(k.x - h.x, k.y - h.y) - (h.diameter + k.diameter) / 2;
      Gap& g = h.via && k.via ? via_gap : pad_gap;
      if (!g.mm || gap < *g.mm) g = {gap, h.index, k.index};
    }
  }
  for (const auto& [gap, name] : {std::pair{&via_gap, "holeToHoleVia"}, std::pair{&pad_gap, "holeToHolePad"}}) {
    if (gap->mm) out[name] = {{"mm", round3(*gap->mm)}, {"at", json::array({locations[gap->a], locations[gap->b]})}};
  }
}

}  // namespace

json measure_board(const json& board, std::span<const Point> outline) {
  json out = json::object();
  Smallest track, via_drill, via_diameter, via_ring, pad_hole, pad_ring, smd_pad;
  for (const json& t : list(board, "tracks")) {
    if (!is_copper_track_layer(text(t, "layer"))) continue;
    track.offer(num(t, "width"), [&] {
      const json& start = member(t, "start");
      return json{{"net", member(t, "net")}, {"layer", member(t, "layer")},
                  {"from", json::array({member(start, "x"), member(start, "y")})}};
    });
  }
  const json& vias = list(board, "vias");
  for (const json& v : vias) {
    const auto at = [&] { return via_location(v); };
    const double drill = num(v, "drill"), size = num(v, "size");
    via_drill.offer(drill, at);
    via_diameter.offer(size, at);
    via_ring.offer((size - drill) / 2, at);
  }
  const json& pads = list(board, "pads");
  std::size_t drilled = 0;
  for (const json& p : pads) {
    const double drill = num(p, "drill"), sx = num(p, "sizeX"), sy = num(p, "sizeY");
    const auto at = [&] { return pad_location(p); };
    if (drill > 0) {
      ++drilled;
      pad_hole.offer(drill, at);
      if (sx > drill) pad_ring.offer((std::min(sx, sy) - drill) / 2, at);
    } else if (drill == 0) {
      smd_pad.offer(std::min(sx, sy), at);
    }
  }
  track.put(out, "track");
  via_drill.put(out, "viaDrill");
  via_diameter.put(out, "viaDiameter");
  via_ring.put(out, "viaAnnularRing");
  pad_hole.put(out, "padHole");
  pad_ring.put(out, "padAnnularRing");
  smd_pad.put(out, "smdPad");

  if (const auto box = outline_points_and_bounds(board)) {
    out["boardSize"] = {{"mm", json::array({round3((*box)[2] - (*box)[0]), round3((*box)[3] - (*box)[1])})}};
    measure_edge(board, outline, out);
  }
  measure_holes(board, out);
  const json& tracks = member(board, "tracks");
  out["counts"] = {{"tracks", tracks.is_array() ? json(tracks.size()) : json(nullptr)},
                   {"vias", vias.size()},
                   {"pads", pads.size()},
                   {"drilledPads", drilled}};
  return out;
}

}  // namespace fab
