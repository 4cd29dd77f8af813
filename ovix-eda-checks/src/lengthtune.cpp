/*
 * Plans how to lengthen one net by swapping a single straight track for a path with square bumps.
 * It measures the net, works out the missing length, gathers other nets' copper as obstacles, then
 * tries the net's tracks from longest to shortest, each on both sides. The first path that passes
 * the clearance and outline tests is returned as a plan; the board itself is not changed. If no
 * track works, the reply lists why each one was turned down.
 */
#include "eda_checks/lengthtune.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_checks/route.hpp"
#include "route_arcs.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::lengthtune {

using geom::Point;
using nlohmann::json;
using route::CopperShape;

// Maps a, the distance along the track, and b, the distance sideways, to board coordinates. Slots
// 0 and 1 are the origin, 2 and 4 the direction along the track, 3 and 5 the sideways direction.
// From (10, 5) along +x with +y as the side, a = 2 and b = 1 give (12, 6).
geom::Point frame_to_board(const Frame& f, double a, double b) {
  return {f[0] + f[2] * a + f[3] * b, f[1] + f[4] * a + f[5] * b};
}

// Returns no value for an unknown net, so the caller can tell it from a net whose record says 0.
std::optional<double> measured_length(const lengths::Measurement& measurement, std::string_view name) {
  for (const auto& [net, record] : measurement) {
    if (text::iequals_ascii(net, name)) return record["lengthMm"].get<double>();
  }
  return std::nullopt;
}

namespace {

constexpr auto& r3 = eda_checks::round3;


// A count from a quotient: 0 for a negative or NaN one, infinity kept.
double count_of(double q) { return q >= 0.0 ? q : 0.0; }

struct Obstacle {
  std::string layer;  // "*": every layer
  CopperShape shape;
};

json point_pair(Point p) { return json::array({r3(p.x), r3(p.y)}); }

}  // namespace

double track_length(const json& track) {
  const Point s = input::object_point(track, "start"), e = input::object_point(track, "end");
  return std::sqrt((e.x - s.x) * (e.x - s.x) + (e.y - s.y) * (e.y - s.y));
}

// The comparison must stay strict: with >= equal tracks would each come before the other, which
// breaks the ordering the sort relies on.
bool longer_track_first(const json* a, const json* b) { return track_length(*a) > track_length(*b); }

bool is_tuned_net(const json& item, std::string_view net) {
  const json* n = input::member(item, "net");
  return n && n->is_string() && text::iequals_ascii(n->get_ref<const std::string&>(), net);
}

