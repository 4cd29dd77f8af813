// The agent read verbs: each answers one named command of the resident agent,
// with parameters built from the verb's arguments and a fixed time-out.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "verbs/verbs.hpp"

namespace verbs {

// What one agent read verb sends: the command, its parameters in order and
// the time-out. `missing` holds the error text when a required argument is
// absent; nothing is sent then.
struct AgentReadPlan {
  std::string command;
  AgentParams params;
  std::uint64_t timeout_secs = 0;
  std::string missing;
};

// The plan of `verb` (a bare name of this family) for the arguments `args`.
AgentReadPlan plan_agent_read(std::string_view verb, const nlohmann::json& args);
// The verb's own changes to the agent's reply (none for most), in place.
void finish_agent_read(std::string_view verb, nlohmann::json& reply);

}  // namespace verbs
