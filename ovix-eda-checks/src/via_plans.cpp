// The two via plans: a grid of thermal vias inside a pad, and a fence of
// stitching vias beside chosen tracks and along the board edge.
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "eda_checks/features.hpp"
#include "eda_checks/input.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::features {

using nlohmann::json;

namespace {

json via_json(const ViaChoice& via) {
  return {{"sizeMm", via.size}, {"drillMm", via.drill}, {"from", via.from}};
}

json points_json(std::span<const Point> points) {
  json out = json::array();
  for (const Point& p : points) out.push_back(json::array({p.x, p.y}));
  return out;
}

constexpr auto& r3 = eda_checks::round3;

// floor(q) as a count, 0 for a negative or NaN quotient; infinity is kept.
double floor_count(double q) { return q >= 0.0 ? std::floor(q) : 0.0; }

json too_many_sites() {
  return input::error_reply("bad_args", "pitchMm is too small: the plan would try more than " +
                                            std::to_string(kMaxViaCandidates) + " via sites");
}

// One axis of the thermal grid: the number of steps across it, or none for
// an axis that gets no column (a pitch of 0 or less across a positive offset).
std::optional<double> grid_steps(double h, double pitch) {
  // With h at 0 the axis has a single site at the centre and takes no step, so even a zero pitch
  // is acceptable there.
  if (pitch <= 0.0) {
    if (h == 0.0) return 0.0;
    return std::nullopt;
  }
  // h is half the usable span, so the steps must fit in 2h. With h = 1.1 and pitch 1.0 this gives
  // 2 steps, hence 3 sites. An overflow to infinity is passed on for the caller's site limit to
  // refuse.
  const double steps = std::floor(2.0 * h / pitch);
  // A NaN pitch gets past the comparison above, and it must not reach the caller's conversion to
  // an integer.
  if (std::isnan(steps)) return std::nullopt;
  return steps;
}

}  // namespace

