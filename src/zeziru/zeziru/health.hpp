// The health reply of /health and /status.
#pragma once

#include <nlohmann/json_fwd.hpp>


namespace zeziru {

// The word naming the language the service is written in, the same in every reply that carries `engine`.
inline constexpr const char* kEngine = "cpp";

// The reply for a Zeziru that runs or not, with the agent alive or not.
nlohmann::json health_reply_for(bool running, bool agent_alive);

// The health reply of the machine as it is now, from the in-process window and
// process lists (never asks the relay or the agent).
nlohmann::json health_reply();

}  // namespace zeziru
