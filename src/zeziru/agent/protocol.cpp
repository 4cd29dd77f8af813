// The sending side of the agent file protocol: the request file in the inbox,
// the wait for the response file with Zeziru's dialogs watched meanwhile, and
// one failure reply with its own errorCode for every way the exchange can fail.
// Every wait goes through clocks:: so tests drive time forward.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/records.hpp"
#include "base/clocks/clocks.hpp"
#include "base/clocks/deadline.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "desktop/ob/ob.hpp"
#include "base/platform/platform.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "base/trace/trace.hpp"
#include "desktop/win32/win32.hpp"

namespace agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using support::text_member;
using namespace std::chrono_literals;

constexpr auto kInboxPoll = 5ms;
constexpr auto kParsePoll = 5ms;
// The response is looked for at once, then after pauses that double from
// kFirstResponsePoll up to kResponsePoll: most answers come within a few
// milliseconds, and a fixed pause would add up to its whole length to each.
constexpr std::chrono::nanoseconds kFirstResponsePoll = 50us;
// The pauses run 50, 100, 200, 400 and 800 microseconds, then stay at 1 ms, since the next
// doubling to 1.6 ms is cut to this limit.
constexpr std::chrono::nanoseconds kResponsePoll = 1ms;
constexpr auto kDialogCheckEvery = 400ms;
constexpr auto kLivenessCheckEvery = 100ms;
constexpr auto kStopWaitingCheckEvery = 200ms;
// The time error_box_open gives the script to write its response after the box was answered,
// before the inbox is handed on.
constexpr auto kAfterBoxWait = 3s;
constexpr auto kAfterBoxPoll = 20ms;

// After a script error in one of these, error_box_reaped also sends pcb_postprocess to close the
// board edit. The array size must follow the list: a size too large would leave empty entries,
// which match an empty command name.
constexpr std::array<std::string_view, 22> kBoardEditCommands = {
    "add_body",         "add_rule",        "apply_pours",    "apply_silk",      "board_shape",    "build_board",
    "build_footprint",  "copy_footprint",  "create_footprint", "diff_pairs",    "edit_board",     "edit_fp",     "net_classes",
    "normalize_bodies", "place_on_pcb",    "plate_vias",     "remove_pours",    "set_outline",    "set_rule",
    "swap_footprint",   "test_board",      "xcopy_footprint"};

const char* const kBootstrapHint =
    "the resident agent could not be bootstrapped — see this reply's fields; zeziru_agent_recover if the engine is "
    "halted behind a modal";

// The life cycle's start and recovery, wired in before main runs and only read after.
constinit std::atomic<json (*)(std::chrono::seconds)> g_start{nullptr};
// Null until set_healing stores a function. Constant initialisation means the pointers are valid
// before any constructor of another file runs, whatever the order.
constinit std::atomic<json (*)(std::string_view)> g_recover{nullptr};

// The call's own time-out has passed: nothing more is sent to Zeziru for it,
// neither the command nor the agent start it would need.
json call_timed_out(const std::string& command) {
  json reply = clocks::call_timeout_reply("before '" + command + "' was sent: it was not sent");
  reply["command"] = command;
  reply["pickedUp"] = false;
  return reply;
}

// A program that never called set_healing gets a failure reply here instead of a call through a
// null pointer.
json start_loop(std::chrono::seconds wait) {
  if (const auto start = g_start.load()) return start(wait);
  return {{"success", false}, {"errorCode", "agent_not_running"}, {"error", "this program cannot start the agent loop"}};
}

json recover_engine(std::string_view reason) {
  if (const auto recover = g_recover.load()) return recover(reason);
  return {{"success", false}, {"error", "this program cannot recover the script engine"}};
}

// One lock per inbox, held from the free-inbox check until "request.txt" is in
// place, so two threads of this process never both post into one inbox.
std::mutex& inbox_lock(const fs::path& inbox) {
  // Entries are made on first use and not removed, so the returned reference stays valid after the
  // map's own lock is released.
  static std::mutex map_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(map_mutex);
  auto& slot = locks[support::path_text(inbox)];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The system's text for an errno; 0 (nothing was set) reads as an I/O error, never "Success".
std::string os_error_text(int err) { return std::strerror(err != 0 ? err : EIO); }

// Writes the bytes to a file, replacing it; the system's error text on failure.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
  std::FILE* f = platform::open_file(path, "wb");
  if (!f) return std::unexpected(os_error_text(errno));
  const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
  // errno is taken before fclose, which may overwrite it.
  const int write_err = written == bytes.size() ? 0 : errno;
  // Buffered bytes may reach the disk only at the close, so a full disk can show here although
  // fwrite took everything.
  if (std::fclose(f) != 0 && write_err == 0) return std::unexpected(os_error_text(errno));
  if (write_err != 0) return std::unexpected(os_error_text(write_err));
  return {};
}

