// Diagnostics verbs: how long verbs take on this machine, what Zeziru itself
// complained about, and preparing the machine for the first real verb.
#include <nlohmann/json.hpp>

#include <array>

#include "agent/agent.hpp"
#include "installs/installs.hpp"
#include "verbs/branches.hpp"
#include "dialogs/dialogs.hpp"
#include "instance/instance.hpp"
#include "lifecycle/lifecycle.hpp"
#include "logtail/logtail.hpp"
#include "progress/progress.hpp"
#include "support/support.hpp"

namespace verbs {
namespace {

using nlohmann::json;

// Adapts the timing report to the branch signature: of the call, only its arguments are passed on.
nlohmann::json verb_times(const Call& call) { return progress::verb_times(call.args); }

// A non-negative whole number under `key`, else the default.
std::uint64_t count_arg(const json& args, std::string_view key, std::uint64_t fallback) {
  // Arguments that are not an object count as no arguments, so the default applies instead of an
  // error.
  if (!args.is_object()) return fallback;
  const auto it = args.find(key);
  // A missing key and a value that `uint_value` cannot turn into a count end the same way, in the
  // default; the caller is not told that its value was dropped.
  return it == args.end() ? fallback : support::uint_value(*it).value_or(fallback);
}

// Refreshes the journal, then answers its entries from `sinceOffset` on.
json log_tail(const Call& call) {
  // Must run before the journal is read below, or the page would lack what this refresh adds. Its
  // own reply goes out under `sources`.
  json sources = logtail::log_tail();
  // With no arguments the page starts at offset 0 with a limit of 200000 bytes. A follow-up call
  // passes the `next` of this reply as `sinceOffset`.
  const auto page = logtail::read_journal_since(count_arg(call.args, "sinceOffset", 0),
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

// Answers a copy, and null both for a missing key and for a value that is no object, so lookups
// can follow one another without checks between them. A key explicitly set to null looks the same
// as a missing one.
json member_or_null(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

// Strict on type: 1 or "true" counts as false. The type test comes first because `get<bool>`
// throws on a value that is not a boolean.
bool is_true(const json& value) { return value.is_boolean() && value.get<bool>(); }

// Each step checks before it acts, so running it again skips what is done.
// It never launches Zeziru: a launch opens a window on the user's screen.
json prewarm(const Call&) {
  json steps = json::array();
  // A missing installation does not end the run: the later steps are still tried, and the gap
  // shows in this step and in `ready`.
  const auto install = installs::first_zeziru_install();
  if (install) {
    steps.push_back({{"step", "detect"}, {"done", true}, {"install", *install}});
  } else {
    steps.push_back({{"step", "detect"},
                     {"done", false},
                     {"why", "no Zeziru Designer or Zeziru Develop is installed (zeziru_install)"}});
  }
  // Comes before the agent start further down, so the script has been written by the time a start
  // is tried.
  const json script = lifecycle::install_agent_script();
  const bool script_written = is_true(member_or_null(script, "installed"));
  steps.push_back({{"step", "agent_files"},
                   {"done", script_written},
                   {"changed", member_or_null(script, "changed")},
                   {"why", member_or_null(script, "error")}});

  // A state without a boolean `running` counts as not running, which skips the dialog and agent
  // steps.
  const json running_value = member_or_null(instance::instance_state(), "running");
  const bool running = running_value.is_boolean() && running_value.get<bool>();
  const bool resident = agent::agent_alive();
  // Starts as true so that a Zeziru that is not running does not hold `ready` back: installed,
  // script written and `running` false still gives `ready` true. Only a failed start below clears
  // it.
  bool agent_ok = true;
  if (running) {
    // Dialogs are answered before the agent start is tried, and also when the agent is already
    // resident.
    steps.push_back({{"step", "first_run_dialogs"}, {"done", true}, {"answered", dialogs::sweep_dialogs()}});
    if (resident) {
      steps.push_back({{"step", "agent"}, {"done", true}, {"skipped", true}, {"why", "already resident"}});
    } else {
      const json started = lifecycle::agent_start(std::chrono::seconds(45));
      agent_ok = is_true(member_or_null(started, "success"));
      json why = nullptr;
      // `why` stays null after a successful start; a failed one carries the start's own error, or
      // a general sentence when it gave none.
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
  // `success` says that the steps were gone through, not that they worked; the verdict is `ready`,
  // and the failing step tells why.
  return {{"success", true},
          {"ready", install.has_value() && script_written && agent_ok},
          {"steps", std::move(steps)},
          {"running", running},
          {"windowEtiquette", "background"},
          {"_hint", "Run it again any time: a step already done is skipped. ready: installed, the agent's script "
                    "written, and, with Zeziru running, the agent resident."}};
}

constexpr std::array kBranches = {Branch{"log_tail", &log_tail}, Branch{"prewarm", &prewarm},
                                  Branch{"verb_times", &verb_times}};

}  // namespace

// The span points into the constant array above, which lives as long as the program, so callers
// may keep it.
std::span<const Branch> families::diagnostics() { return kBranches; }

}  // namespace verbs
