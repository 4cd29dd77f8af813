// The command front: every /command call passes here once, on its request
// thread. It picks the Zeziru instance, shows the user that Zeziru is being
// driven (badge, taskbar progress), remembers the user's foreground window,
// dispatches the verb (keeping the current document for the verbs that open
// others), records its time and gives the user's window back.
#include "verbs/front.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/ob/ob.hpp"
#include "verbs/focus.hpp"
#include "verbs/front_classes.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "base/progress/progress.hpp"
#include "base/support/support.hpp"
#include "zeziru/taskbar/taskbar.hpp"
#include "base/trace/trace.hpp"
#include "verbs/unique_ids.hpp"
#include "verbs/verbs.hpp"
#include "desktop/win32/win32.hpp"

namespace verbs {
namespace {

using nlohmann::json;

constexpr double kProgressThreadSecs = 3.0;

constexpr std::string_view kAgentNote =
    "The agent loop is still running inside Zeziru, and while it runs Zeziru ignores the user's clicks. It stops by "
    "itself 15 s after the last verb; when you hand Zeziru back to the user, call zeziru_agent_stop.";

// Fixes the instance the call works on. Answers the reply to return at once
// when the caller's `instance` matches several or none of the running ones.
std::optional<json> choose_instance(std::string_view name, const json& args) {
  if (is_instance_free(name)) {
    instance::set_selected_instance(std::nullopt);
    return std::nullopt;
  }
  json wanted = nullptr;
  if (args.is_object()) {
    if (const auto it = args.find("instance"); it != args.end()) wanted = *it;
  }
  auto chosen = instance::select_instance(wanted);
  if (chosen) {
    instance::set_selected_instance(std::move(*chosen));
    return std::nullopt;
  }
  const json& error = chosen.error();
  const auto code = error.is_object() ? error.find("errorCode") : error.end();
  if (error.is_object() && code != error.end() && code->is_string() &&
      (*code == "ambiguous_instance" || *code == "instance_not_found")) {
    return error;
  }
  // Zeziru not running (or anything else): the verb answers for itself.
  instance::set_selected_instance(std::nullopt);
  return std::nullopt;
}

// The taskbar progress of one long driving verb, from its start to its end.
class VerbProgress {
 public:
  VerbProgress(std::string_view name, std::string_view phase) : name_(name) {
    const progress::Estimate estimate = progress::expected_duration(phase, "warm");
    if (estimate.seconds < kProgressThreadSecs) return;
    flags_ = progress::start_verb_progress(name_);
    std::optional<double> expected;
    if (estimate.source != progress::Confidence::unknown) expected = estimate.seconds;
    // A thread that cannot start only costs the user the progress bar.
    (void)trace::spawn_thread("zeziru-progress-" + name_, 0,
                              [expected, flags = flags_] { taskbar::progress_thread(expected, flags); });
  }
  // A verb that unwinds still ends its progress, as failed.
  ~VerbProgress() {
    if (flags_ && !finished_) progress::finish_verb_progress(name_, flags_, false);
  }
  VerbProgress(const VerbProgress&) = delete;
  VerbProgress& operator=(const VerbProgress&) = delete;

  bool active() const { return flags_ != nullptr; }
  void finish(bool ok) {
    if (!flags_) return;
    finished_ = true;
    progress::finish_verb_progress(name_, flags_, ok);
  }