// Replaces an existing target. Callers write a ".tmp" file in the same folder first, so the agent
// does not meet a half-written file under the final name.
std::expected<void, std::string> rename_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// An error while asking reads as absent, so a waiting loop simply looks again at its next turn.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// A negative span gives 0, because the cast to an unsigned number would turn it into a huge one.
std::uint64_t ms_between(clocks::Steady::time_point start, clocks::Steady::time_point end) {
  const auto d = end - start;
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::uint64_t ms_since(clocks::Steady::time_point start) { return ms_between(start, clocks::now()); }

std::uint64_t whole_secs(std::chrono::nanoseconds d) {
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// Gives null, not 0, when there is no readable heartbeat, since 0 would read as a beat just now.
json heartbeat_age_json(const fs::path& inbox) {
  const auto age = heartbeat_age(inbox);
  if (!age) return nullptr;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(*age).count()) / 1000.0;
}

const char* const kParkedNote =
    "Before this verb the agent was found stopped on a script breakpoint with no error box (an earlier command raised "
    "an exception Zeziru's debugger broke on). The bridge cleared it and restarted the agent. zeziru_dialog_log shows "
    "when.";

// Zeziru's script engine parked on the agent script: a restart is due, or the
// main window's title names the agent script while "agent.json" does not say
// that its loop stopped. Never parked when Zeziru does not run.
bool engine_parked() {
  if (!instance::probe_zeziru_running()) return false;
  if (agent_needs_restart()) return true;
  if (!agent_script_name_matches(main_window_title())) return false;
  const auto marker = support::read_file_bytes(agent_inbox_dir() / "agent.json");
  // A missing marker counts as parked too: the title shows the agent script, and nothing says its
  // loop ended in order.
  return !marker || marker->find("\"stoppedTick\"") == std::string::npos;
}

// For exchanges that are over. A command the agent took and may still finish keeps its pending
// record, so those paths drop the in-flight record alone.
void clear_both(const fs::path& inbox) {
  records::set_in_flight(inbox, std::nullopt);
  records::set_pending(inbox, std::nullopt);
}

// The request each inbox's agent has taken and not answered yet (its id), as
// the calls of this process saw it: while one runs the agent does not beat,
// so a stale heartbeat then says nothing about the loop.
std::mutex g_running_mutex;
// Narrower than the in-flight record, which is set before the request is posted: an entry here
// means the request file was seen gone. Calls queueing at the same inbox read it too, so they do
// not take a long command for a dead loop.
std::map<fs::path, std::string> g_running;

void set_running(const fs::path& inbox, const std::string& id) {
  std::lock_guard lock(g_running_mutex);
  g_running.insert_or_assign(inbox, id);
}

void clear_running(const fs::path& inbox, const std::string& id) {
  std::lock_guard lock(g_running_mutex);
  // The id is compared because a later request may have entered itself for this inbox meanwhile;
  // its entry must stay.
  if (const auto it = g_running.find(inbox); it != g_running.end() && it->second == id) g_running.erase(it);
}

bool command_running(const fs::path& inbox) {
  std::lock_guard lock(g_running_mutex);
  return g_running.contains(inbox);
}

// True when "request.txt" holds the request with this id.
bool request_file_holds(const fs::path& request_file, std::string_view id) {
  const auto text = support::read_file_bytes(request_file);
  if (!text) return false;
  const std::string lossy = eda_checks::jsonio::lossy_utf8(*text);
  // The first line is enough, because request_text puts the id there. A file that cannot be read
  // holds no request, which wait_for_response takes to mean that the agent has it.
  const auto first_line = lossy.substr(0, lossy.find_first_of("\r\n"));
  return support::trim_unicode(first_line) == "id=" + std::string(id);
}

// The state of one call on its way through inbox, wait and answer. Inbox and request are
// references, so both must outlive the exchange; agent_round_trip keeps its shortened copy of the
// request on its own frame for this.
struct Exchange {
  const fs::path& inbox;
  const AgentRequest& request;
  std::string id;
  clocks::Steady::time_point start;
  std::uint64_t inbox_wait_ms = 0;
  std::uint64_t posted_at_ms = 0;
  // Wall-clock time, unlike the two fields above, which count from the start of the call: dialog
  // events are matched against it.
  std::uint64_t posted_unix_ms = 0;
  std::optional<std::uint64_t> response_seen_at_ms;
  // Counts the reads of a response file that gave no usable value yet.
  std::uint64_t parse_retries = 0;
  LoopWatch watch;
  // Set once the request file is seen without this id, and not reset; loop_died uses it to tell a
  // command that ran from one that was still waiting.
  bool taken = false;
  // The call's own time-out, not the command's, ends the waits.
  bool call_bound = false;

  // The id in the name keeps a late answer to an earlier request from being read as the answer to
  // this one.
  fs::path response_path() const { return inbox / ("response_" + id + ".json"); }
};

// `read_at` is when the response text had been read: the round trip ends
// there, and the service's parse of the text counts in totalMs only.
json answer(Exchange& ex, json value, clocks::Steady::time_point read_at) {
  remove_quietly(ex.response_path());
  // A response that is not an object has no place for these fields and is passed on as it came.
  if (value.is_object()) {
    bool ok = true;
    if (const auto data = value.find("data"); data != value.end() && data->is_object()) {
      const auto flag = data->find("ok");
      // Only a plain false in data.ok makes the call a failure. {"data":{"ok":false}} gives
      // success false, while a response without data or without the flag gives success true.
      if (flag != data->end() && flag->is_boolean() && !flag->get<bool>()) ok = false;
    }
    value["success"] = ok;
    value["roundtripMs"] = ms_between(ex.start, read_at);
    value["_timing"] = {{"inboxWaitMs", ex.inbox_wait_ms},
                        {"postedAtMs", ex.posted_at_ms},
                        {"responseSeenAtMs", ex.response_seen_at_ms ? json(*ex.response_seen_at_ms) : json(nullptr)},
                        {"parseRetries", ex.parse_retries},
                        {"totalMs", ms_since(ex.start)}};
  }
  clear_both(ex.inbox);
  return value;
}

// The call's own time-out passed while the agent had the request: withdrawn
// when it was not taken yet, so it never runs later; left pending otherwise.
json call_time_out_in_exchange(Exchange& ex, bool withdrawn) {
  // Both outcomes come from one place so that they differ in pickedUp: a withdrawn request can be
  // sent again at once, a taken one may still change something in Zeziru.
  const std::string& command = ex.request.command;
  json reply = clocks::call_timeout_reply(
      withdrawn ? "before the agent picked up '" + command + "': the request was withdrawn, so it will not run later"
                : "while the agent ran '" + command + "': it may still finish in Zeziru");
  reply["command"] = command;
  reply["pickedUp"] = !withdrawn;
  reply["heartbeatAgeSec"] = heartbeat_age_json(ex.inbox);
  reply["waitedMs"] = ms_since(ex.start);
  if (!withdrawn) {
    reply["_hint"] = "send the call again with a longer timeout once zeziru_agent_status shows the agent free";
  }
  return reply;
}

json timed_out(Exchange& ex) {
  const json beat = heartbeat_age_json(ex.inbox);
  const std::string& command = ex.request.command;
  const std::string secs = std::to_string(whole_secs(ex.request.timeout));
  const fs::path request_file = ex.inbox / "request.txt";
  {
    std::error_code ec;
    // The agent may take the file between the check and the removal. fs::remove answers true only
    // when this call deleted it, so a lost race falls through to the reply for a taken command.
    if (request_file_holds(request_file, ex.id) && fs::remove(request_file, ec) && !ec) {
      // The payload goes with its request, so it does not stay behind in the inbox.
      remove_quietly(ex.inbox / "request.payload");
      clear_both(ex.inbox);
      if (ex.call_bound) return call_time_out_in_exchange(ex, true);
      return {{"success", false},
              {"errorCode", "zeziru_busy"},
              {"pickedUp", false},
              {"command", command},
              {"heartbeatAgeSec", beat},
              {"agentAlive", agent_alive()},
              {"error", "Zeziru was busy and the agent did not pick up '" + command + "' within " + secs +
                            "s; the request was withdrawn, so it will not run later"},
              {"_hint", "Nothing was changed. Zeziru was still busy with something of its own (a document it was "
                        "loading, or its own work in the background): zeziru_check_dialogs for anything waiting, then "
                        "send the same call again."}};
    }
  }
  // The agent has the command, so the pending record with its id stays: it names the response file
  // that may still arrive.
  records::set_in_flight(ex.inbox, std::nullopt);
  if (ex.call_bound) return call_time_out_in_exchange(ex, false);
  return {{"success", false},
          {"errorCode", "agent_timeout"},
          {"pickedUp", true},
          {"command", command},
          {"heartbeatAgeSec", beat},
          {"agentAlive", agent_alive()},
          {"error", "the agent took '" + command + "' but did not answer within " + secs + "s"},
          {"_hint", "The command may still finish in Zeziru. A slow Zeziru process, or the engine halted on a modal: "
                    "zeziru_check_dialogs / zeziru_agent_recover"}};
}

// The caller stopped waiting for a command the agent took and still runs:
// answered as a time-out of a taken command, the request left pending.
json stopped_waiting(Exchange& ex) {
  const std::string& command = ex.request.command;
  records::set_in_flight(ex.inbox, std::nullopt);
  // The last beat may be only moments old although the agent is busy. With this note
  // heartbeat_fresh does not trust it until the loop beats again.
  records::set_busy_since(ex.inbox, std::chrono::system_clock::now());
  return {{"success", false},
          {"errorCode", "agent_timeout"},
          {"pickedUp", true},
          {"command", command},
          {"heartbeatAgeSec", heartbeat_age_json(ex.inbox)},
          {"agentAlive", agent_alive()},
          {"waitedMs", ms_since(ex.start)},
          {"error", "the agent took '" + command + "' and was still running it when the wait for it was ended"},
          {"_hint", "The command may still finish in Zeziru."}};
}

json error_box_open(Exchange& ex, const json& box) {
  const std::string& command = ex.request.command;
  // The box is photographed and answered so the loop survives, even once the
  // call's own time-out has passed meanwhile.
  const clocks::OutsideCallDeadline cleanup;
  // Without a usable handle 0 is passed on, and the reply still reports the script error.
  const auto hwnd = support::int_value(support::member_or_null(box, "hwnd")).value_or(0);
  const json shot = ob::call_relay("desktop_screenshot_base64", {{"hwnd", hwnd}}, 10);
  json error_shot = nullptr;
  if (shot.is_object()) {
    // The relay's answer may carry the picture under either name; "image" is preferred, and
    // errorShot stays null when neither is there.
    if (const auto it = shot.find("image"); it != shot.end() && !it->is_null()) error_shot = *it;
    else if (const auto b64 = shot.find("base64"); b64 != shot.end() && !b64->is_null()) error_shot = *b64;
  }
  const json pressed = dialogs::close_crash_report_box(static_cast<win32::Hwnd>(hwnd), "OK");
  const bool answered_ok = support::true_member(pressed, "success");
  dialogs::record_dialog_event({{"category", "script_error_continue"},
                                {"note", "script runtime error inside agent command '" + command +
                                             "': photographed, answered OK (continue) so the agent loop survives"},
                                {"ok", answered_ok},
                                {"pressed", "OK"},
                                {"title", "X2"}});
  // Answered with OK the script goes on and may still write a response. It is awaited for up to 3
  // s and then deleted, because the caller gets the script error, and a late file would stay in
  // the inbox.
  const auto until = clocks::now() + kAfterBoxWait;
  while (clocks::now() < until && !present(ex.response_path())) clocks::sleep_for(kAfterBoxPoll);
  remove_quietly(ex.response_path());
  clear_both(ex.inbox);
  return {{"success", false},
          {"errorCode", "agent_script_error"},
          {"command", command},
          {"errorShot", error_shot},
          {"answered", "OK"},
          {"answeredOk", answered_ok},
          {"agentAlive", agent_alive()},
          {"error", "the script run by '" + command +
                        "' raised a runtime error (Zeziru asked 'Continue execution?'; its text is in errorShot)"},
          {"_hint", "READ errorShot (PNG of Zeziru's box, e.g. 'Undeclared identifier: X at Line:N'). The bridge "
                    "answered OK so the agent loop is still resident; fix the script text and send it again."}};
}

json error_box_reaped(Exchange& ex, const dialogs::ErrorBox& box) {
  const std::string& command = ex.request.command;
  // True when this call was itself made during a start or recovery. It then reports the error
  // without recovering, since a recovery inside a recovery could go on without end.
  const bool healing = agent_call_in_progress();
  trace::trace_line("call_in " + command + ": script Error box seen (healing=" + (healing ? "true" : "false") + ")");
  const json error_shot = box.shot ? json(*box.shot) : json(nullptr);
  const std::string error = "the agent script raised a runtime error while running '" + command +
                            "' (Zeziru showed an 'Error' box; its text is in errorShot)";
  if (healing) {
    clear_both(ex.inbox);
    return {{"success", false}, {"errorCode", "agent_script_error"}, {"command", command},
            {"errorShot", error_shot}, {"agentAlive", agent_alive()}, {"error", error}};
  }
  // Clearing the halted engine and the board edit it left open is clean-up:
  // it runs even when the call's own time-out has passed meanwhile.
  const clocks::OutsideCallDeadline cleanup;
  json recovery = recover_engine("auto: script Error box during agent command '" + command + "'");
  json board_edit_closed = nullptr;
  if (std::ranges::find(kBoardEditCommands, command) != kBoardEditCommands.end()) {
    // Marks the nested call as healing, so that it neither starts the loop nor recovers again if
    // it fails too.
    const trace::HealingScope healing_scope;
    const json closed = call_agent({cmd::pcb_postprocess, {}, std::nullopt, cmd::pcb_postprocess.timeout});
    if (closed.is_object()) {
      if (const auto data = closed.find("data"); data != closed.end() && data->is_object()) {
        // Stays null when the command is not in the list or the clean-up gave no such flag, which
        // keeps "not known" apart from false.
        if (const auto ok = data->find("ok"); ok != data->end()) board_edit_closed = *ok;
      }
    }
  }
  clear_both(ex.inbox);
  // The iterator is meaningful only for an object, which is why the reply tests is_object again
  // before reading through it.
  const auto steps = recovery.is_object() ? recovery.find("steps") : recovery.end();
  return {{"success", false},
          {"errorCode", "agent_script_error"},
          {"command", command},
          {"errorShot", error_shot},
          {"autoRecovered", support::true_member(recovery, "success")},
          {"recoverSteps", recovery.is_object() && steps != recovery.end() ? *steps : json(nullptr)},
          {"boardEditClosed", board_edit_closed},
          {"agentAlive", agent_alive()},
          {"error", error},
          {"_hint", "READ errorShot (a PNG of Zeziru's error box, e.g. 'Undeclared identifier: X' = that API does not "
                    "exist on this Zeziru build). The bridge already sent EditScript:Stop, so Zeziru is NOT parked on "
                    "a breakpoint and the next verb restarts the agent. Do not retry the same command: it will halt "
                    "again. Report it on ovix/ferrolink with the errorShot."}};
}

// The loop the call waits on has gone: the request is withdrawn when the
// agent has not taken it, so it never runs later, and the call answers what
// was seen at once instead of waiting for its time-out.
json loop_died(Exchange& ex, json gone) {
  const fs::path request_file = ex.inbox / "request.txt";
  std::error_code ec;
  // A request the agent took is left alone. For the other case the id is checked first, so a
  // request of another call is not removed.
  if (!ex.taken && request_file_holds(request_file, ex.id) && fs::remove(request_file, ec) && !ec) {
    remove_quietly(ex.inbox / "request.payload");
  }
  clear_both(ex.inbox);
  gone["command"] = ex.request.command;
  gone["pickedUp"] = ex.taken;
  gone["waitedMs"] = ms_since(ex.start);
  gone["error"] = text_member(gone, "error") + (ex.taken ? " while '" + ex.request.command + "' ran in it"
                                                         : "; '" + ex.request.command + "' was not run");
  return gone;
}

json wait_for_response(Exchange& ex) {
  // The destructor covers every way out of the wait, exceptions included, so the running entry
  // does not outlive the call that made it.
  struct Done {
    Exchange& ex;
    ~Done() { clear_running(ex.inbox, ex.id); }
  } done{ex};
  // Counted from the start of the call, so time spent queueing is used up: with a 30 s timeout and
  // 10 s at the inbox, 20 s remain for the answer.
  const auto deadline = ex.start + ex.request.timeout;
  auto next_dialog_check = ex.start + kDialogCheckEvery;
  auto next_liveness_check = clocks::now() + kLivenessCheckEvery;
  auto next_stop_check = ex.start + kStopWaitingCheckEvery;
  const fs::path request_file = ex.inbox / "request.txt";
  std::chrono::nanoseconds pause = kFirstResponsePoll;
  for (;;) {
    if (clocks::now() >= deadline) return timed_out(ex);
    // Skipped while a response is there: a loop that answered and then ended has still done its
    // work, and the answer must win over its death.
    if (clocks::now() >= next_liveness_check && !present(ex.response_path())) {
      next_liveness_check = clocks::now() + kLivenessCheckEvery;
      // The agent takes a request by removing its file. This must be noted before loop_gone is
      // asked, or the missing beats of a long command would count as a dead loop.
      if (!ex.taken && !request_file_holds(request_file, ex.id)) {
        ex.taken = true;
        set_running(ex.inbox, ex.id);
      }
      if (auto gone = loop_gone(ex.watch, command_running(ex.inbox))) return loop_died(ex, std::move(*gone));
    }
    if (present(ex.response_path())) {
      if (!ex.response_seen_at_ms) ex.response_seen_at_ms = ms_since(ex.start);
      // The file can be seen before it is written to its end. An empty result from the request's
      // own reader or a discarded parse means "not yet", and it is read again after a short pause.
      if (const auto text = support::read_file_bytes(ex.response_path())) {
        const auto read_at = clocks::now();
        if (ex.request.read_response) {
          if (auto value = ex.request.read_response(*text)) return answer(ex, std::move(*value), read_at);
        } else if (json value = eda_checks::jsonio::parse_bounded(*text); !value.is_discarded()) {
          return answer(ex, std::move(value), read_at);
        }
      }
      ++ex.parse_retries;
      clocks::sleep_for(kParsePoll);
      continue;
    }
    if (clocks::now() >= next_dialog_check) {
      next_dialog_check = clocks::now() + kDialogCheckEvery;
      // Two cases are told apart: a box still open is answered here, while one that was already
      // closed and recorded by other code is known from its event. Events from before the post
      // belong to other commands.
      if (const auto box = dialogs::find_script_error_box(dialogs::scan_selected_instance_dialogs(false))) {
        return error_box_open(ex, *box);
      }
      if (const auto reaped = dialogs::dialog_event_since(ex.posted_unix_ms)) return error_box_reaped(ex, *reaped);
    }
    // The caller's condition ends the wait early only for a command the agent
    // has taken: one still in the inbox is never withdrawn before its time.
    if (ex.request.stop_waiting && clocks::now() >= next_stop_check) {
      next_stop_check = clocks::now() + kStopWaitingCheckEvery;
      // The file is checked first, so the caller's condition is not even asked while the request
      // still waits in the inbox.
      if (!request_file_holds(request_file, ex.id) && ex.request.stop_waiting()) return stopped_waiting(ex);
    }
    clocks::sleep_for(pause);
    pause = std::min(pause * 2, kResponsePoll);
  }
}

}  // namespace

