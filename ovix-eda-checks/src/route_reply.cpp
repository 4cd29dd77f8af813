// The route planner's reply: the grid path straightened into straight and
// 45-degree runs and written as the arguments of route_net, or, when no path
// was found, why not (the avoided pours at the pads, the keep-outs across the
// way, whether a path exists without the pour avoidance, the node limit).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "eda_checks/input.hpp"
#include "eda_checks/route_plan.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::route {
namespace {

using nlohmann::json;

// Runs the whole plan and words its outcome: plan_route reads the context, builds the world,
// searches the grid and passes the result to route_reply, while a context failure or an early
// answer from the search ends the call sooner. A found path goes through smoothed, if wanted, and
// then drop_collinear before its corners become waypoints. Without a path, not_found_reply
// collects evidence and may call plan_route a second time without the avoidance. Path nodes are
// indices into the result's xs and ys and the context's layers, so they mean something only
// together with those.
constexpr double kTol = 1e-9;
constexpr std::string_view kAlgorithm = "bounded A* in orthogonal and 45-degree steps";
constexpr std::string_view kSmoothedAlgorithm =
    "bounded A* in orthogonal and 45-degree steps, smoothed to straight and 45-degree segments";
constexpr std::string_view kHintThroughPours =
    "A plan only: pass routeNet to route_net unchanged (with expectedRevision: revision). The route runs through the "
    "pours in crossesPours: after the repour, check that none of those nets split in two (routing_state's "
    "splitNets), or plan again keeping out of them: avoidPours: true (or a list of the nets whose pours to keep out "
    "of), or pourCost: 2 to prefer going round them where a way exists. A layer change is two waypoints at the same "
    "point, where route_net places a via.";
constexpr std::string_view kHintClear =
    "A plan only: pass routeNet to route_net unchanged (with expectedRevision: revision). A layer change is two "
    "waypoints at the same point, where route_net places a via. Pours (and a hatched pour's net-less pieces) are not "
    "obstacles: repour after placing the route. The path runs on the grid in orthogonal and 45-degree steps: a finer "
    "gridMm finds tighter paths and searches longer.";
constexpr std::string_view kReasonHeldWrong =
    "no legal path: an avoided pour touches an end pad without holding it (avoidedPoursHere), so the route cannot "
    "leave the pad without entering it. Try pourCost instead of avoidPours, or drop that net from avoidPours";
constexpr std::string_view kReasonAvoided =
    "no path keeps out of the avoided pours: every way between the pads crosses one (a path through them exists: "
    "withoutAvoid). Use pourCost to go round them where it can, or drop a net from avoidPours";
constexpr std::string_view kReasonKeepouts =
    "no legal path: keepout areas (keepoutsInTheWay) and other copper close every way between the pads. Allow more "
    "layers, or move the keepout or a pad";
constexpr std::string_view kReasonLimit = "no path within the search limit (maxNodes): try a coarser gridMm or a higher maxNodes";
constexpr std::string_view kReasonWindow =
    "no legal path within the search window round the pads (planner.searchWindow): at this gridMm the cell budget "
    "keeps the search off the rest of the board. A coarser gridMm searches farther";
constexpr std::string_view kReasonBlocked =
    "no legal path on this grid: other copper, the outline or the clearance blocks every way. A fine-pitch pad (0.5 "
    "mm pitch) usually needs gridMm 0.1 to escape; more layers give more room";

// The not-found reply passes no smooth value, which leaves the "smooth" member out and names the
// plain algorithm, as no path was there to smooth.
json planner_of(const PlanContext& ctx, const SearchResult& result, std::optional<bool> smooth) {
  json planner = {{"algorithm", smooth.value_or(false) ? kSmoothedAlgorithm : kAlgorithm},
                  {"widthFrom", ctx.width_from},
                  {"viaFrom", ctx.via_from},
                  {"gridMm", ctx.grid},
                  {"layers", ctx.layers},
                  {"viasCheckedOn", ctx.copper_layers},
                  {"clearanceMm", ctx.clearance},
                  {"edgeClearanceMm", ctx.edge_clearance},
                  {"avoidPours", ctx.avoid_arg},
                  {"avoidExempt", ctx.avoid_exempt},
                  {"pourCost", ctx.pour_cost},
                  {"keepouts", {{"noTracks", ctx.no_tracks.size()}, {"noVias", ctx.no_vias.size()}}},
                  {"expandedNodes", result.expanded}};
  if (smooth) planner["smooth"] = *smooth;
  if (result.window) {
    const BBox& w = *result.window;
    planner["searchWindow"] = {round3(w.min_x), round3(w.min_y),
                               round3(w.max_x), round3(w.max_y)};
  }
  return planner;
}

// The grid path straightened: from each corner taken, the farthest node of
// the same layer that a horizontal, vertical or exactly 45-degree shortcut
// reaches legally, crossing no pour the grid path did not cross.
std::vector<GridNode> smoothed(const RouteWorld& world, const std::vector<GridNode>& path, const auto& point_of) {
  const PlanContext& ctx = world.context();
  const double half = ctx.width / 2.0;
  // Needs a path of at least one node; front() of an empty one is undefined.
  std::vector<GridNode> corners{path.front()};
  std::size_t i = 0;
  const std::size_t n = path.size();
  while (i + 1 < n) {
    const std::uint32_t layer = path[i].layer;
    // Smoothing never reaches across a layer change: the node on the new layer is taken as it is,
    // so both nodes of the via survive as corners.
    if (path[i + 1].layer != layer) {
      corners.push_back(path[++i]);
      continue;
    }
    std::vector<std::size_t> base = world.pours_crossed(point_of(path[i]), point_of(path[i + 1]), layer);
    // The next node is the fallback and needs no check, so i advances in each round and the loop
    // ends even when no shortcut is legal.
    std::size_t best = i + 1;
    const Point a = point_of(path[i]);
    // A node that fails does not end the scan, because a farther one may line up again. On the
    // path (0,0), (1,0), (2,1), (2,2) the third node is off by 2 and 1 and fails, but the fourth
    // is off by 2 and 2 and can be reached at 45 degrees.
    for (std::size_t j = i + 2; j < n && path[j].layer == layer; ++j) {
      // Collected before any test can skip this node, so base covers all the pours the grid path
      // crosses from i to j, also along steps whose own shortcut failed.
      for (const std::size_t p : world.pours_crossed(point_of(path[j - 1]), point_of(path[j]), layer)) {
        if (std::ranges::find(base, p) == base.end()) base.push_back(p);
      }
      const Point b = point_of(path[j]);
      const double dx = std::abs(b.x - a.x), dy = std::abs(b.y - a.y);
      // The tolerance takes up rounding in the coordinates; without it a true diagonal could miss
      // by the last bit.
      if (!(dx < kTol || dy < kTol || std::abs(dx - dy) < kTol)) continue;
      if (!world.segment_inside_outline(a, b, half) ||
          !world.segment_clear_of_obstacles(a, b, half, ctx.layers[layer])) {
        continue;
      }
      const auto crossed = world.pours_crossed(a, b, layer);
      // A pour the grid path already crossed is still refused if it is an avoided one; the shorter
      // reach found so far then stands.
      const bool pours_ok = std::ranges::all_of(crossed, [&](std::size_t p) {
        return std::ranges::find(base, p) != base.end() && !world.pour_avoided(p);
      });
      // j only grows, so the last legal node is also the farthest.
      if (pours_ok) best = j;
    }
    corners.push_back(path[best]);
    i = best;
  }
  return corners;
}

json found_reply(const RouteWorld& world, const SearchResult& result) {
  const PlanContext& ctx = world.context();
  const auto point_of = [&](const GridNode& node) { return Point{result.xs[node.x], result.ys[node.y]}; };
  // Collinear nodes are dropped with or without smoothing; for an unsmoothed path this is what
  // merges the single grid steps into runs.
  const std::vector<GridNode> corners =
      drop_collinear(ctx.smooth ? smoothed(world, result.path, point_of) : result.path, result.xs, result.ys);

  double length = 0.0;
  json crosses = json::array();
  json via_at = json::array();
  json waypoints = json::array({{{"pad", pad_label(*ctx.from)}}});
  const std::size_t m = corners.size();
  for (std::size_t k = 0; k + 1 < m; ++k) {
    const GridNode &p = corners[k], &q = corners[k + 1];
    const Point a = point_of(p), b = point_of(q);
    // A pair on one layer adds length and crossed pours; a pair on two layers is a via and adds
    // only its position.
    if (p.layer == q.layer) {
      length += std::hypot(b.x - a.x, b.y - a.y);
      for (const std::size_t i : world.pours_crossed(a, b, p.layer)) {
        // Compared by net and layer, so two pours of one net on the same layer, or one pour
        // crossed twice, are listed once.
        const json entry = {{"net", ctx.pours[i].net}, {"layer", ctx.pours[i].layer}};
        if (std::ranges::find(crosses, entry) == crosses.end()) crosses.push_back(entry);
      }
    } else {
      via_at.push_back(json::array({a.x, a.y}));
    }
    // The last corner is skipped because the "to" pad stands for it, as the "from" pad does for
    // the first. Corners A, B, C, D give from, B, C, to; at a via B and C share x and y and differ
    // in layer.
    if (k + 1 < m - 1) waypoints.push_back({{"x", b.x}, {"y", b.y}, {"layer", ctx.layers[q.layer]}});
  }
  waypoints.push_back({{"pad", pad_label(*ctx.to)}});

  // Read before crosses is moved into the reply below. In the same way "vias" takes its count
  // before "viaAt" moves the list, which holds because a braced list is evaluated from left to
  // right.
  const bool through_pours = !crosses.empty();
  return {{"success", true},
          {"found", true},
          {"lengthMm", round3(length)},
          {"vias", via_at.size()},
          {"viaAt", std::move(via_at)},
          {"routeNet",
           {{"net", ctx.board_net},
            {"layer", ctx.layers[corners.front().layer]},
            {"width", ctx.width},
            {"viaSize", ctx.via_size},
            {"viaDrill", ctx.via_drill},
            {"paths", json::array({std::move(waypoints)})}}},
          {"planner", planner_of(ctx, result, ctx.smooth)},
          {"crossesPours", std::move(crosses)},
          {"avoidPours", ctx.avoid_arg},
          {"pourCost", ctx.pour_cost},
          {"revision", ctx.revision},
          {"_hint", through_pours ? kHintThroughPours : kHintClear}};
}

json not_found_reply(const RouteWorld& world, const SearchResult& result, const json& input) {
  const PlanContext& ctx = world.context();
  const bool avoiding = ctx.avoid.kind != AvoidSet::Kind::none;
  // False when the search spent its node allowance. The lack of a path then proves nothing, so the
  // reasons that blame pours or keep-outs for closing the way require it to be true, apart from
  // the one for a pour at an end pad.
  const bool below_limit = result.expanded < ctx.max_nodes;
  // How near an avoided pour must be to count as lying at a pad: with width 0.25, grid 0.5 and
  // clearance 0.2 it is 0.125 + 0.5 + 0.2 = 0.825 mm.
  const double reach = ctx.width / 2.0 + ctx.grid + ctx.clearance;

  bool held_wrong = false;
  json ends = json::array();
  for (const json* pad : {ctx.from, ctx.to}) {
    json here = json::array();
    if (avoiding) {
      const Point c{input::get_f64_or(*pad, "x", 0.0), input::get_f64_or(*pad, "y", 0.0)};
      const auto on = pad_layers(*pad, ctx.copper_layers);
      for (std::size_t i = 0; i < ctx.pours.size(); ++i) {
        const RoutePour& pour = ctx.pours[i];
        if (!ctx.avoid.holds(pour.net) || std::ranges::find(on, pour.layer) == on.end()) continue;
        // The segment from c to c is a point, and a point inside the pour measures 0, so pours
        // that hold the pad are listed along with those close by.
        if (!(shape_segment_distance(pour.shape, c, c) <= reach)) continue;
        // Relies on read_plan_context having added the exempt indices in ascending order.
        const bool exempt = std::ranges::binary_search(ctx.exempt, i);
        held_wrong = held_wrong || !exempt;
        here.push_back({{"net", pour.net}, {"layer", pour.layer}, {"exempt", exempt}});
      }
    }
    ends.push_back({{"pad", pad_label(*pad)}, {"avoidedPoursHere", std::move(here)}});
  }

  json in_the_way = json::array();
  for (const auto* list : {&ctx.no_tracks, &ctx.no_vias}) {
    for (const KeepoutArea& area : *list) {
      // An area that shares no layer with the route cannot have stood in its way and is not
      // reported.
      const bool on_route = std::ranges::any_of(
          area.layers, [&](const std::string& l) { return std::ranges::find(ctx.layers, l) != ctx.layers.end(); });
      // The test is the straight line between the pad centres. The distance to a polygon is 0
      // where the line touches or enters it and positive elsewhere, so the areas listed are those
      // across the direct way.
      if (!on_route || !(shape_segment_distance(area.shape, ctx.from_centre, ctx.to_centre) <= 0.0)) continue;
      json entry = area.description;
      entry["layers"] = area.layers;
      in_the_way.push_back(std::move(entry));
    }
  }

  json without_avoid = nullptr;
  // Not tried after a search that hit its limit, as the result would not show whether the
  // avoidance was to blame.
  if (avoiding && below_limit) {
    json again = input;
    // The contains test comes first because operator[] would add a null "args" to an object that
    // has none.
    if (json* args = again.is_object() && again.contains("args") ? &again["args"] : nullptr; args && args->is_object()) {
      // Also what ends the recursion: the second run has nothing to avoid and so starts no third.
      // pourCost and the other arguments stay as they were.
      args->erase("avoidPours");
    }
    const json other = plan_route(again);
    const json* found = input::member(other, "found");
    if (found && found->is_boolean() && found->get<bool>()) {
      without_avoid = {{"found", true},
                       {"lengthMm", input::member_or_null(other, "lengthMm")},
                       {"vias", input::member_or_null(other, "vias")},
                       {"crossesPours", input::member_or_null(other, "crossesPours")}};
    }
  }

  // The first match wins, from the most specific cause to the most general. An avoided pour at a
  // pad comes before the node limit, and the search window is blamed only when the limit was not
  // reached and no keep-out lies across the way.
  std::string_view reason = kReasonBlocked;
  if (avoiding && held_wrong) {
    reason = kReasonHeldWrong;
  } else if (avoiding && below_limit && !without_avoid.is_null()) {
    reason = kReasonAvoided;
  } else if (!in_the_way.empty() && below_limit) {
    reason = kReasonKeepouts;
  } else if (!below_limit) {
    reason = kReasonLimit;
  } else if (result.window) {
    reason = kReasonWindow;
  }
  return {{"success", true},
          {"found", false},
          {"reason", reason},
          {"expandedNodes", result.expanded},
          {"revision", ctx.revision},
          {"ends", std::move(ends)},
          {"withoutAvoid", std::move(without_avoid)},
          {"keepoutsInTheWay", std::move(in_the_way)},
          {"planner", planner_of(ctx, result, std::nullopt)}};
}

}  // namespace

