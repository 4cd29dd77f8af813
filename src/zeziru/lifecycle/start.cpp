// Bringing the resident agent loop up for the selected Zeziru: an instance to
// live in, the installed script, a clean inbox, no parked loop and no stray
// helper left over, the StartAgent hand-off through a "-R" helper process, the
// wait for the first heartbeat with one re-send, the agent's first command,
// and the user's open workspace kept from counting as modified because the
// agent's script project joined it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "base/clocks/deadline.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "files/dsnwrk/dsnwrk.hpp"
#include "desktop/instance/instance.hpp"
#include "eda_base/jsonio.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"
#include "base/trace/trace.hpp"

namespace lifecycle {

namespace fs = std::filesystem;
using nlohmann::json;
using support::member_or_null;
using support::text_member;
using namespace std::chrono_literals;

namespace {

constexpr auto kInstanceFor = 12s;
constexpr auto kInstanceRetryEvery = 2s;
constexpr auto kAfterOutdatedStop = 1s;
constexpr auto kHeartbeatPoll = 250ms;
constexpr auto kHandOffLimit = 30s;
constexpr auto kFirstCommandLimit = 30s;
constexpr auto kWorkspaceCommandLimit = 10s;
constexpr std::uint64_t kProcessListSecs = 15;
constexpr std::uint64_t kEnumWindowsSecs = 20;
constexpr std::uint64_t kKillSecs = 15;

const char* const kResentHint =
    "The first RunScript hand-off was swallowed (Zeziru was busy); the bridge sent it again and the agent came up. "
    "Nothing for the caller to do.";

double seconds_since(clocks::Steady::time_point start) {
  return std::chrono::duration<double>(clocks::now() - start).count();
}

std::string one_decimal(double secs) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", secs);
  return buffer;
}

// A member as its JSON text for a trace line; "-" when missing.
std::string member_text(const json& reply, const char* key) {
  if (!reply.is_object()) return "-";
  const auto it = reply.find(key);
  return it == reply.end() ? "-" : eda_checks::jsonio::dump(*it);
}

json data_of(const json& reply) {
  const json data = member_or_null(reply, "data");
  return data.is_object() ? data : json::object();
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// A path text that names a file in a folder rather than a bare name: Zeziru
// writes "\", and "/" is a separator for Windows and this machine alike.
bool names_a_folder(std::string_view path) { return path.find_first_of("\\/") != std::string_view::npos; }

bool has_text_key(const std::optional<json>& record) {
  return record && record->is_object() && record->contains("key") && (*record)["key"].is_string();
}

json instance_unresolved(std::string_view error) {
  return {{"success", false},
          {"errorCode", "instance_unresolved"},
          {"error", std::string(error)},
          {"_hint", error.find("#36") != std::string_view::npos
                        ? "zeziru_status, then retry; pass instance:<pid|key> if several run"
                        : "is Zeziru running and its main window up? zeziru_status, then retry; pass instance:<pid|key> "
                          "if several run"}};
}

// How an instance to live in was looked for: found, not found within the
// retries, not to be seen at all, or given up at the call's own time-out.
enum class Resolved { found, not_found, relay_unreachable, timed_out };

// An instance to live in: the selected one with a key, or an automatic choice
// retried for 12 s. A relay that cannot be reached ends the retries at once:
// no instance can be seen without it.
Resolved resolve_instance() {
  if (has_text_key(instance::selected_instance())) return Resolved::found;
  const auto start = clocks::now();
  while (clocks::now() - start < kInstanceFor) {
    if (clocks::call_deadline_passed()) return Resolved::timed_out;
    instance::invalidate_instance_cache();
    auto chosen = instance::select_instance(nullptr);
    if (chosen && chosen->is_object()) {
      instance::set_selected_instance(*chosen);
      return Resolved::found;
    }
    if (!chosen && text_member(chosen.error(), "errorCode") == "relay_unreachable") return Resolved::relay_unreachable;
    clocks::sleep_for(kInstanceRetryEvery);
  }
  return Resolved::not_found;
}

json instance_not_resolved_in_time() {
  return clocks::call_timeout_reply("while an instance for the agent was looked for: the agent was not started");
}

json relay_unreachable() {
  if (auto relay = instance::relay_unreachable_reply()) return std::move(*relay);
  return {{"success", false}, {"errorCode", "relay_unreachable"}, {"error", "the relay cannot be reached"}};
}

// What the start watches of the instance it brings the loop up in: the
// selected instance's process, so that a start whose Zeziru has ended answers
// at once instead of waiting out its heartbeat time.
agent::LoopWatch instance_watch(const fs::path& inbox) {
  agent::LoopWatch watch{inbox, std::nullopt, false};
  if (const auto selected = instance::selected_instance()) watch.pid = instance::record_pid(*selected);
  return watch;
}

// Deletes the protocol files an earlier loop or attempt left in the inbox.
void clean_inbox(const fs::path& inbox) {
  for (const char* name : {"hb.txt", "stop", "request.txt", "request.payload", "request.txt.tmp", "request.payload.tmp"}) {
    remove_quietly(inbox / name);
  }
  std::error_code ec;
  std::vector<fs::path> responses;
  for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = support::path_text(it->path().filename());
    if (name.starts_with("response_") && name.ends_with(".json")) responses.push_back(it->path());
  }
  for (const auto& file : responses) remove_quietly(file);
}

// Ends X2.exe helpers of earlier bootstraps that still wait, owning no main
// window; answers the pids that were killed. Nothing is killed unless some
// X2.exe owns a main window (a helper cannot be told from Zeziru otherwise).
json kill_stray_helpers() {
  json killed = json::array();
  const json listed = ob::call_relay("process_list", {{"nameFilter", "X2"}}, kProcessListSecs);
  const json processes = member_or_null(listed, "processes");
  if (!processes.is_array()) return killed;
  json all = json::array();
  std::vector<std::int64_t> order;
  std::set<std::int64_t> helpers;
  for (const auto& p : processes) {
    const auto pid = p.is_object() && p.contains("pid") ? support::int_value(p["pid"]) : std::nullopt;
    if (!pid) continue;
    all.push_back(*pid);
    order.push_back(*pid);
    const std::string line = text_member(p, "commandLine");
    if (line.find("-R") != std::string::npos && line.find("ScriptingSystem") != std::string::npos) helpers.insert(*pid);
  }
  if (helpers.empty()) return killed;
  const json windows = member_or_null(ob::call_relay("desktop_enum_windows", {{"pids", all}}, kEnumWindowsSecs), "windows");
  if (!windows.is_array()) return killed;
  std::set<std::int64_t> mains;
  for (const auto& w : windows) {
    if (!w.is_object() || !w.contains("pid")) continue;
    const auto pid = support::int_value(w["pid"]);
    if (pid && instance::parse_main_window_title(text_member(w, "title"))) mains.insert(*pid);
  }
  if (mains.empty()) return killed;
  for (const std::int64_t pid : order) {
    if (!helpers.contains(pid) || mains.contains(pid)) continue;
    const json answer = ob::call_relay(
        "process_kill",
        {{"pid", pid}, {"reason", "stray X2 -R helper (owns no Zeziru main window) left over from a previous bootstrap"}},
        kKillSecs);
    if (support::true_member(answer, "success")) killed.push_back(pid);
  }
  return killed;
}

void write_start_marker(const fs::path& inbox) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  (void)support::write_file_atomic(inbox / "agent.json",
                                   eda_checks::jsonio::dump(json{{"startSentMs", ms < 0 ? 0 : ms}}));
}