// Plain ASCII reads the same with or without a mark and is left alone, as is text that already has
// one; applying this twice changes nothing. An "é" (C3 A9) becomes EF BB BF C3 A9.
std::string add_utf8_bom(std::string_view text) {
  const bool ascii = std::ranges::all_of(text, [](unsigned char c) { return c < 0x80; });
  if (ascii || text.starts_with("\xEF\xBB\xBF")) return std::string(text);
  return "\xEF\xBB\xBF" + std::string(text);
}

std::string agent_param_value(std::string_view value) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::string out(value);
  // Only a value that opens like an absolute drive path is changed: "C:/a/b" becomes "C:\a\b",
  // while "a/b", "/x" and "C:a/b" stay as they are. In a value that matches, each slash is turned,
  // also those further on.
  if (out.size() > 2 && letter(out[0]) && out[1] == ':' && (out[2] == '\\' || out[2] == '/')) {
    std::ranges::replace(out, '/', '\\');
  }
  return out;
}

// The mask keeps the low 48 bits and clears the last two, so ids are multiples of 4: 1003 becomes
// 1000. Times less than 4 ns apart can share an id, and the numbers repeat after about 78 hours.
std::string request_id_for(std::uint64_t unix_ns) { return std::to_string(unix_ns & 0xFFFFFFFFFFFCULL); }

