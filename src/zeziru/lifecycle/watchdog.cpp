// The close watchdog: a resident agent loop that keeps polling inside Zeziru's
// script engine can wedge Zeziru's shutdown. Every 2 s the watchdog looks at
// Zeziru's main windows; when one goes away or hangs it drops stop files so
// that the loops it saw live leave, and when a process stays window-less or
// hung for 45 s it tells the user. It terminates an X2.exe only when this
// service asked that very process to close; a frozen Zeziru is only reported.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"
#include "base/trace/trace.hpp"

namespace lifecycle {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kTickEvery = 2s;
constexpr auto kHangLimit = 45s;
constexpr int kHangLimitSecs = 45;
constexpr std::uint64_t kNotifySecs = 10;

constexpr std::string_view kCloseNote =
    "Zeziru main window gone, or hung after the bridge asked it to close, while a resident loop heartbeats - stop "
    "file dropped so the loop exits instead of wedging the shutdown (ovix/ferrolink#6)";
constexpr std::string_view kHangNote =
    "Zeziru main window hung while a resident loop heartbeats and no command of the bridge runs - stop file dropped "
    "so the loop exits; not a close, so Zeziru is never killed for it";

struct CommandAtWork {
  std::string command;
  std::uint64_t running_secs = 0;
};

// The bridge's command that is plainly at work inside Zeziru, if any: the
// in-flight command, else a posted request whose answer has not come while
// the loop has not beaten since it was posted.
std::optional<CommandAtWork> command_at_work() {
  if (const auto in_flight = agent::any_in_flight_command()) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(clocks::now() - in_flight->since).count();
    return CommandAtWork{in_flight->command, secs > 0 ? static_cast<std::uint64_t>(secs) : 0};
  }
  for (const auto& pending : agent::pending_requests()) {
    std::error_code ec;
    if (fs::exists(pending.inbox / ("response_" + pending.id + ".json"), ec)) continue;
    const auto written = fs::last_write_time(pending.inbox / "hb.txt", ec);
    if (ec) continue;
    const auto beat_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::file_clock::to_sys(written).time_since_epoch())
                             .count();
    if (beat_ms > static_cast<std::int64_t>(pending.posted_unix_ms)) continue;
    const std::uint64_t now_ms = trace::now_unix_ms();
    const std::uint64_t secs = now_ms > pending.posted_unix_ms ? (now_ms - pending.posted_unix_ms) / 1000 : 0;
    return CommandAtWork{pending.command, secs};
  }
  return std::nullopt;
}

std::string inbox_name(const fs::path& folder) {
  return folder == agent::agent_root_dir() ? std::string("legacy") : support::path_text(folder.filename());
}

void notify(std::string_view title, const std::string& message, std::string_view reason) {
  (void)ob::call_relay("notify_user", {{"level", "warning"}, {"message", message}, {"reason", reason}, {"title", title}},
                       kNotifySecs);
}

}  // namespace

bool has_hung_document_form(std::uint32_t pid, const std::vector<win32::TopLevelWindow>& windows) {
  return std::ranges::any_of(windows, [pid](const win32::TopLevelWindow& w) {
    return w.pid == pid && w.class_name == kMainWindowClass && w.hung;
  });
}

