/*
 * Keeps the process-wide list of multi-step runs that can be cancelled from another thread.
 * Registering adds a run and binds its id to the calling thread; that thread then names its steps
 * and polls for a cancel through the binding. request_cancel merely sets a flag under the shared
 * mutex, so a run stops only where its own code polls. The run must be ended on the thread that
 * registered it, as the binding is per thread.
 */
#include "zeziru/misc/internal.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

namespace misc {
namespace {

struct CancellableRun {
  std::uint64_t id;
  std::string name;
  std::string step;
  std::chrono::steady_clock::time_point started;
  bool cancel_requested;
};

std::mutex g_runs_mutex;
std::vector<CancellableRun> g_runs;
std::atomic<std::uint64_t> g_next_run_id{1};
// 0 means no run is bound; real ids start at 1.
thread_local std::uint64_t t_bound_run = 0;

RunView view_of(const CancellableRun& run, std::chrono::steady_clock::time_point now) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - run.started).count();
  return {run.id, run.name, run.step, secs < 0 ? 0 : static_cast<std::uint64_t>(secs)};
}

}  // namespace

std::uint64_t register_run(std::string_view name) {
  const std::uint64_t id = g_next_run_id.fetch_add(1);
  {
    std::lock_guard lock(g_runs_mutex);
    g_runs.push_back({id, std::string(name), "started", std::chrono::steady_clock::now(), false});
  }
  t_bound_run = id;
  return id;
}

void set_run_step(std::string_view step) {
  if (t_bound_run == 0) return;
  std::lock_guard lock(g_runs_mutex);
  for (auto& run : g_runs) {
    if (run.id == t_bound_run) run.step = std::string(step);
  }
}

bool run_cancel_requested() {
  if (t_bound_run == 0) return false;
  std::lock_guard lock(g_runs_mutex);
  // An id whose run was already removed matches nothing and reads as not cancelled.
  return std::ranges::any_of(g_runs, [](const auto& r) { return r.id == t_bound_run && r.cancel_requested; });
}

void end_run(std::uint64_t id) {
  {
    std::lock_guard lock(g_runs_mutex);
    std::erase_if(g_runs, [id](const auto& r) { return r.id == id; });
  }
  t_bound_run = 0;
}

CancelOutcome request_cancel(const std::optional<std::string>& run_id) {
  CancelOutcome out;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(g_runs_mutex);
  out.running.reserve(g_runs.size());
  // Filled even when the asked id is unknown, so the caller can still show what is running.
  for (const auto& run : g_runs) out.running.push_back(view_of(run, now));
  CancellableRun* chosen = nullptr;
  if (run_id) {
    for (auto& run : g_runs) {
      if (std::to_string(run.id) == *run_id) {
        chosen = &run;
        break;
      }
    }
  } else if (!g_runs.empty()) {
    // Without an id the newest run is taken, as ids only grow.
    chosen = &*std::ranges::max_element(g_runs, {}, &CancellableRun::id);
  }
  if (chosen) {
    chosen->cancel_requested = true;
    out.chosen = view_of(*chosen, now);
  }
  return out;
}

}  // namespace misc
