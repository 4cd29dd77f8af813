/*
 * Checks the 3D bodies of placed parts against height limits, height-limited regions and each
 * other. height_check folds the bodies into one height and one bounding box per part for the side
 * limits, but goes back to the single bodies for regions and pairs. Pairs are found by a sweep
 * along x and measured by body_gap, and the worst finding per pair of parts is kept. Parts without
 * a body are gathered separately, and they affect complete but not ok.
 */
#include "eda_checks/bodies.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_checks/route.hpp"

namespace eda_checks::bodies {
namespace {

using nlohmann::json;
using placement::BBox;
using placement::BodyBox;
using placement::Point;
using placetools::round3;

constexpr std::string_view kHint =
    "Heights are each part's tallest body above the surface it sits on (bottom-side parts below the bottom). "
    "collisions and tooClose compare body boxes; the tool's component clearance DRC (run_drc) checks the real "
    "shapes. ok covers the parts that have bodies; complete is false while noBody lists parts with no 3D body and so "
    "no height: give them one (add_body) before trusting the check.";
// The failure names the verb that reads the bodies companion.
constexpr std::string_view kNoBodies = "the input has no bodies: pass the bodies companion (zeziru_bodies) as bodies";
constexpr std::string_view kBadRegion = "each region is {rect:[x1,y1,x2,y2], maxMm, side?, name?}";
constexpr std::string_view kBadRect = "region.rect is [x1, y1, x2, y2] in mm";

// Corners run around the box in order, because body_gap treats neighbours in the array as edges.
std::array<Point, 4> outline_of(const BodyBox& b) {
  if (b.outline) return *b.outline;
  return {Point{b.box.min_x, b.box.min_y}, Point{b.box.max_x, b.box.min_y}, Point{b.box.max_x, b.box.max_y},
          Point{b.box.min_x, b.box.max_y}};
}

// Returns the interval the four corners cover along n. The values are lengths in the units of the
// points only if n has length 1.
std::pair<double, double> project(const std::array<Point, 4>& pts, Point n) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const Point p : pts) {
    const double d = p.x * n.x + p.y * n.y;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  return {lo, hi};
}

const std::string_view side_text(bool top) { return top ? "top" : "bottom"; }

struct Summary {
  double tallest = 0.0;
  BBox box;
  bool top = true;
  // False until the first box arrives, so that the zero-filled default box does not pull the
  // bounds towards the origin.
  bool boxed = false;
};

void widen(Summary& s, const BBox& b) {
  if (!s.boxed) {
    s.box = b;
    s.boxed = true;
    return;
  }
  s.box.min_x = std::min(s.box.min_x, b.min_x);
  s.box.min_y = std::min(s.box.min_y, b.min_y);
  s.box.max_x = std::max(s.box.max_x, b.max_x);
  s.box.max_y = std::max(s.box.max_y, b.max_y);
}

// A number argument as given (echoed unchanged in the reply), or none.
const json* number_arg(const json& args, std::string_view key) {
  const json* v = input::member(args, key);
  return v != nullptr && v->is_number() ? v : nullptr;
}

struct PairFinding {
  bool overlap = false;
  // Overlap depth when overlap is true, otherwise the clear distance; the two must not be compared
  // with each other.
  double value = 0.0;
  Point at;
};

}  // namespace