// Builds one "name=value" line each, the id first because request_file_holds looks there. On
// failure the error is the name of the offending parameter, not a message.
std::expected<std::string, std::string> request_text(std::string_view id, const AgentRequest& request) {
  std::string text = "id=" + std::string(id) + "\r\ncommand=" + request.command + "\r\n";
  for (const auto& [name, value] : request.params) {
    // A line break inside a value would start a new line that the agent could read as another
    // parameter.
    if (value.find_first_of("\r\n") != std::string::npos) return std::unexpected(name);
    text += name + "=" + agent_param_value(value) + "\r\n";
  }
  return text;
}

bool agent_call_in_progress() { return trace::healing_depth() > 0; }

void set_healing(Healing healing) {
  g_start.store(healing.start);
  g_recover.store(healing.recover);
}

// Says whether a start can be tried at all, not whether it will work.
bool agent_start_possible() { return g_start.load() != nullptr && bridge_cache_problem().empty(); }

json agent_round_trip(const fs::path& inbox, const AgentRequest& asked) {
  // A call given its own time-out waits for the agent no longer than it has
  // left, and once that has passed sends nothing more: a command posted then
  // would run in Zeziru after the call has answered.
  std::optional<AgentRequest> cut;
  // With a 60 s timeout and 20 s left to the call, the copy gets 20 s and the exchange is marked
  // as bound by the call, which selects the call's own time-out replies later.
  if (const auto left = clocks::within_call_deadline(asked.timeout); left < asked.timeout) {
    if (left <= std::chrono::nanoseconds::zero()) return call_timed_out(asked.command);
    cut = asked;
    cut->timeout = left;
  }
  const AgentRequest& request = cut ? *cut : asked;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  Exchange ex{inbox, request, request_id_for(ns < 0 ? 0 : static_cast<std::uint64_t>(ns)), {}};
  // Checked before the inbox is touched, so a bad parameter costs no wait and leaves no record
  // behind.
  const auto lines = request_text(ex.id, request);
  if (!lines) return {{"success", false}, {"error", "param " + lines.error() + " must be single-line; use payload"}};

  ex.start = clocks::now();
  ex.call_bound = cut.has_value();
  const auto deadline = ex.start + request.timeout;
  const fs::path request_file = inbox / "request.txt";
  ex.watch = watch_loop(inbox);
  // From here the call belongs to the loop it watches: when that loop goes, it
  // answers so instead of starting another one.
  trace::trace_line("call " + request.command + ": waiting at the agent's inbox");
  auto next_liveness_check = ex.start + kLivenessCheckEvery;
  // Taken with try_lock in the loop below: a blocking lock would ignore both the deadline and the
  // death of the loop.
  std::unique_lock<std::mutex> gate(inbox_lock(inbox), std::defer_lock);
  for (;;) {
    if (gate.try_lock()) {
      // A request file still in place belongs to a command not yet picked up, perhaps posted by
      // another process, which this lock does not cover. Leaving the loop here keeps the gate
      // held.
      if (!present(request_file)) break;
      gate.unlock();
    }
    if (clocks::now() >= next_liveness_check) {
      next_liveness_check = clocks::now() + kLivenessCheckEvery;
      if (auto gone = loop_gone(ex.watch, command_running(inbox))) {
        (*gone)["command"] = request.command;
        (*gone)["pickedUp"] = false;
        (*gone)["inboxWaitMs"] = ms_since(ex.start);
        (*gone)["error"] = text_member(*gone, "error") + "; '" + request.command + "' was not started";
        return std::move(*gone);
      }
    }
    if (clocks::now() >= deadline) {
      ex.inbox_wait_ms = ms_since(ex.start);
      const auto busy = records::in_flight_of(inbox);
      // "(unknown)" covers a request without a record in this process, such as one posted by
      // another.
      const std::string with = busy ? busy->command : "(unknown)";
      const std::uint64_t for_sec = busy ? whole_secs(clocks::now() - busy->since) : 0;
      if (ex.call_bound) {
        json reply = call_timed_out(request.command);
        reply["error"] = "the call's own timeout passed while the agent still ran '" + with + "'; '" +
                         request.command + "' was not sent";
        reply["busyWith"] = with;
        reply["inboxWaitMs"] = ex.inbox_wait_ms;
        return reply;
      }
      return {{"success", false},
              {"errorCode", "agent_busy"},
              {"busyWith", with},
              {"busyForSec", for_sec},
              {"command", request.command},
              {"inboxWaitMs", ex.inbox_wait_ms},
              {"error", "the Zeziru agent is still running '" + with + "' (" + std::to_string(for_sec) + " s); '" +
                            request.command + "' was not started"},
              {"_hint", "The agent runs ONE command at a time inside Zeziru. Wait and retry, or if busyForSec is far "
                        "beyond what that command should take: zeziru_check_dialogs (a box may be blocking it), then "
                        "zeziru_agent_recover."}};
    }
    clocks::sleep_for(kInboxPoll);
  }
  ex.inbox_wait_ms = ms_since(ex.start);
  // Recorded before the post, so other calls see the inbox as busy at once. Each failure from here
  // to the post must drop the record again, or agent_needs_restart would go on seeing a running
  // command.
  records::set_in_flight(ex.inbox, InFlight{request.command, clocks::now()});

  // A payload left by an earlier request must never run with this command.
  const fs::path payload_file = inbox / "request.payload";
  std::error_code ec;
  // A file that does not exist is no error for fs::remove, so only a payload that really could not
  // be deleted stops the call.
  fs::remove(payload_file, ec);
  if (ec) {
    records::set_in_flight(ex.inbox, std::nullopt);
    return {{"success", false}, {"error", "cannot remove an earlier request.payload: " + ec.message()}};
  }
  if (request.payload) {
    const fs::path tmp = inbox / "request.payload.tmp";
    auto written = write_file(tmp, add_utf8_bom(*request.payload));
    // The payload must be in place before "request.txt" appears, because that file is what tells
    // the agent to begin.
    if (written) written = rename_file(tmp, payload_file);
    if (!written) {
      records::set_in_flight(ex.inbox, std::nullopt);
      return {{"success", false}, {"error", "cannot write payload: " + written.error()}};
    }
  }
  const fs::path tmp = inbox / "request.txt.tmp";
  if (const auto written = write_file(tmp, add_utf8_bom(*lines)); !written) {
    records::set_in_flight(ex.inbox, std::nullopt);
    return {{"success", false}, {"error", "cannot write request: " + written.error()}};
  }
  // This rename is the moment of posting: before it nothing runs, after it the agent may take the
  // command at any time.
  if (const auto posted = rename_file(tmp, request_file); !posted) {
    records::set_in_flight(ex.inbox, std::nullopt);
    return {{"success", false}, {"error", "cannot post request: " + posted.error()}};
  }
  // From here "request.txt" itself keeps other calls out, so the gate need not be held during the
  // wait for the answer.
  gate.unlock();
  ex.posted_at_ms = ms_since(ex.start);
  ex.posted_unix_ms = dialogs::now_unix_ms();
  records::set_pending(ex.inbox, PendingRequest{inbox, ex.id, request.command, ex.posted_unix_ms});
  return wait_for_response(ex);
}

