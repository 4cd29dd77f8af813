// The placement tools shared by the placement checks and planners: copper
// shapes of pads and their bounds, the net of a copper item, part records by
// designator with the box a part covers at any trial placement, the natural
// order of designators, box gaps, and the clearance check built on them; the
// pad field of a part, the fan-out plan and the decoupling plan.
#pragma once

// The plan results below hold JSON members, so the full JSON header.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/point.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placement.hpp"
#include "eda_checks/route.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::placetools {

using geom::BBox;
using geom::Point;
using route::CopperShape;

// A number member (0 when absent or no number), and an array member (an
// empty array when absent or no array), as the placement checks read them.
double number_of(const nlohmann::json& item, std::string_view name);
const nlohmann::json& array_of(const nlohmann::json& item, std::string_view name);
// Lengths in replies to 3 decimals, halves away from zero, never -0.
using eda_checks::round3;

// A pad's copper: its copperPoints polygon (3 points or more), a stadium for
// shape "round" or "circle" (exact case), else its turned sizeX by sizeY
// rectangle (corner rounding is not modelled).
CopperShape pad_shape(const nlohmann::json& pad);
CopperShape pad_shape(const input::BoardPad& pad);
// The extremes of the shape; a polygon without points gives the inverted box
// of the largest finite double.
BBox shape_bounds(const CopperShape& shape);
// The item's `net` when it is a text, else "".
std::string net_of(const nlohmann::json& item);

// The axis-aligned box of a sizeX by sizeY rectangle centred at (cx, cy) and
// turned by angle degrees.
BBox turned_rect_box(double cx, double cy, double size_x, double size_y, double angle_deg);

// One board part by designator: its placement, side, pads and body boxes. The
// pads borrow from the board model, which must outlive the records (a check
// builds them for one call and drops them with it).
struct PartRecord {
  std::string key;
  double x = 0.0;
  double y = 0.0;
  double rotation = 0.0;
  bool bottom = false;
  std::vector<input::BoardPad> pads;  // board order
  std::vector<BBox> bodies;           // companion order
};
using PartRecords = std::map<std::string, PartRecord, std::less<>>;

// The records of the board's components (the last of a repeated designator
// decides the placement), with the pads and the bodies of the input's
// `bodies` companion whose designator names a record exactly.
PartRecords part_records(const nlohmann::json& board, const nlohmann::json& input);
// The same from the board's pads and the body list already read.
PartRecords part_records(const nlohmann::json& board, std::span<const input::BoardPad> pads,
                         std::span<const placement::BodyBox> bodies);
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
// The board ties a pad or a body to its part only by the designator: of the
// parts that share one (their places in `parts`, non-empty), the one whose
// origin (`origin_of` a place) lies nearest the point, the first on a tie.
template <class OriginOf>
std::size_t nearest_origin(std::span<const std::size_t> parts, Point at, const OriginOf& origin_of) {
  std::size_t best = parts.front();
  double best_d = std::numeric_limits<double>::infinity();
  for (const std::size_t i : parts) {
    const Point o = origin_of(i);
    const double d = std::hypot(o.x - at.x, o.y - at.y);
    if (d < best_d) best_d = d, best = i;
  }
  return best;
}
// A pad on every copper layer: `layer` "*.Cu" or a drill above 0.
bool is_through_pad(const nlohmann::json& pad);
bool is_through_pad(const input::BoardPad& pad);

// The engine check "check_clearance".
nlohmann::json check_clearance(const nlohmann::json& input);

// ---- Pad fields (padfield.cpp) ----------------------------------------------

// The upper median (index count / 2 once sorted); none for an empty list.
std::optional<double> median(std::vector<double> values);
// The edge of the box nearest to the point and its outward direction; of
// equally near edges the first of left, right, bottom, top wins.
struct Edge {
  double dx = 0.0;
  double dy = 0.0;
  std::string_view name;
};
Edge nearest_edge(const BBox& box, double x, double y);
// How deep a ball lies in the grid: 0 for the outer ring, 1 for the next.
std::int64_t ring_number(Point ball, const BBox& box, double pitch);
// The designator, ".", the pad's name ("U3.A1").
std::string pad_label(std::string_view designator, const nlohmann::json& pad);
// {x, y, layer} with x and y rounded to 0.001 mm: a point of a route path.
nlohmann::json layer_point(double x, double y, std::string_view layer);
Point pad_centre(const nlohmann::json& pad);
// Leading slashes dropped, upper-cased: holds GND, starts with VSS, is 0V or
// ends with _VSS.
bool is_ground_net(std::string_view net);

