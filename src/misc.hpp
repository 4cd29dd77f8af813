// Service-core odds and ends: the list of cancellable multi-step runs, the
// readiness, agent status and diagnostics replies.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace misc {

// One run of a multi-step verb as the run list shows it.
struct RunView {
  std::uint64_t id = 0;
  std::string name;
  std::string step;
  std::uint64_t running_secs = 0;
};

// Registers a run of the named verb, binds it to the calling thread and answers
// its id (1 for the first run of the process, never reused).
std::uint64_t register_run(std::string_view name);
// Names the current step of the calling thread's run.
void set_run_step(std::string_view step);
// True when a cancel was asked for the calling thread's run.
bool run_cancel_requested();
// Removes the run and clears the calling thread's binding.
void end_run(std::uint64_t id);

struct CancelOutcome {
  std::vector<RunView> running;   // every run, in order of registration
  std::optional<RunView> chosen;  // the run whose cancel flag was set
};
// Under the run list's lock: lists the runs and sets the cancel flag of the run
// whose decimal id equals `run_id` exactly, or of the newest run without one.
CancelOutcome request_cancel(const std::optional<std::string>& run_id);

// The launch verb: starts Zeziru from a chosen install in the background and
// waits for its main window (the demo tour and the library bundle install call
// it with {"waitSec": 240}).
nlohmann::json launch(const nlohmann::json& args);

// The readiness reply: whether Zeziru is installed, running and driveable, with
// the next step under `_hint`. Never fails.
nlohmann::json readiness();
// The agent loop's liveness from the inbox files alone (heartbeat ages, the
// bookkeeping file, the main window's title). Never fails, sends nothing.
nlohmann::json agent_status();
// The agent status with the environment, installs, folders and windows the
// service works with. Never fails.
nlohmann::json diagnostics();
// The heartbeat object of an "hb.txt" text of the given age: `ageSec`, `tick`
// (a first line that reads as an unsigned decimal) and each name=value line.
nlohmann::json heartbeat_object(std::string_view text, std::chrono::nanoseconds age);

}  // namespace misc
