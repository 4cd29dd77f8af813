// Service-core odds and ends: the list of cancellable multi-step runs, the
// readiness, agent status and diagnostics replies. Other modules call the run
// list, the launch verb and the readiness reply declared here; the rest of the
// module is declared in internal.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

namespace misc {

// Registers a run of the named verb, binds it to the calling thread and answers
// its id (1 for the first run of the process, never reused).
std::uint64_t register_run(std::string_view name);
// Names the current step of the calling thread's run.
void set_run_step(std::string_view step);
// True when a cancel was asked for the calling thread's run.
bool run_cancel_requested();
// Removes the run and clears the calling thread's binding.
void end_run(std::uint64_t id);

// The launch verb: starts Zeziru from a chosen install in the background and
// waits for its main window (the demo tour and the library bundle install call
// it with {"waitSec": 240}).
nlohmann::json launch(const nlohmann::json& args);
// The readiness reply: whether Zeziru is installed, running and driveable, with
// the next step under `_hint`. Never fails.
nlohmann::json readiness();

}  // namespace misc