// Picks one pad of the part, lays a grid centred on it, drops the sites too near existing vias and
// returns the rest with a ready place_vias call. Bad arguments and a pad without a net are
// answered before any geometry is done.
json thermal_vias(const json& input) {
  const auto board = input::require_board(input);
  if (!board) return board.error();
  const json& args = input::args_of(input);
  const json* ref_value = input::member(args, "ref");
  if (!ref_value || !ref_value->is_string()) return input::error_reply("bad_args", "ref names the part (e.g. U3)");
  const std::string ref = ref_value->get<std::string>();

  std::vector<const json*> pads;
  for (const json& pad : input::array_items(**board, "pads")) {
    if (text::iequals_ascii(input::get_str(pad, "ref"), ref)) pads.push_back(&pad);
  }
  if (pads.empty()) return input::error_reply("part_not_found", ref + " has no pads on this board");

  const json* chosen = nullptr;
  const json* pad_arg = input::member(args, "pad");
  // A pad argument that is not text counts as absent, and the largest pad is chosen instead.
  if (pad_arg && pad_arg->is_string()) {
    for (const json* pad : pads) {
      if (text::iequals_ascii(input::get_str(*pad, "name"), pad_arg->get_ref<const std::string&>())) {
        chosen = pad;
        break;
      }
    }
    if (!chosen) {
      json reply = input::error_reply("no_such_pad", "that pad is not on the part");
      json names = json::array();
      for (const json* pad : pads) names.push_back(input::member_or_null(*pad, "name"));
      reply["pads"] = std::move(names);
      return reply;
    }
  } else {
    double best = -std::numeric_limits<double>::infinity();
    for (const json* pad : pads) {
      const double area = input::get_f64_or(*pad, "sizeX", 0.0) * input::get_f64_or(*pad, "sizeY", 0.0);
      // The first pad is taken whatever its area. With >=, the later of two equally large pads
      // wins.
      if (!chosen || area >= best) {
        chosen = pad;
        best = area;
      }
    }
  }
  const json& pad = *chosen;
  const std::string net(input::get_str(pad, "net"));
  const std::string pad_name(input::get_str(pad, "name"));
  if (net.empty()) {
    return input::error_reply("pad_has_no_net", ref + "." + pad_name + " is on no net: thermal vias would float");
  }

  const ViaChoice via = via_size_drill(input);
  // The default leaves 0.5 mm between neighbouring vias but never goes below 1 mm: a 0.6 mm via
  // gets 1.1, a 0.4 mm via gets 1.0.
  const double pitch = input::read_length_value(args, "pitchMm", std::max(via.size + 0.5, 1.0));
  const double inset = input::read_length_value(args, "insetMm", 0.1);
  const double x = input::get_f64_or(pad, "x", 0.0), y = input::get_f64_or(pad, "y", 0.0);
  const double sx = input::get_f64_or(pad, "sizeX", 0.0), sy = input::get_f64_or(pad, "sizeY", 0.0);
  const double theta = input::get_f64_or(pad, "rotation", 0.0) * std::numbers::pi / 180.0;
  // This is how far a via's centre may move from the pad's centre while the whole via stays inside
  // the inset. A 3 mm side with a 0.6 mm via and 0.1 inset leaves 1.1 mm. Zero still allows one
  // centred line, and a negative value means nothing fits.
  const double hx = sx / 2.0 - inset - via.size / 2.0;
  const double hy = sy / 2.0 - inset - via.size / 2.0;

  std::vector<Point> candidates;
  if (hx >= 0.0 && hy >= 0.0) {
    const auto nx = grid_steps(hx, pitch), ny = grid_steps(hy, pitch);
    if (nx && ny) {
      // Refused before any site is built: a tiny pitch would ask for millions.
      if ((*nx + 1.0) * (*ny + 1.0) > static_cast<double>(kMaxViaCandidates)) return too_many_sites();
      // The conversion must follow the limit test, because converting an infinite or huge double
      // to an integer is undefined.
      const auto cols = static_cast<std::size_t>(*nx), rows = static_cast<std::size_t>(*ny);
      const double c = std::cos(theta), s = std::sin(theta);
      for (std::size_t i = 0; i <= cols; ++i) {
        for (std::size_t j = 0; j <= rows; ++j) {
          // Subtracting half the steps centres the grid on the pad: 2 steps give -1, 0, 1 pitches
          // and 3 steps give -1.5, -0.5, 0.5, 1.5.
          const double u = (static_cast<double>(i) - *nx / 2.0) * pitch;
          const double v = (static_cast<double>(j) - *ny / 2.0) * pitch;
          // u and v run along the pad's own sides, so they are turned by its rotation before its
          // centre is added.
          candidates.push_back({r3(x + u * c - v * s), r3(y + u * s + v * c)});
        }
      }
    }
  }

  const double half = std::max(sx, sy) / 2.0;
  std::size_t existing = 0;
  std::vector<Point> planned;
  struct Via {
    Point at;
    // The least distance between this via's centre and a new one; a site exactly at it is kept.
    double reach;
  };
  std::vector<Via> vias;
  for (const json& v : input::array_items(**board, "vias")) {
    const json* position = input::member(v, "position");
    const Point at{position ? input::get_f64_or(*position, "x", 0.0) : 0.0,
                   position ? input::get_f64_or(*position, "y", 0.0) : 0.0};
    // The count covers an upright square as wide as the pad's longer side. It feeds the report and
    // the choice of error, while reach decides which sites are dropped.
    if (std::abs(at.x - x) <= half && std::abs(at.y - y) <= half) ++existing;
    // Both radii plus a 0.2 mm gap: two 0.6 mm vias need 0.8 mm between centres.
    vias.push_back({at, input::get_f64_or(v, "size", 0.0) / 2.0 + via.size / 2.0 + 0.2});
  }
  // Sites are tested against the board's vias, not against each other; between themselves the
  // pitch alone sets the distance.
  for (const Point& p : candidates) {
    bool clear = true;
    for (const Via& v : vias) {
      if (std::hypot(p.x - v.at.x, p.y - v.at.y) < v.reach) {
        clear = false;
        break;
      }
    }
    if (clear) planned.push_back(p);
  }

  json plan = {{"part", ref},
               {"pad", input::member_or_null(pad, "name")},
               {"net", net},
               {"padMm", json::array({input::member_or_null(pad, "sizeX"), input::member_or_null(pad, "sizeY")})},
               {"vias", planned.size()},
               {"existingVias", existing},
               {"skippedNearExisting", candidates.size() - planned.size()},
               {"pitchMm", pitch},
               {"via", via_json(via)},
               {"points", points_json(planned)}};
  // The plan travels with the error too, so the caller can see which pad, via and pitch led to no
  // sites.
  if (planned.empty()) {
    json reply = existing > 0
                     ? input::error_reply("already_has_vias", "the pad's existing vias leave no room for more at this pitch")
                     : input::error_reply("pad_too_small", "no via fits inside the pad at this size and inset");
    reply["planned"] = std::move(plan);
    return reply;
  }
  return {{"success", true},
          {"planned", std::move(plan)},
          {"apply", place_vias_plan(planned, net, via.size, via.drill)},
          {"_hint",
           "A plan only: run place_vias with apply.args. Vias inside the pad carry its heat to the other layers' copper: "
           "pour the net on the far side (apply_pours) so they have somewhere to go. Open vias in a pad wick solder: ask "
           "the fab to tent or plug them, or use 0.3 mm or smaller drills. run_drc afterwards."}};
}