json hand_off(const std::string& project) {
  json run = run_script("StartAgent", project, kHandOffLimit);
  trace::trace_line("start: StartAgent lane -> success=" + member_text(run, "success") +
                    " errorCode=" + member_text(run, "errorCode"));
  return run;
}

json dialog_list() {
  json list = dialogs::scan_selected_instance_dialogs(false);
  return list.is_array() ? list : json::array();
}

// The user's projects among those the agent lists as open: file paths that
// are not the agent's own script project, in the agent's order.
std::vector<std::string> user_projects(const json& projects) {
  std::vector<std::string> out;
  if (!projects.is_array()) return out;
  for (const auto& p : projects) {
    if (!p.is_string()) continue;
    const std::string& text = p.get_ref<const std::string&>();
    if (names_a_folder(text) && !dsnwrk::is_agent_script_project(text)) push_owned_string(out, text);
  }
  return out;
}

std::vector<std::string> normalized_set(std::string_view folder, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(dsnwrk::normalize_project_path(folder, p));
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Keeps the user's open workspace from counting as modified when the agent's
// script project is the only thing that changed in it.
json keep_workspace_unmodified(const fs::path& inbox) {
  remove_quietly(inbox / "keep_ws.txt");
  const json info = data_of(agent::call_agent({agent::cmd::workspace_info, {}, std::nullopt, kWorkspaceCommandLimit}));
  const std::string path = text_member(info, "path");
  const json modified = info.contains("modified") && info["modified"].is_boolean() ? info["modified"] : json(nullptr);
  const json projects = info.contains("projects") && info["projects"].is_array() ? info["projects"] : json(nullptr);
  json record = {{"workspace", path}, {"action", "none"}};
  if (!names_a_folder(path)) {
    record["why"] = "Zeziru's default workspace, not a file of the user's";
    return record;
  }
  const fs::path file = support::utf8_path(path);
  const auto bytes = support::read_file_bytes(file);
  if (!bytes) {
    record["why"] = "the workspace file could not be read";
    return record;
  }
  const std::string folder = support::path_folder_text(path);
  std::vector<std::string> saved_paths;
  for (const auto& value : dsnwrk::project_path_values(dsnwrk::decode_workspace_text(*bytes))) {
    if (!dsnwrk::is_agent_script_project(value)) saved_paths.push_back(value);
  }
  const std::vector<std::string> open_paths = user_projects(projects);
  if (normalized_set(folder, saved_paths) != normalized_set(folder, open_paths)) {
    record["modified"] = modified;
    record["why"] = "the open workspace has changes of the user's own; it is left as it is";
    return record;
  }
  record["agentEntriesRemovedFromFile"] = dsnwrk::remove_agent_projects(file);
  std::string keep = path + "\r\n";
  for (const auto& p : open_paths) keep += p + "\r\n";
  record["clearedAgainWhenTheAgentStops"] =
      support::write_file_atomic(inbox / "keep_ws.txt", agent::add_utf8_bom(keep)).has_value();
  record["changeFlagClearedNow"] =
      support::true_member(agent::call_agent({agent::cmd::workspace_set_unmodified, {}, std::nullopt, kWorkspaceCommandLimit}), "success");
  record["action"] = "kept_unchanged";
  return record;
}

}  // namespace

