// The running Zeziru instances: their processes and windows (from the relay,
// kept for two seconds), the instance records with their install keys, the
// choice of the instance a verb call means and the state of the selected one.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace instance {

// The process records (`pid`, `commandLine`) and the relay's window records of
// the running X2.exe processes; both JSON arrays.
struct Probe {
  nlohmann::json processes;
  nlohmann::json windows;
  // The relay's "unreachable" reply when it could not be asked (null when it
  // answered): then whether a Zeziru runs cannot be seen.
  nlohmann::json relay_failure = nullptr;
};

// The processes and windows, reused from the last probe for under two seconds.
Probe probe_x2_processes();
// {"success": false, "errorCode": "relay_unreachable", "error", "relayUrl"}
// when the last probe could not reach the relay; none when it answered.
std::optional<nlohmann::json> relay_unreachable_reply();
// The earliest start (Unix milliseconds) of the running X2.exe processes from
// the system's own process list, none when none runs. The list is walked once
// and then reused: for under two seconds as it is, and after that (or once
// the selected instance changed) as long as one of its processes still runs,
// each asked alone (a process started after the walk cannot be the earliest).
// Forgotten with the probe.
std::optional<std::uint64_t> earliest_x2_start_unix_ms();
// Forgets the last probe and process starts, and the installs found, so the
// next lookup asks again.
void invalidate_instance_cache();

// The windows of every running X2.exe as ZeziruWindow records, main windows first.
nlohmann::json instance_windows();
// One instance record per process that owns a main window, in pid order.
nlohmann::json list_instances();
// The instance the verb's `instance` argument means (null when absent), or the
// error reply to return: zeziru_not_running, ambiguous_instance, instance_not_found.
std::expected<nlohmann::json, nlohmann::json> select_instance(const nlohmann::json& wanted);
// Replaces the selected-instance record (none: nothing selected): the
// calling thread's call's own record inside a CallSelection, and always the
// process-wide last selection.
void set_selected_instance(std::optional<nlohmann::json> chosen);
// The calling thread's call's record inside a CallSelection, else the
// process-wide last selection (what zeziru_status and threads outside a call see).
std::optional<nlohmann::json> selected_instance();

// The instance choice of one verb call, held for the call's length on the
// thread that runs it (the command front opens one around each call), so two
// calls running at once against different instances never see each other's
// choice, nor the inbox and agent records that follow from it.
class CallSelection {
 public:
  CallSelection();
  ~CallSelection();
  CallSelection(const CallSelection&) = delete;
  CallSelection& operator=(const CallSelection&) = delete;

 private:
  struct Outer;
  std::unique_ptr<Outer> outer_;  // the enclosing call's state, put back at the end
};
// The selected instance's main window, else the first main window; none without one.
std::optional<nlohmann::json> main_window_of_instance();
// {"running": false}, or {"running": true} with the main window's adVersion,
// document, edition, hwnd and pid; {"running": null, "relay": <the
// relay_unreachable reply>} when the relay cannot be reached.
nlohmann::json instance_state();
// True when the selected Zeziru runs (its main window is listed).
bool probe_zeziru_running();
// The `pid` of a process, window or instance record as a process id: a whole
// number within 32 bits, else none.
std::optional<std::uint32_t> record_pid(const nlohmann::json& record);
// The documents the main window title of the Zeziru process has named as
// instance_state read it, most recent first (a few): what was in front before
// a script document took the window.
std::vector<std::string> documents_named(std::uint32_t pid);

// The pure steps behind the lookups above.
// {left, top, width, height} of a relay window record's `rect`, or none.
std::optional<nlohmann::json> window_rect(const nlohmann::json& record);
// ZeziruWindow records from relay window records (filtered, kinds, sorted by kind).
nlohmann::json windows_from_records(const nlohmann::json& records);
// Instance records from process records and ZeziruWindow records.
nlohmann::json instances_from(const nlohmann::json& processes, const nlohmann::json& windows);
// The install key from a process's command line: the folder holding the
// executable, else "pid" and the decimal pid.
std::string install_key(const nlohmann::json& command_line, std::uint64_t pid);
// The choice among instance records for an `instance` argument.
std::expected<nlohmann::json, nlohmann::json> select_from(const nlohmann::json& instances, const nlohmann::json& wanted);
// The main window among ZeziruWindow records for the selected instance (if any).
std::optional<nlohmann::json> main_window_from(const nlohmann::json& windows, const std::optional<nlohmann::json>& selected);
// {"adVersion", "document", "edition"} (each a text or null) read from a
// Zeziru main window's title; none when the title is not a main window's.
std::optional<nlohmann::json> parse_main_window_title(std::string_view title);
// The program path in a command line: the quoted text after a leading double
// quote, otherwise the text before the first space.
std::string program_path(std::string_view command_line);

}  // namespace instance