// Returns either an overlap with its depth, the shortest push that would part the shapes, or a
// clear distance. Shapes that just touch count as apart with a gap of 0. Outlines must be convex,
// since the test for them looks for a separating axis among the edge normals.
BodyGap body_gap(const BodyBox& a, const BodyBox& b) {
  if (!a.outline && !b.outline) {
    // Each value is the signed gap on one axis, negative where the intervals overlap. With x spans
    // 0..4 and 3..6, dx is -1; if dy is -2, the larger of the two gives an overlap depth of 1.
    const double dx = std::max(b.box.min_x - a.box.max_x, a.box.min_x - b.box.max_x);
    const double dy = std::max(b.box.min_y - a.box.max_y, a.box.min_y - b.box.max_y);
    if (dx < 0.0 && dy < 0.0) return {true, -std::max(dx, dy)};
    // An axis that overlaps adds nothing to the distance: dx 3 and dy -2 give 3, while dx 3 and dy
    // 4 give 5.
    const double gx = std::max(dx, 0.0), gy = std::max(dy, 0.0);
    return {false, std::sqrt(gx * gx + gy * gy)};
  }
  const auto pa = outline_of(a), pb = outline_of(b);
  double separation = -std::numeric_limits<double>::max();
  for (const auto* ring : {&pa, &pb}) {
    for (std::size_t i = 0; i < 4; ++i) {
      const Point s = (*ring)[i], e = (*ring)[(i + 1) % 4];
      const double len = std::sqrt((e.x - s.x) * (e.x - s.x) + (e.y - s.y) * (e.y - s.y));
      // An edge without length has no direction, and dividing by len would spoil the normal.
      if (len < 1e-12) continue;
      const Point n{(s.y - e.y) / len, (e.x - s.x) / len};
      const auto [min_a, max_a] = project(pa, n);
      const auto [min_b, max_b] = project(pb, n);
      // Both orders are tried, so it does not matter which way the normal points. The largest
      // separation over all the normals decides: a single axis without overlap proves the shapes
      // are apart.
      separation = std::max(separation, std::max(min_b - max_a, min_a - max_b));
    }
  }
  if (separation < 0.0) return {true, -separation};
  // The separation found above can be less than the true distance when two corners face each
  // other. The nearest points of two disjoint convex shapes include a corner of one of them, so
  // corners are measured against edges in both directions.
  double d = std::numeric_limits<double>::infinity();
  for (const auto& [from, to] : {std::pair{&pa, &pb}, std::pair{&pb, &pa}}) {
    for (const Point p : *from) {
      for (std::size_t i = 0; i < 4; ++i) {
        d = std::min(d, geom::distance(geom::Segment{(*to)[i], (*to)[(i + 1) % 4]}, p));
      }
    }
  }
  return {false, d};
}