namespace {

struct FenceTrack {
  Point start;
  Point end;
};

// The stations along a track of length L: n = floor(L / pitch), n + 1 of them
// (both ends), or one at the middle for n = 0.
double station_count(double length, double pitch) {
  // The fence loop in via_fence must produce this same number of stations, since the limit check
  // and the reserved space are based on it.
  const double n = floor_count(length / pitch);
  return n == 0.0 ? 1.0 : n + 1.0;
}

// Walks the edge candidates of the outline: fn(point) for each, in order.
template <class Fn>
void edge_walk(std::span<const Point> outline, double inset, double pitch, Fn&& fn) {
  // Only the sign of this sum is used. It tells which way the outline winds, and s then flips the
  // sideways shift so that the sites move inwards for either winding.
  double shoelace = 0.0;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const Point a = outline[i], b = outline[(i + 1) % outline.size()];
    shoelace += a.x * b.y - b.x * a.y;
  }
  const double s = shoelace > 0.0 ? 1.0 : -1.0;
  // Distance into the next edge at which the next site falls, so the spacing runs on round a
  // corner instead of restarting.
  double carry = 0.0;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const Point a = outline[i], b = outline[(i + 1) % outline.size()];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    // A repeated outline point has no direction to divide by; skipping it leaves the carry as it
    // was.
    if (len == 0.0) continue;
    const double ux = (b.x - a.x) / len, uy = (b.y - a.y) / len;
    // Sites keep the inset from both ends of an edge. On a 10 mm edge with inset 0.8 and pitch 4
    // they fall at 0.8, 4.8 and 8.8; the next would be 12.8, so 2.8 is carried over.
    double t = std::max(carry, inset);
    while (t <= len - inset) {
      // A false from fn ends the whole walk, not just this edge. The loop itself ends only because
      // the caller has made sure that the pitch is above 0.
      if (!fn(Point{a.x + ux * t - inset * uy * s, a.y + uy * t + inset * ux * s})) return;
      t += pitch;
    }
    carry = std::max(t - len, 0.0);
  }
}

}  // namespace

