// Free space on the board: spots where a part (or a rectangle of a given size)
// fits inside the outline, clear of the other parts on its side, of that
// side's tracks and of vias, nearest first; or, in check mode, the parts that
// overlap each other or stick out of the outline. Part extents come from the
// agent ("comp_rects"), copper and outline from the board model. Obstacle and
// spot boxes go through the engine's grid, so a candidate is tested against the
// boxes near it only.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "zeziru/agent/commands.hpp"
#include "board/design/design.hpp"
#include "eda_base/geom/grid.hpp"
#include "eda_base/geom/segment.hpp"
#include "eda_checks/input.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"

namespace design {
namespace {

using nlohmann::json;
using eda_checks::geom::Point;

// Agent lengths are divided by this and then scaled to millimetres: 1000000 units are 100 mil,
// which is 2.54 mm.
constexpr double kUnitsPerMil = 10000.0;
constexpr double kMmPerMil = 0.0254;
// The candidate loop in find_space takes four steps per millimetre and the grid has a smallest
// cell of 0.25, so both must change along with this step.
constexpr double kLatticeStepMm = 0.25;

constexpr std::string_view kCheckHint =
    "Overlaps compare each part's extent as Zeziru's Component Clearance rule does: 3D bodies and pads when it has a "
    "body, else every primitive but text (silkscreen outline included). precise:true also runs Zeziru's batch DRC and "
    "lists its Component Clearance violations (primitive to primitive, against the board's rule). zeziru_find_space "
    "{near, part} finds a free spot; zeziru_move_parts moves it.";
constexpr std::string_view kSearchHint =
    "spots[].x/y are where the part's origin goes: zeziru_move_parts {parts:[{ref, x, y, rotation}]}, then "
    "zeziru_repour (copper pours are not avoided: a pour clears around the new pads when repoured). Each spot keeps "
    "clearanceMm between part extents (3D bodies and pads, or every primitive but text for a part with no body, as "
    "Zeziru's Component Clearance does), from that side's tracks and vias, and edgeMm from the outline; nearest "
    "first. zeziru_find_space {check:true} lists parts that already overlap.";

using eda_checks::round3;

json bad_args(std::string error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", std::move(error)}}; }

using support::number_member;

double number_or(const json& obj, std::string_view key, double fallback) {
  return number_member(obj, key).value_or(fallback);
}

// Grows the box on all four sides. Growing an obstacle by the clearance lets a plain overlap test
// stand in for a distance test.
Rect grown(const Rect& r, double m) { return {r.x1 - m, r.y1 - m, r.x2 + m, r.y2 + m}; }

// Iterator step over extents: the next one whose rectangle is not inside the
// outline by the margin.
const PartExtent* first_unmatched(std::span<const PartExtent> extents, std::size_t& pos,
                                  std::span<const Point> outline, double margin) {
  // The position moves past an extent before it is tested, so the next call resumes behind the one
  // just returned. The caller starts it at 0 and keeps it between calls.
  while (pos < extents.size()) {
    const PartExtent& e = extents[pos++];
    if (!rect_inside_outline(outline, margin, e.rect)) return &e;
  }
  return nullptr;
}

// Iterator step over extents: the box, grown by the margin, of the next
// extent on the side whose designator is not the excluded one.
std::optional<Rect> box_of_part(std::span<const PartExtent> extents, std::size_t& pos, bool bottom,
                                std::string_view excluded, double margin) {
  // The same resumable walk as in first_unmatched: nullopt means the list is used up, not that one
  // extent failed the test.
  while (pos < extents.size()) {
    const PartExtent& e = extents[pos++];
    if (e.bottom == bottom && e.ref != excluded) return grown(e.rect, margin);
  }
  return std::nullopt;
}

eda_checks::geom::BBox box_of(const Rect& r) { return {r.x1, r.y1, r.x2, r.y2}; }

// Whether a box held by the grid overlaps the rectangle (strictly).
bool overlaps_any(const eda_checks::geom::Grid& grid, const Rect& rect) {
  // The strict test is repeated on each box the grid offers, so a box that merely touches the
  // rectangle's edge does not block it.
  return grid.any(box_of(rect), [&rect](eda_checks::geom::Grid::Id, const eda_checks::geom::BBox& b) {
    return rects_overlap(Rect{b.min_x, b.min_y, b.max_x, b.max_y}, rect);
  });
}

// Compares each pair once, with j starting behind i, and compares parts on the same side only. The
// bare extents are used without clearance, so parts that touch are not listed as overlapping. The
// edge margin applies to the outline test alone.
json check_mode(const json& args, std::span<const PartExtent> extents, std::span<const Point> outline, double edge,
                zeziru::Port& port) {
  json overlaps = json::array();
  for (std::size_t i = 0; i < extents.size(); ++i) {
    for (std::size_t j = i + 1; j < extents.size(); ++j) {
      if (extents[i].bottom == extents[j].bottom && rects_overlap(extents[i].rect, extents[j].rect)) {
        overlaps.push_back({extents[i].ref, extents[j].ref});
      }
    }
  }
  json outside = json::array();
  std::size_t pos = 0;
  while (const PartExtent* e = first_unmatched(extents, pos, outline, edge)) outside.push_back(e->ref);
  // Stays null in the reply unless precise is true, because the full design rule check is run on
  // request only.
  json precise;
  if (support::true_member(args, "precise")) {
    const json drc = pcb::routing_drc(json{{"full", true}}, port);
    json kept = json::array();
    for (const json& v : pcb::json_array(drc, "violations")) {
      const json* rule = support::member(v, "rule");
      if (rule == nullptr || !rule->is_string()) continue;
      // Case and spaces are dropped before the search, so "Component Clearance" and
      // "ComponentClearance" both match, also as part of a longer rule name.
      std::string folded = eda_checks::text::ascii_lower(rule->get_ref<const std::string&>());
      std::erase(folded, ' ');
      if (folded.find("componentclearance") != std::string::npos) kept.push_back(v);
    }
    const std::size_t count = kept.size();
    precise = {{"componentClearance", std::move(kept)}, {"count", count}};
  }
  return {{"success", true},
          {"overlaps", std::move(overlaps)},
          {"outsideOutline", std::move(outside)},
          {"parts", extents.size()},
          {"precise", std::move(precise)},
          {"_hint", kCheckHint}};
}

// The centre of a trial rectangle, not a part origin, with its distance from the search centre as
// the sort key.
struct Candidate {
  double x, y, d;
};

}  // namespace

// A value that is not a number gives 0, so callers cannot tell a missing coordinate from a real
// zero.
double zeziru_units_to_mm(const json& v) { return v.is_number() ? v.get<double>() / kUnitsPerMil * kMmPerMil : 0.0; }

// Skips items that are not arrays starting with two numbers and returns the next one that is,
// ignoring further elements. The position ends up behind the returned item, so repeated calls go
// through the list until nullopt.
std::optional<Point> next_numeric_pair(std::span<const json> items, std::size_t& pos) {
  while (pos < items.size()) {
    const json& item = items[pos++];
    if (item.is_array() && item.size() >= 2 && item[0].is_number() && item[1].is_number()) {
      return Point{item[0].get<double>(), item[1].get<double>()};
    }
  }
  return std::nullopt;
}

// All four comparisons are strict, so rectangles sharing an edge do not overlap. A spot lying
// exactly the clearance away from a part therefore passes: an edge at 1.0 grown by 0.25 reaches
// 1.25, and a spot starting at 1.25 is accepted.
bool rects_overlap(const Rect& a, const Rect& b) {
  return b.x2 > a.x1 && a.x2 > b.x1 && b.y2 > a.y1 && a.y2 > b.y1;
}

// Tests the four corners: each must lie in the polygon and at least the margin away from every
// edge, where exactly the margin is enough. Fewer than three outline points make no polygon, and
// then every rectangle passes, so a board without an outline can still be searched.
bool rect_inside_outline(std::span<const Point> outline, double margin, const Rect& rect) {
  const std::size_t n = outline.size();
  if (n < 3) return true;
  const Point corners[] = {{rect.x1, rect.y1}, {rect.x2, rect.y1}, {rect.x2, rect.y2}, {rect.x1, rect.y2}};
  for (const Point c : corners) {
    if (!eda_checks::input::polygon_contains(outline, c.x, c.y)) return false;
    // The index wraps at n, so the edge from the last point back to the first is tested as well.
    for (std::size_t k = 0; k < n; ++k) {
      if (eda_checks::geom::distance(eda_checks::geom::Segment{outline[k], outline[(k + 1) % n]}, c) < margin) return false;
    }
  }
  return true;
}

// Each item is read by position: ref, x1, y1, x2, y2, then the bottom flag. The result has one
// extent per item in the same order; a ref that is not text becomes an empty string, and a flag
// other than boolean true means the top side.
std::vector<PartExtent> part_extents(std::span<const json> rects) {
  std::vector<PartExtent> extents;
  extents.reserve(rects.size());
  for (const json& item : rects) {
    const json& ref = pcb::item_at(item, 0);
    extents.push_back({ref.is_string() ? ref.get<std::string>() : std::string(),
                       {zeziru_units_to_mm(pcb::item_at(item, 1)), zeziru_units_to_mm(pcb::item_at(item, 2)),
                        zeziru_units_to_mm(pcb::item_at(item, 3)), zeziru_units_to_mm(pcb::item_at(item, 4))},
                       pcb::item_at(item, 5) == json(true)});
  }
  return extents;
}

// Reads the extents from the agent and then the board items, and returns the failing reply if
// either read fails. After that it either hands over to check_mode or searches: it sizes the
// rectangle, fixes the centre, lists candidates by distance, gathers obstacles into the grid and
// takes the first candidates that fit.
json find_space(const json& args, zeziru::Port& port) {
  const AgentCheck rects = check_agent_reply(pcb::call_agent(port,
      pcb::AgentCommand{agent::cmd::comp_rects, {}, std::nullopt, agent::cmd::comp_rects.timeout}));
  if (!rects.ok) return rects.value;
  const std::vector<PartExtent> extents = part_extents(pcb::json_array(rects.value, "rects"));

  // A board that was not read has no outline, parts or copper to report on:
  // its reply is the answer. The search needs the board's items alone, not
  // the analysis of their connections.
  json roundtrip;
  auto board = pcb::read_board_items(json::object(), port, roundtrip);
  if (!board) return std::move(board.error());
  const pcb::BoardModel& model = *board;
  const std::vector<Point> outline(model.outline.begin(), model.outline.end());
  const double clearance = number_or(args, "clearanceMm", 0.25);
  const double edge = number_or(args, "edgeMm", 0.3);

  // Check mode branches off before part, size and centre are read, so it needs none of them.
  if (support::true_member(args, "check")) return check_mode(args, extents, outline, edge, port);

  // The part, or the size.
  const std::optional<std::string> part_ref = support::arg_text(args, "part");
  const PartExtent* part = nullptr;
  if (part_ref) {
    for (const PartExtent& e : extents) {
      if (e.ref == *part_ref) {
        part = &e;
        break;
      }
    }
  }
  // The search places the centre of the extent, while the reply gives the part's origin; origin_dx
  // and origin_dy carry the difference. They stay 0 for a plain size.
  double w = 0, h = 0, origin_dx = 0, origin_dy = 0;
  bool bottom = false;
  if (part != nullptr) {
    w = part->rect.x2 - part->rect.x1;
    h = part->rect.y2 - part->rect.y1;
    bottom = part->bottom;
    const double cx = (part->rect.x1 + part->rect.x2) / 2, cy = (part->rect.y1 + part->rect.y2) / 2;
    // Falls back to the extent's centre when the model has no component of that name. For an
    // extent from x 10 to 14 with its origin at 11, the centre is 12 and origin_dx is -1, so a
    // spot centred at 30 is reported with x 29.
    double ox = cx, oy = cy;
    for (const pcb::Component& comp : model.components) {
      if (comp.ref.kind != pcb::AgentValue::Kind::text || comp.ref.text != part->ref) continue;
      ox = comp.at.x;
      oy = comp.at.y;
      break;
    }
    origin_dx = ox - cx;
    // Also reached when a part was named but has no extent, so a size given along with it is then
    // used.
    origin_dy = oy - cy;
  } else if (const json* size = support::member(args, "sizeMm"); size != nullptr && size->is_array() && size->size() == 2) {
    w = (*size)[0].is_number() ? (*size)[0].get<double>() : 1.0;
    h = (*size)[1].is_number() ? (*size)[1].get<double>() : 1.0;
  } else {
    return bad_args("part (a designator on the board) or sizeMm [w, h] is required");
  }
  // An explicit side wins over the side the part is on now; other text leaves that side unchanged.
  if (const json* side = support::member(args, "side"); side != nullptr && side->is_string()) {
    if (*side == "bottom") bottom = true;
    if (*side == "top") bottom = false;
  }

  // The centre of the search.
  Point centre;
  // The search starts from the centre of the named part's extent, not from its origin, and "near"
  // takes precedence over "at".
  if (const std::optional<std::string> near = support::arg_text(args, "near")) {
    const auto found = std::ranges::find(extents, *near, &PartExtent::ref);
    if (found == extents.end()) {
      return {{"success", false}, {"errorCode", "near_not_found"}, {"error", *near + " is not on the board"}};
    }
    centre = {(found->rect.x1 + found->rect.x2) / 2, (found->rect.y1 + found->rect.y2) / 2};
  } else if (const json* at = support::member(args, "at")) {
    centre = {number_or(*at, "x", 0.0), number_or(*at, "y", 0.0)};
  } else {
    return bad_args("near (a designator) or at {x, y} is required");
  }
  const double radius = number_or(args, "radiusMm", 10.0);
  // The limit bounds the work, since candidates grow with the square of the radius: 250 mm gives n
  // = 1000 and 2001 by 2001 lattice points to visit.
  if (radius > kMaxSpaceRadiusMm) return bad_args("radiusMm is at most 250 mm");
  // The default of 5 also stands when count is negative or not an integer.
  std::uint64_t count = 5;
  if (const json* c = support::member(args, "count"); c != nullptr && c->is_number_integer()) {
    if (const auto v = support::int_value(*c); v && *v >= 0) count = static_cast<std::uint64_t>(*v);
  }

  // Candidates: the lattice around the centre within the radius, nearest first.
  std::vector<Candidate> candidates;
  // A negative radius leaves the list empty, and the reply is then no_space.
  if (radius >= 0) {
    // Steps needed to reach the radius, rounded up: 10 mm gives 40, a square of 81 by 81 points,
    // from which the distance test keeps the circle.
    const auto n = static_cast<std::int64_t>(std::ceil(4 * radius));
    candidates.reserve(static_cast<std::size_t>((2 * n + 1) * (2 * n + 1)));
    for (std::int64_t i = -n; i <= n; ++i) {
      for (std::int64_t j = -n; j <= n; ++j) {
        const double dx = kLatticeStepMm * static_cast<double>(i), dy = kLatticeStepMm * static_cast<double>(j);
        const double d = std::hypot(dx, dy);
        if (d <= radius) candidates.push_back({centre.x + dx, centre.y + dy, d});
      }
    }
    // Candidates at equal distance keep the order of the loops, lower x first and then lower y, so
    // the same board and arguments give the same spots.
    std::ranges::stable_sort(candidates, {}, &Candidate::d);
  }

  // Obstacles that can meet a spot: only boxes overlapping the area the
  // candidates' rectangles (and the spots' grown boxes) can reach go in the grid.
  const double reach = std::max(radius, 0.0) + clearance;
  // Half the rectangle is added because candidates are centres, and 1 mm more as slack. With
  // radius 10, clearance 0.25 and a width of 4, the area reaches 13.25 mm to either side of the
  // centre.
  const Rect area{centre.x - reach - w / 2 - 1, centre.y - reach - h / 2 - 1, centre.x + reach + w / 2 + 1,
                  centre.y + reach + h / 2 + 1};
  std::vector<Rect> boxes;
  {
    std::size_t pos = 0;
    // The part being placed is left out, or its present position would block the spots around it.
    const std::string_view excluded = part != nullptr ? std::string_view(part->ref) : std::string_view();
    while (auto box = box_of_part(extents, pos, bottom, excluded, clearance)) {
      if (rects_overlap(*box, area)) boxes.push_back(*box);
    }
  }
  if (!support::false_member(args, "copper")) {
    // The layer numbers of the bottom and top copper; tracks on other layers do not limit where
    // the part can go.
    const std::int64_t side_layer = bottom ? 32 : 1;
    for (const pcb::Track& track : model.tracks) {
      if (track.layer_id.kind != pcb::AgentValue::Kind::integer || track.layer_id.integer != side_layer) continue;
      const Point a = track.start, b = track.end;
      const double m = track.width / 2 + clearance;
      // A track is represented by its bounding box grown by half its width and the clearance. One
      // from (0, 0) to (3, 4) that is 0.2 wide, with clearance 0.25, blocks x from -0.35 to 3.35
      // and y from -0.35 to 4.35, so a diagonal track takes up the whole rectangle.
      const Rect box{std::min(a.x, b.x) - m, std::min(a.y, b.y) - m, std::max(a.x, b.x) + m, std::max(a.y, b.y) + m};
      if (rects_overlap(box, area)) boxes.push_back(box);
    }
    // Vias count for either side, without a layer test.
    for (const pcb::Via& via : model.vias) {
      const Point p = via.position;
      const double m = via.size / 2 + clearance;
      const Rect box{p.x - m, p.y - m, p.x + m, p.y + m};
      if (rects_overlap(box, area)) boxes.push_back(box);
    }
  }
  // About one box a cell, no cell smaller than a lattice step.
  const eda_checks::geom::BBox area_box = box_of(area);
  // The extra 16 keeps the box count above zero when there are no obstacles and leaves some
  // allowance for accepted spots, which are inserted later.
  eda_checks::geom::Grid grid(area_box, std::max(eda_checks::geom::Grid::cell_size_for(area_box, boxes.size() + 16), 0.25));
  eda_checks::geom::Grid::Id next_id = 0;
  for (const Rect& box : boxes) grid.insert(next_id++, box_of(box));

  json spots = json::array();
  std::uint64_t found = 0;
  for (const Candidate& c : candidates) {
    const Rect r{c.x - w / 2, c.y - h / 2, c.x + w / 2, c.y + h / 2};
    if (overlaps_any(grid, r) || !rect_inside_outline(outline, edge, r)) continue;
    spots.push_back({{"x", round3(c.x + origin_dx)},
                     {"y", round3(c.y + origin_dy)},
                     {"distanceMm", round3(c.d)},
                     {"extent", {round3(r.x1), round3(r.y1), round3(r.x2), round3(r.y2)}}});
    // An accepted spot becomes an obstacle itself, grown by the clearance. Without this the next
    // spot would usually be the neighbouring lattice point, 0.25 mm away; with it, the returned
    // spots can all be occupied together.
    grid.insert(next_id++, box_of(grown(r, clearance)));
    // The count is tested after a spot is added, so a count of 0 still returns the first spot that
    // fits.
    if (++found >= count) break;
  }
  // Must be worked out before spots is moved into the reply.
  const bool any = !spots.empty();
  return {{"success", any},
          {"errorCode", any ? json() : json("no_space")},
          {"spots", std::move(spots)},
          {"part", part != nullptr ? json(part->ref) : json()},
          {"sizeMm", {round3(w), round3(h)}},
          {"side", bottom ? "bottom" : "top"},
          {"_hint", kSearchHint}};
}

}  // namespace design
