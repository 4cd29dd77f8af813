// New designs, played (designs.cpp): the board of a new board document and
// the footprints of library documents put on a board, for the played
// scripting interface's document client and board editor.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "machine.hpp"

namespace standin::commands {

// The board file content Zeziru gives a new board document: its default
// shape from its origin (`origin`: [x, y]), two copper layers, nothing on it.
nlohmann::json new_board();

// The footprint `name` of the library document at `library` (an open
// document of that path, else of that file name, else the library file
// there); none when it holds no such footprint.
std::optional<nlohmann::json> library_footprint(Machine& m, const std::string& library, const std::string& name);

// Puts a footprint on a board file's content as the component `ref` at
// (x, y) turned by `rot` thousandths of a degree, its pads turned with it,
// its record holding the comment.
void place_footprint(nlohmann::json& board, const std::string& ref, const nlohmann::json& fp, std::int64_t x,
                     std::int64_t y, std::int64_t rot, const std::string& library, const std::string& comment);

}  // namespace standin::commands
