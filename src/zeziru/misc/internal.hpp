// The declarations of src/zeziru/misc/ that only the module itself and its
// tests use: the run list's cancel, the launch's install choice, the close
// verb's parts, the agent status and diagnostics replies, Zeziru's command
// catalogue and the panel verb on its ports. Other modules include misc.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeziru/misc/misc.hpp"

namespace agent {
struct AgentRequest;
}

namespace misc {

// ---------------------------------------------------------------------------
// The run list, the launch and the close verbs, the status replies

// One run of a multi-step verb as the run list shows it.
struct RunView {
  std::uint64_t id = 0;
  std::string name;
  std::string step;
  std::uint64_t running_secs = 0;
};

struct CancelOutcome {
  std::vector<RunView> running;   // every run, in order of registration
  std::optional<RunView> chosen;  // the run whose cancel flag was set
};
// Under the run list's lock: lists the runs and sets the cancel flag of the run
// whose decimal id equals `run_id` exactly, or of the newest run without one.
CancelOutcome request_cancel(const std::optional<std::string>& run_id);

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

namespace misc {

// ---------------------------------------------------------------------------
// Zeziru's command catalogue, read from the ".rcs" resource files of the
// first install's System folder and kept for an hour.

// The list_commands verb: the catalogue's entries filtered by `query`,
// `server` and `limit`.
nlohmann::json list_commands(const nlohmann::json& args);
// The list_commands reply from the catalogue of one System folder.
nlohmann::json command_catalogue_reply(const std::string& system_dir, const nlohmann::json& args);

// The step over a folder listing: the next path from `pos` on (advancing past
// it) whose extension, lower-cased, is "rcs"; none at the end.
std::optional<std::string> rcs_files_next(const std::vector<std::string>& listing, std::size_t& pos);

// The split of a record's text at its first two white-space characters: each
// call gives the next of the (at most) three pieces, then none.
struct WordSplit {
  std::string_view rest;
  int pieces = 0;
  bool done = false;
};
std::optional<std::string_view> whitespace_words_next(WordSplit& split);

// The Name='value' attributes of a resource line that is a record ("PL ...
// End"), first occurrence of a name counting; none for any other line.
std::optional<std::vector<std::pair<std::string, std::string>>> rcs_record_attributes(std::string_view line);

// Adds a text to the named array of a command entry unless it is empty or there already.
void push_unique_text(nlohmann::json& entry, std::string_view array, std::string_view text);

// Forgets the cached catalogue (tests).
void clear_command_catalogue();

}  // namespace misc

namespace misc {

// ---------------------------------------------------------------------------
// The panel verb: brings a docked panel's tab to the front of its dock
// through the relay's UI Automation, within one budget of 24 s.

inline constexpr std::chrono::seconds kPanelBudget{24};

// What the panel verb asks of the world; tests put their own answers in.
struct PanelPorts {
  std::function<nlohmann::json()> instance_state;
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
  std::function<nlohmann::json(std::string_view operation, const nlohmann::json& args, std::uint64_t timeout_secs)>
      call_relay;
};
// The ports of the running service: the instance record, the agent, the relay.
PanelPorts live_panel_ports();

nlohmann::json panel(const nlohmann::json& args);
nlohmann::json panel_with(const PanelPorts& ports, const nlohmann::json& args);

// 24 minus the whole seconds elapsed since `start`, never below 0.
std::uint64_t panel_budget_left(std::chrono::steady_clock::time_point start);

// The outcome of one search for a dock tab.
struct TabSearch {
  enum class Kind { match, search_failed, no_tab } kind = Kind::no_tab;
  std::shared_ptr<const nlohmann::json> match;  // the tab's match object (Kind::match)
};
TabSearch find_controls(const PanelPorts& ports, std::int64_t hwnd, std::string_view caption, std::uint64_t timeout_secs);
// The match's `selected`, else its `isSelected`, as true or false; none when
// the member it has is not a boolean, or when it has neither.
std::optional<bool> tab_selected(const nlohmann::json& match);
nlohmann::json panel_search_timeout_reply(std::string_view caption, std::string_view stage, const nlohmann::json& ensured,
                                          std::chrono::steady_clock::time_point start);

}  // namespace misc
