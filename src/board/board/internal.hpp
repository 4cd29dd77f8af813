// The board verbs' testable parts, beside their handlers (the handlers
// themselves are declared by the build, from the manifest's rows). The board read views: read_board,
// board_summary, rules_by_kind and layers_in_use share one agent read
// ("read_board") and answer different views of it. The agent read verbs: each
// answers one named command of the resident agent, with parameters built from
// the verb's arguments and a fixed time-out.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "zeziru/agent/commands.hpp"
#include "zeziru/zeziru/call.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace board {

using zeziru::Call;
// Agent parameters: single-line name/value pairs, sent in order.
using AgentParams = std::vector<std::pair<std::string, std::string>>;

// The one agent read behind every view: its parameters and time-out.
struct BoardReadRequest {
  AgentParams params;
  std::chrono::seconds timeout{120};
};

// The read for the verb's arguments and the dispatcher time-out (floor 120 s).
BoardReadRequest board_read_request(const Call& call);
// The verb's reply from the agent's answer to that read: the answer unchanged
// when it failed, the read data itself with `raw`, else the view of `call.name`.
nlohmann::json board_view_reply(const Call& call, const nlohmann::json& agent_reply);

// What one agent read verb sends: the command, its parameters in order and
// the time-out. `missing` holds the error text when a required argument is
// absent; nothing is sent then.
struct AgentReadPlan {
  std::string command;
  AgentParams params;
  std::uint64_t timeout_secs = 0;
  std::string missing;
  const agent::Command* sends = nullptr;  // the row of `command`; none for an unknown verb
};

// The plan of `verb` (a bare name of this family) for the arguments `args`.
AgentReadPlan plan_agent_read(std::string_view verb, const nlohmann::json& args);
// The verb's own changes to the agent's reply (none for most), in place.
void finish_agent_read(std::string_view verb, nlohmann::json& reply);

// The board view and selection verbs after their guards: select_net (and its
// zoom), pcb_report, select_items.
nlohmann::json select_net_reply(const nlohmann::json& args, zeziru::Port& io);
nlohmann::json pcb_report_reply(const nlohmann::json& args, zeziru::Port& io);
// The selection's "set" value that clears it: U+0001 and "none".
inline constexpr std::string_view kClearSelection = "\x01none";
nlohmann::json select_items_reply(const nlohmann::json& args, zeziru::Port& io);

// The board layer names of stack entries: In<m>.Cu for a mid layer, "L" and
// plane + 38 for a plane, F.Cu and B.Cu at the ends, else the entry's name.
std::vector<std::string> stack_layer_names(std::span<const nlohmann::json> layers);
// set_track_width after the board preflight.
nlohmann::json set_track_width(const nlohmann::json& args, zeziru::Port& port);

using EditLines = std::expected<std::vector<std::string>, nlohmann::json>;

// "V" lines of place_vias, "D|T" then "D|V" lines of remove_items, "N" lines
// of ripup_nets, the "remove_pours" script's lines; or the bad_args reply.
EditLines place_vias_lines(const nlohmann::json& args);
EditLines remove_items_lines(const nlohmann::json& args);
EditLines ripup_nets_lines(const nlohmann::json& args);
EditLines remove_pours_lines(const nlohmann::json& args);

// The verbs after the readiness guard.
nlohmann::json place_vias(const nlohmann::json& args, zeziru::Port& io);
nlohmann::json remove_items(const nlohmann::json& args, zeziru::Port& io);
nlohmann::json ripup_nets(const nlohmann::json& args, zeziru::Port& io);
nlohmann::json remove_pours(const nlohmann::json& args, zeziru::Port& io);
nlohmann::json edit_tracks(const nlohmann::json& args, zeziru::Port& io);
// board_shape after the readiness guard; board_outline after the board preflight.
nlohmann::json board_shape(const nlohmann::json& args, zeziru::Port& io);
nlohmann::json board_outline(const nlohmann::json& args, zeziru::Port& io);

}  // namespace board