// Each corner is judged against its neighbours in the input, not against the last one kept. Lists
// under three corners have nothing between their ends and come back unchanged.
std::vector<GridNode> drop_collinear(const std::vector<GridNode>& corners, std::span<const double> xs,
                                     std::span<const double> ys) {
  if (corners.size() < 3) return corners;
  const auto point_of = [&](const GridNode& node) { return Point{xs[node.x], ys[node.y]}; };
  std::vector<GridNode> kept{corners.front()};
  for (std::size_t k = 1; k + 1 < corners.size(); ++k) {
    const GridNode &na = corners[k - 1], &nb = corners[k], &nc = corners[k + 1];
    const Point a = point_of(na), b = point_of(nb), c = point_of(nc);
    const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
    // A cross product near 0 means parallel, and a dot product of at least 0 means no turning
    // back. For (0,0), (1,0), (3,0) they are 0 and 2 and the middle goes; with (0.5,0) as the
    // third point the dot product is -0.5 and it stays. The two nodes of a via coincide and would
    // pass both tests, so the layer comparison is what keeps them.
    const bool drop = std::abs(ux * vy - uy * vx) < kTol && ux * vx + uy * vy >= 0.0 && na.layer == nb.layer &&
                      nb.layer == nc.layer;
    if (!drop) kept.push_back(nb);
  }
  kept.push_back(corners.back());
  return kept;
}

json route_reply(const RouteWorld& world, const SearchResult& result, const json& input) {
  return result.found ? found_reply(world, result) : not_found_reply(world, result, input);
}

json plan_route(const json& input) {
  auto context = read_plan_context(input);
  if (!context) return std::move(context.error());
  const RouteWorld world(*context);
  const SearchResult result = grid_search(world);
  // The search may bring a finished reply of its own, which goes out before found is looked at.
  if (result.early) return *result.early;
  return route_reply(world, result, input);
}

}  // namespace eda_checks::route