// Puts a row of candidate sites on each side of the chosen tracks, a line of them inside the board
// edge, or both, and lets pick_via_sites keep those that fit. Arguments are settled first, then
// the candidates are counted, and only then are they built.
json via_fence(const json& input) {
  const auto board_or = input::require_board(input);
  if (!board_or) return board_or.error();
  const json& board = **board_or;
  const json& args = input::args_of(input);
  const json* via_net_value = input::member(args, "viaNet");
  if (!via_net_value || !via_net_value->is_string()) {
    return input::error_reply("bad_args", "viaNet is the net the fence ties to, usually GND");
  }
  const std::string via_net = via_net_value->get<std::string>();
  bool known = false;
  for (const json& n : input::array_items(board, "nets")) {
    if (n.is_string() && text::iequals_ascii(n.get_ref<const std::string&>(), via_net)) known = true;
  }
  if (!known) {
    json reply = input::error_reply("no_such_net", via_net + " is not a net on this board");
    reply["nets"] = input::member_or_null(board, "nets");
    return reply;
  }
  std::vector<std::string> nets;
  if (const json* list = input::member(args, "nets"); list && list->is_array()) {
    std::size_t pos = 0;
    while (auto name = input::next_string_item(*list, pos)) nets.push_back(std::move(*name));
  }
  const json* edge_value = input::member(args, "edge");
  // Only the boolean true turns the edge fence on; text or a number leaves it off.
  const bool edge = edge_value && edge_value->is_boolean() && edge_value->get<bool>();
  if (nets.empty() && !edge) {
    return input::error_reply(
        "bad_args", "name nets to fence (e.g. [\"ANT_RF\"]) and/or edge:true for a fence round the board edge");
  }

  const ViaChoice via = via_size_drill(input);
  const double clearance = input::read_length_value(args, "clearance", 0.2);
  // NaN marks a pitch that was not given, so the frequency below can tell it apart from a real
  // value.
  const double pitch_arg = input::read_length_value(args, "pitchMm", std::nan(""));
  const bool pitch_given = !std::isnan(pitch_arg);
  double pitch = pitch_given ? pitch_arg : 2.0;
  if (const json* f = input::member(args, "freqGHz"); f && f->is_number() && f->get<double>() > 0.0) {
    // The result shrinks in proportion to the frequency: about 8.13 mm at 1 GHz and 0.81 mm at 10
    // GHz. It can only tighten a given pitch, but without one it replaces the 2 mm default even
    // when it is larger.
    const double wave = 299.79 / f->get<double>() / 1.8439088914585775 / 20.0;
    pitch = pitch_given ? std::min(pitch_arg, wave) : wave;
  }
  // The candidates are spaced by the pitch: one that is not above 0 would
  // never end the walk along a track or the edge.
  if (!(pitch > 0.0)) return input::error_reply("bad_args", "pitchMm must be above 0");

  auto fenced = [&](const json& track) {
    const std::string_view net = input::get_str(track, "net");
    for (const std::string& n : nets) {
      if (text::iequals_ascii(net, n)) return true;
    }
    return false;
  };
  double widest = 0.0;
  std::vector<FenceTrack> tracks;
  for (const json& track : input::array_items(board, "tracks")) {
    if (!fenced(track)) continue;
    widest = std::max(widest, input::get_f64_or(track, "width", 0.0));
    if (!input::get_str(track, "layer").ends_with(".Cu")) continue;
    const json* s = input::member(track, "start");
    const json* e = input::member(track, "end");
    tracks.push_back({{s ? input::get_f64_or(*s, "x", 0.0) : 0.0, s ? input::get_f64_or(*s, "y", 0.0) : 0.0},
                      {e ? input::get_f64_or(*e, "x", 0.0) : 0.0, e ? input::get_f64_or(*e, "y", 0.0) : 0.0}});
  }
  // One offset serves every fenced track, so it is based on the widest. Width 0.4, clearance 0.2
  // and a 0.6 mm via give 0.2 + 0.2 + 0.3 + 0.1 = 0.8 mm from the centreline.
  const double offset = input::read_length_value(args, "offsetMm", widest / 2.0 + clearance + via.size / 2.0 + 0.1);
  const double inset = input::read_length_value(args, "edgeInsetMm", via.size / 2.0 + 0.5);
  const std::vector<Point> outline = input::board_outline_polygon(board);

  // Count first: a tiny pitch is refused before any candidate is built.
  double count = 0.0;
  for (const FenceTrack& t : tracks) {
    const double len = std::hypot(t.end.x - t.start.x, t.end.y - t.start.y);
    // Each station yields a site on either side, hence the 2. The count is a double because a tiny
    // pitch can make it infinite, which an integer could not hold.
    if (len > 0.0) count += 2.0 * station_count(len, pitch);
  }
  const auto limit = static_cast<double>(kMaxViaCandidates);
  if (edge && count <= limit) {
    // Running the real walk keeps this count in step with the later pass, and stopping past the
    // limit keeps a tiny pitch from looping for long.
    edge_walk(outline, inset, pitch, [&](Point) { return ++count <= limit; });
  }
  if (count > limit) return too_many_sites();

  std::vector<Point> candidates;
  // The limit test above bounds the count, so the conversion and the allocation stay small.
  candidates.reserve(static_cast<std::size_t>(count));
  for (const FenceTrack& t : tracks) {
    const double len = std::hypot(t.end.x - t.start.x, t.end.y - t.start.y);
    if (len == 0.0) continue;
    const double ux = (t.end.x - t.start.x) / len, uy = (t.end.y - t.start.y) / len;
    const double n = floor_count(len / pitch);
    auto station = [&](double at) {
      const double px = t.start.x + ux * at, py = t.start.y + uy * at;
      // The pair is shifted at right angles to the track, once to each side.
      candidates.push_back({px - offset * uy, py + offset * ux});
      candidates.push_back({px + offset * uy, py - offset * ux});
    };
    if (n == 0.0) {
      station(len / 2.0);
    } else {
      const auto steps = static_cast<std::size_t>(n);
      // Stations are stretched to reach both ends, so they are never closer than the pitch: 5 mm
      // at pitch 2 gives 0, 2.5 and 5. A 1.5 mm track has one station, at 0.75.
      for (std::size_t k = 0; k <= steps; ++k) station(static_cast<double>(k) * len / n);
    }
  }
  if (edge) {
    edge_walk(outline, inset, pitch, [&](Point p) {
      candidates.push_back(p);
      return true;
    });
  }

  const input::CopperObstacles copper = input::read_copper_obstacles(board, via_net);
  // The spacing is below the full pitch so that neighbours in a row survive, while sites crowding
  // at bends or between nearby tracks are thinned: pitch 2 requires 1.2 mm. Track sites are listed
  // before edge sites, so they win such conflicts.
  const std::vector<Point> picked = pick_via_sites(outline, candidates, 0.6 * pitch, via.size, clearance, 0.3, 5000,
                                                   copper.obstacles, copper.via_centres, {}, {});
  json plan = {{"vias", picked.size()},     {"candidates", candidates.size()}, {"via", via_json(via)},
               {"pitchMm", r3(pitch)},      {"offsetMm", r3(offset)},          {"points", points_json(picked)}};
  if (picked.empty()) {
    json reply = input::error_reply("no_room", "no fence via fits");
    reply["planned"] = std::move(plan);
    reply["_hint"] = "Lower clearance or size, change offsetMm, or check the nets have tracks.";
    return reply;
  }
  return {{"success", true},
          {"planned", std::move(plan)},
          {"apply", place_vias_plan(picked, via_net, via.size, via.drill)},
          {"_hint",
           "A plan only: run place_vias with apply.args, then repour so pours join the vias, then run_drc. candidates - "
           "vias are the spots where other copper, a pad or the edge was too close."}};
}

}  // namespace eda_checks::features
