// The resident agent's board commands, answered from a board document: the
// agent's own reads (routing_state, layer_stack, read_board, net_connections,
// footprint_primitives) and the layer stack edit, in the agent's wire format.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace standin {

// Whether the command works on the current board.
bool is_board_command(std::string_view command);

// Answers `command` on `board` ({"routing_state", "layer_stack", "rules"}, the
// document's content in memory). `document` is the document's file name; an
// edit changes `board` and sets `edited`.
nlohmann::json board_command(const std::string& command, const nlohmann::json& params, nlohmann::json& board,
                             std::string_view document, bool& edited);

}  // namespace standin
