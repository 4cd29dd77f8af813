// The STEP file the played Zeziru writes of a board: an ISO 10303-21 file
// whose products are the board and each of its components (named by
// designator), assembled under the board by next-assembly occurrences whose
// names Zeziru leaves empty. The first component's model is an assembly of
// its own (a body and a lead whose product name holds an apostrophe). A
// component with bodies (the board file's `bodies` records) carries each as a
// box solid in the board's frame, in mm.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "machine.hpp"

namespace standin::commands {

std::string step_file(const nlohmann::json& board, const std::string& board_name);

// The board a played board file holds: an open document's board as it is in
// memory, else the board of the played file at that path; none when neither.
std::optional<nlohmann::json> board_at(Machine& m, const std::string& path);

}  // namespace standin::commands
