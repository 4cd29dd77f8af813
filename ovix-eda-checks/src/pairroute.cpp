/*
 * Plans the two traces of a differential pair between four pads and tests the plan before it is
 * handed out. route_pair settles width and gap, lays a centre line through the waypoints, and
 * shifts it to either side with offset_polyline to get one line per net. It then checks for a
 * crossing, for places closer than the gap, and for other copper too near, each check running only
 * while the earlier ones found nothing. The reply holds the routing calls, a width rule and any
 * problems; the board itself is not changed.
 */
#include "eda_checks/pairroute.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "eda_base/geom/segment.hpp"
#include "eda_checks/impedance.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_checks/route.hpp"
#include "route_arcs.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::pairroute {

using nlohmann::json;
using route::CopperShape;

// A zero-length vector gives (0, 0) instead of dividing by zero, so repeated points do not bring
// NaN into the path.
Point unit_vector(double dx, double dy) {
  const double q = dy * dy + dx * dx;
  if (!(q > 0.0)) return {0.0, 0.0};
  const double l = std::sqrt(q);
  return {dx / l, dy / l};
}

double polyline_length(std::span<const Point> path) {
  double total = 0.0;
  for (std::size_t i = 1; i < path.size(); ++i) total += geom::distance(path[i - 1], path[i]);
  return total;
}

// Shifts a path sideways by d, to the left of its direction when d is positive and to the right
// when negative. The result can be longer than the input, because a clipped corner gives two
// points; a single point is returned unshifted.
Path offset_polyline(std::span<const Point> path, double d) {
  // A mitre longer than this many times d is clipped on the outside of a turn.
  constexpr double kLeastMitreCos = 0.2;
  Path out;
  out.reserve(path.size());
  for (std::size_t k = 0; k < path.size(); ++k) {
    if (path.size() < 2) {
      out.push_back(path[k]);
      continue;
    }
    // The end points have one segment each, so both directions are the same there and the shift is
    // square to that segment.
    const Point din = k == 0 ? unit_vector(path[1].x - path[0].x, path[1].y - path[0].y)
                             : unit_vector(path[k].x - path[k - 1].x, path[k].y - path[k - 1].y);
    const Point dout = k + 1 < path.size() ? unit_vector(path[k + 1].x - path[k].x, path[k + 1].y - path[k].y) : din;
    // The normal halfway between the two segments' normals. Moving d / c along it keeps the
    // distance to both segments at d: for a right-angle turn c is 0.707, so the corner moves 1.414
    // times d.
    const Point n = unit_vector(-(din.y + dout.y), din.x + dout.x);
    const double c = din.x * n.y - din.y * n.x;  // the cosine of half the turn
    // The outer side of a turn is the one the path turns away from.
    const bool outer = (d > 0.0) != (geom::cross(din, dout) > 0.0);
    if (!(c > 0.0)) {
      out.push_back(path[k]);  // the path doubles back: no side to offset to
    } else if (c >= kLeastMitreCos || !outer) {
      // The offset lines of the two segments meet here: on the inside of a
      // sharp turn this lies far from the vertex, but nearer would bring the
      // line closer than d to the centre line.
      out.push_back({path[k].x + n.x * d / c, path[k].y + n.y * d / c});
    } else {
      // Outside a sharp turn: both offset lines run on to the line that
      // touches the circle of radius |d| round the vertex across the mitre,
      // so that the corner keeps its distance d.
      const double run = std::abs(d) * (1.0 - c) / std::sqrt(std::max(1.0 - c * c, 1e-18));
      // run is |d| times the tangent of a quarter of the turn. At c = 0.1 that is 0.9 / 0.995,
      // about 0.905 times |d|, where a full mitre would reach 10 times |d|.
      const Point left_in = geom::perp(din), left_out = geom::perp(dout);
      out.push_back(path[k] + left_in * d + din * run);
      out.push_back(path[k] + left_out * d - dout * run);
    }
  }
  return out;
}

