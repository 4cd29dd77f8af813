// What the played Zeziru computes from its documents by itself: the copper of
// a board as shapes, pour fills, the design rule check, and the ERC of a
// sheet. Written on the board file's content (the positional arrays of the
// agent's routing state, lengths in 1/10000 mil) and on a sheet's model;
// independent of the checks engine, which it must not use as its oracle.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace standin::played {

using Point = std::array<std::int64_t, 2>;

constexpr double kUnitsPerMm = 393700.78740157484;
constexpr std::int64_t kTopLayer = 1, kBottomLayer = 32, kMultiLayer = 74;

// One piece of copper: a path (open: a centre line whose copper reaches
// `half` either side, a single point being a disc; closed: a polygon), on
// the copper layers from `layer_from` to `layer_to`.
struct Copper {
  enum class Kind { track, arc, via, pad, fill };
  Kind kind = Kind::track;
  std::string net;
  std::int64_t layer_from = 0, layer_to = 0;
  std::vector<Point> path;
  bool closed = false;
  double half = 0;
  std::string label;      // as DRC messages name it
  std::string ref, name;  // a pad's part and pad designator
  std::int64_t width = 0; // a track's or arc's width
  std::vector<std::vector<Point>> holes;  // a fill region's holes
  bool on(std::int64_t layer) const { return layer_from <= layer && layer <= layer_to; }
};

// The tracks, arcs, vias and pads of a board (not its pour fills); without
// their labels when `labelled` is false.
std::vector<Copper> copper_items(const nlohmann::json& board, bool labelled = true);
// The regions each pour filled, as copper of its net; those of pour i.
std::vector<Copper> fill_items(const nlohmann::json& board);
std::vector<Copper> pour_fills(const nlohmann::json& board, std::size_t i);
// A board layer's name as the layer stack gives it ("Layer <n>" otherwise).
std::string layer_name(const nlohmann::json& board, std::int64_t layer);
// The gap of the board's clearance rule in internal units: the enabled
// board-wide Clearance rule of the best priority, else 0.2 mm.
double clearance_gap(const nlohmann::json& board);
// The copper of an item as polygons, grown by `grow` internal units.
std::vector<std::vector<Point>> outline_of(const Copper& item, double grow);
// A vertex list in the outline layout ([x, y, kind, cx, cy, r, a0, a1]) as
// a polygon, arcs as chords.
std::vector<Point> outline_polygon(const nlohmann::json& vertices);
// The area of a polygon in square internal units (positive counter-clockwise).
double signed_area(const std::vector<Point>& polygon);

// Fills every pour of the board again: its outline less every other net's
// copper on its layer grown by the clearance gap, less its layer's cutouts,
// its own net's pads joined by the pour's connect style (direct, thermal
// relief or none), dead copper and small islands removed as the pour says.
// Writes `pour_info[i].regions`; answers the number of pours.
std::int64_t fill_pours(nlohmann::json& board);

// One violation of the design rule check.
struct Violation {
  std::string rule, description;
  std::int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // the box where it lies
  std::string first, second;                    // the two items (second may be empty)
};
struct DrcResult {
  std::vector<Violation> violations;  // shorts, clearances, widths, unrouted connections
  std::int64_t unrouted = 0;          // connections still to route
};
// The check of the board's copper (tracks, arcs, vias, pads and pour fills)
// against its clearance and width rules, and its connections.
DrcResult design_rule_check(const nlohmann::json& board);
// The number of connections still to route: per net, the groups of its
// pads that no copper joins, less one.
std::int64_t unrouted_connections(const nlohmann::json& board);

// The RS-274X Gerber of one copper layer: pour regions (holes cleared), track
// and arc draws, pad and via flashes; mm, format 4.6.
std::string gerber_copper(const nlohmann::json& board, std::int64_t layer, const std::string& title);
// The Excellon drill file: every via and pad hole, one tool a drill size.
std::string excellon_drill(const nlohmann::json& board);
// The pick-and-place list (designator, centre, side, rotation) and the bill
// of materials (a line per comment and footprint) of the board's parts.
std::string pick_place_csv(const nlohmann::json& board);
std::string bom_csv(const nlohmann::json& board);

}  // namespace standin::played
