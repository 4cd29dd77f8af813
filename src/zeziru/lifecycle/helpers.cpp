// Zeziru helper processes: which X2.exe to run, starting it once no dialog
// blocks Zeziru, waiting for it to exit; and telling a Zeziru wedged in a
// modal loop whose dialog is gone, and ending one with posted WM_QUITs.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/clocks/clocks.hpp"
#include "base/clocks/deadline.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/installs/installs.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"
#include "desktop/win32/win32.hpp"

namespace lifecycle {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kDialogWaitLimit = 12s;
constexpr auto kDialogLookEvery = 700ms;
constexpr auto kExitPollEvery = 150ms;
constexpr auto kOrphanLookEvery = 500ms;
// Compared by "greater than" with a duration cut to whole seconds, so the watch ends only once 4 s
// have passed: at 3.9 s the count is still 3.
constexpr std::int64_t kOrphanWholeSecs = 3;

// An empty string comes back as text, not as none, so the source that gave it ends the search in
// zeziru_exe_path.
std::optional<std::string> exe_text(const std::optional<json>& record) {
  if (!record || !record->is_object()) return std::nullopt;
  const auto it = record->find("exe");
  if (it == record->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The pointer leads into the caller's vector and is valid only while that vector lives unchanged.
const win32::TopLevelWindow* disabled_main_window(const std::vector<win32::TopLevelWindow>& windows, std::uint32_t pid) {
  const auto it = std::ranges::find_if(windows, [pid](const win32::TopLevelWindow& w) {
    return w.pid == pid && w.class_name == kMainWindowClass && !w.enabled;
  });
  return it == windows.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> zeziru_exe_path() {
  // An instance record's `exe` is its process's command line, which begins
  // with the program's path (quoted when the system quoted it).
  if (auto exe = exe_text(instance::selected_instance())) return instance::program_path(*exe);
  // Only the first listed instance is looked at; when its record has no textual exe, the search
  // moves on to the installs.
  const json listed = instance::list_instances();
  if (listed.is_array() && !listed.empty()) {
    if (auto exe = exe_text(listed.front())) return instance::program_path(*exe);
  }
  // Returned as it stands, while the other sources hold command lines that program_path must first
  // cut down to the program.
  if (auto exe = exe_text(installs::first_zeziru_install())) return exe;
  const json answer = ob::call_relay("process_list", {{"nameFilter", "X2"}}, 15);
  const auto processes = answer.is_object() ? answer.find("processes") : answer.end();
  if (answer.is_object() && processes != answer.end() && processes->is_array()) {
    for (const auto& process : *processes) {
      if (!process.is_object()) continue;
      const auto line = process.find("commandLine");
      if (line == process.end() || !line->is_string()) continue;
      const std::string& text = line->get_ref<const std::string&>();
      // Blank command lines are passed over, so a later process can still supply the path.
      if (support::trim_unicode(text).empty()) continue;
      return instance::program_path(text);
    }
  }
  return std::nullopt;
}

bool safe_r_argument_value(std::string_view value) {
  return value.find_first_of("\"|\r\n") == std::string_view::npos && !value.ends_with('\\');
}

std::expected<win32::ChildProcess, std::string> spawn_zeziru_helper(std::string_view program,
                                                                    std::string_view argument) {
  if (!argument.empty()) {
    const auto start = clocks::now();
    // The dialog is looked up afresh each round but the clock started once, so a second dialog
    // that follows the first shares the same 12 s.
    while (const auto dialog = first_blocking_dialog()) {
      const auto safe = dialog->find("safeAction");
      const bool answerable = safe != dialog->end() && safe->is_string() && !safe->get_ref<const std::string&>().empty();
      // Tested before the dialog's own limit, so a call that is out of time reports its time-out
      // and not blocked_by_dialog.
      if (clocks::call_deadline_passed()) {
        return std::unexpected("the call's own timeout passed while a dialog on Zeziru's main window was waited for");
      }
      // With looks at 0, 0.7, 1.4 s and so on, the one near 11.9 s still sleeps and the one near
      // 12.6 s refuses. A dialog without a safeAction text fails this test at its first look.
      if (answerable && clocks::now() - start <= kDialogWaitLimit) {
        // The dialog reaper or the user is expected to answer it; the launcher never does.
        clocks::sleep_for(kDialogLookEvery);
        continue;
      }
      const auto title = dialog->find("title");
      const std::string shown = title != dialog->end() && title->is_string() ? title->get<std::string>() : "?";
      return std::unexpected("blocked_by_dialog: '" + shown +
                             "' is open on Zeziru's main window; answer it first (zeziru_check_dialogs / "
                             "zeziru_dismiss_dialogs)");
    }
  }
  return win32::start_process(program, argument);
}

bool wait_for_child_exit(win32::ChildProcess& child, std::chrono::nanoseconds limit) {
  // A helper still running when the call's own time-out passes is ended there:
  // whatever it would hand Zeziru would come after the call has answered.
  const bool cut = clocks::cut_by_call_deadline(limit);
  // The cut is asked about above with the full limit, because the difference is lost once this
  // line has shortened it.
  limit = clocks::within_call_deadline(limit);
  const auto start = clocks::now();
  while (clocks::now() - start < limit) {
    switch (win32::child_state(child)) {
      case win32::ChildState::exited:
        return true;
      // A state that cannot be read ends the wait at once and leaves the child alone, even when
      // the call's deadline is the nearer limit.
      case win32::ChildState::unknown:
        return false;
      case win32::ChildState::running:
        break;
    }
    clocks::sleep_for(kExitPollEvery);
  }
  // Only a wait shortened by the call's deadline ends the child; when the caller's own limit runs
  // out, the child goes on running.
  if (cut) (void)win32::end_child(child);
  return false;
}

std::optional<json> find_modal_orphan() {
  const auto first_list = win32::top_level_windows();
  if (!first_list) return std::nullopt;
  const auto pids = win32::x2_process_ids();
  if (!pids) return std::nullopt;
  // Only this first match is followed; when the watch below clears it, no other process is tried
  // in the same call.
  const auto candidate = std::ranges::find_if(*pids, [&](std::uint32_t pid) { return disabled_main_window(*first_list, pid); });
  if (candidate == pids->end()) return std::nullopt;
  const std::uint32_t pid = *candidate;

  const auto start = clocks::now();
  for (;;) {
    const json dialogs = dialogs::scan_selected_instance_dialogs(false);
    // A main window is normally disabled while a modal dialog is up, so one dialog seen at any
    // look clears the suspicion.
    if (dialogs.is_array() && !dialogs.empty()) return std::nullopt;
    if (std::chrono::duration_cast<std::chrono::seconds>(clocks::now() - start).count() > kOrphanWholeSecs) break;
    clocks::sleep_for(kOrphanLookEvery);
    // A fresh list is needed each round, because first_list cannot show that the window was
    // enabled again or went away.
    const auto windows = win32::top_level_windows();
    if (!windows || !disabled_main_window(*windows, pid)) return std::nullopt;
  }
  json orphan = {{"hwnd", nullptr}, {"pid", pid}, {"tid", nullptr}};
  const auto main = std::ranges::find_if(*first_list, [pid](const win32::TopLevelWindow& w) {
    return w.pid == pid && w.class_name == kMainWindowClass;
  });
  // Handle and thread id come from the list taken before the watch. The thread id is what
  // quit_stuck_modal_orphan posts to, and it refuses 0.
  if (main != first_list->end()) {
    orphan["hwnd"] = main->hwnd;
    orphan["tid"] = main->thread_id;
  }
  return orphan;
}

nlohmann::json quit_stuck_modal_orphan(std::uint32_t pid, std::uint32_t tid) {
  if (tid == 0) return {{"error", "no UI thread for the stuck instance"}, {"success", false}};
  (void)win32::post_wm_quit(tid);
  // Counts the post just made, so the reply's `posted` includes it.
  int posts = 1;
  const auto route_start = clocks::now();
  auto last_post = route_start;
  const auto whole_secs = [](clocks::Steady::time_point since) {
    return std::chrono::duration_cast<std::chrono::seconds>(clocks::now() - since).count();
  };
  for (;;) {
    // The seconds are cut to whole ones, so this becomes true at 75 s.
    if (whole_secs(route_start) > 74) {
      return {{"error", "the stuck instance did not exit after repeated posted WM_QUITs"},
              {"posted", posts},
              {"route", "wm_quit"},
              {"success", false}};
    }
    const auto ids = win32::x2_process_ids().value_or(std::vector<std::uint32_t>{});
    // Exit is judged by the pid having left the process list; the results of the posts themselves
    // are ignored.
    if (std::ranges::find(ids, pid) == ids.end()) {
      instance::invalidate_instance_cache();
      return {{"exitedInSec", std::chrono::duration<double>(clocks::now() - route_start).count()},
              {"posted", posts},
              {"route", "wm_quit"},
              {"success", true}};
    }
    // Further posts follow at about 8, 16 and 24 s, which makes four with the first; after that
    // the loop only watches until the time limit.
    if (whole_secs(last_post) >= 8 && posts <= 3) {
      (void)win32::post_wm_quit(tid);
      ++posts;
      last_post = clocks::now();
    }
    clocks::sleep_for(400ms);
  }
}

}  // namespace lifecycle
