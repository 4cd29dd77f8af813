// The placement tools shared by the placement checks and planners: copper
// shapes of pads and their bounds, the net of a copper item, part records by
// designator with the box a part covers at any trial placement, the natural
// order of designators, box gaps, and the clearance check built on them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geom/bbox.hpp"
#include "geom/point.hpp"
#include "route.hpp"

namespace eda_checks::placetools {

using geom::BBox;
using geom::Point;
using route::CopperShape;

// A number member (0 when absent or no number), and an array member (an
// empty array when absent or no array), as the placement checks read them.
double number_of(const nlohmann::json& item, std::string_view name);
const nlohmann::json& array_of(const nlohmann::json& item, std::string_view name);
// round(v * 1000) / 1000, halves away from zero: lengths in replies.
double round3(double v);

// A pad's copper: its copperPoints polygon (3 points or more), a stadium for
// shape "round" or "circle" (exact case), else its turned sizeX by sizeY
// rectangle (corner rounding is not modelled).
CopperShape pad_shape(const nlohmann::json& pad);
// The extremes of the shape; a polygon without points gives the inverted box
// of the largest finite double.
BBox shape_bounds(const CopperShape& shape);
// The item's `net` when it is a text, else "".
std::string net_of(const nlohmann::json& item);

// The axis-aligned box of a sizeX by sizeY rectangle centred at (cx, cy) and
// turned by angle degrees.
BBox turned_rect_box(double cx, double cy, double size_x, double size_y, double angle_deg);

// One board part by designator: its placement, side, pads and body boxes. The
// pads are borrowed from the board model, which must outlive the records (a
// check builds them for one call and drops them with it).
struct PartRecord {
  std::string key;
  double x = 0.0;
  double y = 0.0;
  double rotation = 0.0;
  bool bottom = false;
  std::vector<const nlohmann::json*> pads;  // board order
  std::vector<BBox> bodies;                 // companion order
};
using PartRecords = std::map<std::string, PartRecord, std::less<>>;

// The records of the board's components (the last of a repeated designator
// decides the placement), with the pads and the bodies of the input's
// `bodies` companion whose designator names a record exactly.
PartRecords part_records(const nlohmann::json& board, const nlohmann::json& input);
// Where a board point of the part lands when the part is put at (x, y, rotation).
Point place_point(const PartRecord& record, double px, double py, double x, double y, double rotation);
// The box of the part's pads and bodies at a trial placement; none without both.
std::optional<BBox> placed_box(const PartRecord& record, double x, double y, double rotation);

// Natural order of designators: the text before the first digit, the run of
// digits as a number (0 when there is none or it does not fit), the rest.
struct DesignatorKey {
  std::string prefix;
  std::uint64_t number = 0;
  std::string rest;
};
DesignatorKey designator_sort_key(std::string_view designator);
// True when a comes before b or the two are equal.
bool designator_key_le(const DesignatorKey& a, const DesignatorKey& b);

// The gap between two boxes: 0 when they touch or overlap, the corner
// distance when they are apart diagonally.
double box_gap(const BBox& a, const BBox& b);
// No filter lets every designator pass; else one listed designator must
// equal it ignoring ASCII case.
bool ref_selected(const std::optional<std::vector<std::string>>& refs, std::string_view designator);
// A pad on every copper layer: `layer` "*.Cu" or a drill above 0.
bool is_through_pad(const nlohmann::json& pad);

// The engine check "check_clearance".
nlohmann::json check_clearance(const nlohmann::json& input);

}  // namespace eda_checks::placetools