json height_check(const json& input) {
  const auto bodies = placement::read_body_boxes(input);
  if (!bodies) return input::error_reply("no_bodies", kNoBodies);
  const json* args_member = input::member(input, "args");
  static const json kNoArgs = json::object();
  // Arguments that are absent or not an object act as an empty object, so the lookups below fall
  // back to their defaults.
  const json& args = args_member != nullptr && args_member->is_object() ? *args_member : kNoArgs;

  std::map<std::string, Summary, std::less<>> parts;
  for (const BodyBox& b : *bodies) {
    auto [it, fresh] = parts.try_emplace(b.ref);
    // The part's side comes from its first body. The region and pair checks use the side of each
    // body instead.
    if (fresh) it->second.top = b.top;
    it->second.tallest = std::max(it->second.tallest, b.z1);
    widen(it->second, b.box);
  }
  std::vector<json> heights;
  for (const auto& [ref, s] : parts) {
    heights.push_back({{"ref", ref},
                       {"side", side_text(s.top)},
                       {"heightMm", round3(s.tallest)},
                       {"rect", {round3(s.box.min_x), round3(s.box.min_y), round3(s.box.max_x), round3(s.box.max_y)}}});
  }
  // The sort is stable, so parts of equal height stay in the ref order of the map.
  std::ranges::stable_sort(heights, [](const json& x, const json& y) {
    return x["heightMm"].get<double>() > y["heightMm"].get<double>();
  });

  json over = json::array();
  for (const auto& [key, side] : {std::pair{"maxTopMm", "top"}, std::pair{"maxBottomMm", "bottom"}}) {
    const json* given = number_arg(args, key);
    if (given == nullptr) continue;
    const double limit = given->get<double>();
    for (const json& h : heights) {
      if (h["side"] != side) continue;
      const double height = h["heightMm"].get<double>();
      // The rounded height is compared, the same number that is reported, and a part exactly at
      // the limit passes.
      if (height > limit) {
        over.push_back({{"ref", h["ref"]},
                        {"side", side},
                        {"heightMm", height},
                        {"limitMm", *given},
                        {"overByMm", round3(height - limit)}});
      }
    }
  }

  json region_hits = json::array();
  if (const json* regions = input::member(args, "regions"); regions != nullptr && regions->is_array()) {
    std::size_t n = 0;
    for (const json& region : *regions) {
      ++n;
      const json* max_mm = input::member(region, "maxMm");
      // One malformed region ends the whole check with an error reply, and the findings so far are
      // dropped.
      if (max_mm == nullptr || !max_mm->is_number()) return input::error_reply("bad_args", kBadRegion);
      std::vector<double> rect;
      if (const json* r = input::member(region, "rect"); r != nullptr && r->is_array()) {
        std::size_t pos = 0;
        while (auto v = input::next_number_item(*r, pos)) rect.push_back(*v);
      }
      if (rect.size() != 4) return input::error_reply("bad_args", kBadRect);
      const double limit = max_mm->get<double>();
      // A missing side, or any text other than "bottom", means the top.
      const bool top = input::get_str(region, "side") != "bottom";
      const json* name_member = input::member(region, "name");
      const std::string name = name_member != nullptr && name_member->is_string()
                                   ? name_member->get<std::string>()
                                   : "region " + std::to_string(n);
      // The corners may come in any order: [10, 8, 2, 3] becomes x 2..10 and y 3..8.
      const double lx = std::min(rect[0], rect[2]), hx = std::max(rect[0], rect[2]);
      const double ly = std::min(rect[1], rect[3]), hy = std::max(rect[1], rect[3]);
      std::map<std::string_view, double> hits;
      for (const BodyBox& b : *bodies) {
        if (b.top != top) continue;
        // The comparisons are strict, so a body that only touches the region's edge is not a hit.
        // The bounding box is used here even where the body has an outline.
        if (!(b.box.max_x > lx && b.box.min_x < hx && b.box.max_y > ly && b.box.min_y < hy)) continue;
        if (!(b.z1 > limit)) continue;
        // A part with several bodies in the region is reported once, with its tallest one.
        auto [it, fresh] = hits.try_emplace(b.ref, b.z1);
        if (!fresh) it->second = std::max(it->second, b.z1);
      }
      for (const auto& [ref, z1] : hits) {
        region_hits.push_back({{"region", name},
                               {"ref", ref},
                               {"heightMm", round3(z1)},
                               {"maxMm", *max_mm},
                               {"overByMm", round3(z1 - limit)}});
      }
    }
  }

  // Body pairs: a sweep along x over the bodies ordered by minX.
  const json* gap_arg = number_arg(args, "minGapMm");
  // At the default of 0 no gap is smaller than the minimum, so just the overlaps are reported.
  const double min_gap = gap_arg != nullptr ? gap_arg->get<double>() : 0.0;
  std::vector<const BodyBox*> order;
  for (const BodyBox& b : *bodies) order.push_back(&b);
  std::ranges::stable_sort(order, [](const BodyBox* x, const BodyBox* y) { return x->box.min_x < y->box.min_x; });
  std::map<std::pair<std::string_view, std::string_view>, PairFinding> kept;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const BodyBox& a = *order[i];
    for (std::size_t j = i + 1; j < order.size(); ++j) {
      const BodyBox& b = *order[j];
      // Later bodies start at least as far right, so none of them can come within reach of a. With
      // a ending at 10 and a gap of 0.5, a body starting at 10.6 ends the inner loop. This relies
      // on the sort above and on box enclosing any outline.
      if (b.box.min_x > a.box.max_x + min_gap) break;
      if (b.ref == a.ref || b.top != a.top) continue;
      // Bodies must share some height to meet: spans 0..2 and 2..5 give 2 - 2 = 0, so a body
      // directly above another is skipped.
      if (std::min(a.z1, b.z1) - std::max(a.z0, b.z0) <= 0.0) continue;
      const BodyGap g = body_gap(a, b);
      if (!g.overlap && !(g.value < min_gap)) continue;
      const std::string_view ra = a.ref, rb = b.ref;
      // Ordering the two refs makes A with B and B with A share one entry.
      const auto key = ra < rb ? std::pair{ra, rb} : std::pair{rb, ra};
      // Gives the middle of the shared span, or of the space between when the boxes are apart: x
      // spans 0..4 and 6..9 give (6 + 4) / 2 = 5.
      const double mx = (std::max(a.box.min_x, b.box.min_x) + std::min(a.box.max_x, b.box.max_x)) / 2.0;
      const double my = (std::max(a.box.min_y, b.box.min_y) + std::min(a.box.max_y, b.box.max_y)) / 2.0;
      const PairFinding found{g.overlap, g.value, {round3(mx), round3(my)}};
      auto [it, fresh] = kept.try_emplace(key, found);
      if (fresh) continue;
      PairFinding& k = it->second;
      // The worst finding stays: an overlap beats a gap, then the deeper overlap or the smaller
      // gap wins. On a tie the earlier one remains.
      const bool better = (found.overlap && !k.overlap) || (found.overlap && k.overlap && found.value > k.value) ||
                          (!found.overlap && !k.overlap && found.value < k.value);
      if (better) k = found;
    }
  }
  json collisions = json::array(), too_close = json::array();
  for (const auto& [key, f] : kept) {
    json entry = {{"parts", {key.first, key.second}}, {"at", {f.at.x, f.at.y}}};
    if (f.overlap) {
      entry["overlapMm"] = round3(f.value);
      collisions.push_back(std::move(entry));
    } else {
      entry["gapMm"] = round3(f.value);
      too_close.push_back(std::move(entry));
    }
  }

  json no_body = json::array();
  std::set<std::string, std::less<>> listed;
  if (const json* companion = input::companion(input, "bodies"); companion != nullptr) {
    if (const json* nb = input::member(*companion, "noBody"); nb != nullptr && nb->is_array()) {
      std::size_t pos = 0;
      while (auto ref = input::next_string_item(*nb, pos)) {
        // The copy into listed has to come before the move on the next line empties the string.
        listed.insert(*ref);
        no_body.push_back(std::move(*ref));
      }
    }
  }
  // The board is optional here. Without it, noBody holds just what the companion lists.
  if (const auto board = input::require_board(input)) {
    if (const json* comps = input::member(**board, "components"); comps != nullptr && comps->is_array()) {
      for (const json& c : *comps) {
        const json* ref = input::member(c, "ref");
        if (ref == nullptr || !ref->is_string()) continue;
        const std::string& r = ref->get_ref<const std::string&>();
        if (parts.contains(r) || listed.contains(r)) continue;
        listed.insert(r);
        no_body.push_back(r);
      }
    }
  }

  std::size_t limit = 25;
  // A negative or non-integer limit is ignored and 25 stays; 0 gives an empty heights list. The
  // limit shortens that list alone, not the checks or the part count.
  if (const json* l = input::member(args, "limit"); l != nullptr && l->is_number_integer() && l->get<std::int64_t>() >= 0) {
    limit = static_cast<std::size_t>(l->get<std::int64_t>());
  }
  json tallest = {{"top", nullptr}, {"bottom", nullptr}};
  for (const json& h : heights) {
    // Heights are sorted from tallest down, so the first entry seen for a side is its tallest.
    // This must run before the loop below moves entries out of the vector.
    json& slot = tallest[h["side"].get<std::string>()];
    if (slot.is_null()) slot = h;
  }
  const std::size_t part_count = heights.size();
  json listed_heights = json::array();
  for (std::size_t k = 0; k < heights.size() && k < limit; ++k) listed_heights.push_back(std::move(heights[k]));
  const bool ok = over.empty() && region_hits.empty() && collisions.empty() && too_close.empty();
  const bool complete = no_body.empty();
  return {{"success", true},
          {"ok", ok},
          {"complete", complete},
          {"bodies", bodies->size()},
          {"parts", part_count},
          {"tallest", std::move(tallest)},
          {"overLimit", std::move(over)},
          {"regionHits", std::move(region_hits)},
          {"collisions", std::move(collisions)},
          {"tooClose", std::move(too_close)},
          {"minGapMm", gap_arg != nullptr ? *gap_arg : json(0)},
          {"noBody", std::move(no_body)},
          {"heights", std::move(listed_heights)},
          {"_hint", kHint}};
}

}  // namespace eda_checks::bodies
