// The copper of a played board as shapes: tracks, arcs, vias and pads from
// the routing state's positional arrays, pour fills from `pour_info`, grown
// with Clipper's offsets.
#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fields.hpp"
#include "played/clip.hpp"
#include "played/played.hpp"

namespace standin::played {
namespace {

using nlohmann::json;

// An empty array to read through where a member is missing (a reference, not
// a temporary: `cond ? member : json()` would copy the member).
const json& no_items() {
  static const json empty = json::array();
  return empty;
}

// A missing key, a value that is not an array and an obj that is not an object all read as empty,
// so callers loop without checks. The reference may point into obj, which must outlive it.
const json& list(const json& obj, const char* key) {
  static const json empty = json::array();
  const auto it = obj.is_object() ? obj.find(key) : obj.end();
  return it != obj.end() && it->is_array() ? *it : empty;
}

// An absent or non-numeric cell counts as 0, so a short row never throws; its layer then reads as
// 0.
double num(const json& item, std::size_t i) {
  if (!item.is_array() || i >= item.size() || !item[i].is_number()) return 0.0;
  return item[i].get<double>();
}

std::int64_t whole(const json& item, std::size_t i) { return std::llround(num(item, i)); }

std::string text(const json& item, std::size_t i) {
  return item.is_array() && i < item.size() && item[i].is_string() ? item[i].get<std::string>() : std::string();
}

std::string mm_text(double units) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", units / kUnitsPerMm);
  // Three decimals are always printed, so the zero stripping stops at the dot at the latest:
  // 100.000 becomes "100." and then "100", not "1".
  std::string t = buf;
  while (t.size() > 1 && t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

std::string point_text(double x, double y) { return "(" + mm_text(x) + "mm," + mm_text(y) + "mm)"; }

Point pt(double x, double y) { return {std::llround(x), std::llround(y)}; }

// The copper layers an item on `layer` covers: a multi-layer pad all of them.
std::pair<std::int64_t, std::int64_t> span(std::int64_t layer) {
  if (layer == kMultiLayer || layer == 0) return {kTopLayer, kBottomLayer};
  return {layer, layer};
}

// Points along a counter-clockwise arc from a0 to a1 (degrees), ends included.
void arc_points(std::vector<Point>& out, double cx, double cy, double r, double a0, double a1) {
  while (a1 <= a0) a1 += 360.0;
  // Steps span at most 5 degrees, and there are at least two. An arc from 350 to 10 has its end
  // raised to 370 and gets 4 steps, so 5 points; equal angles make a full circle of 72 steps.
  const int steps = std::max(2, static_cast<int>(std::ceil((a1 - a0) / 5.0)));
  for (int k = 0; k <= steps; ++k) {
    const double a = (a0 + (a1 - a0) * k / steps) * std::numbers::pi / 180.0;
    out.push_back(pt(cx + r * std::cos(a), cy + r * std::sin(a)));
  }
}

}  // namespace

std::string layer_name(const json& board, std::int64_t layer) {
  if (layer == kMultiLayer || layer == 0) return "Multi-Layer";
  const json& stack = json_member(board, "layer_stack");
  for (const json& l : list(stack, "layers")) {
    if (int_of(l, "layerId") == layer) return text_of(l, "name");
  }
  if (layer == kTopLayer) return "Top Layer";
  if (layer == kBottomLayer) return "Bottom Layer";
  return "Layer " + std::to_string(layer);
}

// Only enabled clearance rules scoped All to All with a numeric gap count, and the lowest priority
// number wins: 0.3 mm at priority 2 loses to 0.15 mm at priority 1. Without such a rule the gap is
// 0.2 mm. On a tie the earlier rule stays.
double clearance_gap(const json& board) {
  double gap = 0.2;
  std::int64_t best = INT64_MAX;
  for (const json& rule : list(board, "rules")) {
    if (int_of(rule, "kind") != 0 || text_of(rule, "scope1", "All") != "All" ||
        text_of(rule, "scope2", "All") != "All" || !bool_of(rule, "enabled", true)) {
      continue;
    }
    const auto it = rule.find("gapMm");
    if (it == rule.end() || !it->is_number()) continue;
    // One below the starting best, so a rule without a priority still beats the default gap but
    // loses to nearly every stated priority.
    const std::int64_t priority = int_of(rule, "priority").value_or(INT64_MAX - 1);
    if (priority < best) best = priority, gap = it->get<double>();
  }
  return gap * kUnitsPerMm;
}

// Each vertex gives its own point, and one whose third cell is 1 adds an arc from its centre,
// radius and two angles in thousandths of a degree.
std::vector<Point> outline_polygon(const json& vertices) {
  std::vector<Point> out;
  for (const json& v : vertices.is_array() ? vertices : no_items()) {
    out.push_back(pt(num(v, 0), num(v, 1)));
    if (whole(v, 2) == 1) arc_points(out, num(v, 3), num(v, 4), num(v, 5), num(v, 6) / 1000.0, num(v, 7) / 1000.0);
  }
  // An arc often starts or ends on a neighbouring vertex, so repeats in a row are dropped, and so
  // is a last point equal to the first: the ring closes implicitly.
  std::vector<Point> clean;
  for (const Point& p : out) {
    if (clean.empty() || clean.back() != p) clean.push_back(p);
  }
  while (clean.size() > 1 && clean.front() == clean.back()) clean.pop_back();
  return clean;
}

// The shoelace sum, positive for counter-clockwise rings: (0,0), (10,0), (10,5), (0,5) adds 0 + 50
// + 50 + 0 and gives 50. Products are taken as doubles, which keeps large coordinates from
// overflowing 64-bit integers.
double signed_area(const std::vector<Point>& polygon) {
  double twice = 0;
  for (std::size_t i = 0, n = polygon.size(); i < n; ++i) {
    const Point& a = polygon[i];
    const Point& b = polygon[(i + 1) % n];
    twice += static_cast<double>(a[0]) * static_cast<double>(b[1]) - static_cast<double>(b[0]) * static_cast<double>(a[1]);
  }
  return twice / 2;
}

// Items come out as tracks, arcs, vias, then pads, the order in which the rule check reports its
// pairs. Without labelled the labels stay empty, which saves the layer name lookup for each item.
std::vector<Copper> copper_items(const json& board, bool labelled) {
  const json& state = json_member(board, "routing_state");
  std::vector<Copper> items;
  // Tracks and arcs on other layers are not copper and are skipped, and so is a row whose layer is
  // missing and reads as 0.
  const auto copper_layer = [](std::int64_t layer) { return (layer >= 1 && layer <= 32) || layer == kMultiLayer; };
  for (const json& t : list(state, "tracks")) {
    const std::int64_t layer = whole(t, 5);
    if (!copper_layer(layer)) continue;
    Copper c{.kind = Copper::Kind::track, .net = text(t, 6), .layer_from = layer, .layer_to = layer};
    c.path = {pt(num(t, 0), num(t, 1)), pt(num(t, 2), num(t, 3))};
    // The half width keeps its fraction for the geometry, while the width is rounded to whole
    // units for the width rule.
    c.half = num(t, 4) / 2, c.width = whole(t, 4);
    if (labelled) c.label = "Track " + point_text(num(t, 0), num(t, 1)) + point_text(num(t, 2), num(t, 3)) + " on " + layer_name(board, layer);
    items.push_back(std::move(c));
  }
  for (const json& a : list(state, "arcs")) {
    const std::int64_t layer = whole(a, 6);
    if (!copper_layer(layer)) continue;
    Copper c{.kind = Copper::Kind::arc, .net = text(a, 7), .layer_from = layer, .layer_to = layer};
    arc_points(c.path, num(a, 0), num(a, 1), num(a, 2), num(a, 3) / 1000.0, num(a, 4) / 1000.0);
    c.half = num(a, 5) / 2, c.width = whole(a, 5);
    if (labelled) c.label = "Arc " + point_text(num(a, 0), num(a, 1)) + " on " + layer_name(board, layer);
    items.push_back(std::move(c));
  }
  for (const json& v : list(state, "vias")) {
    const std::int64_t l1 = whole(v, 4), l2 = whole(v, 5);
    Copper c{.kind = Copper::Kind::via, .net = text(v, 6), .layer_from = std::min(l1, l2), .layer_to = std::max(l1, l2)};
    // A via without a valid start layer is taken to go through the whole board.
    if (c.layer_from <= 0) c.layer_from = kTopLayer, c.layer_to = std::max(c.layer_to, kBottomLayer);
    // One point with a half width is a disc; the cell holds the diameter.
    c.path = {pt(num(v, 0), num(v, 1))};
    c.half = num(v, 2) / 2;
    if (labelled) c.label = "Via " + point_text(num(v, 0), num(v, 1)) + " from " + layer_name(board, c.layer_from) + " to " +
              layer_name(board, c.layer_to);
    items.push_back(std::move(c));
  }
  for (const json& p : list(state, "pads")) {
    const std::int64_t layer = whole(p, 7);
    const auto [from, to] = span(layer);
    Copper c{.kind = Copper::Kind::pad, .net = text(p, 9), .layer_from = from, .layer_to = to};
    c.ref = text(p, 0), c.name = text(p, 1);
    const double x = num(p, 2), y = num(p, 3), sx = num(p, 4), sy = num(p, 5);
    const double turn = num(p, 6) / 1000.0 * std::numbers::pi / 180.0, cs = std::cos(turn), sn = std::sin(turn);
    const std::int64_t shape = whole(p, 10);
    if (shape == 1 || shape == 4) {
      // Round: a disc, or the stadium along its longer side.
      const double half = std::abs(sx - sy) / 2;
      // The centre line stops short of the pad's ends by the cap radius: a 60 by 20 pad gets ends
      // 20 either side of its centre and a half width of 10, so it is 60 long again. The direction
      // is the pad's turned x axis, or its y axis when that side is longer.
      const double dx = (sx >= sy ? cs : -sn) * half, dy = (sx >= sy ? sn : cs) * half;
      c.path = half > 0 ? std::vector<Point>{pt(x - dx, y - dy), pt(x + dx, y + dy)} : std::vector<Point>{pt(x, y)};
      c.half = std::min(sx, sy) / 2;
    } else {
      // Every other shape code is taken as a full rectangle, turned about the pad's centre.
      c.closed = true;
      for (const auto& [u, w] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}) {
        const double lx = u * sx / 2, ly = w * sy / 2;
        c.path.push_back(pt(x + lx * cs - ly * sn, y + lx * sn + ly * cs));
      }
    }
    if (labelled) c.label = "Pad " + c.ref + "-" + c.name + point_text(x, y) + " on " + layer_name(board, layer);
    items.push_back(std::move(c));
  }
  return items;
}

// The polygon and its pour result are matched by the same index in two lists, so an index past the
// end of either gives no fills. A region is an outline followed by a list of holes.
std::vector<Copper> pour_fills(const json& board, std::size_t i) {
  const json& state = json_member(board, "routing_state");
  const json& polys = list(state, "polys");
  const json& info = list(board, "pour_info");
  std::vector<Copper> items;
  if (i >= polys.size() || i >= info.size()) return items;
  const std::int64_t layer = whole(polys[i], 1);
  const std::string net = text(polys[i], 0);
  for (const json& region : list(info[i], "regions")) {
    Copper c{.kind = Copper::Kind::fill, .net = net, .layer_from = layer, .layer_to = layer, .closed = true};
    const json& outline = region.is_array() && !region.empty() ? region[0] : no_items();
    for (const json& p : outline.is_array() ? outline : no_items()) c.path.push_back(pt(num(p, 0), num(p, 1)));
    const json& holes = region.is_array() && region.size() > 1 && region[1].is_array() ? region[1] : no_items();
    for (const json& h : holes) {
      std::vector<Point> hole;
      for (const json& p : h.is_array() ? h : no_items()) hole.push_back(pt(num(p, 0), num(p, 1)));
      c.holes.push_back(std::move(hole));
    }
    // Fewer than three points enclose no area, so the region is dropped together with its holes.
    if (c.path.size() < 3) continue;
    c.label = "Polygon Region (" + std::to_string(c.holes.size()) + " hole(s)) " + net + " on " + layer_name(board, layer);
    items.push_back(std::move(c));
  }
  return items;
}

std::vector<Copper> fill_items(const json& board) {
  const json& state = json_member(board, "routing_state");
  std::vector<Copper> items;
  for (std::size_t i = 0; i < list(state, "polys").size(); ++i) {
    for (Copper& c : pour_fills(board, i)) items.push_back(std::move(c));
  }
  return items;
}

// Outlines and holes come back as separate rings, told apart only by winding. With a grow of 0 a
// track still gets its half width, while a closed item keeps its own points.
std::vector<std::vector<Point>> outline_of(const Copper& item, double grow) {
  return clip::to_points(clip::shape(item, grow));
}

}  // namespace standin::played
