// What every check, planner and writer of the engine reads its input with: the
// failure reply, the companions of an engine input (a companion may be passed
// bare or as the whole verb reply it came in), the rule values taken from the
// design rules, the board's outline, extent and copper obstacles, and lenient
// JSON member readers. None of them fails: missing or mistyped data reads as
// 0, an empty text or list, none, or the caller's default.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eda_checks/fab.hpp"
#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/point.hpp"
#include "eda_base/geom/stadium.hpp"
#include "eda_base/jsonio.hpp"

namespace eda_checks::input {

using geom::Point;

// {"success": false, "errorCode": code, "error": error}, without a hint.
nlohmann::json error_reply(std::string_view code, std::string_view error);

// ---- Companions ------------------------------------------------------------

// The companion `name` of an engine input, borrowed from it: null when the
// input is not an object or the member is missing or null; the member's `data`
// when that is an object (a whole verb reply was passed); else the member.
const nlohmann::json* companion(const nlohmann::json& input, std::string_view name);
// The same companion as an owned copy. Prefer companion() for large members.
std::optional<nlohmann::json> read_companion(const nlohmann::json& input, std::string_view name);
// The board companion (borrowed: the input must outlive it), or the reply to
// answer with: bad_args without a board, or the failed reply itself, unchanged,
// when the board member or the companion read from it has `success` false.
std::expected<const nlohmann::json*, nlohmann::json> require_board(const nlohmann::json& input);
std::optional<nlohmann::json> read_stack(const nlohmann::json& input);
// The design-rule list: the `rules` companion's member `rules` when it has
// one, else the companion; its elements when that is an array, else none.
std::vector<nlohmann::json> read_rules(const nlohmann::json& input);
// The pour list, read the same way from `pours` and its member `zones`.
std::vector<nlohmann::json> read_pours(const nlohmann::json& input);

// ---- Rule values -----------------------------------------------------------

// A rule is enabled unless its `enabled` member is exactly the JSON false.
bool rule_enabled(const nlohmann::json& rule);

// A clearance in millimetres and whether the rule applies to all objects.
using ClearancePair = fab::ClearanceRule;
// One pair per copper clearance rule of the list, in list order.
std::vector<ClearancePair> clearance_rule_values(std::span<const nlohmann::json> rules);
// The board clearance: the largest all-scope clearance, else the smallest
// scoped one, rounded to 0.001 mm; none without a clearance rule.
std::optional<double> rules_clearance_mm(std::span<const nlohmann::json> rules);

struct ViaSize {
  double size_mm = 0.0;   // pad diameter
  double drill_mm = 0.0;  // hole diameter
};
// The order rules of one kind are tried in: rules whose scope1 is exactly
// "All" first, then by ascending priority (an integer; anything else counts as
// 99). Sorts by it are stable, so equal keys keep the list order.
struct RuleSortKey {
  int scope_group = 1;
  std::int64_t priority = 99;
  friend auto operator<=>(const RuleSortKey&, const RuleSortKey&) = default;
};
RuleSortKey rule_sort_key(const nlohmann::json& rule);
bool rule_before(const nlohmann::json& a, const nlohmann::json& b);

// The board's via size: the first enabled rule of kind "via" (any case) with
// numeric sizeMm and drillMm, else the first "Routing Via" descriptor rule
// (all-scope rules first, then by priority) read for its preferred width and
// hole width.
std::optional<ViaSize> board_via_rule(std::span<const nlohmann::json> rules);

// ---- The board -------------------------------------------------------------

// The copper layer names, top to bottom: from the stack's copperLayers when it
// is an integer above 1, else F.Cu, the inner layers the board's items use, B.Cu.
std::vector<std::string> copper_layer_names(const nlohmann::json& board, const nlohmann::json& input);
// The extent of the outline points and of its arc edges sampled every 2
// degrees; none without any outline point.
std::optional<geom::BBox> board_bounds(const nlohmann::json& board);
// The outline as a polygon (closed implicitly): the start of each edge of
// `outlineEdges` with arcs flattened in steps of at most 2 degrees (at least
// 4), or the `outline` points when the edges give none.
std::vector<Point> board_outline_polygon(const nlohmann::json& board);
// True for the net a design tool gives a pin that is marked not to connect:
// "unconnected-(...)" ("unconnected-(U1-Pad5)"). Such a net has one pin by
// design and needs no route.
bool is_no_connect_net(std::string_view net);
// True when the board item is copper of a net other than `net` (ignoring
// ASCII case); a netless pad or via counts as foreign to every named net.
bool is_other_net_copper(std::string_view net, const nlohmann::json& item);

// One piece of copper a new via or track must keep clear of: a track or arc
// piece (a segment with its half-width) or a pad or via (a disc). Both are
// stadiums, so distance(shape, p) is the gap from p to the copper's edge.
struct CopperObstacle {
  enum class Kind { segment, disc };
  Kind kind = Kind::disc;
  geom::Stadium shape;
};
struct CopperObstacles {
  std::vector<CopperObstacle> obstacles;  // tracks, arc pieces, vias, pads, each in board order
  std::vector<Point> via_centres;         // the vias that are not obstacles (the net's own)
};
// The copper around a net: other nets' tracks, arcs (in pieces of at most 10
// degrees) and vias, and every pad; the net's own vias apart.
CopperObstacles read_copper_obstacles(const nlohmann::json& board, std::string_view net);

// ---- Pads ----------------------------------------------------------------------

// A board pad's members read in one walk over its object, for the checks that
// look at every pad several times. Numbers read as 0 when missing or no
// number, texts as empty when missing or no text (borrowed from the board
// model, which must outlive the pad), exactly as get_f64_or and get_str.
struct BoardPad {
  const nlohmann::json* item = nullptr;           // the pad object, for members read rarely
  const nlohmann::json* layer_value = nullptr;    // the `layer` member of any type; null when missing
  const nlohmann::json* copper_points = nullptr;  // the `copperPoints` member when an array
  std::string_view ref;
  std::string_view name;
  std::string_view net;
  std::string_view layer;
  std::string_view shape;
  bool ref_is_text = false;  // `ref` is a JSON string (maybe empty)
  double x = 0.0;
  double y = 0.0;
  double size_x = 0.0;
  double size_y = 0.0;
  double rotation = 0.0;
  double drill = 0.0;
};
BoardPad read_pad(const nlohmann::json& pad);
// One member of a pad object into its record (what read_pad does for each).
void read_pad_member(BoardPad& pad, std::string_view key, const nlohmann::json& value);
// The pads of a pad array, in its order; none when it is no array.
std::vector<BoardPad> read_pads(const nlohmann::json& pads);

// ---- Member readers ----------------------------------------------------------

// The shared member readers (member: borrowed or null; member_or_null: a copy;
// number_member: a JSON number as a double, or none).
using jsonio::member;
using jsonio::member_or_null;
using jsonio::number_member;
// The check's `args` object, borrowed from its input; an empty object when
// the input has none or it is no object.
const nlohmann::json& args_of(const nlohmann::json& input);
// The elements of an array member, borrowed; none when the member is missing
// or no array.
std::span<const nlohmann::json> array_items(const nlohmann::json& value, std::string_view name);

// The member as a double when it is a JSON number, else the default (also when
// the value is not an object).
double get_f64_or(const nlohmann::json& value, std::string_view name, double fallback);
// A length member: a JSON number, or a text that parses whole as a number (no
// blanks or units); anything else, or a missing member, gives the default.
double read_length_value(const nlohmann::json& object, std::string_view name, double fallback);
// The member's text, borrowed from the value; empty when it is no string.
std::string_view get_str(const nlohmann::json& object, std::string_view name);
// Iterator steps over an array from position pos (moved past the member
// returned); members of other types are passed over; none at the end or when
// the value is not an array.
std::optional<std::string> next_string_item(const nlohmann::json& array, std::size_t& pos);
std::optional<std::string> next_lowercase_item(const nlohmann::json& array, std::size_t& pos);  // Unicode lower case
std::optional<std::string> next_uppercase_item(const nlohmann::json& array, std::size_t& pos);  // Unicode upper case
std::optional<double> next_number_item(const nlohmann::json& array, std::size_t& pos);
// (x, y) from an array whose first two members are numbers; none otherwise.
std::optional<Point> parse_point(const nlohmann::json& value);
// Members 0 and 1 of an array as numbers, each 0 when missing or no number.
Point point_from_array(const nlohmann::json& value);
// The point stored in member `name` as an object {x, y}; each 0 when missing or no number.
Point object_point(const nlohmann::json& item, std::string_view name);
// The texts of an ordered set in ascending byte order, taken out of the set.
std::vector<std::string> sorted_set_to_vec(std::set<std::string>&& texts);

// ---- Geometry under the names the checks use ----------------------------------

bool polygon_contains(std::span<const Point> polygon, double x, double y);
// A circle bound once, then asked for the point at each angle (degrees).
struct CirclePoint {
  Point centre;
  double radius = 0.0;
  Point operator()(double angle_deg) const;
};
inline CirclePoint circle_point(double cx, double cy, double radius) { return {{cx, cy}, radius}; }

}  // namespace eda_checks::input
