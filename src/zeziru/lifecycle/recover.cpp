// Freeing a script engine halted inside the agent script without killing
// Zeziru: the script's own Error box answered, every agent script document
// brought forward and sent EditScript:Stop through helper processes, the inbox
// cleared, abandoned loops marked stopped, and on request the result proved by
// starting a fresh loop. Any other dialog is left to the user.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "base/trace/trace.hpp"

namespace lifecycle {

namespace fs = std::filesystem;
using nlohmann::json;
using support::text_member;
using namespace std::chrono_literals;

namespace {

// Each -R hand-off gets this long, so a recovery that opens and stops three scripts can spend up
// to 48 s in helpers alone (six runs of 8 s) before the final stop.
constexpr auto kHelperWait = 8s;
// The pause lets Zeziru bring the script just opened to the front, because the stop that follows
// acts on the active document.
constexpr auto kBeforeStop = 600ms;
constexpr auto kBeforeSecondTry = 2s;
constexpr auto kVerifyStart = std::chrono::seconds(45);
constexpr std::uint64_t kClickSecs = 15;
constexpr std::uint64_t kFindControlsSecs = 20;
// Written as agent.json for a loop that can no longer report its own end. The stoppedTick key is
// what recover later searches for to tell a stopped loop from one that never said so, so the key
// has to stay in this text.
constexpr const char* kStoppedMarker = R"({"stoppedBy":"bridge recover","stoppedTick":0})";

const char* const kOrphanHint =
    "Zeziru is stuck inside a modal loop whose dialog is gone: its main window is DISABLED and nothing is on screen to "
    "answer. No menu, keystroke or -R hand-off can reach it. zeziru_close {discardChanges:true} now ends it gracefully "
    "through a posted WM_QUIT, Zeziru's own shutdown and not a kill. Only pass discardChanges when the open documents "
    "are yours.";
const char* const kBlockedHint =
    "A dialog that is not the script Error box is open on Zeziru's main window (a save prompt, a reload confirm). recover "
    "never answers those, and every -R hand-off would bounce off it with an 'another instance is busy' notice on the "
    "user's screen. Read it (zeziru_check_dialogs), answer it with zeziru_dismiss_dialogs, then retry.";
const char* const kNotVerifiedHint =
    "Sent the stop to every agent script; NOT verified (no agent loop was started, because the caller is about to close "
    "Zeziru).";
const char* const kVerifiedHint = "The script engine is free and a fresh agent loop is running (verified by starting it).";
const char* const kHaltsOnStartHint =
    "The bridge stopped the script again after each try, so Zeziru should close normally (if it refuses, press Stop on "
    "its Debug toolbar), but the agent halts on its first command every time it starts, so agent verbs cannot run on "
    "this Zeziru. steps holds Zeziru's own error box (errorShot) when it showed one. Please report it on ovix/ferrolink "
    "with this reply and the Zeziru version: it is a bug in the agent on this Zeziru build. Verbs that do not need the "
    "agent (status, readiness, check_dialogs, windows, screenshots) still work.";
const char* const kStillParkedHint =
    "The engine is STILL parked: a new agent loop could not start. Look at the screen (desktop_screenshot_screen): a "
    "script document must be the active document for Zeziru to accept the stop. Click the agent script's tab in Zeziru, "
    "then zeziru_agent_recover again. Do not zeziru_close yet: Zeziru refuses to close over a parked script.";

// Gives nullopt for a non-object and for a missing hwnd, so callers can pass any relay or scan
// element without testing its shape first.
std::optional<std::int64_t> hwnd_of(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find("hwnd");
  return it == object.end() ? std::nullopt : support::int_value(*it);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Removes the heartbeat, the stop request and any half-delivered request, so that the next loop
// does not start on leftovers. agent.json is deliberately not in the list: recover reads it
// afterwards to decide whether the stopped marker is still needed.
void clear_inbox(const fs::path& inbox) {
  for (const char* name : {"hb.txt", "stop", "request.txt", "request.payload", "request.txt.tmp"}) {
    remove_quietly(inbox / name);
  }
}

// Errors go to ec instead of being thrown: a folder that cannot be opened gives an empty list, and
// a failure midway ends the walk with the entries gathered so far.
std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  return entries;
}

// A listing that is not an array counts as 0 instances. recover compares two of these counts, so
// the instance cache has to be invalidated before the second one.
std::size_t instance_count() {
  const json list = instance::list_instances();
  return list.is_array() ? list.size() : 0;
}

// Runs one "-R" helper, waits up to 8 s for it and ends it if it still runs;
// the launcher's error text when it could not start.
std::expected<bool, std::string> run_helper(const std::string& exe, const std::string& argument) {
  // Three outcomes come back: an error text when nothing was started, true when the helper left by
  // itself in time, and false when it had to be ended. A false result is therefore still a value,
  // not an error.
  auto child = spawn_zeziru_helper(exe, argument);
  if (!child) return std::unexpected(child.error());
  const bool exited = wait_for_child_exit(*child, kHelperWait);
  if (!exited) (void)win32::end_child(*child);
  return exited;
}

// Opens an agent script document so that its tab is the active one. A path
// that could change the command Zeziru reads is not sent.
void open_script(const std::string& exe, const fs::path& file) {
  // The path lands between double quotes inside the -R command, so it is checked in exactly the
  // text form that is sent.
  const std::string path = support::path_text(file);
  if (!safe_r_argument_value(path)) return;
  (void)run_helper(exe, "-RWorkspaceManager:OpenObject(ObjectKind=Document|FileName=\"" + path + "\")");
}

// EditScript:Stop names no document and reaches whichever script is active. Call this directly
// after the script has been brought forward, with nothing in between that could activate another
// document.
void stop_active_script(const std::string& exe) {
  clocks::sleep_for(kBeforeStop);
  (void)run_helper(exe, "-REditScript:Stop");
}

// The parked agent script tabs of Zeziru's main window, sorted, without repeats.
std::vector<std::string> parked_tabs(std::int64_t main_hwnd) {
  // Asks the relay for controls of the main window whose name contains the agent prefix and keeps
  // those ending in .pas in any letter case: OvixAgent_1.PAS stays, OvixAgent_1.PrjScr is dropped.
  // A malformed relay reply gives an empty list, which sends recover to the script files of the
  // inbox instead.
  std::vector<std::string> tabs;
  const json found =
      ob::call_relay("desktop_find_controls", {{"contains", "OvixAgent_"}, {"hwnd", main_hwnd}}, kFindControlsSecs);
  // For a reply that is not an object, end() only fills the variable; the is_object test on the
  // next line comes first, so the iterator is not used in that case.
  const auto matches = found.is_object() ? found.find("matches") : found.end();
  if (!found.is_object() || matches == found.end() || !matches->is_array()) return tabs;
  for (const auto& m : *matches) {
    const std::string name = text_member(m, "name");
    if (eda_checks::text::ascii_lower(name).ends_with(".pas")) tabs.push_back(name);
  }
  // std::unique removes only neighbouring repeats, so the sort has to come first. Without it a tab
  // found twice could be opened and stopped twice.
  std::ranges::sort(tabs);
  tabs.erase(std::unique(tabs.begin(), tabs.end()), tabs.end());
  return tabs;
}

// A tab's name as a file of the inbox: a plain file name only.
std::optional<fs::path> inbox_file_for_tab(const fs::path& inbox, const std::string& tab) {
  // The tab text comes from the screen, so separators and dot names are refused before it is
  // joined to the inbox path. The nullopt here, like the one for a file that no longer exists,
  // makes recover click the tab instead of opening a file.
  if (tab.find_first_of("\\/") != std::string::npos || tab == "." || tab == "..") return std::nullopt;
  const fs::path file = inbox / support::utf8_path(tab);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

// Works in a fixed order: return early if a modal state blocks every hand-off, stop the scripts,
// clean up the files, then optionally prove the result with a fresh loop. It calls itself at most
// once, with verify false, and that inner run skips the proof and so cannot recurse further.
json recover(std::string_view reason, bool verify) {
  trace::trace_line(std::string("recover: enter (verify=") + (verify ? "true" : "false") + ") " + std::string(reason));
  // The running log of the recovery. Every reply carries it, the early returns included, so a
  // caller can see what had already been done when recovery gave up.
  json steps = json::array({{{"reason", std::string(reason)}}});

  // 2. A modal loop whose dialog is gone cannot be freed from here.
  if (const auto orphan = find_modal_orphan()) {
    // Returned before any click or helper, since neither could reach Zeziru in this state.
    return {{"success", false}, {"errorCode", "zeziru_modal_orphan"}, {"orphan", *orphan}, {"steps", steps},
            {"_hint", kOrphanHint}};
  }
  // 3. The script's own Error box is answered; every other dialog is left.
  const json dialogs = dialogs::scan_selected_instance_dialogs(false);
  if (dialogs.is_array()) {
    for (const auto& dialog : dialogs) {
      const auto hwnd = hwnd_of(dialog);
      // Without a window handle there is nothing to address the click to, so the dialog is skipped
      // and leaves no step.
      if (!hwnd) continue;
      const std::string title = text_member(dialog, "title");
      if (is_plain_script_error_box(dialog)) {
        (void)ob::call_relay("desktop_ui_click", {{"hwnd", *hwnd}, {"name", "OK"}, {"role", "button"}}, kClickSecs);
        steps.push_back({{"dialog", title}, {"pressed", "OK"}});
      } else {
        steps.push_back({{"dialog", title}, {"left", "not a script error box: recover never answers other dialogs"}});
      }
    }
  }
  // The boxes just answered are gone: the next look lists the windows afresh
  // instead of a listing from before the presses.
  instance::invalidate_instance_cache();
  // 4. A dialog that would bounce every hand-off.
  if (const auto blocking = first_blocking_dialog()) {
    // Leaves before the first helper is started, because each hand-off would raise another notice
    // on the user's screen. The steps still show the boxes answered above.
    return {{"success", false}, {"errorCode", "blocked_by_dialog"}, {"dialog", *blocking}, {"steps", steps},
            {"error", "a dialog that is not the script Error box is open on Zeziru's main window: '" +
                          text_member(*blocking, "title") + "'"},
            {"_hint", kBlockedHint}};
  }
  // 5. What there is to stop.
  const fs::path inbox = agent::agent_inbox_dir();
  // Used only when no parked tab was found. The tabs are preferred because they show what this
  // Zeziru actually has open, while the folder may hold scripts that are not open at all.
  const std::vector<fs::path> scripts = agent_script_files(folder_entries(inbox));
  // Counted before any helper runs. It decides below whether -R can be aimed at one instance, and
  // it is the baseline for noticing that a helper became a second Zeziru.
  const std::size_t before = instance_count();
  const auto main = instance::main_window_of_instance();
  const auto main_hwnd = main ? hwnd_of(*main) : std::nullopt;
  const std::vector<std::string> tabs = main_hwnd ? parked_tabs(*main_hwnd) : std::vector<std::string>{};
  // 6. Each parked script brought forward and stopped.
  const auto exe = zeziru_exe_path();
  // Tabs win whenever any were found. With no tabs, more than one instance means no script is
  // opened, and a single instance gets every script file of the inbox. For example, two tabs give
  // two open-and-stop pairs even if the inbox holds five scripts; no tabs and five scripts give
  // five pairs.
  if (exe && main_hwnd && !tabs.empty()) {
    for (const auto& tab : tabs) {
      if (const auto file = inbox_file_for_tab(inbox, tab)) {
        open_script(*exe, *file);
      } else {
        (void)ob::call_relay("desktop_ui_click",
                             {{"hwnd", *main_hwnd},
                              {"name", tab},
                              {"role", "button"},
                              {"reason", "bring a parked agent script whose file is gone to the front so EditScript:Stop "
                                         "reaches it"}},
                             kClickSecs);
      }
      // The stop follows each activation separately. Bringing all tabs forward first and stopping
      // once would reach only the last of them.
      stop_active_script(*exe);
      steps.push_back({{"openScriptActivatedAndStopped", tab}});
    }
  } else if (before > 1) {
    steps.push_back(
        {{"skipped", "opening agent scripts through -R: two Zezirus are running and the request can land in the other one"}});
  } else if (exe) {
    // With no tab to show which script is parked, each one is opened and stopped in turn.
    for (const auto& script : scripts) {
      open_script(*exe, script);
      stop_active_script(*exe);
      steps.push_back({{"scriptActivatedAndStopped", support::path_text(script.filename())}});
    }
  }
  // 7. A helper that started a second Zeziru instead of forwarding.
  instance::invalidate_instance_cache();
  // Besides the warning, this count gates the proof below: with two or more instances no fresh
  // loop is started.
  const std::size_t after = instance_count();
  if (after > before) {
    steps.push_back({{"warning", "a helper started a second Zeziru instance instead of forwarding"},
                     {"instancesBefore", before},
                     {"instancesAfter", after}});
  }
  // 8. The final stop, and the "another instance" box it may raise.
  const auto final_stop = [&] {
    // Without the executable no hand-off is made, so there is no box to look for either.
    if (!exe) return;
    const auto helper_start = clocks::now();
    // The test asks whether the helper started, not whether it exited. One that was ended after
    // its 8 s is still logged as sent, with exited false.
    if (const auto ran = run_helper(*exe, "-REditScript:Stop"); ran) {
      steps.push_back({{"editScriptStop", "sent"},
                       {"exited", *ran},
                       {"sec", std::chrono::duration<double>(clocks::now() - helper_start).count()}});
    } else {
      steps.push_back({{"editScriptStop", "failed"}, {"error", ran.error()}});
    }
    // Runs after a failed start as well. When no box appears, it costs the full watching time of
    // reap_another_instance_box.
    steps.push_back(reap_another_instance_box());
  };
  // Sent even when no tab and no script file was found, so whichever script is active still gets
  // one stop.
  final_stop();
  // 9. The inbox.
  clear_inbox(inbox);
  // 10. Loops that died without saying so are marked stopped.
  std::size_t marked = 0;
  // The marker is written first and the heartbeat removed only if that worked. A folder whose
  // write failed keeps its heartbeat and is not counted.
  for (const auto& stale : agent::find_stale_agent()) {
    if (support::write_file_atomic(stale / "agent.json", kStoppedMarker)) {
      remove_quietly(stale / "hb.txt");
      ++marked;
    }
  }
  // 11. The selected inbox says its loop stopped.
  const auto marker = support::read_file_bytes(inbox / "agent.json");
  // An agent.json that already holds the key is kept, since it is the loop's own record of its
  // end. The check is a plain text search for the quoted key, so a missing file and a file without
  // the key are treated alike.
  if (!marker || marker->find("\"stoppedTick\"") == std::string::npos) {
    (void)support::write_file_atomic(inbox / "agent.json", kStoppedMarker);
  }
  // 12.
  if (marked > 0) steps.push_back({{"parkedLoopsStopped", marked}});
  instance::invalidate_instance_cache();

  // 13. Proof by starting a fresh loop.
  json engine_free = nullptr;
  bool halted_on_start = false;
  // engine_free has three states: null when no start was tried, true when a fresh loop runs, false
  // when both tries failed. Only false makes the reply a failure.
  if (verify && instance::probe_zeziru_running() && after < 2) {
    trace::trace_line("recover: verifying by starting the agent");
    // A successful reply alone is not enough, because the agent can halt right after starting; the
    // loop must also be seen alive.
    const auto good_start = [](const json& reply) { return support::true_member(reply, "success") && agent::agent_alive(); };
    bool good = good_start(agent_start(kVerifyStart));
    steps.push_back({{"verifiedByRestartingTheAgent", good}});
    if (!good) {
      if (exe) {
        (void)run_helper(*exe, "-REditScript:Stop");
        steps.push_back(reap_another_instance_box());
      }
      // The second start gets the same empty inbox as the first, followed by a pause for Zeziru to
      // settle after the stop.
      clear_inbox(inbox);
      clocks::sleep_for(kBeforeSecondTry);
      const json second = agent_start(kVerifyStart);
      good = good_start(second);
      steps.push_back({{"secondTry", good}});
      if (!good) {
        // These are copied from the second reply as separate steps, with null values left out. The
        // errorCode step is the one the scan below looks for, so renaming the key would lose the
        // halts-on-start result.
        for (const char* key : {"errorCode", "errorShot", "firstCommand"}) {
          if (second.is_object() && second.contains(key) && !second[key].is_null()) steps.push_back({{key, second[key]}});
        }
        // The second start may have parked the engine again, so everything is stopped once more.
        // With verify false this run starts no agent, and its steps are nested under one entry.
        const json again = recover("the verifying start halted again", false);
        steps.push_back({{"stoppedAgain", again.is_object() && again.contains("steps") ? again["steps"] : json(nullptr)}});
      }
    }
    engine_free = good;
    // Only top-level steps are examined, not those nested under stoppedAgain. If the second start
    // reported agent_halted_after_start, its step sets the flag and the reply becomes
    // agent_halts_on_start; otherwise a failed proof is reported as engine_still_parked.
    for (const auto& step : steps) {
      if (step.is_object() && step.contains("errorCode") && step["errorCode"] == "agent_halted_after_start") {
        halted_on_start = true;
      }
    }
  }
  // 14. The reply.
  const bool failed = engine_free.is_boolean() && !engine_free.get<bool>();
  trace::trace_line(std::string("recover: exit (freed=") + (failed ? "false" : "true") + ")");
  if (!failed) {
    return {{"success", true}, {"engineFree", engine_free}, {"steps", steps}, {"errorCode", nullptr},
            {"_hint", verify ? kVerifiedHint : kNotVerifiedHint}};
  }
  if (halted_on_start) {
    return {{"success", false}, {"engineFree", false}, {"steps", steps}, {"errorCode", "agent_halts_on_start"},
            {"_hint", kHaltsOnStartHint}};
  }
  return {{"success", false}, {"engineFree", false}, {"steps", steps}, {"errorCode", "engine_still_parked"},
          {"_hint", kStillParkedHint}};
}

constexpr auto kPingLimit = 5s;
constexpr auto kDocumentLimit = 10s;

// A round trip through the inbox shows that the loop is really taking commands, which a heartbeat
// file alone does not.
json ping_loop() {
  const trace::HealingScope healing;
  return agent::agent_round_trip(agent::agent_inbox_dir(), {agent::cmd::ping, {}, std::nullopt, kPingLimit});
}

}  // namespace

// Takes the document from the instance state unless it is empty or one of the agent's scripts, and
// otherwise searches the documents recorded for that process. Gives nullopt when there is no
// process id or only agent scripts were named.
std::optional<std::string> user_document() {
  const json state = instance::instance_state();
  const std::string document = text_member(state, "document");
  if (!document.empty() && !agent::agent_script_name_matches(document)) return document;
  // The agent's script in front (a parked engine shows it): the user's
  // document is the last other one the title named.
  const auto pid = instance::record_pid(state);
  if (!pid) return std::nullopt;
  for (const std::string& named : instance::documents_named(*pid)) {
    if (!agent::agent_script_name_matches(named)) return named;
  }
  return std::nullopt;
}

// Needs a running agent loop: it asks for the open documents, finds the name and has the agent
// open its path, which gives it the focus. A failure is told through restored false and not by
// throwing.
json restore_document(const std::string& name) {
  const trace::HealingScope healing;
  const json listed = agent::agent_round_trip(agent::agent_inbox_dir(), {agent::cmd::state, {}, std::nullopt, kDocumentLimit});
  const json* data = support::member(listed, "data");
  const json* documents = data ? support::member(*data, "documents") : nullptr;
  if (documents && documents->is_array()) {
    for (const auto& document : *documents) {
      // The comparison is exact, letter case included, and the first match decides the result.
      if (text_member(document, "name") != name) continue;
      if (support::true_member(document, "focused")) return {{"document", name}, {"restored", true}, {"already", true}};
      const std::string path = text_member(document, "path");
      // Without a path there is nothing to pass to the open command, so the search ends and the
      // reply says restored false.
      if (path.empty()) break;
      const json opened =
          agent::agent_round_trip(agent::agent_inbox_dir(), {agent::cmd::open, {{"path", path}}, std::nullopt, kDocumentLimit});
      return {{"document", name}, {"path", path}, {"restored", support::true_member(opened, "success")}};
    }
  }
  return {{"document", name}, {"restored", false}, {"why", "the document is not among the open documents the agent lists"}};
}

json agent_recover(std::string_view reason, bool verify) {
  const trace::HealingScope healing;
  // Recovery brings the agent's scripts to the front; with the fresh loop of
  // a verified recovery the user's document is given the focus back.
  const std::optional<std::string> document = verify ? user_document() : std::nullopt;
  // The user's document had to be looked up before this call, because recover puts the agent's
  // scripts in front.
  json reply = recover(reason, verify);
  // A document that could not be restored shows up only inside focusedDocument; the recovery
  // itself still counts as a success.
  if (document && support::true_member(reply, "success")) reply["focusedDocument"] = restore_document(*document);
  return reply;
}

// Lets a caller skip recovery when nothing is wrong. The ping, which can take up to 5 s, is sent
// only after the other checks pass. nullopt means that some check failed, without saying which.
// The reply uses the same main keys as a recovery reply.
std::optional<json> healthy_agent_reply() {
  if (!agent::heartbeat_fresh() || agent::agent_needs_restart() || first_blocking_dialog()) return std::nullopt;
  const json pong = ping_loop();
  if (!support::true_member(pong, "success")) return std::nullopt;
  return json{{"success", true},
              {"healthy", true},
              {"changed", false},
              {"engineFree", true},
              {"steps", json::array()},
              {"errorCode", nullptr},
              {"pingMs", support::member_or_null(pong, "roundtripMs")},
              {"_hint", "The agent loop is healthy (fresh heartbeat, ping answered, no blocking dialog): nothing was "
                        "done."}};
}

json agent_recover_restoring(std::string_view reason) {
  json reply = agent_recover(reason, true);
  // A failed recovery is passed on unchanged, with its own errorCode and hint.
  if (!support::true_member(reply, "success")) return reply;
  // Success is told only once the fresh loop answers and nothing blocks it.
  instance::invalidate_instance_cache();
  const json pong = ping_loop();
  if (!support::true_member(pong, "success")) {
    // The reply is turned into a failure in place, so the steps and focusedDocument of the
    // recovery stay in it beside the new error.
    reply["success"] = false;
    reply["errorCode"] = "agent_not_answering";
    reply["error"] = "the script engine was freed, but the fresh agent loop did not answer a ping";
    reply["ping"] = pong;
    reply["_hint"] = "zeziru_check_dialogs, then zeziru_agent_recover again";
    return reply;
  }
  if (const auto blocking = first_blocking_dialog()) {
    reply["success"] = false;
    reply["errorCode"] = "blocked_by_dialog";
    reply["error"] = "a dialog is up on Zeziru's main window after the recovery: '" + text_member(*blocking, "title") + "'";
    reply["dialog"] = *blocking;
    reply["_hint"] = kBlockedHint;
  }
  return reply;
}

// Stops and cleans up without starting a loop or restoring a document, so engineFree stays null.
json agent_recover_jump_a(std::string_view reason) { return agent_recover(reason, false); }
json agent_recover_jump_b(std::string_view reason) { return agent_recover(reason, true); }

}  // namespace lifecycle