void push_owned_string(std::vector<std::string>& list, std::string_view text) { list.emplace_back(text); }

json start_agent_loop(std::chrono::seconds wait) {
  // 1. An instance to live in.
  const Resolved resolved = resolve_instance();
  if (resolved == Resolved::relay_unreachable) return relay_unreachable();
  if (resolved == Resolved::timed_out) return instance_not_resolved_in_time();
  if (resolved == Resolved::not_found) {
    return instance_unresolved(
        "no Zeziru instance could be resolved, so the agent has nowhere safe to live - bootstrapping into the shared "
        "legacy workspace is how loops become invisible to status and teardown (ovix/ferrolink#6)");
  }
  // 2. The script.
  json install = install_agent_script();
  if (install.is_object() && install.contains("success") && install["success"] == false) return install;
  // 3. Never into the key-less legacy inbox.
  const std::string workspace_text = text_member(install, "workspace");
  const fs::path workspace = support::utf8_path(workspace_text);
  if (workspace_text.empty() || workspace == agent::agent_root_dir()) {
    return instance_unresolved(
        "the Zeziru instance was lost while the agent was being installed, so it would have landed in the shared legacy "
        "workspace where status and stop cannot see it (#36)");
  }
  // 4. The generation the script now carries.
  const std::string project = text_member(install, "prjscr");
  const auto template_text = read_agent_template();
  const std::string generation = template_text ? agent_project_name(*template_text) : std::string();
  // 5. A live loop of this generation is the answer; an outdated one goes.
  // A loop a waiting call found dead is not live, however young its last beat.
  if (agent::agent_alive() && !agent::loop_judged_dead(workspace)) {
    const auto running = heartbeat_generation();
    if (running && *running == generation) {
      return {{"success", true}, {"alreadyRunning", true}, {"generation", *running}};
    }
    (void)agent_stop();
    clocks::sleep_for(kAfterOutdatedStop);
  }
  // 6. A clean inbox.
  const std::optional<json> stranded = stop_stranded_legacy_loop();
  clean_inbox(workspace);
  // 7. A loop parked in the script debugger is cleared first.
  std::optional<json> parked;
  // The recovery brings the agent's scripts to the front: the user's document
  // is given the focus back once the fresh loop answers.
  std::optional<std::string> user_focus;
  if (agent::agent_needs_restart()) {
    user_focus = user_document();
    trace::trace_line("start: the engine is parked, stopping the parked loop first");
    parked = member_or_null(agent_recover_jump_a("agent_start: an earlier agent loop is parked in the script debugger"),
                            "steps");
  }
  // 8. Launching a script raises Zeziru: the user's window is given back after each hand-off.
  const std::optional<std::int64_t> foreground = foreground_hwnd();
  const auto give_back = [&] {
    if (foreground) hand_back_foreground(*foreground);
  };
  // 9. The start clock. A heartbeat written before it is an earlier loop's
  // and never counts as this loop's.
  const auto start = clocks::now();
  const auto start_wall = std::chrono::system_clock::now();
  const auto beating = [&] { return agent::agent_alive() && agent::heartbeat_written_since(workspace, start_wall); };
  // The instance's process, looked at before each hand-off and on every poll:
  // once it has ended, no loop can come up. A selection naming a process
  // already gone while a Zeziru still shows its main window is an old record:
  // the hand-off goes to the Zeziru that runs, unwatched, as it always did.
  agent::LoopWatch watch = instance_watch(workspace);
  if (auto ended = agent::loop_gone(watch, false)) {
    if (!instance::probe_zeziru_running()) return std::move(*ended);
    watch.pid.reset();
  }
  const auto gone = [&] { return agent::loop_gone(watch, false); };
  // 10. Stray helpers of earlier bootstraps.
  const json killed = kill_stray_helpers();
  // 11. The start marker.
  write_start_marker(workspace);
  trace::trace_line("start: sending StartAgent");
  // 12. The hand-off.
  json run = hand_off(project);
  if (!killed.empty() && run.is_object()) run["strayHelpersKilled"] = killed;
  if (!support::true_member(run, "success")) {
    if (run.is_object() && install.is_object()) run["install"] = install;
    return run;
  }
  // 13. The first heartbeat, with one re-send.
  give_back();
  // The start's wait, ending no later than the call's own time-out.
  auto deadline = std::min(std::chrono::duration_cast<std::chrono::nanoseconds>(wait),
                           std::chrono::duration_cast<std::chrono::nanoseconds>(clocks::now() - start) +
                               clocks::within_call_deadline(wait));
  bool resend_attempted = false;
  bool resend_through = false;
  for (;;) {
    const auto elapsed = clocks::now() - start;
    if (elapsed < deadline) {
      if (beating()) break;
      if (auto ended = gone()) return std::move(*ended);
      clocks::sleep_for(kHeartbeatPoll);
      continue;
    }
    // The wait ended at the call's own time-out rather than the start's.
    if (clocks::call_deadline_passed()) {
      return clocks::call_timeout_reply("while waiting for the agent's first heartbeat");
    }
    const json dialogs = dialog_list();
    const double secs = seconds_since(start);
    trace::trace_line("start: no heartbeat after " + one_decimal(secs) + "s (retried=" +
                      (resend_attempted ? "true" : "false") + ", dialogs=" + std::to_string(dialogs.size()) + ")");
    if (!dialogs.empty() || resend_through || !instance::probe_zeziru_running()) {
      const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
      return {{"success", false},
              {"errorCode", "no_heartbeat"},
              {"error", "agent did not heartbeat within " + std::to_string(whole) + "s" +
                            (resend_attempted ? ", including one re-sent bootstrap" : "")},
              {"dialogs", dialogs},
              {"resentBootstrap", resend_attempted},
              {"_hint", "a compile error halts the engine behind a script Error modal — check dialogs, then agent_recover"}};
    }
    if (const auto orphan = find_modal_orphan()) {
      return {{"success", false},
              {"errorCode", "zeziru_modal_orphan"},
              {"orphan", *orphan},
              {"_hint",
               "Zeziru is wedged inside a modal loop whose dialog is gone, so it can never run the agent script: its main "
               "window is DISABLED and nothing is on screen to answer. zeziru_close {discardChanges:true} ends it "
               "gracefully."}};
    }
    if (auto ended = gone()) return std::move(*ended);
    resend_attempted = true;
    json again = hand_off(project);
    if (!support::true_member(again, "success")) {
      return {{"success", false},
              {"errorCode", "no_heartbeat"},
              {"error", "the agent did not heartbeat, and re-sending the bootstrap failed"},
              {"resendLane", again},
              {"resentBootstrap", true},
              {"_hint", "check dialogs, then agent_recover"}};
    }
    give_back();
    const auto now_elapsed = clocks::now() - start;
    deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(now_elapsed) +
               clocks::within_call_deadline(std::max<std::chrono::nanoseconds>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(wait) / 2, 25s));
    resend_through = true;
  }
  // 14. The loop beats.
  give_back();
  const double started_in = seconds_since(start);
  const auto announced = heartbeat_generation();
  json reply = {{"success", true},
                {"startedInSec", started_in},
                {"generation", announced ? json(*announced) : json(nullptr)},
                {"install", install}};
  if (parked) reply["parkedLoopStopped"] = *parked;
  if (stranded) reply["strandedLoopStopped"] = *stranded;
  trace::trace_line("start: heartbeat after " + one_decimal(started_in) + "s, close_old_agents next");
  // 15. The first command.
  const json first = agent::call_agent({agent::cmd::close_old_agents, {}, std::nullopt, kFirstCommandLimit});
  trace::trace_line("start: close_old_agents -> success=" + member_text(first, "success") +
                    " errorCode=" + member_text(first, "errorCode"));
  reply["oldAgentProjectsClosed"] = member_or_null(data_of(first), "closed");
  // 16. A script that stopped on its first command.
  const std::string first_code = text_member(first, "errorCode");
  if (support::false_member(first, "success") &&
      (first_code == "agent_script_error" || first_code == "agent_timeout" || first_code == "agent_not_running")) {
    return {{"success", false},
            {"errorCode", "agent_halted_after_start"},
            {"firstCommand", "close_old_agents"},
            {"firstCommandError", first_code},
            {"error", member_or_null(first, "error")},
            {"errorShot", member_or_null(first, "errorShot")},
            {"startedInSec", seconds_since(start)},
            {"dialogs", dialog_list()},
            {"install", install},
            {"_hint",
             "The agent script started in Zeziru and stopped on its first command. READ errorShot when it is present: "
             "it is Zeziru's own error box, naming the line. The bridge has sent the stop, so Zeziru is not left on a "
             "breakpoint (if Zeziru still refuses to close a document, press Stop on its Debug toolbar). Please report "
             "it on ovix/ferrolink with this reply, the Zeziru version and errorShot: it is a bug in the agent on this "
             "Zeziru build."}};
  }
  // 17 to 19. The user's workspace.
  reply["userWorkspace"] = keep_workspace_unmodified(workspace);
  if (user_focus) reply["focusedDocument"] = restore_document(*user_focus);
  // 20.
  if (resend_attempted) {
    reply["resentBootstrap"] = true;
    reply["_hint"] = kResentHint;
  }
  return reply;
}