 private:
  std::string name_;
  std::shared_ptr<progress::ProgressFlags> flags_;
  bool finished_ = false;
};

bool reply_failed(const json& reply) {
  if (!reply.is_object()) return false;
  const auto it = reply.find("success");
  return it != reply.end() && it->is_boolean() && !it->get<bool>();
}

// A reply that says the loop or Zeziru has gone: no note says the loop still runs.
bool names_a_dead_peer(const json& reply) {
  const std::string code = support::text_member(reply, "errorCode");
  return code == "agent_died" || code == "zeziru_not_running" || code == "relay_unreachable";
}

// Whether a process is a running X2.exe: asked of that process alone, and of
// the whole process list only when the process cannot be asked (a walk of
// the list costs milliseconds on a busy machine, on every driving verb).
bool is_x2(std::uint64_t pid) {
  if (pid > UINT32_MAX) return false;
  if (const auto runs = win32::x2_process_runs(static_cast<std::uint32_t>(pid))) return *runs;
  const auto pids = win32::x2_process_ids();
  return pids && std::ranges::find(*pids, pid) != pids->end();
}

// Gives the user's window back when Zeziru took the foreground during the verb.
// Only the foreground asked after the verb tells that: Zeziru may have come to
// the front by itself (a script that showed a window while the user was idle)
// as well as through what the verb did.
void hand_back(json& reply, const std::pair<std::int64_t, std::uint64_t>& remembered) {
  const auto [hwnd, pid] = remembered;
  if (!is_x2(pid)) {
    const auto now = lifecycle::foreground_window();
    if (now && now->first != hwnd && is_x2(now->second)) {
      lifecycle::hand_back_foreground(hwnd);
      if (reply.is_object()) {
        reply["foregroundReturnedTo"] = hwnd;
        reply["windowEtiquette"] = "background";
      }
    }
  }
  if (reply.is_object() && !reply.contains("windowEtiquette")) reply["windowEtiquette"] = "background";
}

}  // namespace

json run_command_front_with(std::string_view command, const json& args, const FrontDispatcher& dispatch) {
  const std::string name(strip_prefix(command));
  // The verb's relay calls share one connection, closed when it returns.
  const ob::ConnectionScope relay_connection;
  // Before anything reads them (the instance choice, the sheets' snapshot).
  if (auto refused = support::args_refusal(args)) return std::move(*refused);
  // The call's own instance choice: a call running beside it on another
  // thread chooses, and talks to, its own instance.
  const instance::CallSelection selection;
  // A name no verb has is answered by the dispatcher alone: a typo picks no
  // instance, badges nothing and leaves the user's foreground window alone.
  const bool known = is_verb(name);
  if (!known) {
    instance::set_selected_instance(std::nullopt);
  } else if (auto refused = choose_instance(name, args)) {
    return std::move(*refused);
  }

  const bool driving = known && is_driving(name);
  const std::string phase = phase_name(name, args);

  std::optional<VerbProgress> verb_progress;
  std::optional<std::pair<std::int64_t, std::uint64_t>> user_window;
  if (driving) {
    // Badges the selected Zeziru's button once and stamps the last driving-verb time.
    taskbar::show_driving_badge();
    verb_progress.emplace(name, phase);
    // Asked afresh for each verb: an answer kept from the previous verb's end
    // would miss the user switching windows in between, into Zeziru (then no
    // window may be handed back) or to another window (the one to give back).
    if (!takes_foreground(name)) user_window = lifecycle::foreground_window();
  }

  const UniqueIdSnapshot ids_before = snapshot_sheet_unique_ids(unique_id_sheets(name, args));

  const auto started = clocks::now();
  json reply = restores_document(name, args)
                   ? with_document_kept([&] { return dispatch(command, args); }, live_document_io())
                   : dispatch(command, args);
  agent::name_command_failure(reply);

  add_unique_id_warning(reply, ids_before);

  const bool ok = !reply_failed(reply);
  const double elapsed = std::chrono::duration<double>(clocks::now() - started).count();

  // Ignores a time below 0 or above 7200 s by itself. Only the table's verbs
  // reach the timing store: a caller's names would grow it without bound.
  progress::record_verb_time(name, elapsed, ok, known);

  if (verb_progress && verb_progress->active()) {
    verb_progress->finish(ok);
    if (ok && known) progress::record_timing_sample(phase, elapsed, "warm");
  }

  if (user_window) hand_back(reply, *user_window);

  if (clears_badge_after(name)) {
    taskbar::clear_overlay_badges();
  } else if (driving && reply.is_object() && agent::agent_alive() && !names_a_dead_peer(reply)) {
    reply["agentResident"] = {{"autoStopSec", 15}, {"note", kAgentNote}};
  }
  return reply;
}

json run_command_front(std::string_view command, const json& args) {
  return run_command_front_with(command, args, [](std::string_view text, const json& a) { return dispatch_verb(text, a); });
}

}  // namespace verbs
