// The free-space search: the points of a 0.25 mm grid round an anchor,
// nearest first, whose box keeps clear of the other parts on the same side,
// of that side's copper and of the outline; or, with `check`, the parts whose
// boxes already overlap.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "eda_base/geom/grid.hpp"
#include "eda_base/geom/segment.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placement.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_checks/route.hpp"
#include "eda_checks/space.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"

namespace eda_checks::space {
namespace {

using geom::BBox;
using geom::Point;
using nlohmann::json;

// The candidate loop in find_space derives its index range from 4.0 * radius, the inverse of this
// step, so the two must change together.
constexpr double kStepMm = 0.25;
// The grid of a radius this large already holds four million candidates.
constexpr double kMaxRadiusMm = 250.0;

constexpr std::string_view kSearchHint =
    "spots[].x/y are where the part's origin goes: move_parts {parts:[{ref, x, y, rotation}]}, then repour (pours are "
    "not avoided: they clear round the new pads). Each spot keeps clearanceMm from other part boxes on that side, "
    "from that side's tracks and vias, and edgeMm from the outline; nearest first. find_space {check: true} lists "
    "parts that already overlap.";
constexpr std::string_view kOverlapHint =
    "Overlaps compare part boxes (pads, and 3D bodies when given) on the same side; placement_check adds margins, "
    "stacked parts and mounting holes. find_space {near, part} finds a free spot; move_parts moves it.";

// Overlap with some area: boxes that only touch do not overlap.
bool overlaps(const BBox& a, const BBox& b) {
  return b.max_x > a.min_x && a.max_x > b.min_x && b.max_y > a.min_y && a.max_y > b.min_y;
}

json extent_of(const BBox& b) {
  return json::array({placetools::round3(b.min_x), placetools::round3(b.min_y), placetools::round3(b.max_x),
                      placetools::round3(b.max_y)});
}

// A member of another type counts as absent, so a numeric "part" falls through to sizeMm instead
// of raising an error.
const json* text_arg(const json& args, std::string_view name) {
  const json* v = input::member(args, name);
  return v && v->is_string() ? v : nullptr;
}

// The first part box whose designator equals the text ignoring ASCII case.
const placement::PartBoxes::value_type* box_named(const placement::PartBoxes& boxes, std::string_view name) {
  for (const auto& entry : boxes) {
    if (text::iequals_ascii(entry.first, name)) return &entry;
  }
  return nullptr;
}

Point point_member(const json& item, std::string_view name) {
  const json* p = input::member(item, name);
  return p ? Point{placetools::number_of(*p, "x"), placetools::number_of(*p, "y")} : Point{};
}

// True when every corner lies inside the outline and edge_mm or more from each of its edges.
bool inside_with_margin(const BBox& box, std::span<const Point> outline, double edge_mm) {
  const Point corners[] = {{box.min_x, box.min_y}, {box.max_x, box.min_y}, {box.max_x, box.max_y},
                           {box.min_x, box.max_y}};
  for (const Point c : corners) {
    if (!route::point_in_polygon(c.x, c.y, outline)) return false;
    for (std::size_t k = 0; k < outline.size(); ++k) {
      // The modulo closes the polygon: with four points, k = 3 joins point 3 back to point 0.
      const geom::Segment edge{outline[k], outline[(k + 1) % outline.size()]};
      // A corner exactly edge_mm away still passes.
      if (geom::distance(edge, c) < edge_mm) return false;
    }
  }
  return true;
}

// Compares the boxes pairwise through a grid and sorts each overlapping pair into stacked or
// overlapping, then lists the parts that leave the outline. Without body boxes there is no stack
// test, and all pairs found count as overlaps.
json overlap_mode(const json& board, const placement::PartBoxes& boxes,
                  const std::optional<std::vector<placement::BodyBox>>& bodies, std::span<const Point> outline) {
  json overlapping = json::array();
  json stacked = json::array();
  const json* pads = input::member(board, "pads");
  // Static so that pad_list can refer to an empty array when the board has no pad list, without
  // copying the pads otherwise.
  static const json kNoPads = json::array();
  const json& pad_list = pads && pads->is_array() ? *pads : kNoPads;
  std::optional<placement::StackTest> stack;
  if (bodies) stack.emplace(pad_list, *bodies);

  std::vector<const placement::PartBoxes::value_type*> order;
  std::vector<BBox> plan;
  // order and plan are filled in step, so a grid id indexes both. order points into boxes, which
  // must not change meanwhile.
  for (const auto& entry : boxes) {
    order.push_back(&entry);
    plan.push_back(entry.second.box);
  }
  const geom::Grid grid = geom::Grid::over(plan);
  std::vector<geom::Grid::Id> near;
  for (std::size_t i = 0; i < order.size(); ++i) {
    near.clear();
    grid.query(plan[i], near);  // ascending ids: the pairs come in i, then j order
    for (const geom::Grid::Id j : near) {
      // Dropping j <= i removes the part itself and the mirrored pair: for i = 2 and near ids 0,
      // 2, 5 only the pair 2, 5 remains. Parts on opposite sides never pair.
      if (j <= i || order[i]->second.bottom != order[j]->second.bottom || !overlaps(plan[i], plan[j])) continue;
      json pair = json::array({order[i]->first, order[j]->first});
      if (stack && (*stack)(order[i]->first, order[j]->first, 0.0)) {
        stacked.push_back(std::move(pair));
      } else {
        overlapping.push_back(std::move(pair));
      }
    }
  }
  // One pass over the pads marks the parts with a pad centre off the board.
  json outside = json::array();
  if (outline.size() >= 3) {
    // The views refer to strings inside the board, which stays alive and unchanged through this
    // function. One pad centre outside is enough to mark a part, and its later pads are then
    // skipped.
    std::set<std::string_view> off_board;
    for (const json& pad : pad_list) {
      const json* ref = input::member(pad, "ref");
      if (!ref || !ref->is_string() || off_board.contains(ref->get_ref<const std::string&>())) continue;
      if (!route::point_in_polygon(placetools::number_of(pad, "x"), placetools::number_of(pad, "y"), outline)) {
        off_board.insert(ref->get_ref<const std::string&>());
      }
    }
    // Going through order rather than the set keeps the reply in the order of boxes and drops refs
    // that have no part box.
    for (const auto* entry : order) {
      if (off_board.contains(entry->first)) outside.push_back(entry->first);
    }
  }
  return {{"success", true},
          {"overlaps", std::move(overlapping)},
          {"stacked", std::move(stacked)},
          {"outsideOutline", std::move(outside)},
          {"parts", boxes.size()},
          {"bodiesUsed", bodies.has_value()},
          {"_hint", kOverlapHint}};
}

}  // namespace

// Compares distance alone; the order of equally distant candidates comes from the stable sort in
// find_space.
bool nearer_first(const Candidate& a, const Candidate& b) { return a.distance < b.distance; }

// Settles what to place, on which side and round which anchor, then gathers the obstacles and
// tries the candidates from near to far. Bad arguments return an error reply before the search
// starts. The boxes found here are reused throughout: placed points into them, so they must
// outlive it.
json find_space(const json& input) {
  const auto board_read = input::require_board(input);
  if (!board_read) return board_read.error();
  const json& board = **board_read;
  const json& args = input::args_of(input);

  const std::vector<Point> outline = input::board_outline_polygon(board);
  const auto bodies = placement::read_body_boxes(input);
  const placement::PartBoxes boxes = placement::part_boxes(board, placement::body_boxes_by_ref(bodies));
  const double clearance = input::get_f64_or(args, "clearanceMm", 0.25);
  const double edge = input::get_f64_or(args, "edgeMm", 0.3);
  // Only a boolean true switches mode. This comes before the other arguments are checked, so a
  // check needs neither part nor near.
  if (const json* check = input::member(args, "check"); check && check->is_boolean() && check->get<bool>()) {
    return overlap_mode(board, boxes, bodies, outline);
  }

  // What to place: a part on the board, else a size.
  const placement::PartBoxes::value_type* placed = nullptr;
  // An unknown designator is no error by itself: placed stays null and sizeMm is tried next.
  if (const json* part = text_arg(args, "part")) placed = box_named(boxes, part->get_ref<const std::string&>());
  double w = 0.0;
  double h = 0.0;
  bool bottom = false;
  Point offset;
  if (placed) {
    // Width and height come from the part as it now stands on the board; no other rotation is
    // tried.
    const BBox& box = placed->second.box;
    w = box.max_x - box.min_x;
    h = box.max_y - box.min_y;
    bottom = placed->second.bottom;
    // The box centre stands in for the origin when the component is not listed, and for x or y
    // separately when one of them is not a number.
    Point origin = box.centre();
    for (const json& c : input::array_items(board, "components")) {
      const json* ref = input::member(c, "ref");
      if (!ref || !ref->is_string() || !text::iequals_ascii(ref->get_ref<const std::string&>(), placed->first)) {
        continue;
      }
      if (const json* x = input::member(c, "x"); x && x->is_number()) origin.x = x->get<double>();
      if (const json* y = input::member(c, "y"); y && y->is_number()) origin.y = y->get<double>();
      break;
    }
    // Candidates are box centres, but the reply gives origins. With the box centre at 10, 5 and
    // the origin at 9, 5 the offset is -1, 0, so a spot centred at 20, 5 is reported as 19, 5.
    offset = {origin.x - box.centre().x, origin.y - box.centre().y};
  } else if (const json* size = input::member(args, "sizeMm"); size && size->is_array() && size->size() == 2) {
    // The floor of 0.01 keeps zero, negative and non-numeric sizes from producing an empty or
    // inverted box.
    w = std::max((*size)[0].is_number() ? (*size)[0].get<double>() : 0.0, 0.01);
    h = std::max((*size)[1].is_number() ? (*size)[1].get<double>() : 0.0, 0.01);
  } else {
    return input::error_reply("bad_args", "part (a designator on the board) or sizeMm [w, h] is required");
  }
  // An explicit side overrides the one the part is on; any other text leaves it as it was.
  if (const json* side = text_arg(args, "side")) {
    if (*side == "bottom") bottom = true;
    if (*side == "top") bottom = false;
  }

  Point anchor;
  // near takes precedence over at, and an unknown near is an error even when at is given. The
  // anchor is the centre of the part's box, not its origin.
  if (const json* near = text_arg(args, "near")) {
    const auto* found = box_named(boxes, near->get_ref<const std::string&>());
    if (!found) return input::error_reply("no_such_part", near->get<std::string>() + " is not on the board");
    anchor = found->second.box.centre();
  } else if (const json* at = input::member(args, "at"); at && at->is_object()) {
    anchor = {placetools::number_of(*at, "x"), placetools::number_of(*at, "y")};
  } else {
    return input::error_reply("bad_args", "near (a designator) or at {x, y} is required");
  }

  const std::uint64_t count = non_negative_integer_or(input::member(args, "count"), 5);
  const double radius = input::get_f64_or(args, "radiusMm", 10.0);
  if (radius > kMaxRadiusMm) return input::error_reply("bad_args", "radiusMm is at most 250 mm");

  // Obstacles: the other parts on the side, that side's tracks with a net and every via.
  std::vector<BBox> obstacles;
  for (const auto& [ref, box] : boxes) {
    // The part being placed is no obstacle to itself, so spots overlapping its present place can
    // be offered.
    if (box.bottom == bottom && !(placed && text::iequals_ascii(ref, placed->first))) {
      // Growing the obstacle once lets the plain overlap test enforce the clearance: an edge at 10
      // with a clearance of 0.25 moves to 10.25, and a spot starting at 10.25 is accepted.
      obstacles.push_back(box.box.inflated(clearance));
    }
  }
  // Copper is avoided by default; only an explicit boolean false turns it off.
  if (const json* copper = input::member(args, "copper"); !(copper && copper->is_boolean() && !copper->get<bool>())) {
    const std::string_view layer = bottom ? "B.Cu" : "F.Cu";
    for (const json& t : input::array_items(board, "tracks")) {
      const json* l = input::member(t, "layer");
      if (!l || !l->is_string() || *l != layer || placetools::net_of(t).empty()) continue;
      const double grow = placetools::number_of(t, "width") / 2.0 + clearance;
      // A track blocks its whole bounding box, so a diagonal one from 0, 0 to 10, 10 keeps spots
      // out of the full square.
      obstacles.push_back(BBox::of(point_member(t, "start"), point_member(t, "end")).inflated(grow));
    }
    for (const json& v : input::array_items(board, "vias")) {
      const double half = placetools::number_of(v, "size") / 2.0;
      obstacles.push_back(BBox::around(point_member(v, "position"), half, half).inflated(clearance));
    }
  }
  const geom::Grid obstacle_grid = geom::Grid::over(obstacles);

  // Candidates on the 0.25 mm grid inside the circle, nearest first.
  std::vector<Candidate> candidates;
  // A negative radius leaves no candidates and ends in the no_space reply; a radius of 0 tries the
  // anchor alone.
  if (radius >= 0) {
    // Rounding up covers the circle: a radius of 0.3 gives n = 2, and the distance test below then
    // drops the points at 0.5.
    const auto n = static_cast<std::int64_t>(std::ceil(4.0 * radius));
    for (std::int64_t i = -n; i <= n; ++i) {
      for (std::int64_t j = -n; j <= n; ++j) {
        const Point p{anchor.x + kStepMm * static_cast<double>(i), anchor.y + kStepMm * static_cast<double>(j)};
        const double d = std::hypot(p.x - anchor.x, p.y - anchor.y);
        if (d <= radius) candidates.push_back({p, d});
      }
    }
  }
  // Stable, so ties keep the order of the loops and the result is repeatable: the four points at
  // 0.25 come as left, below, above, right.
  std::ranges::stable_sort(candidates, nearer_first);

  BBox reach = BBox::around(anchor, std::max(radius, 0.0) + w, std::max(radius, 0.0) + h);
  // The cell size is the longer side of a spot after it has grown by the clearance: 2 x 1 with
  // 0.25 gives 2.5. The absolute value keeps a negative clearance from shrinking it.
  geom::Grid taken(reach, std::max(w, h) + 2 * std::abs(clearance));
  geom::Grid::Id taken_count = 0;
  json spots = json::array();
  for (const Candidate& c : candidates) {
    const BBox spot = BBox::around(c.at, w / 2.0, h / 2.0);
    bool blocked = false;
    obstacle_grid.visit(spot, [&](geom::Grid::Id, const BBox& box) { blocked = blocked || overlaps(spot, box); });
    if (blocked) continue;
    taken.visit(spot, [&](geom::Grid::Id, const BBox& box) { blocked = blocked || overlaps(spot, box); });
    if (blocked) continue;
    // With fewer than three outline points there is no board edge to test. This check comes last
    // because it measures each corner against the edges one by one.
    if (outline.size() >= 3 && !inside_with_margin(spot, outline, edge)) continue;
    spots.push_back({{"x", placetools::round3(c.at.x + offset.x)},
                     {"y", placetools::round3(c.at.y + offset.y)},
                     {"distanceMm", placetools::round3(c.distance)},
                     {"extent", extent_of(spot)}});
    // Accepted spots become obstacles with the same clearance, so the spots offered keep apart
    // from one another and are not near copies of the first.
    taken.insert(taken_count++, spot.inflated(clearance));
    if (spots.size() >= count) break;
  }
  if (spots.empty()) {
    json reply = input::error_reply("no_space", "no free " + text::plain_number(placetools::round3(w)) + " x " +
                                                    text::plain_number(placetools::round3(h)) + " mm spot within " +
                                                    text::plain_number(radius) + " mm");
    // The error reply still carries an empty spots array, so a caller can read that member in
    // either case.
    reply["spots"] = json::array();
    return reply;
  }
  return {{"success", true},
          {"spots", std::move(spots)},
          {"part", placed ? json(placed->first) : json(nullptr)},
          {"sizeMm", json::array({placetools::round3(w), placetools::round3(h)})},
          {"side", bottom ? "bottom" : "top"},
          {"_hint", kSearchHint}};
}

}  // namespace eda_checks::space
