// The board read views: read_board, board_summary, rules_by_kind and
// layers_in_use share one agent read ("read_board") and answer different views
// of it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string_view>

#include "verbs/verbs.hpp"

namespace verbs {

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

}  // namespace verbs
