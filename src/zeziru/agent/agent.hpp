// The resident agent inside Zeziru, and small text helpers that verbs share.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeziru/agent/commands.hpp"

namespace agent {

// ---------------------------------------------------------------------------
// Inboxes and liveness

// LOCALAPPDATA (else C:\Users\Public; elsewhere than on Windows the default
// of support::env_folder) + "Ovix Bridge\bridges-cache\zeziru".
std::filesystem::path bridge_cache_dir();
// Why LOCALAPPDATA cannot hold the bridge cache on this machine (a Windows
// path text elsewhere than on Windows), or "" when it can.
std::string bridge_cache_problem();
// The bridge cache + "agent".
std::filesystem::path agent_root_dir();
// The selected instance's inbox (agent root + its key; the root itself with no
// selected instance), created with its parents on every call.
std::filesystem::path agent_inbox_dir();

// Wall-clock age of the folder's "hb.txt"; none when missing or in the future.
std::optional<std::chrono::nanoseconds> heartbeat_age(const std::filesystem::path& folder);
// The selected inbox's heartbeat is below 60 s (alive) / below 3 s (fresh).
bool agent_alive();
bool heartbeat_fresh();
// The agent root first, then its subfolders as the file system lists them.
std::vector<std::filesystem::path> inbox_folders();
struct LiveInbox {
  std::filesystem::path folder;
  double heartbeat_age_sec = 0;  // whole milliseconds / 1000
};
// The inboxes whose heartbeat is below 60 s, in inbox_folders order.
std::vector<LiveInbox> list_agent_inboxes();
std::optional<LiveInbox> freshest_agent_inbox();
// Inboxes whose "agent.json" marks a loop that died (started, never stopped,
// no beat for over 15 s, written after the oldest running X2.exe started).
std::vector<std::filesystem::path> find_stale_agent();
// True when the text, lower-cased, begins "ovixagent_" and holds ".prjscr" or ".pas".
bool agent_script_name_matches(std::string_view text);
// The title of the selected Zeziru's main window, or "".
std::string main_window_title();
// True when the selected Zeziru's agent loop must be started again.
bool agent_needs_restart();
// The creation time of a process, none when it cannot be read.
std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid);

// What a call waiting on an inbox watches of the loop that serves it: the
// instance's process (when it ran as the wait began) and the heartbeat file
// (when there was one). The wait looks again every few hundred milliseconds.
struct LoopWatch {
  std::filesystem::path inbox;
  std::optional<std::uint32_t> pid;
  bool heartbeat_seen = false;
};
LoopWatch watch_loop(const std::filesystem::path& inbox);
// How long a loop that takes no command may go without a beat (it beats every
// 0.5 s while it polls its inbox) before it counts as dead.
inline constexpr std::chrono::milliseconds kBeatLostAfter{1000};
// What ended the loop a call waits on, as the members of a failure reply
// (success false, errorCode, error and what was seen): "zeziru_not_running"
// when the instance's process has ended, "agent_died" when the heartbeat file
// is gone or, with no command running in the agent, older than kBeatLostAfter;
// none while the loop lives. `command_running`: a request was taken and not
// yet answered (the agent does not beat while a command runs).
std::optional<nlohmann::json> loop_gone(const LoopWatch& watch, bool command_running);
// True when a waiting call found the inbox's loop dead (loop_gone) and no
// beat has been written since: the next call starts the loop anew instead of
// posting to it.
bool loop_judged_dead(const std::filesystem::path& inbox);
// Whether a heartbeat file was written at or after a wall-clock time.
bool heartbeat_written_since(const std::filesystem::path& folder, std::chrono::system_clock::time_point since);

// The in-flight command record of the selected instance's inbox: the command
// and the monotonic instant its request was about to be written.
struct InFlight {
  std::string command;
  std::chrono::steady_clock::time_point since;
};
std::optional<InFlight> in_flight_command();
// The pending-request record of the selected instance's inbox: set when a request is posted.
struct PendingRequest {
  std::filesystem::path inbox;
  std::string id;
  std::string command;
  std::uint64_t posted_unix_ms = 0;
};
std::optional<PendingRequest> pending_request();
// The records of every inbox, for a thread that watches them all (the close
// watchdog): the longest-running in-flight command, and every pending request.
std::optional<InFlight> any_in_flight_command();
std::vector<PendingRequest> pending_requests();

// ---------------------------------------------------------------------------
// The file protocol

