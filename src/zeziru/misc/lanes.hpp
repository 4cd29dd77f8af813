// The script and command lanes: eval (through the agent or as an X2 -R
// command line), run_command, run_script. What they ask of the world goes
// through LanePorts, so tests put their own answers in; the verbs' handlers
// build them over the port.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zeziru/agent/agent.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace misc::lanes {

inline constexpr std::size_t kEvalLimitBytes = 16000;
inline constexpr std::size_t kCommandLineLaneBytes = 1000;

// A started command-line helper: wait for its exit within a limit, or end it.
struct Helper {
  std::function<bool(std::chrono::nanoseconds)> wait_exit;
  std::function<void()> end;
};

struct LanePorts {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<std::optional<nlohmann::json>(std::string_view path, std::uint64_t timeout_secs)> open_or_error;
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
  std::function<bool()> agent_alive;
  // Whether the agent lane can start the loop (unset: it cannot).
  std::function<bool()> agent_startable;
  std::function<std::optional<agent::LiveInbox>()> freshest_inbox;
  std::function<std::optional<nlohmann::json>()> stop_stranded_legacy_loop;
  std::function<std::optional<nlohmann::json>(std::uint64_t since_unix_ms, std::string_view lane)> script_error_box;
  std::function<nlohmann::json(std::string_view reason)> recover;
  std::function<std::optional<std::string>()> exe_path;
  std::function<std::expected<Helper, std::string>(const std::string& exe, const std::string& argument)> spawn_helper;
  std::function<nlohmann::json()> reap_another_instance_box;
  std::function<nlohmann::json(std::string_view procedure, std::string_view project, std::chrono::nanoseconds limit)>
      run_script;
};
// The ports over `port` (readiness, open and agent) and the running service.
LanePorts lane_ports(zeziru::Port& port);

nlohmann::json eval(const LanePorts& ports, const nlohmann::json& args, std::uint64_t dispatcher_timeout_secs);
nlohmann::json run_command(const LanePorts& ports, const nlohmann::json& args, std::uint64_t dispatcher_timeout_secs);
nlohmann::json run_script(const LanePorts& ports, const nlohmann::json& args);

// The parameter text of run_command's `params`: a text as it is; an object's
// members in key order as name=value joined by "|"; anything else "". An
// object whose name or value holds a "|" (which would add a parameter of its
// own) is refused with bad_args.
std::expected<std::string, nlohmann::json> command_params_text(const nlohmann::json& args);

}  // namespace misc::lanes

namespace misc {

// Right after a script run failed: watches for up to 3.5 s for Zeziru's
// script-error box (the reaper's error-box record since `started_unix_ms`, or
// an open "X2" box with OK and Cancel), photographs and presses it away, and
// answers the script_error reply with the picture; none when no box came.
std::optional<nlohmann::json> handle_script_error_box(std::uint64_t started_unix_ms, std::string_view lane);

}  // namespace misc
