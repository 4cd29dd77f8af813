// The board edit verbs' testable parts: each verb with the board seams (the
// agent round trip, the document opener) given, and the line builders of the
// verbs whose whole work is building lines.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>
#include <span>
#include <string_view>
#include <vector>

namespace board {
struct BoardIo;
struct ProjectIo;
struct BoardModel;
struct DrcIo;
}  // namespace board
namespace route {
struct ToolIo;
}  // namespace route

namespace verbs {

// The board seams filled with the live agent round trip and Zeziru's open.
board::BoardIo live_board_io();
// The seams of the verbs that write design files: the board's, the save verb
// and the documents' change state.
board::ProjectIo live_project_io();
// The routing check's seams: the board's, the batch DRC verb and the first install's version.
board::DrcIo live_drc_io();
// The tool dialogs' seams: the agent, the relay, the windows read afresh, the
// heartbeat, the dialogs left open, the save verb and the two DRC verbs.
route::ToolIo live_tool_io();

// The board view and selection verbs after their guards: select_net (and its
// zoom), pcb_report, select_items.
nlohmann::json select_net_reply(const nlohmann::json& args, const board::BoardIo& io);
nlohmann::json pcb_report_reply(const nlohmann::json& args, const board::BoardIo& io);
// The selection's "set" value that clears it: U+0001 and "none".
inline constexpr std::string_view kClearSelection = "\x01none";
nlohmann::json select_items_reply(const nlohmann::json& args, const board::BoardIo& io);

// The board layer names of stack entries: In<m>.Cu for a mid layer, "L" and
// plane + 38 for a plane, F.Cu and B.Cu at the ends, else the entry's name.
std::vector<std::string> stack_layer_names(std::span<const nlohmann::json> layers);
// set_layer_count and set_track_width after the board preflight.
nlohmann::json set_layer_count(const nlohmann::json& args, const board::BoardIo& io);
nlohmann::json set_track_width(const nlohmann::json& args, const board::DrcIo& drc);

using EditLines = std::expected<std::vector<std::string>, nlohmann::json>;

// "V" lines of place_vias, "D|T" then "D|V" lines of remove_items, "N" lines
// of ripup_nets, the "remove_pours" script's lines; or the bad_args reply.
EditLines place_vias_lines(const nlohmann::json& args);
EditLines remove_items_lines(const nlohmann::json& args);
EditLines ripup_nets_lines(const nlohmann::json& args);
EditLines remove_pours_lines(const nlohmann::json& args);

// The verbs after the readiness guard.
nlohmann::json place_vias(const nlohmann::json& args, const board::BoardIo& io);
nlohmann::json remove_items(const nlohmann::json& args, const board::BoardIo& io);
nlohmann::json ripup_nets(const nlohmann::json& args, const board::BoardIo& io);
nlohmann::json remove_pours(const nlohmann::json& args, const board::BoardIo& io);
nlohmann::json edit_tracks(const nlohmann::json& args, const board::BoardIo& io);
// board_shape after the readiness guard; board_outline after the board preflight.
nlohmann::json board_shape(const nlohmann::json& args, const board::BoardIo& io);
nlohmann::json board_outline(const nlohmann::json& args, const board::BoardIo& io);

}  // namespace verbs
