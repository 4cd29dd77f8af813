// The diagnostics verbs' handlers: how long verbs take on this machine, what
// Zeziru itself complained about, preparing the machine for the first real
// verb, the self-test that a script error inside Zeziru's engine is survived,
// and the cancellation of the service's own multi-step runs. None has a
// readiness guard.
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "desktop/installs/installs.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "zeziru/zeziru/logtail.hpp"
#include "zeziru/misc/internal.hpp"
#include "base/progress/progress.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"

namespace misc {
namespace {

using nlohmann::json;
using support::member_or_null;
using namespace std::chrono_literals;

// A non-negative whole number under `key`, else the default.
std::uint64_t count_arg(const json& args, std::string_view key, std::uint64_t fallback) {
  // Arguments that are not an object, a missing key and an unusable value all end in the fallback,
  // so a bad count raises no error. For example, a `sinceOffset` of -1 reads the journal from 0.
  if (!args.is_object()) return fallback;
  const auto it = args.find(key);
  return it == args.end() ? fallback : support::uint_value(*it).value_or(fallback);
}

}  // namespace

// Refreshes the journal, then answers its entries from `sinceOffset` on.
json log_tail(const zeziru::Call& call, zeziru::Port&) {
  // This call must come before the read below: it brings the journal up to date, and reading first
  // would leave out what Zeziru logged since the last call. Its own result only describes the
  // sources.
  json sources = zeziru::log_tail();
  // Paging is kept by the caller. Without `sinceOffset` the read starts at 0, and passing the
  // returned `next` back continues after this page. `maxBytes` falls back to 200000.
  const auto page = zeziru::read_journal_since(count_arg(call.args, "sinceOffset", 0),
                                                count_arg(call.args, "maxBytes", 200000),
                                                support::flag_on(call.args, "errorsOnly"));
  return {{"success", true},
          {"entries", page.entries},
          {"next", page.next},
          {"truncated", page.truncated},
          {"sources", std::move(sources)},
          {"_hint", "Pass next as sinceOffset to see only what is new. Messages come from Zeziru's Messages panel (read "
                    "while the agent is resident; compile, ERC and DRC fill it) and lines from Zeziru's own log files; "
                    "dialogs the bridge answered are in zeziru_dialog_log, not here."}};
}

namespace {

// The type is tested first because `get<bool>()` throws on a value that is not a boolean. A
// missing member, read as null, therefore counts as false.
bool is_true(const json& value) { return value.is_boolean() && value.get<bool>(); }

}  // namespace

// Each step checks before it acts, so running it again skips what is done.
// It never launches Zeziru: a launch opens a window on the user's screen.
json prewarm(const zeziru::Call&, zeziru::Port&) {
  json steps = json::array();
  const auto install = installs::first_zeziru_install();
  // A missing install does not end the run: the step is recorded as not done and the later steps
  // still go ahead. It does make `ready` false at the end.
  if (install) {
    steps.push_back({{"step", "detect"}, {"done", true}, {"install", *install}});
  } else {
    steps.push_back({{"step", "detect"},
                     {"done", false},
                     {"why", "no Zeziru Designer or Zeziru Develop is installed (zeziru_install)"}});
  }
  const json script = lifecycle::install_agent_script();
  const bool script_written = is_true(member_or_null(script, "installed"));
  steps.push_back({{"step", "agent_files"},
                   {"done", script_written},
                   {"changed", member_or_null(script, "changed")},
                   {"why", member_or_null(script, "error")}});

  // A state without a boolean `running` counts as not running, so the dialog and agent steps are
  // then reported as skipped.
  const json running_value = member_or_null(instance::instance_state(), "running");
  const bool running = running_value.is_boolean() && running_value.get<bool>();
  const bool resident = agent::agent_alive();
  // It starts true so that a closed Zeziru does not spoil `ready`. With an install found, the
  // script written and Zeziru closed, `ready` is true although the agent step says done false.
  bool agent_ok = true;
  if (running) {
    // Open dialogs are swept before the agent is started, so a box already on screen is dealt with
    // first.
    steps.push_back({{"step", "first_run_dialogs"}, {"done", true}, {"answered", dialogs::sweep_dialogs()}});
    if (resident) {
      steps.push_back({{"step", "agent"}, {"done", true}, {"skipped", true}, {"why", "already resident"}});
    } else {
      // The start gets 45 seconds. A failure is not returned as an error: it is kept in
      // `agent_ok`, which lowers `ready`, and its reason goes into the step.
      const json started = lifecycle::agent_start(std::chrono::seconds(45));
      agent_ok = is_true(member_or_null(started, "success"));
      // It stays null after a successful start. After a failed one it is never null, because a
      // reply without an error gets a general text instead.
      json why = nullptr;
      if (!agent_ok) {
        const json error = member_or_null(started, "error");
        why = error.is_null() ? json("the agent did not start") : error;
      }
      steps.push_back({{"step", "agent"}, {"done", agent_ok}, {"why", std::move(why)}});
    }
  } else {
    const char* why = "Zeziru is not running, and prewarm does not launch it (a launch opens a window on the user's "
                      "screen); the first verb that needs Zeziru launches it";
    steps.push_back({{"step", "first_run_dialogs"}, {"done", false}, {"skipped", true}, {"why", why}});
    steps.push_back({{"step", "agent"}, {"done", false}, {"skipped", true}, {"why", why}});
  }
  // `success` only says that the steps were gone through, so a caller must read `ready` to learn
  // whether the machine is prepared.
  return {{"success", true},
          {"ready", install.has_value() && script_written && agent_ok},
          {"steps", std::move(steps)},
          {"running", running},
          {"windowEtiquette", "background"},
          {"_hint", "Run it again any time: a step already done is skipped. ready: installed, the agent's script "
                    "written, and, with Zeziru running, the agent resident."}};
}

// Has the agent raise a deliberate script error, then tells whether the agent
// caught it itself, or the agent layer photographed the box, stopped the
// script and recovered, or neither; `success` carries the verdict.
json selftest_script_error(const zeziru::Call&, zeziru::Port& port) {
  json reply = port.call_agent({agent::cmd::selftest_halt, {}, std::nullopt, agent::cmd::selftest_halt.timeout});
  // The verdict is written into this reply by key below, which throws on a text, number or array.
  // Such a reply is wrapped in an object, and having no `errorCode` or `data` it then counts as
  // unhandled.
  if (!reply.is_object()) reply = {{"agentReply", std::move(reply)}};
  const json code = member_or_null(reply, "errorCode");
  const json recovered = member_or_null(reply, "autoRecovered");
  // Both signs are needed: the error code alone shows that the script halted, not that the agent
  // layer recovered from it.
  const bool halted = code == "agent_script_error" && recovered.is_boolean() && recovered.get<bool>();
  const json error = member_or_null(member_or_null(reply, "data"), "error");
  // The handler's text alone is not enough. The agent must also still be alive, or the error was
  // caught but the loop was lost.
  const bool contained = error.is_string() && error.get<std::string>().find("exception in agent") != std::string::npos &&
                         agent::agent_alive();
  // The scan comes after the agent call so that it sees what the error left behind. One open
  // dialog, whatever its kind, makes the test fail.
  const json open = dialogs::scan_selected_instance_dialogs(false);
  const std::size_t left = open.is_array() ? open.size() : 0;
  const bool survived = (halted || contained) && left == 0;
  // The outcome names how the error was met, not whether the test passed. A halt that was
  // recovered with one dialog still open gives "halted_and_recovered", `dialogsLeft` 1 and
  // `success` false.
  reply["outcome"] = halted ? "halted_and_recovered" : contained ? "contained_by_agent" : "unhandled";
  reply["dialogsLeft"] = left;
  reply["netWorks"] = survived;
  // This replaces the agent reply's own `success`, which speaks of the script call and not of the
  // self-test.
  reply["success"] = survived;
  reply["_hint"] =
      halted && left == 0
          ? "PASS (halted_and_recovered): this Zeziru build halts on a script error; the bridge photographed the Error "
            "box (errorShot), sent EditScript:Stop and left nothing on screen. The next verb restarts the agent."
      : survived
          ? "PASS (contained_by_agent): this Zeziru build raises a catchable exception, so the agent's own handler "
            "answered and the loop never stopped. No box, no halt."
          : "FAIL: a deliberate script error was neither contained by the agent nor recovered by the bridge, or it left "
            "a dialog up. zeziru_agent_recover, then fix agent/dialogs before shipping.";
  return reply;
}

// It only sets a flag and returns at once; the run itself stops later, between two steps. Without
// a `runId` the newest run is chosen.
json cancel_run(const zeziru::Call& call, zeziru::Port&) {
  const auto run_id = support::arg_text(call.args, "runId");
  const auto outcome = request_cancel(run_id);
  auto running = json::array();
  for (const auto& r : outcome.running) {
    // Ids go out as decimal text, the form `request_cancel` compares exactly: for run 7, "7"
    // matches and "07" does not.
    running.push_back(
        {{"runId", std::to_string(r.id)}, {"verb", r.name}, {"stage", r.step}, {"runningSec", r.running_secs}});
  }
  if (outcome.chosen) {
    return {{"success", true},
            {"cancelRequested", true},
            {"runId", std::to_string(outcome.chosen->id)},
            {"running", std::move(running)},
            {"stage", outcome.chosen->step},
            {"verb", outcome.chosen->name},
            {"_hint",
             "The job stops at its next step and answers cancelled in its own reply, with what it took back. A step "
             "already inside Zeziru runs to its end."}};
  }
  // Finding nothing to cancel is still a success, so callers must read `cancelRequested`. An id
  // that matches no run does not fall back to the newest one; the `running` list shows which ids
  // would work.
  return {{"success", true},
          {"cancelRequested", false},
          {"reason", run_id ? "no run with that id is going" : "nothing the bridge can stop is running"},
          {"runId", run_id ? json(*run_id) : json(nullptr)},
          {"running", std::move(running)},
          {"_hint",
           "cancel_run stops the bridge's own multi-step verbs (sch_batch, import_design) between steps. A process "
           "inside Zeziru cannot be interrupted from outside: zeziru_agent_status says whether one is busy."}};
}

json verb_times(const zeziru::Call& call, zeziru::Port&) { return ::progress::verb_times(call.args); }

}  // namespace misc
