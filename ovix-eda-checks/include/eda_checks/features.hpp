// The engine's board feature planners (thermal vias, via fences) and what they
// share: the via size choice, the readers of Zeziru's via rule descriptors
// that the board via rule uses too, the via site picker, the point-list reader
// and the place_vias call every via plan answers with.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/point.hpp"
#include "eda_checks/input.hpp"

namespace eda_checks::features {

// Iterator step over a rule list: from rules[pos] on, the next rule that is
// enabled and whose "descriptor" text starts with "Routing Via" (exact case);
// pos moves past it. Null at the end of the list.
const nlohmann::json* find_via_rule(std::span<const nlohmann::json> rules, std::size_t& pos);

// One number of a rule descriptor: the text between "(" key "=" and the next
// ")", whose trailing letters are its unit: "mil" in any case converts to
// millimetres, any other unit or none leaves the number as it is. None when the
// key is missing, no ")" follows or what stands before the unit is not a whole
// decimal number (a blank before the unit spoils it).
std::optional<double> descriptor_number_mm(std::string_view descriptor, std::string_view key);
// The same reading for the width rules the route planner takes its track width
// from, where only a unit written exactly "mil" converts.
std::optional<double> descriptor_value_mm(std::string_view descriptor, std::string_view key);


// ---- Via plans -----------------------------------------------------------------

using geom::BBox;
using geom::Point;

// The via a plan places and where its numbers came from ("size/drill", "the
// board's via rule" or "default 0.6/0.3").
struct ViaChoice {
  double size = 0.0;
  double drill = 0.0;
  std::string from;
};
// args.size and args.drill (numbers or numeric texts), else the board via rule
// of the rules companion, else 0.6 / 0.3. `from` reads "size/drill" whenever
// args has a `size` member at all.
ViaChoice via_size_drill(const nlohmann::json& input);

// True when the straight distance from centre to point is below distance.
bool within_radius(Point centre, double distance, Point point);

// The candidates, tried in order, that lie inside the polygon (even-odd), keep
// edgeMargin + r from its edges, a gap of `clearance` from every obstacle,
// `spacing` from every existing via and earlier pick, clear the keepClear
// boxes by `clearance` and do not overlap a blocked box (touching is no
// overlap), r being size / 2; at most maxCount, each rounded to 0.001 mm. The
// obstacles are looked up through the engine's spatial index.
std::vector<Point> pick_via_sites(std::span<const Point> polygon, std::span<const Point> candidates, double spacing,
                                  double size, double clearance, double edge_margin, std::size_t max_count,
                                  std::span<const input::CopperObstacle> obstacles, std::span<const Point> existing,
                                  const std::map<std::string, BBox, std::less<>>& keep_clear,
                                  std::span<const BBox> blocked);

// One point per element of a JSON array: members 0 and 1 when they are JSON
// numbers, else 0; a non-array element gives (0, 0), a non-array value none.
std::vector<Point> read_points(const nlohmann::json& array);

// {"verb": "place_vias", "args": {"vias": [{net, x, y, size, drill}, ...]}}.
nlohmann::json place_vias_plan(std::span<const Point> points, std::string_view net, double size, double drill);

// The most via sites a plan tries; a pitch that would need more is refused.
inline constexpr std::size_t kMaxViaCandidates = 1'000'000;

// The engine check "thermal_vias": a grid of vias inside one pad of a part.
nlohmann::json thermal_vias(const nlohmann::json& input);
// The engine check "via_fence": stitching vias beside the tracks of chosen
// nets and, optionally, just inside the board edge.
nlohmann::json via_fence(const nlohmann::json& input);

}  // namespace eda_checks::features
