// Service-core odds and ends: the list of cancellable multi-step runs.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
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
// True when a running instance's `exe` (its command line), or the program
// path in it, lower-cased, equals the lower-cased path.
bool install_running(std::string_view exe_lower);
// The install the launch verb's `install` argument (lower-cased) names: its
// folder name, its folder path (trailing separators ignored), "develop" for a
// develop build or "designer" for any other; the index in the list, or none.
std::optional<std::size_t> choose_install(const nlohmann::json& installs, std::string_view wanted_lower);

// The close verb: stops the agent loops, asks Zeziru to quit and watches until
// no instance runs, reporting save prompts and other dialogs on the way.
nlohmann::json close(const nlohmann::json& args);
// Asks the selected Zeziru to quit through "-RClient:QuitFromEDAClient" (a
// helper process given at most 10 s, then ended); refusals are ignored.
void quit_zeziru_command_line();
// True when the dialog's category is "save_prompt".
bool is_save_prompt(const nlohmann::json& dialog);
// The first button whose text, with U+2019 read as an apostrophe and trimmed,
// equals the label; the button's own text.
std::optional<std::string> find_dialog_button(const std::vector<std::string>& buttons, std::string_view label);
// Kills every listed instance through the relay; the pids it reported killed.
std::vector<std::uint64_t> kill_all_instances();

}  // namespace misc