// "agent_timeout" is given for taken commands alone, while the call's own "timeout" covers both
// cases and needs pickedUp to tell them apart.
bool taken_and_unanswered(const json& reply) {
  const std::string code = text_member(reply, "errorCode");
  return code == "agent_timeout" || (code == "timeout" && support::true_member(reply, "pickedUp"));
}

std::optional<json> bridge_cache_unusable_reply() {
  const std::string problem = bridge_cache_problem();
  if (problem.empty()) return std::nullopt;
  return json{{"success", false},
              {"errorCode", "folder_unusable"},
              {"error", problem + ": the agent's inbox cannot lie there"},
              {"_hint", "Unset LOCALAPPDATA or point it at an absolute folder of this machine (scripts/run points it "
                        "into the played machine)."}};
}

// A loop that beats gets the request directly. Otherwise a parked engine is recovered first, the
// loop is started, and the request is then posted; each step can end the call with a reply of its
// own.
json call_agent(const AgentRequest& request) {
  if (auto unusable = bridge_cache_unusable_reply()) return std::move(*unusable);
  try {
    // All three are needed: a beat under 60 s may come from a loop that halted since, or from one
    // an earlier call already found dead.
    if (agent_alive() && !agent_needs_restart() && !loop_judged_dead(agent_inbox_dir())) {
      return agent_round_trip(agent_inbox_dir(), request);
    }
    if (agent_call_in_progress()) {
      trace::trace_line("call " + request.command + ": agent not running inside a start/recover, not healing");
      return {{"success", false},
              {"errorCode", "agent_not_running"},
              {"command", request.command},
              {"error", "the agent loop is not running, and '" + request.command +
                            "' was asked for during an agent start or recover, which does not start another one"}};
    }
    // The recovery and the start, too, wait no longer than the call has left,
    // and are not begun once nothing is left.
    const auto left = [] {
      // Worked out anew at each use, because a recovery in between uses up time. Fractions are cut
      // off, so with 0.8 s left the result is 0 and nothing is begun.
      return std::chrono::duration_cast<std::chrono::seconds>(clocks::within_call_deadline(std::chrono::seconds(45)));
    };
    if (left() <= std::chrono::seconds::zero()) return call_timed_out(request.command);
    // Kept in a variable because the recovery clears the very state it describes, and the answer
    // must still mention it afterwards.
    const bool parked = engine_parked();
    if (parked) {
      trace::trace_line("call " + request.command + ": agent dead and the engine parked, recovering first");
      (void)recover_engine("auto: agent dead and the engine parked on the agent script before '" + request.command +
                           "'");
      dialogs::record_dialog_event(
          {{"category", "engine_parked_cleared"},
           {"note", "the agent had stopped on a breakpoint without an error box; cleared before running '" +
                        request.command + "'"},
           {"ok", true},
           {"pressed", "EditScript:Stop"},
           {"title", "(silent script halt)"}});
    }
    trace::trace_line("call " + request.command + ": agent not running, starting it");
    json reply = start_loop(left());
    if (support::true_member(reply, "success")) {
      // The inbox is asked for again, and the request goes straight to the round trip, so one call
      // starts the loop at most once.
      json answer = agent_round_trip(agent_inbox_dir(), request);
      if (parked && answer.is_object()) {
        answer["enginePreviouslyParked"] = true;
        answer["_parkedNote"] = kParkedNote;
      }
      return answer;
    }
    if (reply.is_object()) {
      if (!reply.contains("errorCode")) reply["errorCode"] = "agent_not_running";
      // A call that ran out of time says nothing about the start itself, so the bootstrap hint
      // would mislead there.
      if (text_member(reply, "errorCode") != "timeout") reply["_hint"] = kBootstrapHint;
    }
    return reply;
  } catch (const std::exception& e) {
    return {{"success", false}, {"errorCode", "agent_failed"}, {"error", std::string("agent call failed: ") + e.what()}};
  } catch (...) {
    return {{"success", false}, {"errorCode", "agent_failed"}, {"error", "agent call failed: an unknown exception"}};
  }
}

