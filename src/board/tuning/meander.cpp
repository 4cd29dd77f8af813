// The meander planner: obstacles of other nets, candidate tracks longest
// first, the bump count and height, and the side tests for clearance and the
// board outline.
#include "board/tuning/lengthtune.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "eda_checks/input.hpp"
#include "eda_checks/lengthtune.hpp"
#include "eda_checks/route.hpp"

#include "board/coppermap/coppermap.hpp"
#include "eda_base/geom/segment.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/rounding.hpp"

namespace tuning {
namespace {

using nlohmann::json;

// Lengthens a net by swapping one of its straight tracks for a row of rectangular bumps.
// plan_meander collects the copper of other nets as obstacles, then takes the net's tracks from
// longest to shortest, sizes the bumps, and lays the path out on the left and then the right side.
// The first path clear of obstacles and inside the outline is returned; each track that fails is
// recorded with a reason, and that list is the result when none fits. meander_lines later turns a
// found plan into edit lines from its unrounded points, and only there do millimetres become board
// units.
constexpr std::string_view kTooShort = "too short for the bumps this needs at this amplitude";
constexpr std::string_view kNoRoom = "no clear room on either side for the bumps";
constexpr double kArcChordDegrees = 10.0;

constexpr auto& r3 = eda_checks::round3;
double num(const json& item, std::string_view key) { return eda_checks::input::get_f64_or(item, key, 0.0); }
Point xy(const json& item, std::string_view key) {
  const json* o = support::member(item, key);
  return o != nullptr ? Point{num(*o, "x"), num(*o, "y")} : Point{};
}

// The copper within `radius` of the segment from e to f. A via or pad has e equal to f, which
// makes it a disc.
struct Obstacle {
  std::string layer;  // "*": every layer
  Point e, f;
  double radius = 0.0;
};

// An item without a net name counts as another net's, so unconnected copper is kept clear of too.
bool of_other_net(const json& item, const std::string& net) {
  const json* n = support::member(item, "net");
  return n == nullptr || !n->is_string() || n->get_ref<const std::string&>() != net;
}

std::vector<Obstacle> obstacles_of(const json& board, const std::string& net) {
  std::vector<Obstacle> out;
  for (const json& t : pcb::json_array(board, "tracks")) {
    const json* layer = support::member(t, "layer");
    // Only copper layers can obstruct, so tracks on layers such as the overlay are passed over.
    if (!of_other_net(t, net) || layer == nullptr || !layer->is_string() ||
        !layer->get_ref<const std::string&>().ends_with(".Cu")) {
      continue;
    }
    out.push_back({layer->get<std::string>(), xy(t, "start"), xy(t, "end"), num(t, "width") / 2.0});
  }
  // Another net's arc is copper like its tracks: chords of at most 10 degrees
  // whose reach grows by the sagitta, so the chords cover the whole stroke.
  for (const json& a : pcb::json_array(board, "arcs")) {
    const json* layer = support::member(a, "layer");
    if (!of_other_net(a, net) || layer == nullptr || !layer->is_string() ||
        !layer->get_ref<const std::string&>().ends_with(".Cu")) {
      continue;
    }
    const Point c = xy(a, "center");
    const double radius = std::abs(num(a, "radius")), start = num(a, "startAngle");
    double sweep = num(a, "endAngle") - start;
    // An end angle not above the start wraps by one turn: 350 to 10 gives -340, then 20 degrees.
    // Equal angles become a full circle.
    if (!(sweep > 0.0)) sweep += 360.0;
    // A NaN sweep is treated as a full circle, the choice that blocks the most room.
    sweep = std::clamp(std::isnan(sweep) ? 360.0 : sweep, 0.0, 360.0);
    // A sweep of 95 degrees gives 10 chords of 9.5 degrees. The minimum of one keeps the division
    // below valid for a sweep of 0.
    const double n = std::max(1.0, std::ceil(sweep / kArcChordDegrees));
    const double step = sweep / n * std::numbers::pi / 180.0;
    // The largest gap between chord and arc, at the middle of the chord: radius 10 with a 10
    // degree chord gives about 0.038 mm.
    const double sagitta = radius * (1.0 - std::cos(step / 2.0));
    const auto at = [&](double k) {
      const double t = start * std::numbers::pi / 180.0 + k * step;
      return Point{c.x + radius * std::cos(t), c.y + radius * std::sin(t)};
    };
    for (double k = 0; k < n; ++k) {
      out.push_back({layer->get<std::string>(), at(k), at(k + 1), num(a, "width") / 2.0 + sagitta});
    }
  }
  for (const json& v : pcb::json_array(board, "vias")) {
    if (!of_other_net(v, net)) continue;
    const Point p = xy(v, "position");
    // A via blocks on every layer, whatever layer the candidate track is on.
    out.push_back({"*", p, p, num(v, "size") / 2.0});
  }
  for (const json& p : pcb::json_array(board, "pads")) {
    if (!of_other_net(p, net)) continue;
    const json* layer = support::member(p, "layer");
    std::string name = layer != nullptr && layer->is_string() ? layer->get<std::string>() : "*";
    // A pad whose layer text is "*.Cu" becomes "*", the one wildcard the clearance loop compares
    // against.
    for (std::size_t at = name.find("*.Cu"); at != std::string::npos; at = name.find("*.Cu", at + 1)) {
      name.replace(at, 4, "*");
    }
    const double sx = num(p, "sizeX"), sy = num(p, "sizeY");
    const Point c{num(p, "x"), num(p, "y")};
    // Half the diagonal gives a disc that covers the rectangle at any rotation, so the pad's angle
    // is not needed: a 3 x 4 mm pad gets a radius of 2.5 mm.
    out.push_back({std::move(name), c, c, std::sqrt(sx * sx + sy * sy) / 2.0});
  }
  return out;
}

// Twice the signed area of the triangle o, a, b; its sign tells on which side of the line from o
// to a the point b lies.
double cross(Point o, Point a, Point b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// True only when each segment's ends lie strictly on opposite sides of the other. Touching and
// collinear segments give a zero product and are left to the distance function.
bool properly_cross(Point p, Point q, Point e, Point f) {
  const double d1 = cross(e, f, p), d2 = cross(e, f, q), d3 = cross(p, q, e), d4 = cross(p, q, f);
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// The segment distance, 0 also where the sign test above finds a crossing
// whose cross products are too small for their product to keep its sign.
double segments_distance(Point p, Point q, Point e, Point f) {
  using eda_checks::geom::Segment;
  return properly_cross(p, q, e, f) ? 0.0 : eda_checks::geom::distance(Segment{p, q}, Segment{e, f});
}

bool inside(Point p, const std::vector<Point>& outline) {
  // A board without a usable outline has no inside, so no meander is planned on it.
  if (outline.size() < 3) return false;
  bool in = false;
  for (std::size_t j = outline.size() - 1, k = 0; k < outline.size(); j = k++) {
    const Point a = outline[j], b = outline[k];
    // Counts the edges crossed by a ray towards +x, an odd count meaning inside. The first test
    // skips horizontal edges, so the division by b.y - a.y cannot be by zero, and it counts a
    // corner shared by two edges consistently.
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y)) in = !in;
  }
  return in;
}

json pair_json(Point p, bool round) { return round ? json::array({r3(p.x), r3(p.y)}) : json::array({p.x, p.y}); }

// A quotient as a count: 0 for a negative or NaN one, infinity kept.
double count_of(double q) { return q >= 0.0 ? q : 0.0; }

}  // namespace

double number_arg_or(const json& args, std::string_view key, double fallback) {
  const json* v = support::member(args, key);
  return v != nullptr && v->is_number() ? v->get<double>() : fallback;
}

double segment_length(const json& track) {
  const Point s = xy(track, "start"), e = xy(track, "end");
  return std::sqrt((e.x - s.x) * (e.x - s.x) + (e.y - s.y) * (e.y - s.y));
}

std::optional<double> routed_length(const tuning::NetLengthTable& table, std::string_view net) {
  const auto it = table.find(std::string(net));
  // Tells a net without a record apart from one of length 0, which net_length_mm alone reports
  // alike.
  if (it == table.end()) return std::nullopt;
  return tuning::net_length_mm(table, net);
}

MeanderResult plan_meander(const json& board, const std::string& net, double need, double clearance, const json& args) {
  const std::vector<Obstacle> obstacles = obstacles_of(board, net);
  const std::vector<Point> outline = coppermap::outline_polygon(board);
  std::vector<const json*> candidates;
  for (const json& t : pcb::json_array(board, "tracks")) {
    const json* n = support::member(t, "net");
    if (n != nullptr && n->is_string() && n->get_ref<const std::string&>() == net) candidates.push_back(&t);
  }
  // The longest track has the most room for bumps; the stable sort leaves tracks of equal length
  // in board order.
  std::ranges::stable_sort(candidates, [](const json* a, const json* b) { return segment_length(*a) > segment_length(*b); });

  json tried = json::array();
  for (const json* track : candidates) {
    const Point s = xy(*track, "start"), e = xy(*track, "end");
    const double w = num(*track, "width");
    const json* layer_value = support::member(*track, "layer");
    const std::string layer = layer_value != nullptr && layer_value->is_string() ? layer_value->get<std::string>() : "F.Cu";
    // Neighbouring legs stand half a pitch apart. With w = 0.2 and clearance = 0.15 the pitch is
    // max(0.8, 1.0) = 1.0 mm, so the legs are 0.5 mm apart between centres and 0.3 mm between
    // edges.
    const double p = number_arg_or(args, "pitchMm", std::max(4.0 * w, 4.0 * clearance + 2.0 * w));
    const double amax = number_arg_or(args, "maxAmplitudeMm", 3.0);
    const double length = segment_length(*track);
    // Two track widths are held back at each end: a 10 mm track with w = 0.2 and pitch 1.0 gives
    // floor(9.2) = 9 bumps at most.
    const double n_max = std::floor(count_of((length - 4.0 * w) / p));
    // A bump adds twice its height, once up and once down. For need = 14 and a limit of 3 mm this
    // is ceil(14 / 6) = 3 bumps.
    const double n_need = std::ceil(count_of(need / (2.0 * amax)));
    // Beyond the engine's bump ceiling a meander is no plan either: it would
    // make an edit script of millions of lines.
    if (!(n_max >= 1.0) || n_need > n_max || n_need > eda_checks::lengthtune::kMaxBumps) {
      tried.push_back({{"track", {pair_json(s, false), pair_json(e, false)}}, {"why", kTooShort}});
      continue;
    }
    const auto n = static_cast<std::size_t>(std::max(n_need, 1.0));
    // The need is shared evenly, so the total is met exactly rather than at full height: 14 mm
    // over 3 bumps gives 2.333 mm each.
    const double amplitude = need / (2.0 * static_cast<double>(n));
    const double ux = (e.x - s.x) / length, uy = (e.y - s.y) / length;
    // Centres the row of n pitches: 3 bumps of pitch 1.0 on a 10 mm track start 3.5 mm from the
    // start point.
    const double u0 = (length - static_cast<double>(n) * p) / 2.0;

    for (const double side : {1.0, -1.0}) {
      // The frame's origin is the track's start, one axis runs along the track and the other is
      // that direction turned by 90 degrees, flipped when `side` is -1.
      const eda_checks::lengthtune::Frame frame = {s.x, s.y, ux, -side * uy, uy, side * ux};
      std::vector<Point> points = {s};
      // Drops a point that coincides with the one before it, as when the first bump begins at the
      // track's start, so no zero-length track is written.
      const auto keep = [&](Point q) {
        const Point& last = points.back();
        if (std::abs(q.x - last.x) < 0.000000001 && std::abs(q.y - last.y) < 0.000000001) return;
        points.push_back(q);
      };
      for (std::size_t i = 0; i < n; ++i) {
        const double a = u0 + static_cast<double>(i) * p;
        keep(eda_checks::lengthtune::frame_to_board(frame, a, 0));
        keep(eda_checks::lengthtune::frame_to_board(frame, a, amplitude));
        keep(eda_checks::lengthtune::frame_to_board(frame, a + p / 2.0, amplitude));
        keep(eda_checks::lengthtune::frame_to_board(frame, a + p / 2.0, 0));
      }
      // The path ends on the track's own end point, so whatever joined the old track there still
      // meets the new one.
      keep(e);
      bool clear = true;
      for (std::size_t k = 1; k < points.size() && clear; ++k) {
        for (const Obstacle& o : obstacles) {
          if (o.layer != layer && o.layer != "*") continue;
          const double d = segments_distance(points[k - 1], points[k], o.e, o.f);
          // The distance is between centre lines, so both half widths are added: an obstacle
          // radius of 0.1, w = 0.2 and clearance 0.15 require 0.35 mm. The negated form makes a
          // NaN distance count as blocked.
          if (!(d >= o.radius + w / 2.0 + clearance)) {
            clear = false;
            break;
          }
        }
      }
      clear = clear && std::ranges::all_of(points, [&](Point q) { return inside(q, outline); });
      if (!clear) continue;
      double path_length = 0.0;
      json point_list = json::array();
      for (std::size_t k = 0; k < points.size(); ++k) {
        if (k > 0) path_length += std::hypot(points[k].x - points[k - 1].x, points[k].y - points[k - 1].y);
        point_list.push_back(pair_json(points[k], true));
      }
      Meander m;
      m.plan = {{"net", net},
                {"layer", layer},
                {"replaces", {pair_json(s, true), pair_json(e, true)}},
                {"bumps", n},
                {"amplitudeMm", r3(amplitude)},
                {"pitchMm", r3(p)},
                {"side", side > 0 ? "left" : "right"},
                {"addsMm", r3(path_length - length)},
                {"points", std::move(point_list)}};
      // The reply holds rounded points, while these keep full precision for the edit; the same
      // holds for the end points that name the track to delete.
      m.points = std::move(points);
      m.start = s;
      m.end = e;
      m.width = w;
      m.layer = layer;
      return m;
    }
    tried.push_back({{"track", {pair_json(s, true), pair_json(e, true)}}, {"why", kNoRoom}});
  }
  return tried;
}

std::vector<std::string> meander_lines(const Meander& m, std::string_view net) {
  const std::int64_t layer = pcb::layer_number_from_arg(json(m.layer)).value_or(1);
  std::string clean;
  // The bar separates fields and a line break ends a line, so a net name holding either would
  // corrupt the edit script.
  for (const char c : net) {
    if (c != '|' && c != '\r' && c != '\n') clean.push_back(c);
  }
  using pcb::mm_to_units;
  std::vector<std::string> lines;
  // The old track is identified by its end points and layer, and its delete line comes before the
  // tracks that take its place.
  lines.push_back(pcb::EditLine("D|T")
                      .num(mm_to_units(m.start.x))
                      .num(mm_to_units(m.start.y))
                      .num(mm_to_units(m.end.x))
                      .num(mm_to_units(m.end.y))
                      .num(layer)
                      .take());
  // One track for each neighbouring pair of points: 3 bumps give up to 14 points and so 13 tracks.
  for (std::size_t k = 1; k < m.points.size(); ++k) {
    lines.push_back(pcb::EditLine("T")
                        .num(mm_to_units(m.points[k - 1].x))
                        .num(mm_to_units(m.points[k - 1].y))
                        .num(mm_to_units(m.points[k].x))
                        .num(mm_to_units(m.points[k].y))
                        .num(mm_to_units(m.width))
                        .num(layer)
                        .text(clean)
                        .take());
  }
  return lines;
}

}  // namespace tuning
