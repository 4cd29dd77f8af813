/*
 * Plans copper teardrops where track ends meet vias or pads, and returns them as a JSON reply. It
 * first gathers the usable tracks, then the joints of the targeted kinds, then the copper that a
 * drop could come too close to. Each track end is matched to a joint, given a four-cornered
 * outline through local_to_board and measured against copper of other nets. It ends up in the
 * drops, in the skipped list, or in neither where there is no joint or no useful widening. The
 * joint and obstacle lists must be complete before that loop, which keeps pointers into them.
 */
#include "eda_checks/teardrops.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_checks/route.hpp"
#include "route_arcs.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::teardrops {

using nlohmann::json;
using geom::Point;
using route::CopperShape;

// The frame holds the origin, then the direction of a, then the direction of b. With {10, 5, 0, 1,
// -1, 0}, the local point a = 2, b = 1 lands at 9, 7.
geom::Point local_to_board(const Frame& f, double a, double b) {
  return {f[0] + f[2] * a + f[4] * b, f[1] + f[3] * a + f[5] * b};
}

std::optional<std::string> next_target_item(const json& targets, std::size_t& pos) {
  return input::next_lowercase_item(targets, pos);
}

namespace {

constexpr auto& r3 = eda_checks::round3;


// Tracks and arcs must pass this test to take part, either as something to widen or as an
// obstacle. Vias and pads do not go through it.
bool considered(const json& item) {
  return !placetools::net_of(item).empty() && input::get_str(item, "layer").ends_with(".Cu");
}

// This decides both which target name a pad answers to and whether its copper counts on every
// layer.
bool through_pad(const json& pad) {
  return input::get_f64_or(pad, "drill", 0.0) > 0.0 || input::get_str(pad, "layer") == "*.Cu";
}

struct Joint {
  std::string label;
  std::string net;
  Point centre;
  double size = 0.0;
  std::optional<std::string> layer;  // none: every layer
};

struct Obstacle {
  std::string net;
  std::string layer;  // empty: every layer
  CopperShape shape;
};

}  // namespace