json length_tune(const json& input) {
  const auto board_or = input::require_board(input);
  if (!board_or) return board_or.error();
  const json& board = **board_or;
  const json& args = input::args_of(input);
  const json* net_value = input::member(args, "net");
  if (!net_value || !net_value->is_string()) return input::error_reply("bad_args", "net is the net to lengthen");
  const std::string net = net_value->get<std::string>();

  const lengths::Measurement measurement = lengths::measure_net_lengths(board);
  const auto cur = measured_length(measurement, net);
  if (!cur) return input::error_reply("not_routed", net + " has no routed track");
  double target = 0.0;
  // A numeric targetMm wins, and matchTo is read only without one.
  if (const json* t = input::member(args, "targetMm"); t && t->is_number()) {
    target = t->get<double>();
  } else {
    const json* match = input::member(args, "matchTo");
    if (!match || !match->is_string()) {
      return input::error_reply("bad_args", "targetMm (mm) or matchTo (a net) says how long it should be");
    }
    const auto other = measured_length(measurement, match->get_ref<const std::string&>());
    if (!other) return input::error_reply("not_routed", match->get<std::string>() + " has no routed track to match");
    target = *other;
  }
  const double need = target - *cur;
  // Every step below relies on need being positive, as it sets the bump count and height.
  if (need <= 0.01) {
    return {{"success", true},
            {"changed", false},
            {"net", net},
            {"lengthMm", r3(*cur)},
            {"targetMm", r3(target)},
            {"_hint", "Already at or past the target: tuning only lengthens. Shorten the other net, or route this one "
                      "more directly."}};
  }
  // A pitch or amplitude that is not above 0 would ask for endless bumps.
  const json* pitch_arg = input::member(args, "pitchMm");
  const bool pitch_given = pitch_arg && pitch_arg->is_number();
  // Written as a negated > so that NaN is refused as well as zero and negative values.
  if (pitch_given && !(pitch_arg->get<double>() > 0.0)) {
    return input::error_reply("bad_args", "pitchMm must be above 0");
  }
  const json* amp_arg = input::member(args, "maxAmplitudeMm");
  const double amplitude_limit = amp_arg && amp_arg->is_number() ? amp_arg->get<double>() : 3.0;
  if (!(amplitude_limit > 0.0)) return input::error_reply("bad_args", "maxAmplitudeMm must be above 0");

  // The larger value wins, so the argument can raise the clearance above the board's rules but not
  // lower it. The 0.2 applies when the rules give no value.
  const double c = std::max(input::get_f64_or(args, "clearance", 0.0),
                            input::rules_clearance_mm(input::read_rules(input)).value_or(0.2));

  std::vector<Obstacle> obstacles;
  for (const json& track : input::array_items(board, "tracks")) {
    // The net's own copper is not an obstacle: the new path starts and ends on it, so every path
    // would be rejected.
    if (placetools::net_of(track).empty() || is_tuned_net(track, net)) continue;
    // Obstacle shapes carry their own half width, so the later distance test adds only the new
    // track's half width and the clearance.
    obstacles.push_back({std::string(input::get_str(track, "layer")),
                         geom::Stadium{{input::object_point(track, "start"), input::object_point(track, "end")}, input::get_f64_or(track, "width", 0.0) / 2.0}});
  }
  // Other nets' routed arcs are copper like their tracks: a bump across one
  // would be a short.
  for (const json& arc : input::array_items(board, "arcs")) {
    if (placetools::net_of(arc).empty() || is_tuned_net(arc, net)) continue;
    // The clearance test works on the chords that stand in for the curve.
    for (const geom::Stadium& chord : route::arc_chords(arc)) {
      obstacles.push_back({std::string(input::get_str(arc, "layer")), chord});
    }
  }
  for (const json& via : input::array_items(board, "vias")) {
    if (is_tuned_net(via, net)) continue;
    obstacles.push_back({"*", geom::disc(input::object_point(via, "position"), input::get_f64_or(via, "size", 0.0) / 2.0)});
  }
  for (const json& pad : input::array_items(board, "pads")) {
    if (is_tuned_net(pad, net)) continue;
    // A pad that is drilled or on "*.Cu" blocks the bumps whatever layer the track is on.
    const bool through = input::get_str(pad, "layer") == "*.Cu" || input::get_f64_or(pad, "drill", 0.0) > 0.0;
    obstacles.push_back({through ? "*" : std::string(input::get_str(pad, "layer")), placetools::pad_shape(pad)});
  }
  const std::vector<Point> outline = input::board_outline_polygon(board);

  // These pointers refer into board, which stays unmodified for the whole call.
  std::vector<const json*> candidates;
  for (const json& track : input::array_items(board, "tracks")) {
    if (is_tuned_net(track, net)) candidates.push_back(&track);
  }
  // Long tracks have the most room, so they come first. The stable sort keeps board order among
  // equal lengths, so the same board gives the same plan.
  std::ranges::stable_sort(candidates, longer_track_first);

  json tried = json::array();
  for (const json* track : candidates) {
    const Point s = input::object_point(*track, "start"), e = input::object_point(*track, "end");
    const double w = input::get_f64_or(*track, "width", 0.0);
    const json* layer_value = input::member(*track, "layer");
    const std::string layer = layer_value && layer_value->is_string() ? layer_value->get<std::string>() : "F.Cu";
    const double len = track_length(*track);
    const json entry_track = json::array({point_pair(s), point_pair(e)});
    // The legs of a bump stand half a pitch apart, so the default leaves a copper gap of at least
    // 2c and at least one track width. With w = 0.2 and c = 0.2 the pitch is 1.2, the legs are 0.6
    // apart and the gap is 0.4.
    const double pitch = pitch_given ? pitch_arg->get<double>() : std::max(4.0 * w, 4.0 * c + 2.0 * w);
    // Holds back two track widths at each end. A 10 mm track with w = 0.2 and pitch 1.2 has room
    // for floor(9.2 / 1.2) = 7 bumps.
    const double room = std::floor(count_of((len - 4.0 * w) / pitch));
    // A bump adds twice its height, once going out and once coming back, while its top replaces an
    // equal stretch of track. For need = 8 and a limit of 3 that is ceil(8 / 6) = 2 bumps.
    const double wanted = std::ceil(count_of(need / (2.0 * amplitude_limit)));
    // More bumps than a meander sensibly holds count as no room too.
    if (room == 0.0 || wanted > room || wanted > kMaxBumps) {
      tried.push_back({{"track", entry_track}, {"why", "too short for the bumps this needs at this amplitude"}});
      continue;
    }
    // The checks above make this cast possible: wanted is finite and no more than kMaxBumps. At
    // least one bump is kept because n is a divisor next.
    const auto n = static_cast<std::size_t>(std::max(wanted, 1.0));
    const double bumps = static_cast<double>(n);
    // Rounding the count up leaves the height at or below the limit: 8 mm over 2 bumps gives 2 mm
    // each.
    const double h = need / (2.0 * bumps);
    const double ux = (e.x - s.x) / len, uy = (e.y - s.y) / len;
    // Centres the row of bumps: 2 bumps of pitch 1.2 on 10 mm leave a margin of 3.8 at each end.
    const double margin = (len - bumps * pitch) / 2.0, half = pitch / 2.0;

    std::optional<std::vector<Point>> chosen;
    const char* side_name = "left";
    for (const double side : {1.0, -1.0}) {
      // The sideways direction is the track's direction turned by 90 degrees, and side flips it.
      // For a track along +x, side 1 puts the bumps towards +y and is reported as "left".
      const Frame frame = {s.x, s.y, ux, side * -uy, uy, side * ux};
      std::vector<Point> points = {s};
      // Skips a point that falls on the previous one, as the first foot does on the start when
      // margin is 0, so the path has no zero-length segments.
      auto keep = [&](Point p) {
        const Point& last = points.back();
        if (std::abs(p.x - last.x) < 1e-9 && std::abs(p.y - last.y) < 1e-9) return;
        points.push_back(p);
      };
      for (std::size_t i = 0; i < n; ++i) {
        // Each bump fills the first half of its pitch and the second half stays flat. With margin
        // 3.8 and pitch 1.2, the first rises at 3.8 and returns at 4.4, and the next rises at 5.0.
        const double a = margin + static_cast<double>(i) * pitch;
        keep(frame_to_board(frame, a, 0));
        keep(frame_to_board(frame, a, h));
        keep(frame_to_board(frame, a + half, h));
        keep(frame_to_board(frame, a + half, 0));
      }
      keep(e);
      bool rejected = false;
      for (std::size_t k = 1; k < points.size() && !rejected; ++k) {
        for (const Obstacle& o : obstacles) {
          if (o.layer != layer && o.layer != "*") continue;
          // Distance is taken from the new track's centre line, so w = 0.2 and c = 0.2 require
          // 0.3. The 1e-9 lets copper at exactly the clearance pass.
          if (route::shape_segment_distance(o.shape, points[k - 1], points[k]) < w / 2.0 + c - 1e-9) {
            rejected = true;
            break;
          }
        }
      }
      // Fewer than three points enclose no area, so the outline test is skipped instead of turning
      // down every path.
      if (!rejected && outline.size() >= 3) {
        for (const Point& p : points) {
          if (!route::point_in_polygon(p.x, p.y, outline)) {
            rejected = true;
            break;
          }
        }
      }
      if (!rejected) {
        chosen = std::move(points);
        side_name = side > 0 ? "left" : "right";
        break;
      }
    }
    if (!chosen) {
      tried.push_back({{"track", entry_track}, {"why", "no clear room on either side for the bumps"}});
      continue;
    }
    // Measured on the unrounded points, while the path sent back is rounded. The gain should equal
    // need apart from floating-point error: 2 bumps of 2 mm add 8 mm.
    double new_len = 0.0;
    json path = json::array();
    for (std::size_t k = 0; k < chosen->size(); ++k) {
      if (k > 0) new_len += geom::distance((*chosen)[k - 1], (*chosen)[k]);
      path.push_back({{"x", r3((*chosen)[k].x)}, {"y", r3((*chosen)[k].y)}, {"layer", layer}});
    }
    const double added = new_len - len;
    // Success here means a plan was found, and changed stays false because the caller has to carry
    // it out. The track to remove is given with its start and end as stored, not rounded, so that
    // it can be matched.
    return {{"success", true},
            {"changed", false},
            {"net", net},
            {"lengthMm", r3(*cur)},
            {"targetMm", r3(target)},
            {"expectedMm", r3(*cur + added)},
            {"clearanceMm", c},
            {"plan",
             {{"layer", layer},
              {"replaces", entry_track},
              {"bumps", n},
              {"amplitudeMm", r3(h)},
              {"pitchMm", r3(pitch)},
              {"side", side_name},
              {"addsMm", r3(added)}}},
            {"remove",
             {{"tracks", json::array({{{"net", net},
                                       {"layer", layer},
                                       {"start", input::member_or_null(*track, "start")},
                                       {"end", input::member_or_null(*track, "end")}}})}}},
            {"routeNet", {{"net", net}, {"layer", layer}, {"width", w}, {"paths", json::array({std::move(path)})}}},
            {"revision", input::member_or_null(board, "revision")},
            {"_hint",
             "A plan: remove the one track in `remove` and route `routeNet` in its place, in one undo step, with "
             "expectedRevision: revision. net_lengths then shows the new length; every bump keeps clearanceMm from "
             "other nets' pads, routed tracks and vias."}};
  }
  // Reached when every candidate was turned down, or when there were none, as for a net routed
  // only with arcs; tried is then empty.
  json reply = input::error_reply("no_room", "no track of " + net + " has room for " + text::fixed_number(need, 2) +
                                                 " mm more");
  reply["lengthMm"] = r3(*cur);
  reply["targetMm"] = r3(target);
  reply["tried"] = std::move(tried);
  reply["_hint"] =
      "Lower maxAmplitudeMm for more, shorter bumps, raise it for fewer, or reroute the net with a longer straight run "
      "in open space.";
  return reply;
}

}  // namespace eda_checks::lengthtune
