// The board items the fab measures and the cost estimate read, taken from the
// board model once: one walk over each item's members into a plain record, so
// that the measures that follow ask numbers, not JSON maps. Texts and JSON
// members are borrowed from the board, which must outlive the records.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>
#include <vector>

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
  const nlohmann::json* item = nullptr;
};

struct ViaItem {
  geom::Point position;
  double size = 0.0, drill = 0.0;
  const nlohmann::json* item = nullptr;
};

struct BoardItems {
  std::vector<TrackItem> tracks;
  std::vector<ViaItem> vias;
  std::vector<input::BoardPad> pads;  // read as input::read_pad reads them
  bool tracks_listed = false;  // the board's `tracks` member is an array
};

// What of the items is read: everything, or all but the track ends and the
// via positions (which then read as 0, 0), as the minima need.
enum class ItemPlaces { read, skipped };

// The tracks, vias and pads of the board, in board order.
BoardItems read_board_items(const nlohmann::json& board, ItemPlaces places = ItemPlaces::read);

// measure_minima on items already read (their places are not needed).
nlohmann::json measure_minima(const BoardItems& items);

// Copper lying wholly outside the board outline: of such items the one
// farthest from it: `mm` its distance from the outline negated (below 0), and
// its place x, y rounded as edgeClearance gives it.
struct OutsideCopper {
  double mm = 0.0;
  double x = 0.0, y = 0.0;
};

// measure_board, with the copper farthest outside the outline set in
// `off_board` (reset when no copper lies wholly outside it), which the fab
// check holds against the edge clearance limit.
nlohmann::json measure_board(const nlohmann::json& board, std::optional<OutsideCopper>& off_board);

}  // namespace eda_checks::fab
