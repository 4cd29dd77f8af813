// The route_pair verb: pads, width and gap (given or solved for a
// differential impedance), the centreline and its two offsets, the plan
// check, the two route_net calls, the width rule and the lengths.
#include "board/tuning/pairroute.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "eda_checks/input.hpp"
#include "eda_checks/pairroute.hpp"
#include "eda_checks/route.hpp"

#include "zeziru/agent/commands.hpp"
#include "board/coppermap/coppermap.hpp"
#include "board/design/design.hpp"
#include "eda_base/geom/segment.hpp"
#include "board/design/impedance.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/rounding.hpp"

namespace tuning {
namespace {

using nlohmann::json;

constexpr std::string_view kBadNets = "pos and neg are the pair's two nets";
constexpr std::string_view kBadPads =
    "from:{pos:\"U1.3\", neg:\"U1.4\"} and to:{pos, neg} name the pads at each end";
constexpr std::string_view kBadSize = "give width and gap (mm), or diffOhms to solve them from the stack-up";
constexpr std::string_view kBadLayer = "layer is a board copper layer: a name (F.Cu, In1.Cu, B.Cu) or a layer number";
constexpr std::string_view kNotPositive = "width and gap must be above 0 (mm)";
constexpr std::string_view kCrossFix =
    "the pads are on swapped sides at the two ends: route to a via pair and cross on another layer, or swap the pins";
constexpr std::string_view kGapFix =
    "the two lines come closer than gap here: give the pair gentler turns (more waypoints, further apart), or start "
    "and end at pads at least width + gap apart";
constexpr std::string_view kPadFix = "add waypoints (via) that lead the pair out of the part before it turns";
constexpr std::string_view kBlockedHint =
    "Nothing was placed. Fix the plan (waypoints that lead out of the parts, or a layer change where the pair must "
    "cross) and call again.";
constexpr std::string_view kHint =
    "Both nets are routed as one pair along the centreline. skewMm is the length difference from the fan-outs and "
    "corners: zeziru_net_lengths measures it routed, and zeziru_add_rule kind diffpair / matched keeps it in check. Run "
    "zeziru_routing_drc for clearances.";

constexpr auto& r3 = eda_checks::round3;
json bad_args(std::string_view error) { return support::error_reply("bad_args", error, ""); }

constexpr auto& number = support::number_member;

// The pointer reaches into args itself, so it holds only while args lives. A missing object, a
// missing key and a value that is not a string all come back as null, which route_pair tests once
// for the four pad names.
const std::string* text_at(const json& args, std::string_view object, std::string_view key) {
  const json* o = support::member(args, object);
  const json* v = o != nullptr ? support::member(*o, key) : nullptr;
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

json points_json(std::span<const Point> points) {
  json out = json::array();
  for (const Point& p : points) out.push_back({r3(p.x), r3(p.y)});
  return out;
}

Point midpoint(Point a, Point b) { return {(a.x + b.x) / 2.0, (a.y + b.y) / 2.0}; }

// From the path's segment a-b to the capsule's spine: 0 where segments_cross
// finds them crossing (an end on the other's line counts), else the segment
// distance.
double capsule_distance(Point a, Point b, const PadCapsule& k) {
  // The crossing test goes first, so the segment distance is asked only for a segment that does
  // not cut through the pad's spine.
  const Point k0{k.x0, k.y0}, k1{k.x1, k.y1};
  using eda_checks::geom::Segment;
  return segments_cross(a, b, k0, k1) ? 0.0 : eda_checks::geom::distance(Segment{k0, k1}, Segment{a, b});
}

// The first pad another net's path comes too close to, per net.
json plan_problems(const std::vector<Point>& pos_path, const std::vector<Point>& neg_path, const std::string& pos,
                   const std::string& neg, const json& board, const std::string& layer, double width, double gap,
                   double clearance) {
  json problems = json::array();
  // A crossing ends the check at once: the gap and pad findings would say little about a pair that
  // already shorts. The point given is the middle of the pos segment that crosses, not the
  // crossing itself.
  for (std::size_t i = 1; i < pos_path.size(); ++i) {
    for (std::size_t j = 1; j < neg_path.size(); ++j) {
      if (segments_cross(pos_path[i - 1], pos_path[i], neg_path[j - 1], neg_path[j])) {
        problems.push_back({{"problem", "pair_crosses"},
                            {"at", {r3((pos_path[i - 1].x + pos_path[i].x) / 2.0), r3((pos_path[i - 1].y + pos_path[i].y) / 2.0)}},
                            {"fix", kCrossFix}});
        return problems;
      }
    }
  }
  // The lines keep the pair's gap everywhere, fan-outs and corners included.
  const eda_checks::pairroute::PairGap closest = eda_checks::pairroute::closest_gap(pos_path, neg_path, width);
  // Two straight offsets sit exactly at the wanted gap, so the small tolerance keeps
  // floating-point error from reporting them. This finding does not return: the pad check below
  // still runs and may add its own.
  if (closest.gap < gap - 1e-6) {
    problems.push_back({{"problem", "pair_too_close"},
                        {"at", {r3(closest.at.x), r3(closest.at.y)}},
                        {"gapMm", r3(closest.gap)},
                        {"fix", kGapFix}});
  }
  // Pads are matched by layer name, so the caller must pass a name even when the verb was given a
  // layer number. Pads marked "*.Cu" count on whichever layer is routed.
  std::vector<PadCapsule> capsules;
  for (const json& pad : pcb::json_array(board, "pads")) {
    const std::string pad_layer = support::text_member(pad, "layer");
    if (pad_layer == layer || pad_layer == "*.Cu") capsules.push_back(pad_from_json(pad));
  }
  for (const auto& [net, path] : {std::pair{&pos, &pos_path}, std::pair{&neg, &neg_path}}) {
    bool found = false;
    for (std::size_t i = 1; i < path->size() && !found; ++i) {
      for (const PadCapsule& k : capsules) {
        // Only the path's own net is let off. A pad of the pair's other net is an obstacle like
        // any other, and so is a pad with no net.
        if (k.net == *net) continue;
        // The path is a centreline, so half the track width adds to the pad radius and the
        // clearance. With radius 0.3, width 0.2 and clearance 0.15 it must stay 0.3 + 0.1 + 0.15 =
        // 0.55 mm from the spine; the 1e-9 lets a path at just that distance pass.
        if (k.radius + width / 2.0 + clearance - 1e-9 > capsule_distance((*path)[i - 1], (*path)[i], k)) {
          problems.push_back({{"problem", "over_a_pad"}, {"net", *net}, {"pad", k.label}, {"padNet", k.net}, {"fix", kPadFix}});
          // The flag ends the walk over the segments and the break the walk over the pads, so a
          // net is reported with one pad at most.
          found = true;
          break;
        }
      }
    }
  }
  return problems;
}

// Width and gap solved on the layer for the differential target; the
// solver's row when it gave both.
std::optional<json> solve_for(double ohms, std::optional<double> gap, const std::string& layer, zeziru::Port& io) {
  const json reply = pcb::call_agent(io, pcb::AgentCommand{std::string(agent::cmd::layer_stack.name), {}, std::nullopt,
                                                         agent::cmd::layer_stack.timeout, {}});
  const json data = support::member_or_null(reply, "data");
  // Both lists come from the same reply and are read side by side by index: names[i] tells which
  // layer stack[i] is. The loop stops at the end of the shorter one.
  const std::vector<design::StackLayer> stack = design::stack_layers(data);
  const std::vector<coppermap::StackCopperLayer> names = coppermap::plane_layer_nets(data);
  for (std::size_t i = 0; i < stack.size() && i < names.size(); ++i) {
    if (names[i].name != layer) continue;
    // Only the matching layer is handed to the solver, so its first row is the one for this layer.
    // A given gap goes in with the target impedance.
    json rows = design::solve_layer_widths({stack[i]}, std::nullopt, ohms, gap);
    json row = rows.empty() ? json(nullptr) : rows[0];
    // Both numbers must be there, since route_pair reads them from the row without testing again.
    if (number(row, "diffWidth") && number(row, "diffGap")) return row;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

double field_f64_or_zero(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

PadCapsule pad_from_json(const json& pad) {
  const double x = field_f64_or_zero(pad, "x"), y = field_f64_or_zero(pad, "y");
  const double sx = field_f64_or_zero(pad, "sizeX"), sy = field_f64_or_zero(pad, "sizeY");
  const double h = (std::max(sx, sy) - std::min(sx, sy)) / 2.0;
  double theta = field_f64_or_zero(pad, "rotation") * std::numbers::pi / 180.0;
  // The rotation turns the pad's X axis, while the spine must follow the long side; when that is
  // Y, a quarter turn more brings it round.
  if (sx < sy) theta += std::numbers::pi / 2.0;
  PadCapsule k;
  k.label = support::text_member(pad, "ref") + "." + support::text_member(pad, "name");
  k.net = support::text_member(pad, "net");
  k.x0 = x - h * std::cos(theta);
  k.y0 = y - h * std::sin(theta);
  k.x1 = x + h * std::cos(theta);
  k.y1 = y + h * std::sin(theta);
  k.radius = std::min(sx, sy) / 2.0;
  return k;
}

std::optional<Point> pad_centre(const json& board, std::string_view text) {
  // The split is at the first dot, so a pad name may hold dots itself: "U1.A.1" is pad "A.1" of
  // "U1".
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ref = text.substr(0, dot), name = text.substr(dot + 1);
  for (const json& pad : pcb::json_array(board, "pads")) {
    const json* r = support::member(pad, "ref");
    const json* n = support::member(pad, "name");
    if (r != nullptr && r->is_string() && *r == ref && n != nullptr && n->is_string() && *n == name) {
      return Point{field_f64_or_zero(pad, "x"), field_f64_or_zero(pad, "y")};
    }
  }
  return std::nullopt;
}

std::vector<Point> offset_polyline(std::span<const Point> points, double d) {
  return eda_checks::pairroute::offset_polyline(points, d);
}

// Two segments cross when each one's ends lie on different sides of the other's line. For
// (0,0)-(2,2) and (0,2)-(2,0) the side products are -4 and 4, then 4 and -4, so both tests differ
// and the answer is true. A product of 0 counts as not left, so four points on one line give equal
// answers and no crossing.
bool segments_cross(Point p1, Point p2, Point q1, Point q2) {
  const auto left = [](Point x, Point y, Point r) { return (y.x - x.x) * (r.y - x.y) - (y.y - x.y) * (r.x - x.x) > 0.0; };
  return (left(q1, q2, p1) != left(q1, q2, p2)) && (left(p1, p2, q1) != left(p1, p2, q2));
}

double polyline_length(std::span<const Point> points) { return eda_checks::pairroute::polyline_length(points); }

// The path's first and last points are dropped and the pad names stand in for them, so the caller
// must pass a path that starts and ends at those pads. Five points give a pad, three coordinates
// and a pad. The outer array is there because `paths` is a list of paths.
json route_paths_arg(std::span<const Point> path, const std::string& from, const std::string& to) {
  json one = json::array({{{"pad", from}}});
  for (std::size_t i = 1; i + 1 < path.size(); ++i) one.push_back({r3(path[i].x), r3(path[i].y)});
  one.push_back({{"pad", to}});
  return json::array({std::move(one)});
}

// Arguments are checked first, then the board is read once and the whole pair is planned on that
// state. The board is not changed until plan_problems finds nothing or force is set; after that
// come the pos net, the neg net and the width rule, in this order.
json route_pair(const json& args, zeziru::Port& io) {
  const json* pos_arg = support::member(args, "pos");
  const json* neg_arg = support::member(args, "neg");
  if (pos_arg == nullptr || !pos_arg->is_string() || neg_arg == nullptr || !neg_arg->is_string()) return bad_args(kBadNets);
  const std::string pos = pos_arg->get<std::string>(), neg = neg_arg->get<std::string>();
  // The width rule's scope quotes the names: a quote inside one would end it.
  if (pos.find('\'') != std::string::npos || neg.find('\'') != std::string::npos) return bad_args(kBadNets);
  const std::string* from_pos = text_at(args, "from", "pos");
  const std::string* from_neg = text_at(args, "from", "neg");
  const std::string* to_pos = text_at(args, "to", "pos");
  const std::string* to_neg = text_at(args, "to", "neg");
  if (!from_pos || !from_neg || !to_pos || !to_neg) return bad_args(kBadPads);

  const json board = pcb::routing_state(json::object(), io);
  // A failed read goes back to the caller as it came, with its own error code.
  if (!support::true_member(board, "success")) return board;
  const auto p_from_pos = pad_centre(board, *from_pos), p_from_neg = pad_centre(board, *from_neg);
  const auto p_to_pos = pad_centre(board, *to_pos), p_to_neg = pad_centre(board, *to_neg);
  if (!p_from_pos || !p_from_neg || !p_to_pos || !p_to_neg) {
    return support::error_reply("no_such_pad",
                                "one of " + *from_pos + ", " + *from_neg + ", " + *to_pos + ", " + *to_neg +
                                    " is not a pad on the board",
                                "");
  }

  // The name is what plan_problems and solve_for compare against pads and stack layers, so a layer
  // number is turned into its name here.
  std::string layer = "F.Cu";
  const json* layer_arg = support::member(args, "layer");
  if (layer_arg != nullptr && layer_arg->is_string()) {
    layer = layer_arg->get<std::string>();
  } else if (layer_arg != nullptr) {
    const std::optional<std::int64_t> number_of = pcb::layer_number_from_arg(*layer_arg);
    if (!number_of) return bad_args(kBadLayer);
    layer = pcb::layer_name(*number_of);
  }
  std::optional<double> width = number(args, "width"), gap = number(args, "gap");
  json sized_for = nullptr;
  // Values given by the caller win and the solved row only fills in what is missing: with gap 0.15
  // and diffOhms, the gap stays 0.15 and the width comes from the row. When nothing could be
  // solved, the size check below answers unless both sizes were given.
  if (const auto ohms = number(args, "diffOhms")) {
    if (auto row = solve_for(*ohms, gap, layer, io)) {
      if (!width) width = (*row)["diffWidth"].get<double>();
      if (!gap) gap = (*row)["diffGap"].get<double>();
      // Moved only after width and gap were read from it; the row then goes into the reply as
      // sizedFor.
      sized_for = std::move(*row);
    }
  }
  if (!width || !gap) return bad_args(kBadSize);
  // Written as "not above 0" so that a NaN is turned down too.
  if (!(*width > 0.0) || !(*gap > 0.0)) return bad_args(kNotPositive);

  // The centreline runs from the middle of the start pads through the waypoints to the middle of
  // the end pads. It has at least two points, which the indexing of centre[1] and centre[n - 2]
  // below relies on.
  std::vector<Point> centre = {midpoint(*p_from_pos, *p_from_neg)};
  const std::span<const json> vias = pcb::json_array(args, "via");
  std::size_t at = 0;
  while (auto p = design::next_numeric_pair(vias, at)) centre.push_back(*p);
  centre.push_back(midpoint(*p_to_pos, *p_to_neg));
  const double fan = number(args, "fanMm").value_or(1.0);
  // Kept before centre[0] moves, because the side test below measures the pos pad from the true
  // middle of the start pads.
  const Point a = centre.front();
  const std::size_t n = centre.size();
  // Both directions are taken before either end moves. Each end then slides inward by fanMm, which
  // leaves a stretch where the tracks go from the pads' spacing to the pair's: midpoints (0,0) and
  // (10,0) with fan 1 give a centreline from (1,0) to (9,0).
  const Point d0 = eda_checks::pairroute::unit_vector(centre[1].x - centre[0].x, centre[1].y - centre[0].y);
  const Point d1 = eda_checks::pairroute::unit_vector(centre[n - 1].x - centre[n - 2].x, centre[n - 1].y - centre[n - 2].y);
  centre[0] = {centre[0].x + fan * d0.x, centre[0].y + fan * d0.y};
  centre[n - 1] = {centre[n - 1].x - fan * d1.x, centre[n - 1].y - fan * d1.y};

  // The cross product tells on which side of travel the pos pad lies: heading along +x with the
  // pad at y = 0.4 above the middle, s is 0.4 and pos takes the left offset. Only the start
  // decides; if the pads at the far end are the other way round, the last legs cross and
  // plan_problems reports it.
  const double s = d0.x * (p_from_pos->y - a.y) - d0.y * (p_from_pos->x - a.x);
  const double sign = s < 0.0 ? -1.0 : 1.0;
  // Each line lies half the pitch from the centreline. Width 0.2 and gap 0.15 give 0.175 a side,
  // so the tracks' centres are 0.35 apart and their edges 0.15.
  const double half = (*width + *gap) / 2.0;
  // Each path begins and ends at its pads' centres, so the fan-out legs are part of both the plan
  // check and the lengths.
  std::vector<Point> pos_path = {*p_from_pos}, neg_path = {*p_from_neg};
  for (const Point& p : offset_polyline(centre, sign * half)) pos_path.push_back(p);
  for (const Point& p : offset_polyline(centre, -sign * half)) neg_path.push_back(p);
  pos_path.push_back(*p_to_pos);
  neg_path.push_back(*p_to_neg);

  const json problems =
      plan_problems(pos_path, neg_path, pos, neg, board, layer, *width, *gap, number(args, "clearance").value_or(0.15));
  // Up to here nothing was placed, so a blocked plan can be returned with its points and simply
  // called again. With force the pair is routed in spite of the problems.
  if (!problems.empty() && !support::true_member(args, "force")) {
    json planned = json::object();
    planned[pos] = points_json(pos_path);
    planned[neg] = points_json(neg_path);
    return {{"success", false},          {"errorCode", "pair_plan_blocked"}, {"error", "the planned pair would short"},
            {"problems", problems},      {"planned", std::move(planned)},    {"widthMm", r3(*width)},
            {"gapMm", r3(*gap)},         {"_hint", kBlockedHint}};
  }

  // route_net gets the layer as the caller gave it, name or number; the default is the same F.Cu
  // the plan was checked on.
  const json route_layer = layer_arg != nullptr ? *layer_arg : json("F.Cu");
  const json routed_pos = pcb::route_net(
      {{"net", pos}, {"width", *width}, {"layer", route_layer}, {"paths", route_paths_arg(pos_path, *from_pos, *to_pos)}},
      io);
  // When pos fails, the call ends before neg and the rule are touched, and route_net's own reply
  // goes into detail.
  if (!support::true_member(routed_pos, "success")) {
    json failed = support::error_reply("route_failed", pos + " did not route", "");
    failed.erase("_hint");
    failed["detail"] = routed_pos;
    return failed;
  }
  // A failure here does not end the call, since pos is already placed: the reply still carries the
  // rule and the lengths, with success false and this reply in detail.
  const json routed_neg = pcb::route_net(
      {{"net", neg}, {"width", *width}, {"layer", route_layer}, {"paths", route_paths_arg(neg_path, *from_neg, *to_neg)}},
      io);

  json width_rule = nullptr;
  if (!support::false_member(args, "rule")) {
    // The rule allows a tenth either way around the routed width: 0.2 mm gives min 0.18 and max
    // 0.22. Its outcome is reported under widthRule and does not change the call's success.
    const json added = pcb::add_rule({{"kind", "width"},
                                          {"name", "Pair " + pos + " " + neg},
                                          {"scope1", "InNet('" + pos + "') Or InNet('" + neg + "')"},
                                          {"min", r3(0.9 * *width)},
                                          {"preferred", r3(*width)},
                                          {"max", r3(1.1 * *width)}},
                                         io);
    const json* ok = support::member(added, "success");
    width_rule = {{"name", "Ovix Pair " + pos + " " + neg},
                  {"success", ok != nullptr && ok->is_boolean() ? *ok : json(false)},
                  {"descriptor", support::member_or_null(added, "descriptor")}};
  }
  // Lengths come from the planned paths before rounding, not from copper read back from the board.
  // Paths of 25.4 and 25.1 mm give a skew of 0.3.
  const double pos_len = polyline_length(pos_path), neg_len = polyline_length(neg_path);
  json lengths = json::object();
  lengths[pos] = r3(pos_len);
  lengths[neg] = r3(neg_len);
  const bool ok = support::true_member(routed_neg, "success");
  return {{"success", ok},
          {"widthMm", r3(*width)},
          {"gapMm", r3(*gap)},
          {"sizedFor", std::move(sized_for)},
          {"layer", layer},
          {"widthRule", std::move(width_rule)},
          {"lengthsMm", std::move(lengths)},
          {"skewMm", r3(std::abs(pos_len - neg_len))},
          {"revision", support::member_or_null(routed_neg, "revision")},
          {"detail", ok ? json(nullptr) : routed_neg},
          {"_hint", kHint}};
}

}  // namespace tuning