namespace {

// One start at a time per inbox: the first caller runs it, callers that come
// while it runs wait for its reply instead of sending their own hand-off (a
// second hand-off would meet the first loop and raise Zeziru's "Another
// script executing now").
struct StartFlight {
  std::mutex mutex;
  bool done = false;
  json reply;
};

std::mutex g_flights_mutex;
std::map<fs::path, std::shared_ptr<StartFlight>> g_flights;
// Set on the thread that runs a start: its own nested calls never wait for it.
thread_local bool t_starting = false;

constexpr auto kFlightPoll = 50ms;

json run_start(std::chrono::seconds wait) {
  const bool top = !agent::agent_call_in_progress();
  const trace::HealingScope healing;
  trace::trace_line(std::string("start: enter (top=") + (top ? "true" : "false") + ")");
  json reply = start_agent_loop(wait);
  trace::trace_line("start: start_impl -> success=" + member_text(reply, "success") +
                    " errorCode=" + member_text(reply, "errorCode"));
  if (top && text_member(reply, "errorCode") == "agent_halted_after_start") {
    reply["engineStopped"] = member_or_null(agent_recover_jump_a("agent_start: the agent halted right after it started"),
                                            "steps");
  }
  return reply;
}

}  // namespace

json agent_start(std::chrono::seconds wait) {
  if (auto unusable = agent::bridge_cache_unusable_reply()) return std::move(*unusable);
  if (t_starting) return run_start(wait);
  // The flight is the instance's: its inbox is known once an instance is chosen.
  const Resolved resolved = resolve_instance();
  if (resolved == Resolved::relay_unreachable) return relay_unreachable();
  if (resolved == Resolved::timed_out) return instance_not_resolved_in_time();
  if (resolved == Resolved::not_found) return run_start(wait);
  const fs::path key = agent::agent_inbox_dir();
  std::shared_ptr<StartFlight> flight;
  bool lead = false;
  {
    std::lock_guard lock(g_flights_mutex);
    auto& slot = g_flights[key];
    if (!slot) {
      slot = std::make_shared<StartFlight>();
      lead = true;
    }
    flight = slot;
  }
  if (lead) {
    json reply;
    t_starting = true;
    try {
      reply = run_start(wait);
    } catch (...) {
      reply = {{"success", false}, {"errorCode", "agent_not_running"}, {"error", "the agent start failed unexpectedly"}};
    }
    t_starting = false;
    {
      std::lock_guard lock(flight->mutex);
      flight->reply = reply;
      flight->done = true;
    }
    std::lock_guard lock(g_flights_mutex);
    g_flights.erase(key);
    return reply;
  }
  trace::trace_line("start: another call is starting the agent loop, waiting for its reply");
  const auto deadline = clocks::now() + wait;
  for (;;) {
    {
      std::lock_guard lock(flight->mutex);
      if (flight->done) {
        json reply = flight->reply;
        if (reply.is_object()) reply["joinedStart"] = true;
        return reply;
      }
    }
    if (clocks::call_deadline_passed()) {
      return clocks::call_timeout_reply("while another call was starting the agent loop");
    }
    if (clocks::now() >= deadline) break;
    clocks::sleep_for(kFlightPoll);
  }
  return {{"success", false},
          {"errorCode", "agent_not_running"},
          {"error", "another call is starting the agent loop and it did not come up within " +
                        std::to_string(wait.count()) + " s"},
          {"_hint", "send the call again in a moment"}};
}

}  // namespace lifecycle
