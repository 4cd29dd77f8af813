// The declarations of src/schematic/schwire/ that only the module itself and its tests
// use: the dump reader, the point and geometry helpers, the review's paper
// measures, the plain connectivity scan, the op runners and the edit verbs'
// replies on a sheet already read. Other modules include schwire.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schematic/schwire/schwire.hpp"

namespace schwire {

// ---------------------------------------------------------------------------
// The sheet model

// The agent's dump `data` read into the model (never fails on content).
SheetDump parse_sheet_dump(const nlohmann::json& data, std::string sheet);

// ---------------------------------------------------------------------------
// Item ids

// The display kind of a kind letter: "wire", "busEntry", "powerPort", ...
std::string_view kind_name(char letter);
// The first item whose id is `id`, byte for byte, with its position.
std::optional<std::pair<std::size_t, const SheetItem*>> find_item_by_id(std::span<const SheetItem> items,
                                                                         std::string_view id);

// ---------------------------------------------------------------------------
// Millimetres and sheet units

// [x, y] in millimetres or a pin reference "Ref.Pin" as a point in sheet units.
std::optional<Point> resolve_point(const SheetDump& dump, const nlohmann::json& value);
// A member's [x, y] in millimetres as sheet units; none when it is missing or
// not a point (a pin name is not one here).
std::optional<Point> mm_point(const SheetDump& sheet, const nlohmann::json* value);
// The values of a list that are [x, y] in millimetres, as sheet units, in order.
std::vector<Point> mm_to_units(double k, const nlohmann::json& values);
// Points for an op field: "x,y" each, joined by ",".
std::string points_list(std::span<const Point> points);
// A justification code 0 (bottom left) to 8 (top right) from a word.
int parse_justify(std::string_view word);

// ---------------------------------------------------------------------------
// Geometry

// |q - p| <= t on each axis.
bool near_point(Point p, Point q, std::int64_t t);

struct SegmentHit {
  bool hit = false;
  bool interior = false;  // between the ends rather than at one of them
};
SegmentHit point_on_segment(Point p, Point a, Point b, std::int64_t t);
std::vector<std::pair<Point, Point>> polyline_segments(std::span<const Point> points);
// Wire segments through p count 2, wire segment ends at p 1, pins at p 1.
unsigned connection_count(const SheetDump& sheet, Point p);
bool point_on_bus(const SheetDump& sheet, Point p);
bool point_on_wire_or_pin(const SheetDump& sheet, Point p);
std::vector<Point> orthogonal_route(Point start, std::span<const Point> vias, Point end, bool horizontal_first);
// "Ref.Pin": the first pin of Ref numbered Pin, else the first named Pin.
const SheetPin* find_pin(std::span<const SheetPin> pins, std::string_view text);

// [first, last] of a wire's points (the same point twice for one point); empty without points.
std::vector<Point> wire_end_points(std::span<const SheetItem> items, std::size_t index);

// ---------------------------------------------------------------------------
// The sheet as the review sees it

// The paper's width and height in millimetres (portrait swapped), unrounded,
// from the dump's page object: a custom size (10 mil units up to cx 100000,
// sheet units above) or one of the 18 sheet styles; none when unknown.
std::optional<std::array<double, 2>> paper_size_mm(const nlohmann::json& page, double k);
// A y in sheet units (up) as millimetres down from the top edge of a paper
// `height_mm` high (0 when unknown), four decimals.
double review_y(double height_mm, double k, std::int64_t y);
// [x, y] in millimetres, x as units_to_mm and y as review_y.
nlohmann::json review_point(const SheetDump& sheet, double height_mm, Point p);

// The description as the engine's JSON sheet object: {buses, junctions,
// labels, noConnects, pins, sheet, sizeMm, symbols, wires}.
nlohmann::json description_json(const SheetDescription& description);

// ---------------------------------------------------------------------------
// Connectivity

// A node's points and whether it joins a wire anywhere on a segment (true)
// or only at its vertices.
std::pair<std::vector<Point>, bool> node_anchor_points(const SheetDump& sheet, const SchNode& node);
// The text of a net label or power port node; none for any other node.
std::optional<std::string> node_net_name(std::span<const SheetItem> items, const SchNode& node);

// The connected sets by the plain scan over every pair of nodes, in pair order.
SheetConnectivity connect_items_plain(const SheetDump& sheet);

// Where a new wire along `route` meets the sheet's wires in a segment's interior.
std::vector<Point> tee_points(const SheetDump& sheet, std::span<const Point> route);
// The box (x0, y0, x1, y1) of each item's points, by item position, computed
// once so that the tee points of many routes skip the wires far from each.
using WireBoxes = std::vector<std::array<std::int64_t, 4>>;
WireBoxes wire_boxes(const SheetDump& sheet);
std::vector<Point> tee_points(const SheetDump& sheet, std::span<const Point> route, const WireBoxes& boxes);

// ---------------------------------------------------------------------------
// Edit ops

// The item ids of the results that carry a non-empty text `key`, in order.
nlohmann::json result_ids(std::span<const nlohmann::json> results);

// The item id of each of `count` op lines from `first` on, by line: the id of
// that line's result key, or null when its result carries none (a refused
// line, or fewer results than lines). Pairing by line keeps every later item
// on its own id when a line in the middle fails.
nlohmann::json line_ids(std::span<const nlohmann::json> results, std::size_t first, std::size_t count);

// A runner that sends through run_sch_ops with the verb's arguments.
OpRunner agent_runner(const nlohmann::json& args);
// The reply of a sheet edit verb: reads the sheet, then answers `reply` on it
// with the agent as runner; a failed read answers its failure reply.
using SheetEditReply = nlohmann::json (*)(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json on_read_sheet(const nlohmann::json& args, SheetEditReply reply);

// A rotation in whole degrees as quarter turns 0 to 3: reduced into 0..359,
// then divided by 90. Anything but a JSON integer counts as 0 degrees.
std::int64_t quarter_turns(const nlohmann::json& rotation);

// The place arguments in order: `at` when present, the elements of `points`
// when it is an array, `pin` when present, the elements of `pins` when it is
// an array.
std::vector<nlohmann::json> point_args(const nlohmann::json& args);

// Removal targets as delete lines: one "D" line per distinct item, at its
// first mention (a second delete of a key already gone would fail), and the
// item id of every target in target order. `kinds` holds the kind letters
// that may be removed; `noun` names such an item in the messages.
struct Removal {
  std::vector<std::string> lines;
  std::vector<std::string> ids;
};
std::expected<Removal, nlohmann::json> remove_items(const SheetDump& sheet, std::string_view kinds,
                                                    std::string_view noun, const nlohmann::json& args);

// ---------------------------------------------------------------------------
// Verbs

// Their replies on a sheet already read, sending through `run`.
nlohmann::json sch_label_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_no_connect_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_edit_label_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_delete_wire_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_connect_pins_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_wire_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_connect_to_bus_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_junction_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_bus_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_bus_entry_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_text_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_split_wire_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_move_region_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);
nlohmann::json sch_fix_connectivity_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);

// Their replies on a sheet already read.
nlohmann::json sch_items_reply(const SheetDump& sheet, const nlohmann::json& args);
nlohmann::json trace_point_reply(const SheetDump& sheet, const nlohmann::json& args);
}  // namespace schwire