void agent_close_watchdog_tick(CloseWatchdogState& state) {
  const auto windows = win32::top_level_windows();
  if (!windows) return;
  const auto all_pids = win32::x2_process_ids().value_or(std::vector<std::uint32_t>{});
  // A window-less X2.exe never seen healthy is a "-R" helper of another
  // instance (or an instance still starting): no close is in progress in it.
  std::vector<std::uint32_t> pids;
  for (const auto pid : all_pids) {
    if (has_document_form(pid, *windows) || state.seen_processes.contains(pid)) pids.push_back(pid);
  }
  const auto live = agent::list_agent_inboxes();
  const auto healthy = [&](std::uint32_t pid) {
    return has_document_form(pid, *windows) && !has_hung_document_form(pid, *windows);
  };

  if (!pids.empty() && std::ranges::all_of(pids, healthy)) {
    state.seen_processes.insert(pids.begin(), pids.end());
    for (const auto& inbox : live) state.seen_loops.insert(inbox.folder);
    state.hang_start.reset();
    state.close_flag = false;
    state.busy_flag = false;
    return;
  }

  const bool every_main = std::ranges::all_of(pids, [&](std::uint32_t pid) { return has_document_form(pid, *windows); });
  if (const auto work = command_at_work(); work && every_main && !close_requested_recently(pids)) {
    if (!state.busy_flag) {
      state.busy_flag = true;
      dialogs::record_dialog_event(
          {{"busyHang", work->command},
           {"note", fmt::format("Zeziru's window is not responding while the bridge's '{}' runs ({} s so far): that is "
                                "the command at work, left alone",
                                work->command, work->running_secs)},
           {"runningSec", work->running_secs}});
    }
    state.hang_start.reset();
    return;
  }

  const bool closing = !every_main || close_requested_recently(pids);
  for (const auto& inbox : live) {
    if (!state.seen_loops.contains(inbox.folder)) continue;
    (void)write_stop_file(inbox.folder);
    state.seen_loops.erase(inbox.folder);
    if (closing) state.close_flag = true;
    dialogs::record_dialog_event(
        {{"closeWatchdog", inbox_name(inbox.folder)}, {"closing", closing}, {"note", closing ? kCloseNote : kHangNote}});
  }

  std::vector<std::uint32_t> candidates;
  for (const auto pid : pids) {
    if (!state.seen_processes.contains(pid) || state.reported_processes.contains(pid)) continue;
    if (!has_document_form(pid, *windows) || has_hung_document_form(pid, *windows)) candidates.push_back(pid);
  }
  if (candidates.empty()) {
    state.hang_start.reset();
    return;
  }
  if (!state.hang_start) state.hang_start = clocks::now();
  if (clocks::now() - *state.hang_start < kHangLimit) return;

  for (const auto pid : candidates) {
    state.reported_processes.insert(pid);
    // Only a process this service itself asked to close is ever terminated.
    if (close_requested_recently({pid})) {
      notify("Zeziru shutdown wedged",
             fmt::format("Zeziru (pid {}) has been frozen or window-less for {}s after a bridge-involved close. "
                         "Terminating it to protect the desktop.",
                         pid, kHangLimitSecs),
             "zombie-breaker: a wedged Zeziru shutdown hard-froze this desktop four times on 2026-09-02");
      const bool killed = win32::terminate_process(pid);
      dialogs::record_dialog_event(
          {{"killed", killed},
           {"note", fmt::format("X2 frozen/window-less {}s after a bridge-involved close - terminated to prevent the "
                                "desktop freeze (ovix/ferrolink#6).",
                                kHangLimitSecs)},
           {"zombieBreaker", pid}});
    } else {
      notify("Zeziru appears frozen",
             fmt::format("Zeziru (pid {}) has been non-responding for {}s. The bridge was not involved in a close, so "
                         "it will NOT auto-kill (this can be a long computation). If it is truly stuck: zeziru_close "
                         "force:true.",
                         pid, kHangLimitSecs),
             "watchdog observation, no action taken");
      dialogs::record_dialog_event(
          {{"frozenObserved", pid}, {"note", "hung main window with no bridge-involved close - reported, deliberately not killed"}});
    }
  }
}

void close_watchdog_thread() {
  CloseWatchdogState state;
  for (;;) {
    clocks::sleep_for(kTickEvery);
    try {
      agent_close_watchdog_tick(state);
    } catch (const std::exception& e) {
      trace::trace_line(fmt::format("close watchdog tick abandoned: {}", e.what()));
    } catch (...) {
      trace::trace_line("close watchdog tick abandoned");
    }
  }
}

}  // namespace lifecycle