json teardrops(const json& input) {
  const auto board_or = input::require_board(input);
  if (!board_or) return board_or.error();
  const json& board = **board_or;
  const json& args = input::args_of(input);

  std::vector<std::string> targets = {"via", "tht"};
  // A given array replaces the defaults even when it is empty, in which case no joint is targeted
  // and no drop is planned.
  if (const json* t = input::member(args, "targets"); t && t->is_array()) {
    targets.clear();
    std::size_t pos = 0;
    while (auto name = next_target_item(*t, pos)) targets.push_back(std::move(*name));
  }
  auto targeted = [&](std::string_view kind) { return std::ranges::find(targets, kind) != targets.end(); };
  const double length_ratio = input::get_f64_or(args, "lengthRatio", 0.5);
  const double width_ratio = input::get_f64_or(args, "widthRatio", 1.0);
  // The argument can raise the clearance but not lower it below the board's rule. Asking for 0.1
  // with a rule of 0.15 gives 0.15, and with no rule it gives 0.2.
  const double c = std::max(input::get_f64_or(args, "clearanceMm", 0.0),
                            input::rules_clearance_mm(input::read_rules(input)).value_or(0.2));

  std::vector<const json*> tracks;
  for (const json& t : input::array_items(board, "tracks")) {
    if (considered(t)) tracks.push_back(&t);
  }

  std::vector<Joint> joints;
  if (targeted("via")) {
    for (const json& via : input::array_items(board, "vias")) {
      joints.push_back({"via", placetools::net_of(via), input::object_point(via, "position"), input::get_f64_or(via, "size", 0.0), {}});
    }
  }
  for (const json& pad : input::array_items(board, "pads")) {
    const bool tht = through_pad(pad);
    // A pad of an untargeted kind gets no joint, but it still becomes an obstacle further down.
    if (!targeted(tht ? "tht" : "smd")) continue;
    Joint j{std::string(input::get_str(pad, "ref")) + "." + std::string(input::get_str(pad, "name")),
            placetools::net_of(pad),
            {input::get_f64_or(pad, "x", 0.0), input::get_f64_or(pad, "y", 0.0)},
            std::min(input::get_f64_or(pad, "sizeX", 0.0), input::get_f64_or(pad, "sizeY", 0.0)),
            {}};
    if (!tht) j.layer = std::string(input::get_str(pad, "layer"));
    joints.push_back(std::move(j));
  }

  std::vector<Obstacle> obstacles;
  for (const json* t : tracks) {
    obstacles.push_back({placetools::net_of(*t), std::string(input::get_str(*t, "layer")),
                         geom::Stadium{{input::object_point(*t, "start"), input::object_point(*t, "end")}, input::get_f64_or(*t, "width", 0.0) / 2.0}});
  }
  // Routed arcs are copper like tracks: a teardrop over one would be a short.
  for (const json& arc : input::array_items(board, "arcs")) {
    if (!considered(arc)) continue;
    for (const geom::Stadium& chord : route::arc_chords(arc)) {
      obstacles.push_back({placetools::net_of(arc), std::string(input::get_str(arc, "layer")), chord});
    }
  }
  for (const json& via : input::array_items(board, "vias")) {
    obstacles.push_back(
        {placetools::net_of(via), "", geom::disc(input::object_point(via, "position"), input::get_f64_or(via, "size", 0.0) / 2.0)});
  }
  for (const json& pad : input::array_items(board, "pads")) {
    obstacles.push_back({placetools::net_of(pad), through_pad(pad) ? "" : std::string(input::get_str(pad, "layer")),
                         placetools::pad_shape(pad)});
  }

  json drops = json::array();
  json skipped = json::array();
  for (const json* t : tracks) {
    const std::string net = placetools::net_of(*t);
    const std::string layer(input::get_str(*t, "layer"));
    const double w = input::get_f64_or(*t, "width", 0.0);
    const Point ends[2] = {input::object_point(*t, "start"), input::object_point(*t, "end")};
    // The ends are handled separately, so one track can get two drops.
    for (int e = 0; e < 2; ++e) {
      const Point end = ends[e], far = ends[1 - e];
      const Joint* joint = nullptr;
      for (const Joint& j : joints) {
        // The first match wins. Via joints come before pad joints in the list, so a via on a pad's
        // centre takes precedence when both are targeted.
        if (j.net == net && (!j.layer || *j.layer == layer) && geom::distance(j.centre, end) < 0.01) {
          joint = &j;
          break;
        }
      }
      if (!joint) continue;
      const double d = joint->size, r = d / 2.0;
      const double L = geom::distance(joint->centre, far);
      // A far end on the joint's centre gives no direction, and the unit vector below would divide
      // by almost nothing.
      if (L < 1e-6) continue;
      // Half the width at the joint is capped at the joint's radius, so a widthRatio above 1
      // changes nothing.
      const double hw = std::min(r, r * width_ratio);
      // A track nearly as wide as the drop gains nothing from one. On a 0.6 mm via at ratio 1 the
      // limit is 0.54 mm.
      if (w >= 0.9 * 2.0 * hw) continue;
      const double ux = (far.x - joint->centre.x) / L, uy = (far.y - joint->centre.y) / L;
      // The tip is measured from the joint's centre and stops at 80% of the way to the far end.
      // For size 0.6 and ratio 0.5 it is 0.6 mm out, but 0.4 mm when L is 0.5. A tip that does not
      // get past the radius would lie within the joint, so the next line drops it.
      const double tl = std::min(r + d * length_ratio, 0.8 * L);
      if (!(tl > r)) continue;
      const Frame frame = {joint->centre.x, joint->centre.y, ux, uy, -uy, ux};
      // The corners as they will be drawn (to 0.001 mm) are the ones tested:
      // rounding after the test could bring a drop inside the clearance.
      std::vector<Point> corners = {local_to_board(frame, 0, hw), local_to_board(frame, tl, w / 2.0),
                                    local_to_board(frame, tl, -w / 2.0), local_to_board(frame, 0, -hw)};
      for (Point& p : corners) p = {r3(p.x), r3(p.y)};
      const CopperShape polygon = geom::Polygon{corners};
      const Obstacle* hit = nullptr;
      for (const Obstacle& o : obstacles) {
        if (o.net == net || !(o.layer.empty() || o.layer == layer)) continue;
        // The small tolerance lets a gap equal to the clearance pass despite floating-point error.
        // The search stops at the first conflict, so the net named in the reply need not be the
        // nearest.
        if (route::shape_gap(polygon, o.shape) < c - 1e-9) {
          hit = &o;
          break;
        }
      }
      if (hit) {
        skipped.push_back({{"at", joint->label},
                           {"net", joint->net},
                           {"layer", layer},
                           {"why", "no room: it would come within " + text::plain_number(c) + " mm of " + hit->net}});
        continue;
      }
      json points = json::array();
      for (const Point& p : corners) points.push_back(json::array({p.x, p.y}));
      drops.push_back({{"at", joint->label}, {"net", joint->net}, {"layer", layer}, {"points", std::move(points)}});
    }
  }

  // The count has to be read before drops is moved into the reply.
  const std::size_t count = drops.size();
  return {{"success", true},
          {"teardrops", std::move(drops)},
          {"count", count},
          {"skipped", std::move(skipped)},
          {"clearanceMm", c},
          {"targets", targets},
          {"lengthRatio", length_ratio},
          {"widthRatio", width_ratio},
          {"revision", input::member_or_null(board, "revision")},
          {"_hint",
           "A plan: draw each teardrop as a filled copper polygon on its layer and net (the tool's own teardrop command "
           "where it has one), with expectedRevision: revision, then repour. Each keeps clearanceMm from other nets' "
           "copper; skipped names the joints with no room."}};
}

}  // namespace eda_checks::teardrops