// The gap is the distance between centre lines less one width, half from each trace, and turns
// negative where the copper overlaps. If either path has fewer than two points, the gap stays
// infinite.
PairGap closest_gap(std::span<const Point> a, std::span<const Point> b, double width) {
  PairGap best{std::numeric_limits<double>::infinity(), {}};
  for (std::size_t i = 1; i < a.size(); ++i) {
    for (std::size_t j = 1; j < b.size(); ++j) {
      const geom::Segment sa{a[i - 1], a[i]}, sb{b[j - 1], b[j]};
      const double gap = geom::distance(sa, sb) - width;
      if (gap < best.gap) {
        // Where: the crossing, or the point of the first segment nearest to
        // the other one.
        const auto meet = geom::intersection(sa, sb);
        Point at = meet ? *meet : sa.a;
        if (!meet) {
          double near = std::numeric_limits<double>::infinity();
          // Two segments that do not cross are closest at an end point of one of them, so testing
          // the four ends is enough.
          for (const Point q : {sa.a, sa.b}) {
            if (const double e = geom::distance(sb, q); e < near) near = e, at = q;
          }
          for (const Point q : {sb.a, sb.b}) {
            const Point on = geom::closest_point(sa, q);
            if (const double e = geom::distance(on, q); e < near) near = e, at = on;
          }
        }
        best = {gap, at};
      }
    }
  }
  return best;
}

// Letter case is ignored and the first pad with a matching label wins. A coordinate that is
// missing on the pad reads as 0.
std::optional<Point> pad_position(std::span<const json> pads, std::string_view pin) {
  for (const json& pad : pads) {
    if (text::iequals_ascii(route::pad_label(pad), pin)) {
      return Point{input::get_f64_or(pad, "x", 0.0), input::get_f64_or(pad, "y", 0.0)};
    }
  }
  return std::nullopt;
}

