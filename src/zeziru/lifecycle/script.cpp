// Script runs: Zeziru runs a script project's procedure when a second X2.exe
// is started with "-RScriptingSystem:RunScript(...)". The run is refused while
// any agent loop is resident (Zeziru would raise "Another script executing
// now"), and while the helper runs a watcher thread answers the scripting-busy
// boxes Zeziru may show for the hand-off. Also the one-shot reaper of Zeziru's
// "another instance" Information box.
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "base/clocks/deadline.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/settings.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "base/trace/trace.hpp"

namespace lifecycle {

using nlohmann::json;
using support::text_member;
using namespace std::chrono_literals;

namespace {

constexpr auto kWatchEvery = 400ms;
// How long the box is watched for once the hand-off that may raise it is
// done; FERROLINK_INSTANCE_BOX_WAIT_MS sets another.
constexpr std::uint64_t kReapForMs = 4000;
constexpr auto kReapLookEvery = 250ms;
constexpr std::size_t kBodyChars = 120;
// Compared with text already put in lower case, so entries must be lower case too or they will not
// match. One hit is enough: a box reading "Another instance of X2 is busy at the moment" matches
// the second and third entries.
constexpr std::array<std::string_view, 4> kBusyTexts = {"another script executing", "another instance of",
                                                       "is busy at the moment", "scripting system is not able"};

// Counts watcher threads, not runs: a thread can outlive its run for a moment while it finishes a
// scan or a pause.
std::atomic<int> g_watchers{0};

// What a run shares with its watcher thread.
struct WatchShared {
  // Read by the watcher and set by the run without the lock; the mutex guards only the answered
  // list.
  std::atomic<bool> stop{false};
  std::mutex mutex;
  json answered = json::array();
};

// One pass over the open dialogs. Title and body are searched as one lower-case text, and a dialog
// matching none of the busy texts is not touched.
void answer_busy_boxes(WatchShared& shared) {
  const json dialogs = dialogs::scan_selected_instance_dialogs(false);
  if (!dialogs.is_array()) return;
  for (const auto& dialog : dialogs) {
    if (!dialog.is_object()) continue;
    const std::string seen = eda_checks::text::to_lower(text_member(dialog, "title") + " " + text_member(dialog, "body"));
    if (std::ranges::none_of(kBusyTexts, [&](std::string_view t) { return seen.find(t) != std::string::npos; })) continue;
    const auto hwnd_it = dialog.find("hwnd");
    const auto hwnd = hwnd_it != dialog.end() ? support::int_value(*hwnd_it) : std::nullopt;
    if (!hwnd) continue;
    (void)ob::call_relay("desktop_ui_click", {{"hwnd", *hwnd}, {"name", "OK"}, {"role", "button"}}, 8);
    const auto title = dialog.find("title");
    const auto body = dialog.find("body");
    json record = {{"body", body != dialog.end() && body->is_string()
                                ? json(eda_checks::text::first_chars(body->get_ref<const std::string&>(), kBodyChars))
                                : json(nullptr)},
                   {"clearedInFlight", true},
                   {"title", title != dialog.end() ? *title : json(nullptr)}};
    // The watcher does not wait for the lock. If it is not free, the box has been clicked but its
    // record is dropped, so modalsPreempted can list fewer boxes than were answered.
    std::unique_lock lock(shared.mutex, std::try_to_lock);
    if (lock.owns_lock()) shared.answered.push_back(std::move(record));
  }
}

// Returns a copy made under the lock, because the watcher may still be adding a record after it
// was told to stop.
json answered_list(WatchShared& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.answered;
}

}  // namespace

int busy_box_watchers_running() { return g_watchers.load(); }

// Looks repeatedly for a window titled Information that also holds the another-instance text,
// presses its OK and returns after that first box. If none appears in time, the result is reaped
// false.
json reap_another_instance_box() {
  const std::chrono::milliseconds reap_for(support::whole_number_setting("FERROLINK_INSTANCE_BOX_WAIT_MS", kReapForMs));
  const auto start = clocks::now();
  // The limit is checked only between looks, so a slow relay call can make the whole wait longer
  // than configured. A wait of 0 skips the loop and gives reaped false at once.
  while (clocks::now() - start < reap_for) {
    const json found = ob::call_relay("desktop_find_window", {{"titleContains", "Information"}}, 15);
    const auto windows = found.is_object() ? found.find("windows") : found.end();
    if (found.is_object() && windows != found.end() && windows->is_array()) {
      for (const auto& window : *windows) {
        if (!window.is_object()) continue;
        const auto hwnd_it = window.find("hwnd");
        const auto hwnd = hwnd_it != window.end() ? support::int_value(*hwnd_it) : std::nullopt;
        if (!hwnd) continue;
        // The title is far too common to act on alone. Only a window with a matching text control
        // is answered, which leaves other Information boxes to the user.
        const json control = ob::call_relay(
            "desktop_find_control", {{"contains", "another instance"}, {"hwnd", *hwnd}, {"role", "text"}}, 15);
        if (!support::true_member(control, "success")) continue;
        (void)ob::call_relay("desktop_ui_click", {{"hwnd", *hwnd}, {"name", "OK"}, {"role", "button"}}, 15);
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(clocks::now() - start).count();
        return {{"afterMs", after}, {"hwnd", *hwnd}, {"reaped", true}};
      }
    }
    clocks::sleep_for(kReapLookEvery);
  }
  return {{"reaped", false}};
}

// Hands the procedure to the running Zeziru through a helper process. Success means that the
// helper exited within the limit; neither its exit code nor the outcome of the procedure is read.
json run_script(std::string_view procedure, std::string_view project_path, std::chrono::nanoseconds limit) {
  // The values go into Zeziru's command between double quotes, its fields
  // split at "|": a value holding either, or ending with the backslash that
  // would escape the closing quote, could change the command itself.
  if (!safe_r_argument_value(project_path) || !safe_r_argument_value(procedure)) {
    return {{"success", false},
            {"errorCode", "bad_args"},
            {"error", "the script project path and the procedure name " + std::string(kRArgumentRule)},
            {"_hint", "give the .PrjScr path and the procedure name as plain texts"}};
  }
  (void)stop_stranded_legacy_loop();
  // Asked after the attempt to stop a stranded loop, so the refusal rests on the state that
  // attempt left behind.
  if (const auto live = agent::freshest_agent_inbox()) {
    return {{"success", false},
            {"errorCode", "agent_resident"},
            {"error", "an Ovix agent loop is resident; a second script would raise Zeziru's 'Another script executing now' modal"},
            {"liveWorkspace", support::path_text(live->folder)},
            {"heartbeatAgeSec", live->heartbeat_age_sec},
            {"_hint", "send the work through the agent (eval / run_command), or stop the loop polling liveWorkspace first "
                      "(zeziru_agent_stop, with instance: if it is another instance's)"}};
  }
  const auto exe = zeziru_exe_path();
  if (!exe) return {{"success", false}, {"errorCode", "host_app_not_installed"}, {"hostApp", "Zeziru Designer"}};
  // For the project C:\w\a.PrjScr and the procedure Main this gives
  // -RScriptingSystem:RunScript(ProjectName="C:\w\a.PrjScr"|ProcName="Main").
  const std::string arg = "-RScriptingSystem:RunScript(ProjectName=\"" + std::string(project_path) + "\"|ProcName=\"" +
                          std::string(procedure) + "\")";
  auto helper = spawn_zeziru_helper(*exe, arg);
  if (!helper) return {{"success", false}, {"error", "could not launch X2 helper: " + helper.error()}};

  // Shared ownership is needed because the watcher is not joined: it may still be inside a scan
  // when this function has returned, and a local object would be gone by then.
  auto shared = std::make_shared<WatchShared>();
  // Raised before the thread exists, so that a watcher ending quickly cannot lower the count
  // first. The thread lowers it again, or the line after the spawn does when no thread was
  // started.
  ++g_watchers;
  const auto watching = trace::spawn_thread("zeziru-lane-modal-watcher", 0, [shared] {
    // The destructor lowers the count however the thread's function is left.
    struct Done {
      ~Done() { --g_watchers; }
    } done;
    // The flag is seen only between passes, so stopping can lag by one scan plus the 400 ms pause.
    while (!shared->stop.load()) {
      answer_busy_boxes(*shared);
      clocks::sleep_for(kWatchEvery);
    }
  });
  if (!watching) --g_watchers;  // the run goes on without it

  const auto start = clocks::now();
  if (wait_for_child_exit(*helper, limit)) {
    shared->stop = true;
    json reply = {{"success", true},
                  {"helperSec", std::chrono::duration<double>(clocks::now() - start).count()},
                  {"arg", arg}};
    // Here the key is present only if something was answered, while the two failure replies below
    // carry it even as an empty list.
    if (json answered = answered_list(*shared); !answered.empty()) reply["modalsPreempted"] = std::move(answered);
    return reply;
  }
  (void)win32::end_child(*helper);
  shared->stop = true;
  // Read before the cleanup, which can itself take seconds. Read afterwards, the time spent
  // looking for the box could turn a busy instance into a call time-out.
  const bool call_timed_out = clocks::call_deadline_passed();
  json busy;
  {
    // A box the ended helper left is cleared even past the call's own time-out.
    const clocks::OutsideCallDeadline cleanup;
    busy = reap_another_instance_box();
  }
  // A passed call deadline is reported as the call's time-out. Otherwise the helper used up its
  // own limit, which is reported as instance_busy.
  if (call_timed_out) {
    json reply = clocks::call_timeout_reply("while the -R helper handed '" + std::string(procedure) +
                                            "' to Zeziru: the helper was ended");
    reply["busyNotice"] = std::move(busy);
    reply["modalsPreempted"] = answered_list(*shared);
    return reply;
  }
  return {{"success", false},
          {"errorCode", "instance_busy"},
          {"error", "the -R helper never exited \xE2\x80\x94 the running instance did not accept the request"},
          {"busyNotice", std::move(busy)},
          {"modalsPreempted", answered_list(*shared)},
          {"_hint", "ONE SHOT: do not retry this lane. agent_recover frees a halted engine first."}};
}

}  // namespace lifecycle
