// The played design rule check: every pair of copper items of different nets
// that share a layer is measured (plain all pairs, with a box test first),
// tracks and arcs against the width rule that applies to their net, and the
// pads of each net grouped by the copper that joins them.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include "fields.hpp"
#include "played/played.hpp"

namespace standin::played {
namespace {

using nlohmann::json;

struct P {
  double x, y;
};

struct Closest {
  double d2 = std::numeric_limits<double>::infinity();
  P a{}, b{};
};

P closest_on(P p, P a, P b) {
  const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
  const double t = len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
  return {a.x + t * dx, a.y + t * dy};
}

double cross(P o, P a, P b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

void consider(Closest& c, P on_a, P on_b) {
  const double d2 = (on_a.x - on_b.x) * (on_a.x - on_b.x) + (on_a.y - on_b.y) * (on_a.y - on_b.y);
  if (d2 < c.d2) c = {d2, on_a, on_b};
}

// The closest points of two segments (the crossing point when they cross).
void segments(Closest& c, P a1, P a2, P b1, P b2) {
  const double d1 = cross(b1, b2, a1), d2 = cross(b1, b2, a2), d3 = cross(a1, a2, b1), d4 = cross(a1, a2, b2);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
    const double t = d1 / (d1 - d2);
    const P x{a1.x + t * (a2.x - a1.x), a1.y + t * (a2.y - a1.y)};
    c = {0, x, x};
    return;
  }
  consider(c, a1, closest_on(a1, b1, b2));
  consider(c, a2, closest_on(a2, b1, b2));
  consider(c, closest_on(b1, a1, a2), b1);
  consider(c, closest_on(b2, a1, a2), b2);
}

// An item's core as rings of segments: an open item's centre line, a closed
// one's outline and holes.
std::vector<std::vector<P>> rings(const Copper& item) {
  std::vector<std::vector<P>> out;
  const auto add = [&](const std::vector<Point>& path) {
    auto& ring = out.emplace_back();
    for (const Point& p : path) ring.push_back({static_cast<double>(p[0]), static_cast<double>(p[1])});
    if (item.closed && !ring.empty()) ring.push_back(ring.front());
    if (ring.size() == 1) ring.push_back(ring.front());
  };
  add(item.path);
  for (const auto& h : item.holes) add(h);
  return out;
}

bool in_ring(const std::vector<P>& ring, P p) {
  bool in = false;
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    if ((ring[i].y > p.y) != (ring[j].y > p.y) &&
        p.x < (ring[j].x - ring[i].x) * (p.y - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x) {
      in = !in;
    }
  }
  return in;
}

// Inside a closed item: within its outline and in none of its holes.
bool inside(const Copper& item, const std::vector<std::vector<P>>& r, P p) {
  if (!item.closed || !in_ring(r[0], p)) return false;
  return std::none_of(r.begin() + 1, r.end(), [&](const auto& h) { return in_ring(h, p); });
}

struct Shape {
  const Copper* item;
  std::vector<std::vector<P>> rings;
  double x1, y1, x2, y2;  // the box of its copper
};

Shape shape_of(const Copper& item) {
  Shape s{&item, rings(item), INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& ring : s.rings) {
    for (const P& p : ring) s.x1 = std::min(s.x1, p.x), s.y1 = std::min(s.y1, p.y), s.x2 = std::max(s.x2, p.x), s.y2 = std::max(s.y2, p.y);
  }
  const double h = item.closed ? 0.0 : item.half;
  s.x1 -= h, s.y1 -= h, s.x2 += h, s.y2 += h;
  return s;
}

// The gap between two items' copper (0 or less when they touch) and where.
std::pair<double, Closest> apart(const Shape& a, const Shape& b) {
  Closest c;
  for (const auto& ra : a.rings) {
    for (const auto& rb : b.rings) {
      for (std::size_t i = 0; i + 1 < ra.size(); ++i) {
        for (std::size_t j = 0; j + 1 < rb.size(); ++j) segments(c, ra[i], ra[i + 1], rb[j], rb[j + 1]);
      }
    }
  }
  const double reach = (a.item->closed ? 0.0 : a.item->half) + (b.item->closed ? 0.0 : b.item->half);
  if (inside(*a.item, a.rings, b.rings[0][0])) return {-reach, {0, b.rings[0][0], b.rings[0][0]}};
  if (inside(*b.item, b.rings, a.rings[0][0])) return {-reach, {0, a.rings[0][0], a.rings[0][0]}};
  return {std::sqrt(c.d2) - reach, c};
}

bool share_layer(const Copper& a, const Copper& b) { return a.layer_from <= b.layer_to && b.layer_from <= a.layer_to; }

std::string mm(double units) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", units / kUnitsPerMm);
  std::string t = buf;
  while (t.size() > 1 && t.back() == '0') t.pop_back();
  if (t.back() == '.') t.pop_back();
  return t;
}

const json& list(const json& obj, const char* key) {
  static const json empty = json::array();
  const auto it = obj.is_object() ? obj.find(key) : obj.end();
  return it != obj.end() && it->is_array() ? *it : empty;
}

// The enabled rule of a kind that applies to a net, best priority first
// (board-wide, InNet('net') or InNetClass('class') scopes); null when none.
const json* rule_for(const json& board, std::int64_t kind, const std::string& net) {
  const json* best = nullptr;
  std::int64_t best_priority = INT64_MAX;
  for (const json& rule : list(board, "rules")) {
    if (int_of(rule, "kind") != kind || !bool_of(rule, "enabled", true)) continue;
    const std::string scope = text_of(rule, "scope1", "All");
    bool applies = scope == "All" || scope == "InNet('" + net + "')";
    if (!applies && scope.starts_with("InNetClass('") && scope.ends_with("')")) {
      const std::string cls = scope.substr(12, scope.size() - 14);
      for (const json& c : list(board, "net_classes")) {
        if (text_of(c, "name") != cls) continue;
        for (const json& n : list(c, "nets")) applies = applies || (n.is_string() && n.get<std::string>() == net);
      }
    }
    const std::int64_t priority = int_of(rule, "priority").value_or(INT64_MAX - 1);
    if (applies && priority < best_priority) best = &rule, best_priority = priority;
  }
  return best;
}

// Whether the board checks a kind of rule (a kind with no rule is checked),
// and the name its violations carry.
std::pair<bool, std::string> checked(const json& board, std::int64_t kind, const char* name) {
  bool any = false;
  for (const json& rule : list(board, "rules")) {
    if (int_of(rule, "kind") != kind) continue;
    if (bool_of(rule, "enabled", true)) return {true, text_of(rule, "name", name)};
    any = true;
  }
  return {!any, name};
}

double number(const json& obj, const char* key) {
  const auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

Violation at(std::string rule, std::string description, P a, P b, const Copper& first, const Copper* second) {
  return {std::move(rule), std::move(description),
          std::llround(std::min(a.x, b.x)), std::llround(std::min(a.y, b.y)),
          std::llround(std::max(a.x, b.x)), std::llround(std::max(a.y, b.y)),
          first.label, second ? second->label : std::string()};
}

P centre(const Copper& c) {
  P sum{0, 0};
  for (const Point& p : c.path) sum.x += static_cast<double>(p[0]), sum.y += static_cast<double>(p[1]);
  const double n = static_cast<double>(std::max<std::size_t>(1, c.path.size()));
  return {sum.x / n, sum.y / n};
}

// A tolerance for pour fills, whose arcs are chords (1 um).
constexpr double kTolerance = 400;

struct Groups {
  std::vector<std::size_t> parent;
  std::size_t find(std::size_t i) { return parent[i] == i ? i : parent[i] = find(parent[i]); }
};

// The check; with `connections_only` only what the count of connections
// still to route needs: the joins of items of one net, no violations.
DrcResult check(const json& board, bool connections_only) {
  std::vector<Copper> items = copper_items(board, !connections_only);
  for (Copper& fill : fill_items(board)) items.push_back(std::move(fill));
  std::vector<Shape> shapes;
  shapes.reserve(items.size());
  for (const Copper& item : items) shapes.push_back(shape_of(item));
  const double gap = clearance_gap(board);
  const auto [check_short, short_rule] = checked(board, 15, "ShortCircuit");
  const auto [check_gap, gap_rule] = checked(board, 0, "Clearance");
  const auto [check_width, width_rule] = checked(board, 2, "Width");
  const auto [check_routed, routed_rule] = checked(board, 16, "UnRoutedNet");
  DrcResult result;
  Groups groups{std::vector<std::size_t>(items.size())};
  std::iota(groups.parent.begin(), groups.parent.end(), std::size_t{0});
  // The pairs whose boxes come within the gap, found by a sweep along x (a
  // board of thousands of items has millions of pairs), taken in the order
  // of the items, so that the violations come in the board's order.
  std::vector<std::size_t> by_x(shapes.size());
  std::iota(by_x.begin(), by_x.end(), std::size_t{0});
  std::ranges::sort(by_x, {}, [&](std::size_t i) { return shapes[i].x1; });
  std::vector<std::pair<std::size_t, std::size_t>> near;
  for (std::size_t k = 0; k < by_x.size(); ++k) {
    const Shape& a = shapes[by_x[k]];
    for (std::size_t m = k + 1; m < by_x.size() && shapes[by_x[m]].x1 <= a.x2 + gap; ++m) {
      const Shape& b = shapes[by_x[m]];
      if (a.y1 > b.y2 + gap || b.y1 > a.y2 + gap) continue;
      near.emplace_back(std::min(by_x[k], by_x[m]), std::max(by_x[k], by_x[m]));
    }
  }
  std::ranges::sort(near);
  for (const auto& [i, j] : near) {
    const Shape& a = shapes[i];
    const Shape& b = shapes[j];
    const Copper& ca = *a.item;
    const Copper& cb = *b.item;
    if (!share_layer(ca, cb)) continue;
    if (a.x1 > b.x2 + gap || b.x1 > a.x2 + gap || a.y1 > b.y2 + gap || b.y1 > a.y2 + gap) continue;
    const bool same = !ca.net.empty() && ca.net == cb.net;
    if (connections_only && !same) continue;
    const auto [d, where] = apart(a, b);
    if (same) {
      if (d <= kTolerance) groups.parent[groups.find(i)] = groups.find(j);
      continue;
    }
    if (d <= 0 && check_short) {
      result.violations.push_back(at(short_rule, "Short-Circuit Constraint: Between " + ca.label + " And " + cb.label,
                                     where.a, where.b, ca, &cb));
    } else if (d > 0 && d < gap - kTolerance && check_gap) {
      result.violations.push_back(at(gap_rule,
                                     "Clearance Constraint: (" + mm(d) + "mm < " + mm(gap) + "mm) Between " + ca.label +
                                         " And " + cb.label,
                                     where.a, where.b, ca, &cb));
    }
  }
  if (check_width && !connections_only) {
    for (const Copper& c : items) {
      if (c.kind != Copper::Kind::track && c.kind != Copper::Kind::arc) continue;
      const json* rule = rule_for(board, 2, c.net);
      if (!rule) continue;
      const double lo = number(*rule, "minMm") * kUnitsPerMm, hi = number(*rule, "maxMm") * kUnitsPerMm;
      const double w = static_cast<double>(c.width);
      if (!(w < lo - 0.5) && !(hi > 0 && w > hi + 0.5)) continue;
      const std::string bound = w < lo ? "(" + mm(w) + "mm < " + mm(lo) + "mm)" : "(" + mm(w) + "mm > " + mm(hi) + "mm)";
      const P s{static_cast<double>(c.path.front()[0]), static_cast<double>(c.path.front()[1])};
      const P e{static_cast<double>(c.path.back()[0]), static_cast<double>(c.path.back()[1])};
      result.violations.push_back(at(text_of(*rule, "name", width_rule), "Width Constraint: " + bound + " " + c.label, s, e, c, nullptr));
    }
  }
  // Per net, the groups its pads fall in: each group past the first is one
  // connection still to route, from its first pad to the net's first pad.
  std::map<std::string, std::vector<std::size_t>> firsts;  // net: first pad of each group
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].kind != Copper::Kind::pad || items[i].net.empty()) continue;
    auto& seen = firsts[items[i].net];
    const bool known = std::ranges::any_of(seen, [&](std::size_t k) { return groups.find(k) == groups.find(i); });
    if (!known) seen.push_back(i);
  }
  for (const auto& [net, pads] : firsts) {
    for (std::size_t k = 1; k < pads.size(); ++k) {
      ++result.unrouted;
      if (!check_routed || connections_only) continue;
      const Copper& a = items[pads[0]];
      const Copper& b = items[pads[k]];
      const P pa = centre(a), pb = centre(b);
      result.violations.push_back(at(routed_rule, "Un-Routed Net Constraint: Net " + net + " Between " + a.label + " And " + b.label,
                                     pa, pb, a, &b));
    }
  }
  return result;
}

}  // namespace

DrcResult design_rule_check(const json& board) { return check(board, false); }

std::int64_t unrouted_connections(const json& board) { return check(board, true).unrouted; }

}  // namespace standin::played