namespace {

constexpr auto& r3 = eda_checks::round3;


constexpr auto& number_arg = input::number_member;

const std::string* string_arg(const json& object, std::string_view name) {
  const json* v = input::member(object, name);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Copper the pair must keep away from. name is a pad label or one of "track", "arc" and "via"; the
// dot in a pad label later tells the two kinds of problem apart.
struct PairObstacle {
  std::string name;
  std::string net;
  CopperShape shape;
};

// Twice the signed area of the triangle: positive when r lies left of the line from q1 to q2, 0
// when it lies on it.
double orient(Point q1, Point q2, Point r) { return (q2.x - q1.x) * (r.y - q1.y) - (q2.y - q1.y) * (r.x - q1.x); }

// The segments cross when each has its ends on different sides of the other. Lines lying on top of
// each other give 0 throughout and do not count; the gap check in route_pair catches those.
bool crosses(Point p1, Point p2, Point q1, Point q2) {
  return ((orient(q1, q2, p1) > 0) != (orient(q1, q2, p2) > 0)) &&
         ((orient(p1, p2, q1) > 0) != (orient(p1, p2, q2) > 0));
}

}  // namespace

// Bad arguments return an error reply at once. A plan that runs into trouble is still returned in
// full, with success false and the problems listed, so the caller can see where to add waypoints.
json route_pair(const json& input) {
  const auto board_or = input::require_board(input);
  if (!board_or) return board_or.error();
  const json& board = **board_or;
  const json& args = input::args_of(input);
  const std::string* pos = string_arg(args, "pos");
  const std::string* neg = string_arg(args, "neg");
  if (!pos || !neg) return input::error_reply("bad_args", "pos and neg are the pair's two nets");
  const json* from = input::member(args, "from");
  const json* to = input::member(args, "to");
  // The order is from.pos, from.neg, to.pos, to.neg, and at follows it: entries 0 and 2 belong to
  // the positive line, 1 and 3 to the negative one.
  const std::string* pins[4] = {from ? string_arg(*from, "pos") : nullptr, from ? string_arg(*from, "neg") : nullptr,
                                to ? string_arg(*to, "pos") : nullptr, to ? string_arg(*to, "neg") : nullptr};
  if (!pins[0] || !pins[1] || !pins[2] || !pins[3]) {
    return input::error_reply("bad_args",
                              "from: {pos: \"U1.3\", neg: \"U1.4\"} and to: {pos, neg} name the pads at each end");
  }
  const auto pads = input::array_items(board, "pads");
  std::optional<Point> at[4];
  for (int i = 0; i < 4; ++i) at[i] = pad_position(pads, *pins[i]);
  if (!at[0] || !at[1] || !at[2] || !at[3]) {
    return input::error_reply("no_such_pad", "one of " + *pins[0] + ", " + *pins[1] + ", " + *pins[2] + ", " +
                                                 *pins[3] + " is not a pad on the board");
  }
  const std::string* layer_arg = string_arg(args, "layer");
  const std::string layer = layer_arg ? *layer_arg : "F.Cu";

  std::optional<double> width = number_arg(args, "width");
  std::optional<double> gap = number_arg(args, "gap");
  json sized_for = nullptr;
  // diffOhms fills in whichever of width and gap was not given. If the stack, the layer or the
  // solution is missing, both stay as they were and the check below decides.
  if (const auto diff = number_arg(args, "diffOhms")) {
    if (const auto stack = input::read_stack(input)) {
      const auto copper = impedance::stack_copper_layers(*stack);
      const auto layers = impedance::impedance_layers(*stack);
      for (std::size_t i = 0; i < copper.size() && i < layers.size(); ++i) {
        if (copper[i].name != layer) continue;
        json solved = impedance::solve_layer({layers[i]}, std::nullopt, diff, gap);
        if (solved.is_array() && !solved.empty()) solved = solved[0];
        const json* dw = input::member(solved, "diffWidth");
        const json* dg = input::member(solved, "diffGap");
        if (dw && dw->is_number() && dg && dg->is_number()) {
          // Values given by the caller win over solved ones. sizedFor is filled whenever the
          // solver returned both numbers.
          if (!width) width = dw->get<double>();
          if (!gap) gap = dg->get<double>();
          sized_for = std::move(solved);
        }
        break;
      }
    }
  }
  if (!width || !gap) return input::error_reply("bad_args", "give width and gap (mm), or diffOhms with the stack to solve them");
  const double w = *width, g = *gap;

  const Point a{(at[0]->x + at[1]->x) / 2.0, (at[0]->y + at[1]->y) / 2.0};
  const Point b{(at[2]->x + at[3]->x) / 2.0, (at[2]->y + at[3]->y) / 2.0};
  Path centre = {a};
  for (const json& v : input::array_items(args, "via")) centre.push_back(input::point_from_array(v));
  centre.push_back(b);
  const double fan = number_arg(args, "fanMm").value_or(1.0);
  // Both directions must be taken before the ends are moved, since they are measured from the
  // midpoints between the pads.
  const Point d0 = unit_vector(centre[1].x - centre[0].x, centre[1].y - centre[0].y);
  const std::size_t last = centre.size() - 1;
  const Point dn = unit_vector(centre[last].x - centre[last - 1].x, centre[last].y - centre[last - 1].y);
  // The ends are pulled in by fan to leave room for the traces to spread to their pads. With a at
  // (0, 0), heading along +x and a fan of 1 mm, the parallel run starts at (1, 0).
  centre[0] = {a.x + fan * d0.x, a.y + fan * d0.y};
  centre[last] = {b.x - fan * dn.x, b.y - fan * dn.y};

  const Point p = *at[0];
  // Decides which side of the centre line the positive trace takes. Heading (1, 0) with the
  // positive pad 0.25 mm up in y gives +0.25, so side is 1 and it runs on the left. Only the start
  // is looked at, so pads swapped at the far end show up as a crossing.
  const double side = d0.x * (p.y - a.y) - d0.y * (p.x - a.x) >= 0.0 ? 1.0 : -1.0;
  // With w = 0.2 and g = 0.15 each line is shifted by 0.175, so the centres are 0.35 apart and the
  // copper 0.15.
  const double half_pitch = (w + g) / 2.0;
  auto line = [&](Point start, double offset, Point end) {
    Path out = {start};
    for (const Point& q : offset_polyline(centre, offset)) out.push_back(q);
    out.push_back(end);
    return out;
  };
  const Path pos_line = line(*at[0], side * half_pitch, *at[2]);
  const Path neg_line = line(*at[1], -side * half_pitch, *at[3]);

  json problems = json::array();
  // The first crossing ends the search. Its position is given as the middle of the positive
  // segment, not the exact crossing point.
  for (std::size_t i = 1; i < pos_line.size() && problems.empty(); ++i) {
    for (std::size_t j = 1; j < neg_line.size(); ++j) {
      if (crosses(pos_line[i - 1], pos_line[i], neg_line[j - 1], neg_line[j])) {
        problems.push_back(
            {{"problem", "pair_crosses"},
             {"at", json::array({r3((pos_line[i - 1].x + pos_line[i].x) / 2.0),
                                 r3((pos_line[i - 1].y + pos_line[i].y) / 2.0)})},
             {"fix", "the pads are on swapped sides at the two ends: route to a via pair and cross on another layer, "
                     "or swap the pins"}});
        break;
      }
    }
  }

  // The two lines must keep the gap between them everywhere, fan-outs and
  // corners included: closer, the pair is no longer the impedance it was
  // sized for, and overlapping copper shorts it.
  if (problems.empty()) {
    const PairGap closest = closest_gap(pos_line, neg_line, w);
    // Parallel runs sit at exactly g, so a small tolerance keeps rounding from reporting them.
    if (closest.gap < g - 1e-6) {
      problems.push_back({{"problem", "pair_too_close"},
                          {"at", json::array({r3(closest.at.x), r3(closest.at.y)})},
                          {"gapMm", r3(closest.gap)},
                          {"fix", "the two lines come closer than gap here: give the pair gentler turns (more "
                                  "waypoints, further apart), or start and end at pads at least width + gap apart"}});
    }
  }

  // The argument can raise the clearance above the board rule but not lower it. 0.15 mm stands in
  // when the rules give no value.
  const double clearance = std::max(number_arg(args, "clearance").value_or(0.0),
                                    input::rules_clearance_mm(input::read_rules(input)).value_or(0.15));
  if (problems.empty()) {
    std::vector<PairObstacle> obstacles;
    for (const json& pad : pads) {
      const std::string_view pad_layer = input::get_str(pad, "layer");
      // A pad on another layer still blocks when it is drilled or marked "*.Cu", because its
      // copper or hole reaches this layer.
      if (pad_layer != layer && pad_layer != "*.Cu" && !(input::get_f64_or(pad, "drill", 0.0) > 0.0)) continue;
      obstacles.push_back({route::pad_label(pad), placetools::net_of(pad), placetools::pad_shape(pad)});
    }
    for (const json& t : input::array_items(board, "tracks")) {
      if (input::get_str(t, "layer") != layer || placetools::net_of(t).empty()) continue;
      obstacles.push_back({"track", placetools::net_of(t),
                           geom::Stadium{{input::object_point(t, "start"), input::object_point(t, "end")}, input::get_f64_or(t, "width", 0.0) / 2.0}});
    }
    // Other nets' routed arcs on the layer are copper like their tracks: a
    // pair across one would be a short.
    for (const json& arc : input::array_items(board, "arcs")) {
      if (input::get_str(arc, "layer") != layer || placetools::net_of(arc).empty()) continue;
      for (const geom::Stadium& chord : route::arc_chords(arc)) obstacles.push_back({"arc", placetools::net_of(arc), chord});
    }
    for (const json& v : input::array_items(board, "vias")) {
      // Vias are taken without a layer test, so each one blocks the pair on whichever layer it
      // runs.
      obstacles.push_back(
          {"via", placetools::net_of(v), geom::disc(input::object_point(v, "position"), input::get_f64_or(v, "size", 0.0) / 2.0)});
    }
    for (const auto& [path, net] : {std::pair{&pos_line, pos}, std::pair{&neg_line, neg}}) {
      bool found = false;
      for (std::size_t i = 1; i < path->size() && !found; ++i) {
        for (const PairObstacle& o : obstacles) {
          // A line may touch copper of its own net. The partner's net is not skipped, so each line
          // must also clear the other one's pads and tracks.
          if (text::iequals_ascii(o.net, *net)) continue;
          const double d = route::shape_segment_distance(o.shape, (*path)[i - 1], (*path)[i]);
          // d is measured from the centre of the trace, so half the width is added. With a
          // clearance of 0.15 and w = 0.2 the limit is 0.25; at d = 0.22 the problem reports a gap
          // of 0.12.
          if (d < clearance + w / 2.0 - 1e-9) {
            problems.push_back({{"problem", o.name.contains('.') ? "over_a_pad" : "over_copper"},
                                {"net", *net},
                                {"with", o.name},
                                {"withNet", o.net},
                                {"gapMm", r3(std::max(0.0, d - w / 2.0))},
                                {"fix", "add waypoints (via) that lead the pair out of the part and round other copper"}});
            // One hit ends the search for this line, so the list holds at most one copper problem
            // per net.
            found = true;
            break;
          }
        }
      }
    }
  }

  auto route_call = [&](const std::string& net, const Path& path, const std::string& start, const std::string& end) {
    json points = json::array({{{"pad", start}}});
    // The first and last points are sent as pad names instead of coordinates, so the loop leaves
    // them out.
    for (std::size_t i = 1; i + 1 < path.size(); ++i) {
      points.push_back({{"x", r3(path[i].x)}, {"y", r3(path[i].y)}, {"layer", layer}});
    }
    points.push_back({{"pad", end}});
    return json{{"net", net}, {"layer", layer}, {"width", r3(w)}, {"paths", json::array({std::move(points)})}};
  };
  const double pos_len = polyline_length(pos_line), neg_len = polyline_length(neg_line);
  json lengths_mm = json::object();
  lengths_mm[*pos] = r3(pos_len);
  lengths_mm[*neg] = r3(neg_len);
  const bool clear = problems.empty();
  // The width rule allows 10 % either way: 0.2 mm gives 0.18 to 0.22. The skew is taken from the
  // unrounded lengths, so it can differ in the last digit from the two rounded ones.
  return {{"success", clear},
          {"errorCode", clear ? json(nullptr) : json("pair_plan_blocked")},
          {"error", clear ? json(nullptr) : json("the planned pair would run into copper or cross itself")},
          {"problems", std::move(problems)},
          {"widthMm", r3(w)},
          {"gapMm", r3(g)},
          {"sizedFor", std::move(sized_for)},
          {"layer", layer},
          {"clearanceMm", clearance},
          {"routeNet", json::array({route_call(*pos, pos_line, *pins[0], *pins[2]),
                                    route_call(*neg, neg_line, *pins[1], *pins[3])})},
          {"widthRule",
           {{"kind", "width"},
            {"name", "Pair " + *pos + " " + *neg},
            {"scope", "InNet('" + *pos + "') Or InNet('" + *neg + "')"},
            {"min", r3(w * 0.9)},
            {"preferred", r3(w)},
            {"max", r3(w * 1.1)}}},
          {"lengthsMm", std::move(lengths_mm)},
          {"skewMm", r3(std::abs(pos_len - neg_len))},
          {"revision", input::member_or_null(board, "revision")},
          {"_hint",
           clear ? "A plan: send each routeNet entry to route_net (with expectedRevision: revision), then widthRule to "
                   "add_rule so the board's default width rule does not flag the pair. skewMm is the length difference "
                   "from the fan-outs and corners: net_lengths measures it routed, length_tune evens it."
                 : "Nothing to apply while problems is not empty: add waypoints (via) that lead the pair out of the parts "
                   "and round other copper, or change layer where the pair must cross, and plan again."}};
}

}  // namespace eda_checks::pairroute
