// Zeziru's life cycle around the verbs: the user's foreground window and its
// hand-back, the window-list predicates about Zeziru's main windows, the agent
// script install, the agent loop's start, stop and recovery, script runs and
// the X2.exe helper processes they go through.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/win32/win32.hpp"

namespace lifecycle {

// The class of Zeziru's main window.
inline constexpr std::string_view kMainWindowClass = "TDocumentForm";

// True when the process owns a main window in the list.
bool has_document_form(std::uint32_t pid, const std::vector<win32::TopLevelWindow>& windows);
// True when one of the process's main windows in the list is hung.
bool has_hung_document_form(std::uint32_t pid, const std::vector<win32::TopLevelWindow>& windows);

// ---------------------------------------------------------------------------
// The close watchdog (thread "zeziru-agent-close-watchdog", a tick every 2 s)

inline constexpr const char* kCloseWatchdogThread = "zeziru-agent-close-watchdog";
// What the watchdog keeps from tick to tick; empty at thread start.
struct CloseWatchdogState {
  std::optional<std::chrono::steady_clock::time_point> hang_start;  // shared by all processes
  std::set<std::filesystem::path> seen_loops;   // live inboxes seen while every Zeziru was healthy
  std::set<std::uint32_t> seen_processes;       // processes seen healthy
  std::set<std::uint32_t> reported_processes;   // reported once, never again
  bool close_flag = false;                      // loops were stopped because a close was involved
  bool busy_flag = false;                       // a hang during a bridge command was recorded
};
// One look: stop files for remembered loops when a main window is gone or
// hung, and after 45 s a notice; a process this service asked to close is
// terminated, any other is only reported.
void agent_close_watchdog_tick(CloseWatchdogState& state);
// The thread body: forever a 2 s pause, then one tick (a failing tick is abandoned).
void close_watchdog_thread();

// The window the user has in front, as the relay reports it (0 counts).
std::optional<std::int64_t> foreground_hwnd();
// The user's foreground window and its process, only for a window other than 0
// with a process id.
std::optional<std::pair<std::int64_t, std::uint64_t>> foreground_window();
// Raises a remembered window of the user again; the relay's answer is ignored.
void hand_back_foreground(std::int64_t hwnd);

// ---------------------------------------------------------------------------
// The resident agent's script, installed into an inbox

// The folder "agent" beside the running executable ("agent" when that cannot be found).
std::filesystem::path agent_dir();
// Tests point the agent folder elsewhere (none: beside the executable again).
void set_agent_dir_override(std::optional<std::filesystem::path> folder);
// "OvixAgent.pas.tmpl" of the agent folder as UTF-8 text, or the system's error text.
std::expected<std::string, std::string> read_agent_template();
// "OvixAgent_" + the first 10 hex digits of the text's SHA-256.
std::string agent_project_name(std::string_view text);
// The template with __WORKSPACE__ (the folder, "\" ended, escaped for a
// single-quoted DelphiScript string) and __GEN__ (the template's generation).
std::string fill_agent_template(std::string_view template_text, const std::filesystem::path& workspace);
// Escapes a text for a single-quoted DelphiScript string literal: '' for an
// apostrophe, printable ASCII unchanged, every other character '#<unit>' per UTF-16 unit.
std::string delphi_escape(std::string_view text);
// Writes the filled script and its project into the selected inbox when not
// there yet: {changed, digest, generation, installed, pas, prjscr, workspace},
// or {success: false, error[, errorCode: "template_missing"]}.
nlohmann::json install_agent_script();
// The paths among a folder's entries whose names begin "OvixAgent_" and end ".pas".
std::vector<std::filesystem::path> agent_script_files(const std::vector<std::filesystem::path>& entries);

// ---------------------------------------------------------------------------
// The agent loop's life cycle: start, stop, recovery and script runs

// ---------------------------------------------------------------------------
// Zeziru helper processes: X2.exe started again with a "-R" argument hands the
// request to the running Zeziru and exits.

// The X2.exe to run helpers with: the selected instance's, the first listed
// instance's, the first install's, else the first X2 process the relay lists
// with a command line. An empty text from an earlier source wins.
std::optional<std::string> zeziru_exe_path();
// Starts the program with the argument appended verbatim, without a window.
// With a non-empty argument it first waits (700 ms steps, up to 12 s) for a
// blocking dialog with a safe action to go, and refuses with
// "blocked_by_dialog: ..." for one without, or one that stays.
std::expected<win32::ChildProcess, std::string> spawn_zeziru_helper(std::string_view program, std::string_view argument);
// True when the child exits within the limit (polled every 150 ms). The wait
// ends at the call's own time-out when that comes first, and the child is then
// ended; otherwise it is never ended here.
bool wait_for_child_exit(win32::ChildProcess& child, std::chrono::nanoseconds limit);
// {hwnd, pid, tid} of an X2.exe whose main window has stayed disabled with no
// dialog up for more than 3 whole seconds; none otherwise.
std::optional<nlohmann::json> find_modal_orphan();
// False when a caller's value for a "-R" argument could change the command
// Zeziru reads: it holds a double quote (ends the value), "|" (Zeziru splits
// its parameters there), CR or LF, or ends with "\" (which escapes the
// closing double quote).
bool safe_r_argument_value(std::string_view value);
// The rule those values keep, as the refusals word it.
inline constexpr std::string_view kRArgumentRule =
    "must not hold a double quote, '|' or a line break, nor end with a backslash";

// Brings the selected instance's agent loop up within the time limit (start
// reply), with the calling thread's healing depth raised meanwhile.
nlohmann::json agent_start(std::chrono::seconds wait);
// The start's sequence itself; only agent_start calls it.
nlohmann::json start_agent_loop(std::chrono::seconds wait);
// Appends an owned copy of the text.
void push_owned_string(std::vector<std::string>& list, std::string_view text);

// Writes the one-byte "stop" file that ends the loop polling the inbox; the
// system's error text when it cannot be written.
std::expected<void, std::string> write_stop_file(const std::filesystem::path& inbox);
// Stops the selected instance's loop and a loop stranded in the legacy inbox.
nlohmann::json agent_stop();
// Drops a stop file into every live inbox and waits until none is live.
nlohmann::json stop_all_agent_loops();
// Nothing when no loop polls the legacy inbox; otherwise the stop outcome.
std::optional<nlohmann::json> stop_stranded_legacy_loop();
// True when the live-inbox list holds the agent root itself.
bool legacy_loop_alive();
// The "gen=" value of the selected inbox's heartbeat file.
std::optional<std::string> heartbeat_generation();
// The first dialog of the selected Zeziru that is not a plain script error box
// (one "OK" button, title "Error" or "X2").
std::optional<nlohmann::json> first_blocking_dialog();
// True for a plain script error box: exactly one button "OK" and the trimmed
// title "Error" or "X2" (ASCII case ignored).
bool is_plain_script_error_box(const nlohmann::json& dialog);
// The close verb notes the X2.exe processes it asked to close, and when.
void record_close_request(const std::vector<std::uint32_t>& pids);
// True when a close was asked for one of these processes in the last 299 s.
bool close_requested_recently(const std::vector<std::uint32_t>& pids);

// Frees a script engine halted in the agent script; with `verify` it proves
// the result by starting a fresh loop and gives the user's document the focus
// back (`focusedDocument`).
nlohmann::json agent_recover(std::string_view reason, bool verify);
// The reply that nothing needs recovering when the selected loop is healthy
// (a fresh heartbeat, no restart due, no blocking dialog, `ping` answered);
// none otherwise.
std::optional<nlohmann::json> healthy_agent_reply();
// Recovery with verification that also puts back the document the user had
// in front, and answers success only once the fresh loop answers and no
// blocking dialog is up.
nlohmann::json agent_recover_restoring(std::string_view reason);
// The user's document in the selected Zeziru: the one its main window names,
// or, while an agent script is in front, the last other one it named; none
// when no such document is known.
std::optional<std::string> user_document();
// Brings the named document forward again through the live loop (the open
// documents are asked for, the one of that name opened by its path): the
// record {document, restored, path?, already?, why?}.
nlohmann::json restore_document(const std::string& name);
// Recovery without verification (callers about to close Zeziru or start the loop).
nlohmann::json agent_recover_jump_a(std::string_view reason);
// Recovery with verification.
nlohmann::json agent_recover_jump_b(std::string_view reason);

// Ends a Zeziru stuck in a modal loop whose dialog is gone by posting WM_QUIT
// to its UI thread (at most 4 posts, 8 s apart, giving up after 74 s):
// {success, route, posted, exitedInSec} or the failure with its error.
nlohmann::json quit_stuck_modal_orphan(std::uint32_t pid, std::uint32_t tid);

// Hands a script project's procedure to the running Zeziru through a helper
// process; refused while an agent loop is resident.
nlohmann::json run_script(std::string_view procedure, std::string_view project_path, std::chrono::nanoseconds limit);

// How many busy-box watcher threads of script runs are still running.
int busy_box_watchers_running();
// Presses OK on Zeziru's "another instance" Information box when it shows
// within 4 s (FERROLINK_INSTANCE_BOX_WAIT_MS, in milliseconds, sets another
// wait): {reaped: true, hwnd, afterMs} or {reaped: false}.
nlohmann::json reap_another_instance_box();

}  // namespace lifecycle
