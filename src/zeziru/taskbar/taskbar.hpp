// Zeziru's taskbar button while the service drives it: the overlay badge, the
// progress bar over a verb's expected duration, the error state of a failed
// verb and the end of any flashing, all through the relay's desktop_taskbar.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/progress/progress.hpp"

namespace taskbar {

inline constexpr const char* kIdleClearThread = "zeziru-badge-idle-clear";

// Sends desktop_taskbar; true when the relay said `success` true, or its reply
// mentions "Taskbar updated".
bool send_taskbar(const nlohmann::json& args);
// The `hwnd` of the selected Zeziru's main window.
std::optional<nlohmann::json> selected_main_hwnd();
// Progress state ("normal", "indeterminate", "error", "none") with an optional
// value clamped to 0..100; false without sending when there is no main window.
bool taskbar_progress(std::string_view state, std::optional<std::int64_t> value);

// Sets the driving badge on the selected Zeziru's button (once per window) and
// stamps the badge time; the command front calls it for verbs that show it.
void show_driving_badge();
bool badge_active();
// Clears every badge (a second try when the first is not confirmed) and
// forgets the windows whatever the outcome.
void clear_overlay_badges();
// The Unix second of the last driving verb's start (0 before the first).
std::uint64_t badge_time();
void set_badge_time(std::uint64_t unix_secs);

// One round of the idle-clear thread: clears the badges when one is set, the
// last driving verb started at least 17 s ago and the agent loop is not alive.
void idle_clear_tick();
// Body of "zeziru-badge-idle-clear": every 5 s, one round.
[[noreturn]] void badge_idle_clear_thread();

// The two flags a progress thread shares with the command front: the ones the
// progress registry keeps for the verb.
using ProgressFlags = progress::ProgressFlags;
// Body of a "zeziru-progress-" thread for one verb.
void progress_thread(std::optional<double> expected_secs, std::shared_ptr<ProgressFlags> flags);
// How many progress threads are still running: a thread may outlive its
// verb's reply by a relay round trip, so whoever replaces the clock or the
// relay under it waits for none to be left.
int running_progress_threads();

// Where the badge icon is looked for ("resources" beside the executable unless set).
void set_resources_folder(std::filesystem::path folder);
// Forgets the badged windows, the badge time, the resources folder set and the
// icon read; for tests, which share one process.
void clear_state();

}  // namespace taskbar
