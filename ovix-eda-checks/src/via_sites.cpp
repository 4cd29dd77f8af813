// What the via planners share: the via size choice, the via site picker, the
// point-list reader and the place_vias call.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "eda_checks/features.hpp"
#include "eda_base/geom/grid.hpp"
#include "eda_checks/input.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::features {

using nlohmann::json;

// Size and drill are settled separately, each from the argument, then the board's rule, then the
// default. A size of 0.8 alone with a 0.6/0.3 rule gives 0.8/0.3. NaN marks an argument that could
// not be read as a length.
ViaChoice via_size_drill(const json& input) {
  const json& args = input::args_of(input);
  const auto rule = input::board_via_rule(input::read_rules(input));
  const double nan = std::nan("");
  ViaChoice choice;
  const double size = input::read_length_value(args, "size", nan);
  const double drill = input::read_length_value(args, "drill", nan);
  choice.size = !std::isnan(size) ? size : rule ? rule->size_mm : 0.6;
  choice.drill = !std::isnan(drill) ? drill : rule ? rule->drill_mm : 0.3;
  choice.from = input::member(args, "size") ? "size/drill" : rule ? "the board's via rule" : "default 0.6/0.3";
  return choice;
}

// A point exactly at the distance is outside, so sites spaced exactly as asked are accepted.
bool within_radius(Point centre, double distance, Point point) {
  return std::hypot(point.x - centre.x, point.y - centre.y) < distance;
}

namespace {

geom::BBox box_of(const input::CopperObstacle& obstacle) { return geom::bbox(obstacle.shape); }

// The gap from a via of radius r at p to the obstacle's copper.
double obstacle_gap(const input::CopperObstacle& obstacle, Point p, double r) {
  // A disc needs only the first spine point; other shapes are measured to the whole segment. The
  // gap turns negative on overlap.
  const geom::Segment& s = obstacle.shape.spine;
  const double d = obstacle.kind == input::CopperObstacle::Kind::disc
                       ? std::hypot(p.x - s.a.x, p.y - s.a.y)
                       : geom::distance(s, p);
  return d - obstacle.shape.radius - r;
}

// The index wraps, so the closing edge is tested as well. The distance is taken from the via's
// centre, so least must already include its radius.
bool edges_keep(std::span<const Point> polygon, Point p, double least) {
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point a = polygon[i];
    const Point b = polygon[(i + 1) % polygon.size()];
    if (geom::distance(geom::Segment{a, b}, p) < least) return false;
  }
  return true;
}

}  // namespace

// Works greedily in candidate order: a site is kept if it passes every test against the board and
// the sites kept so far. Order therefore matters: with spacing 1.2, candidates at 0, 1 and 2 along
// a line leave 0 and 2.
std::vector<Point> pick_via_sites(std::span<const Point> polygon, std::span<const Point> candidates, double spacing,
                                  double size, double clearance, double edge_margin, std::size_t max_count,
                                  std::span<const input::CopperObstacle> obstacles, std::span<const Point> existing,
                                  const std::map<std::string, BBox, std::less<>>& keep_clear,
                                  std::span<const BBox> blocked) {
  std::vector<Point> picked;
  if (max_count == 0 || candidates.empty()) return picked;
  const double r = size / 2.0;

  std::vector<BBox> boxes;
  boxes.reserve(obstacles.size());
  // Boxes are added in obstacle order because the ids coming back from the grid are used as
  // indexes into obstacles.
  for (const auto& o : obstacles) boxes.push_back(box_of(o));
  const geom::Grid copper = geom::Grid::over(boxes);

  // Existing vias and picks go to one grid with cells of the spacing, so
  // each spacing test looks at the few points nearby.
  BBox extent;
  for (const Point& p : candidates) extent.expand(p);
  for (const Point& p : existing) extent.expand(p);
  // The cell size must be positive, so a spacing of 0 or less falls back to 1.
  geom::Grid near(extent, spacing > 0.0 ? spacing : 1.0);
  std::vector<Point> spaced(existing.begin(), existing.end());
  for (std::size_t i = 0; i < spaced.size(); ++i) near.insert(static_cast<geom::Grid::Id>(i), BBox::of(spaced[i], spaced[i]));

  std::vector<geom::Grid::Id> ids;
  for (const Point& p : candidates) {
    if (picked.size() >= max_count) break;
    if (!input::polygon_contains(polygon, p.x, p.y)) continue;
    if (!edges_keep(polygon, p, edge_margin + r)) continue;
    bool clear = true;
    const double reach = r + clearance;
    // The grid only narrows the search by bounding boxes; the exact gap is then measured for each
    // obstacle it returns.
    copper.visit(BBox::around(p, reach, reach), [&](geom::Grid::Id id, const BBox&) {
      if (clear && obstacle_gap(obstacles[id], p, r) < clearance) clear = false;
    });
    if (!clear) continue;
    near.visit(BBox::around(p, std::max(spacing, 0.0), std::max(spacing, 0.0)), [&](geom::Grid::Id id, const BBox&) {
      if (clear && within_radius(spaced[id], spacing, p)) clear = false;
    });
    if (!clear) continue;
    for (const auto& [key, box] : keep_clear) {
      // The via is treated as a square here, widened by the clearance. Merely touching the box is
      // allowed.
      if (box.min_x < p.x + reach && p.x - reach < box.max_x && box.min_y < p.y + reach && p.y - reach < box.max_y) {
        clear = false;
        break;
      }
    }
    if (!clear) continue;
    for (const BBox& box : blocked) {
      // Blocked boxes are tested against the via's own square, without the clearance.
      if (box.min_x < p.x + r && p.x - r < box.max_x && box.min_y < p.y + r && p.y - r < box.max_y) {
        clear = false;
        break;
      }
    }
    if (!clear) continue;
    // The rounded point is what later spacing tests see, so they measure the coordinates that are
    // actually returned.
    const Point kept{round3(p.x), round3(p.y)};
    picked.push_back(kept);
    // The id is the index the point is about to get in spaced, so this must come before the
    // push_back.
    near.insert(static_cast<geom::Grid::Id>(spaced.size()), BBox::of(kept, kept));
    spaced.push_back(kept);
  }
  return picked;
}

// Anything but an array gives an empty list; otherwise there is one point per entry, in the same
// order.
std::vector<Point> read_points(const json& array) {
  std::vector<Point> out;
  if (!array.is_array()) return out;
  out.reserve(array.size());
  for (const json& item : array) out.push_back(input::point_from_array(item));
  return out;
}

json place_vias_plan(std::span<const Point> points, std::string_view net, double size, double drill) {
  json vias = json::array();
  for (const Point& p : points) {
    vias.push_back({{"net", std::string(net)}, {"x", p.x}, {"y", p.y}, {"size", size}, {"drill", drill}});
  }
  return {{"verb", "place_vias"}, {"args", {{"vias", std::move(vias)}}}};
}

}  // namespace eda_checks::features