json agent_not_running_reply(std::string_view command, std::vector<std::pair<std::string, std::string>> params,
                             std::uint64_t timeout_secs) {
  // Answers at once when there is no beat under 60 s, so a loop that is gone is not started from
  // here. With a live beat the request goes through call_agent and its checks.
  if (!agent_alive()) return {{"success", false}, {"errorCode", "agent_not_running"}};
  return call_agent({std::string(command), std::move(params), std::nullopt, std::chrono::seconds(timeout_secs)});
}

// Gives back the path it got whenever staging is not needed or not possible: the file is
// unreadable, not valid UTF-8, plain ASCII, already marked, or the copy cannot be written.
std::string stage_text_file_with_bom(std::string_view path) {
  const std::string given(path);
  const auto bytes = support::read_caller_bytes(path);
  if (!bytes) return given;
  // Text that changes in the lossy conversion is not valid UTF-8, and a mark in front would label
  // it wrongly.
  if (eda_checks::jsonio::lossy_utf8(*bytes) != *bytes) return given;
  const std::string staged_text = add_utf8_bom(*bytes);
  if (staged_text == *bytes) return given;
  // The name comes from the content's hash, so staging the same text again rewrites one file
  // instead of adding another.
  const fs::path target = agent_inbox_dir() / ("spec_" + support::sha256_hex(*bytes).substr(0, 12) + ".txt");
  if (!write_file(target, staged_text)) return given;
  return support::path_text(target);
}

// Stricter than answer: only data with ok true passes, and data without the flag is a failure
// here. The whole reply goes along in the error, so nothing the agent said is lost.
std::expected<json, json> agent_reply_data(const json& agent_reply) {
  const json* data = support::member(agent_reply, "data");
  const auto failure = [&](const json* from, std::string_view fallback) {
    const json* code = support::member(*from, "errorCode");
    return json{{"success", false},
                {"errorCode", code != nullptr ? *code : json(fallback)},
                {"error", support::member_or_null(*from, "error")},
                {"reply", agent_reply}};
  };
  // Without data the exchange itself failed, so code and error come from the top level; below, the
  // agent answered but did not agree, so they come from data. The fallback code keeps the two
  // apart when none is given.
  if (data == nullptr) return std::unexpected(failure(&agent_reply, "agent_failed"));
  if (support::true_member(*data, "ok")) return *data;
  return std::unexpected(failure(data, "agent_refused"));
}

}  // namespace agent