// One part's surface pads split into signal and exposed (thermal) pads, the
// pitch, the package kind and the extent of the signal pads' centres.
struct PadField {
  std::vector<const nlohmann::json*> surface;
  std::vector<const nlohmann::json*> signal;
  std::vector<const nlohmann::json*> exposed;
  double pitch = 0.0;
  std::string_view package;  // "bga" or "perimeter"
  BBox box;
  Point centroid;
};
// Why a part is no package: fewer than 4 surface pads (their count), no
// pitch, or pads lying on one another (a measured pitch of 0, as a card-edge
// connector's two sides give).
struct PadFieldRefusal {
  std::size_t surface_count = 0;
  bool no_pitch = false;
  bool stacked = false;
};
// A given pitch above 0 is used unchanged; else the median nearest-neighbour
// distance of the signal pads, rounded to 0.001 mm. The package kind is read
// in the part's own frame: the pad centres turned back by the part's rotation
// (degrees), so that a turned QFP stays a perimeter package.
std::expected<PadField, PadFieldRefusal> analyse_pad_field(std::span<const nlohmann::json* const> pads,
                                                           std::optional<double> pitch, double rotation_deg = 0.0);

// ---- Fan-out copper checks (fanoutcopper.cpp) --------------------------------

// Existing copper with a net: a track, an arc piece or a via (layer empty: on
// every layer).
struct FanoutObstacle {
  CopperShape shape;
  std::string net;
  std::string layer;
  std::string_view kind;  // "track", "arc", "via"
};
// A hole already drilled: every via, then every pad with a drill.
struct ExistingHole {
  double x = 0.0;
  double y = 0.0;
  double r = 0.0;
};
// One piece of planned copper: a stub or a via, always a segment shape.
struct FanoutItem {
  std::string pad;
  std::string net;
  std::string_view kind;  // "stub", "via"
  CopperShape shape;
};
std::vector<FanoutObstacle> fanout_obstacles(const nlohmann::json& board);
std::vector<ExistingHole> existing_holes(const nlohmann::json& board);

// The board's copper read once, with the index every "what lies near" test
// of the fan-out plan goes through.
class FanoutCopper {
 public:
  explicit FanoutCopper(const nlohmann::json& board);
  ~FanoutCopper();
  FanoutCopper(const FanoutCopper&) = delete;
  FanoutCopper& operator=(const FanoutCopper&) = delete;

  // The pad's own net already touches it: a track or arc on the side layer
  // (or without a layer), or a via.
  bool reached(const nlohmann::json& pad, std::string_view net, std::string_view side) const;
  // A via at the point would come closer than the clearance to a hole.
  bool near_hole(Point at, double via_radius, double clearance) const;
  struct Conflicts {
    nlohmann::json entries;                 // the plan's conflicts
    std::optional<double> min_via_to_pad;   // rounded; none when no via met a pad
  };
  Conflicts conflicts(std::span<const FanoutItem> items, std::string_view side, double clearance) const;
  // Other nets' pours the items touch or lie in: {net, layer}, each pair once.
  nlohmann::json crossed_pours(std::span<const FanoutItem> items, std::string_view side) const;

 private:
  struct Index;
  std::unique_ptr<Index> index_;
};

// ---- Fan-out plan (fanout.cpp) ------------------------------------------------

// The engine check "plan_fanout".
nlohmann::json plan_fanout(const nlohmann::json& input);
// The same on the input's board, stack and rules with other arguments.
nlohmann::json plan_fanout_with(const nlohmann::json& input, const nlohmann::json& args);

// ---- Decoupling (decoupling.cpp) ------------------------------------------------

// The caps an IC's supply pins need, as the default choice makes it or as the
// caller names them.
struct CapChoice {
  std::vector<std::string> power_nets;  // byte order
  std::vector<std::string> match_nets;  // byte order
  nlohmann::json left_out;
  std::vector<std::string> caps;        // natural designator order
};
// A supply by its name (+..., V..., VCC, VDD, 3V3...) or by two caps or more.
bool is_power_net(const std::map<std::string, std::size_t, std::less<>>& cap_counts, std::string_view net);
CapChoice choose_decoupling_caps(const PartRecords& records, const PartRecord& ic, const nlohmann::json& args);

struct CapMove {
  std::string ref;
  double x = 0.0;
  double y = 0.0;
  int rotation = 0;
};
struct CapPositions {
  nlohmann::json placements;
  nlohmann::json skipped;
  std::vector<CapMove> moves;
};
CapPositions plan_cap_positions(const nlohmann::json& input, const nlohmann::json& board, const PartRecords& records,
                                const PartRecord& ic, const BBox& ic_box, double gap,
                                std::span<const std::string> caps, std::span<const std::string> match_nets,
                                const nlohmann::json& args);
// The placement check's input: copies of the board and of the bodies
// companion with each cap's component, pads and bodies moved to its plan.
nlohmann::json input_with_caps_moved(const nlohmann::json& input, const nlohmann::json& board,
                                     const PartRecords& records, std::span<const CapMove> moves);
// The placement check on that input, keeping the findings about moved caps.
nlohmann::json validate_cap_moves(const nlohmann::json& input, const nlohmann::json& board, const PartRecords& records,
                                  std::span<const CapMove> moves);

// The engine check "place_decoupling".
nlohmann::json place_decoupling(const nlohmann::json& input);

}  // namespace eda_checks::placetools
