// The board verbs' testable parts. The board read views: read_board,
// board_summary, rules_by_kind and layers_in_use share one agent read
// ("read_board") and answer different views of it. The agent read verbs: each
// answers one named command of the resident agent, with parameters built from
// the verb's arguments and a fixed time-out.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "zeziru/agent/commands.hpp"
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

}  // namespace verbs
