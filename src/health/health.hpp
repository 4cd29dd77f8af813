// The health reply of /health and /status, the running probe and the parse of
// Zeziru's main-window title.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace health {

// The word naming the language the service is written in, the same in every reply that carries `engine`.
inline constexpr const char* kEngine = "cpp";

// The reply for a Zeziru that runs or not, with the agent alive or not.
nlohmann::json health_reply_for(bool running, bool agent_alive);

// The health reply of the machine as it is now, from the in-process window and
// process lists (never asks the relay or the agent).
nlohmann::json health_reply();

// True when the selected Zeziru runs (its main window is listed).
bool probe_zeziru_running();

// {"adVersion", "document", "edition"} (each a text or null) read from a
// Zeziru main window's title; none when the title is not a main window's.
std::optional<nlohmann::json> parse_main_window_title(std::string_view title);

}  // namespace health