// One command for the resident agent. Parameters are single-line and written
// in the order given; the payload carries multi-line data.
struct AgentRequest {
  std::string command;
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> payload;
  std::chrono::nanoseconds timeout = std::chrono::seconds(60);
  // Reads the response text in place of the JSON parse (a caller that reads a
  // large answer into its own values): the reply value, or none while the
  // text is not yet whole.
  std::function<std::optional<nlohmann::json>(std::string_view text)> read_response;
  // Asked now and then once the agent has taken the command and not yet
  // answered: true ends the wait there, as the time-out would have. For a
  // command that keeps the agent busy while what the caller waits for is
  // already there (a modal dialog the command opened).
  std::function<bool()> stop_waiting;
};

// Sends one command to the selected Zeziru's agent and answers its reply (the
// agent's response object with success, roundtripMs and _timing added) or a
// failure reply with its own errorCode. Never throws.
nlohmann::json call_agent(const AgentRequest& request);
// The failure reply "folder_unusable" naming bridge_cache_problem(), or none
// when the bridge cache folder is usable. call_agent and the agent start
// answer it before they touch any file.
std::optional<nlohmann::json> bridge_cache_unusable_reply();
// The file exchange alone on one inbox, with no start on demand.
nlohmann::json agent_round_trip(const std::filesystem::path& inbox, const AgentRequest& request);
// True when a round trip's reply says the agent took the command and the wait
// (the command's time-out or the call's own) ended before it answered: the
// command may still finish in Zeziru.
bool taken_and_unanswered(const nlohmann::json& reply);
// call_agent without a payload when the loop is alive, else
// {"success": false, "errorCode": "agent_not_running"}.
nlohmann::json agent_not_running_reply(std::string_view command,
                                       std::vector<std::pair<std::string, std::string>> params,
                                       std::uint64_t timeout_secs);
// True while the calling thread runs an agent start, a recovery or a
// follow-up command of one (trace::HealingScope raises the depth).
bool agent_call_in_progress();

// How call_agent brings a dead loop back: starting the loop, and freeing a
// script engine parked on the agent script, are the life cycle's work
// (lifecycle::agent_start, lifecycle::agent_recover_jump_b), which runs in a
// module above this one and sends its own commands through it. Every program
// wires them in before main runs (service/wiring.cpp); without them a call to
// a dead loop answers agent_not_running and starts nothing.
struct Healing {
  nlohmann::json (*start)(std::chrono::seconds wait) = nullptr;
  nlohmann::json (*recover)(std::string_view reason) = nullptr;
};
void set_healing(Healing healing);
// True when call_agent can start a loop that is not running: the program
// wired in the start, and the bridge cache folder is usable.
bool agent_start_possible();

// A verb's reply that failed because the agent's answer carries `ok` false
// and that names no errorCode of its own gains errorCode "agent_command_failed"
// and, when it has no error text yet, the agent's `error` as its `error`.
void name_command_failure(nlohmann::json& reply);

// EF BB BF in front of a text that is not pure ASCII and has no BOM yet.
std::string add_utf8_bom(std::string_view text);
// A drive-letter path ("C:\..." or "c:/...") with every "/" turned into "\".
std::string agent_param_value(std::string_view value);
// The request id for a wall-clock time in ns: its low 48 bits, the two lowest cleared.
std::string request_id_for(std::uint64_t unix_ns);
// The request file text: id, command and parameters, each line ending CR LF;
// the name of the first parameter holding CR or LF when one does.
std::expected<std::string, std::string> request_text(std::string_view id, const AgentRequest& request);
// A non-ASCII UTF-8 text file without BOM copied into the inbox with one
// ("spec_<12 hex>.txt"); every other file's path answered unchanged.
std::string stage_text_file_with_bom(std::string_view path);

// The name of a Zeziru design-rule kind by its number ("Clearance", ... or "kind <n>").
std::string rule_kind_name(std::int64_t kind);

// Natural order: runs of ASCII digits compare by value (U2 < U10, C01 == C1),
// everything else by code point.
std::strong_ordering natural_cmp(std::string_view a, std::string_view b);

// The folder part of a path in lower case ("/" read as "\"); none for an empty
// path or one without a separator.
std::optional<std::string> parent_folder(std::string_view path);

// An agent reply read as its `data` (a copy, when `data.ok` is the JSON true)
// or as the failure reply to answer: when the reply has no `data` (the round
// trip failed), the reply's own `errorCode` (else "agent_failed") and `error`
// (else null); when the agent refused, `data.errorCode` (else
// "agent_refused") and `data.error` (else null). A failure carries the whole
// agent reply under `reply`.
std::expected<nlohmann::json, nlohmann::json> agent_reply_data(const nlohmann::json& agent_reply);

}  // namespace agent
