// New designs, played (designs.cpp): the board of a new board document, for
// the played scripting interface's document client.
#pragma once

#include <nlohmann/json.hpp>

namespace standin::commands {

// The board file content Zeziru gives a new board document: its default
// shape from its origin (`origin`: [x, y]), two copper layers, nothing on it.
nlohmann::json new_board();

}  // namespace standin::commands
