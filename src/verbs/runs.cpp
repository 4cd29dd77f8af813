// Run cancellation: lists the service's own multi-step runs and asks one to stop.
#include <nlohmann/json.hpp>

#include <array>

#include "verbs/branches.hpp"
#include "misc/misc.hpp"
#include "support/support.hpp"

namespace verbs {
namespace {

// Asks a running job to stop and lists the jobs in progress. misc::request_cancel takes the
// optional runId and returns the running list plus an optional chosen run, and that chosen run
// alone decides which of the two answers goes out. Both answers carry success true and the list,
// so a caller tells them apart by cancelRequested. The table ties the verb name to its function,
// and families::runs hands it out as a span.
nlohmann::json cancel_run(const Call& call) {
  const auto run_id = support::arg_text(call.args, "runId");
  const auto outcome = misc::request_cancel(run_id);
  auto running = nlohmann::json::array();
  for (const auto& r : outcome.running) {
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
  // Finding no run to stop is not an error; an omitted runId comes back as JSON null with its own
  // reason.
  return {{"success", true},
          {"cancelRequested", false},
          {"reason", run_id ? "no run with that id is going" : "nothing the bridge can stop is running"},
          {"runId", run_id ? nlohmann::json(*run_id) : nlohmann::json(nullptr)},
          {"running", std::move(running)},
          {"_hint",
           "cancel_run stops the bridge's own multi-step verbs (sch_batch, import_design) between steps. A process "
           "inside Zeziru cannot be interrupted from outside: zeziru_agent_status says whether one is busy."}};
}

constexpr std::array kBranches = {Branch{"cancel_run", &cancel_run}};

}  // namespace

std::span<const Branch> families::runs() { return kBranches; }

}  // namespace verbs
