// Zeziru's embedded board array, played (panels.cpp): an array placed on a
// panel board copies the child board onto it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace standin::commands {

// An embedded board array: its rows and columns, their spacing, and where
// the child board's origin lands for the first copy (internal units).
struct BoardArray {
  std::int64_t rows = 1, cols = 1, col_spacing = 0, row_spacing = 0, x = 0, y = 0;
};

// Puts the copies of the board file content `child` on the board file
// content `panel` (its routing state's items, each copy's outline in its
// `embedded` list, the copies' unrouted connections).
void embed_board_array(nlohmann::json& panel, const nlohmann::json& child, const BoardArray& array);

}  // namespace standin::commands
