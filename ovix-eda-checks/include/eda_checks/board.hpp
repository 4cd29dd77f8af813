// The board model as typed records, the engine's own form of its board input:
// the tracks, arcs, vias and pads the fab measures and the copper clearance
// read, and what the cost estimate reads besides (the layers of the pours, the
// components, the outline). A caller that holds its board as typed data fills
// these records itself and hands them to run() beside the rest of the input,
// so that no JSON tree of the board is built; read_board() fills them from the
// board's JSON. Texts (and, when read from JSON, the items' JSON) are borrowed
// from the board's source, which must outlive the records.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eda_base/geom/bbox.hpp"
#include "eda_base/geom/point.hpp"
#include "eda_checks/input.hpp"

namespace eda_checks::fab {

// Every number reads as 0 when missing or no JSON number, every text as ""
// when missing or no JSON string (as the lenient member readers do).
struct TrackItem {
  geom::Point start, end;  // `start` and `end` {x, y}; end is the start when it is no object
  double width = 0.0;
  std::string_view layer;
  bool end_given = false;  // `end` is an object
  const nlohmann::json* item = nullptr;  // the track's JSON; null when the board came typed
  std::string_view net;
};

struct ViaItem {
  geom::Point position;
  double size = 0.0, drill = 0.0;
  const nlohmann::json* item = nullptr;  // the via's JSON; null when the board came typed
  std::string_view net;
};

// An arc track: `center` {x, y}, its radius, start and end angles (degrees)
// and width.
struct ArcItem {
  geom::Point centre;
  double radius = 0.0, start_angle = 0.0, end_angle = 0.0, width = 0.0;
  std::string_view layer, net;
  const nlohmann::json* item = nullptr;  // the arc's JSON; null when the board came typed
};

// The item lists of the board, for naming one item.
enum class ItemList : std::uint8_t { tracks, arcs, vias, pads };

struct BoardItems {
  std::vector<TrackItem> tracks;
  std::vector<ViaItem> vias;
  std::vector<input::BoardPad> pads;  // read as input::read_pad reads them
  bool tracks_listed = false;  // the board's `tracks` member is an array
};

// What of the items is read: everything, or all but the track ends and the
// via positions (which then read as 0, 0), as the minima need.
enum class ItemPlaces { read, skipped };

}  // namespace eda_checks::fab

namespace eda_checks::input {

// A component's members the cost estimate reads.
struct BoardComponent {
  std::string_view ref;      // "" when no text
  std::string_view pattern;  // when pattern_is_text
  std::string_view side;     // when side_is_text
  bool pattern_is_text = false;
  bool side_is_text = false;
};

// An edge of `outlineEdges` as the board's extent and outline read it: an arc
// (`kind` "arc") with its centre, radius and angles; any other edge adds
// nothing to the extent. `start` and `end` (members 0 and 1 of the arrays)
// are given when the edge has the member.
struct BoardOutlineEdge {
  bool arc = false;
  Point centre;
  double radius = 0.0, angle1 = 0.0, angle2 = 0.0;
  std::optional<Point> start, end;
};

struct Board {
  fab::BoardItems items;
  std::vector<fab::ArcItem> arcs;
  std::vector<std::string_view> pour_layers;  // the `layer` of each of `polygons`
  std::vector<BoardComponent> components;
  std::vector<Point> outline;  // the `outline` points
  std::vector<BoardOutlineEdge> outline_edges;
  // For a board that came typed: the JSON of one item of a list, as the
  // board's JSON holds it, for the few items a reply names. A board read from
  // JSON leaves it unset: its records point at their items.
  std::function<nlohmann::json(fab::ItemList list, std::size_t index)> item_json;
};

// The board's records from its JSON (the board companion).
Board read_board(const nlohmann::json& board, fab::ItemPlaces places = fab::ItemPlaces::read);

// The outline edges of the board's JSON as board_bounds reads them.
std::vector<BoardOutlineEdge> read_outline_edges(const nlohmann::json& board);
// board_bounds of the typed outline.
std::optional<geom::BBox> board_bounds(std::span<const Point> outline, std::span<const BoardOutlineEdge> edges);
// board_outline_polygon of the typed outline.
std::vector<Point> board_outline_polygon(std::span<const Point> outline, std::span<const BoardOutlineEdge> edges);
// copper_layer_names of the typed board (its tracks, arcs, pads and pours).
std::vector<std::string> copper_layer_names(const Board& board, const nlohmann::json& input);

}  // namespace eda_checks::input

namespace eda_checks {

// Whether the check of that name reads a typed board (run below).
bool takes_typed_board(std::string_view name);
// Runs the check of that name as run(name, input) would with the board
// companion that `board` was read from; `input` holds the other companions
// and `args`, and its `board` member is not read. A check that does not take
// a typed board answers as run(name, input) does.
nlohmann::json run(std::string_view name, const nlohmann::json& input, const input::Board& board);

}  // namespace eda_checks
