// The board items the fab measures and the cost estimate read, taken from the
// board model once: one walk over each item's members into a plain record, so
// that the measures that follow ask numbers, not JSON maps. Texts and JSON
// members are borrowed from the board, which must outlive the records.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "eda_base/geom/point.hpp"
#include "eda_checks/board.hpp"
#include "eda_checks/input.hpp"

namespace eda_checks::fab {

// The tracks, vias and pads of the board, in board order (the record types
// are in eda_checks/board.hpp).
BoardItems read_board_items(const nlohmann::json& board, ItemPlaces places = ItemPlaces::read);

// The arcs of the board, in board order.
std::vector<ArcItem> read_board_arcs(const nlohmann::json& board);

// One item of the board, by its list and its place in it.
struct ItemRef {
  ItemList list = ItemList::tracks;
  std::uint32_t index = 0;
};
// The item at `index` of `list`.
inline ItemRef item_at(ItemList list, std::size_t index) { return {list, static_cast<std::uint32_t>(index)}; }

// The JSON of the items a reply names: the item's own JSON for a board read
// from JSON, else made by the board's item_json (kept here, so that the
// reference stays good while this lives); JSON null for a typed board that
// gives none. The board must outlive it.
class ItemJson {
 public:
  explicit ItemJson(const input::Board& board) : board_(board) {}
  const nlohmann::json& operator()(ItemRef ref);

 private:
  const input::Board& board_;
  std::deque<nlohmann::json> made_;
};

// measure_minima on the typed board (its item places are not needed).
nlohmann::json measure_minima(const input::Board& board);

// The smallest positive track width (copper layers), via drill and pad hole,
// each rounded to 0.001 mm as measure_minima gives them as `mm`; none where
// no item has one. The items' JSON is not read.
struct MinimaMm {
  std::optional<double> track, via_drill, pad_hole;
};
MinimaMm minima_mm(const BoardItems& items);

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
nlohmann::json measure_board(const input::Board& board, std::optional<OutsideCopper>& off_board);

// measure_copper_clearance on the typed board.
nlohmann::json measure_copper_clearance(const input::Board& board, std::span<const nlohmann::json> pours,
                                        const nlohmann::json& input);

}  // namespace eda_checks::fab
