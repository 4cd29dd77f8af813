// Helpers for driving Zeziru's import and tool dialogs through the relay's UI
// Automation trees.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace importdesign {

// The toggle state of the checkbox labelled `name` in a UI Automation tree:
// nodes are visited depth first, a node before its `children`. The first node
// whose `name` equals the label exactly answers its `toggleState` text; a
// matching node without a text state yields nothing for itself and its
// subtree, and the search goes on with the nodes after it. None when no node
// answers.
std::optional<std::string> find_toggle(const nlohmann::json& node, std::string_view name);

}  // namespace importdesign

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

namespace agent {
struct AgentRequest;
}  // namespace agent

namespace importdesign {

// The Zeziru helper process that opened the wizard: waiting for it to end.
struct WizardHelper {
  std::function<void(std::chrono::nanoseconds limit)> wait;
};

// What the wizard driver reaches Zeziru through.
struct WizardIo {
  std::function<nlohmann::json(std::string_view operation, const nlohmann::json& args, std::uint64_t timeout_secs)>
      call_relay;
  std::function<std::optional<std::string>()> zeziru_exe_path;
  // Starts the program with the one "-R" argument; the refusal text otherwise.
  std::function<std::expected<WizardHelper, std::string>(const std::string& program, std::string_view argument)> spawn_helper;
  std::function<void(std::string_view step)> set_run_step;
  std::function<bool()> run_cancel_requested;
};
WizardIo live_wizard_io();

// One relay call with the driver's 20 s time-out.
nlohmann::json relay(const WizardIo& io, std::string_view operation, const nlohmann::json& args);
// False when the reply's `success` is exactly false or its `status` is "error".
bool relay_succeeded(const nlohmann::json& reply);
bool click_button(const WizardIo& io, const nlohmann::json& hwnd, std::string_view name);
// Every node of the window's UI tree, root first, depth first.
std::vector<nlohmann::json> ui_tree(const WizardIo& io, const nlohmann::json& hwnd);
void collect_children(const nlohmann::json& node, std::vector<nlohmann::json>& out);
// The hwnd of the window titled exactly so, looked for until the whole
// seconds of the limit have passed, 0.5 s between looks.
std::optional<nlohmann::json> find_window(const WizardIo& io, std::string_view title, std::int64_t limit_secs);
std::string dir_compare_text(std::string_view folder);
// Closes whatever is left of the wizard: its file dialog, the EAGLE wizard, the chooser.
void close_import_wizard(const WizardIo& io);
// Drives the wizard for the EAGLE files, filling `steps`; the failure text when it fails.
std::expected<void, std::string> run_import_wizard(const std::vector<std::string>& files,
                                                   const std::optional<std::string>& output_dir, nlohmann::json& steps,
                                                   const WizardIo& io);

// What the design import reaches beyond the wizard.
struct ImportIo {
  // The wizard driver (run_import_wizard over the live relay).
  std::function<std::expected<void, std::string>(const std::vector<std::string>& files,
                                                 const std::optional<std::string>& output_dir, nlohmann::json& steps)>
      run_wizard;
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<std::optional<nlohmann::json>(std::string_view reason)> shell_approval;
  std::function<nlohmann::json()> agent_stop;
  std::function<nlohmann::json(std::chrono::seconds limit)> agent_start;
  std::function<nlohmann::json(const nlohmann::json& args)> import_kicad;
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
  std::function<nlohmann::json(const nlohmann::json& args)> save;
  std::function<nlohmann::json(std::string_view verb, const nlohmann::json& args)> dispatch;
  std::function<nlohmann::json(const nlohmann::json& args)> project_rename;
  std::function<std::uint64_t(std::string_view name)> register_run;
  std::function<void(std::uint64_t id)> end_run;
};

// The path with each extension in turn (its own replaced) that is an existing file.
std::vector<std::string> first_existing_path(const std::string& path, std::initializer_list<std::string_view> extensions);
bool not_brd_file(std::string_view path);
// {components, nets, vias} counted in an EAGLE board file's text.
nlohmann::json eagle_source_counts(std::string_view text);
// The distinct "ERROR:" messages of an importer log, " (n times)" after a repeated one.
nlohmann::json log_warnings(std::string_view text);
// The .PrjPcb written last at or after `since`, in the folder and two levels below it.
std::optional<std::filesystem::path> newest_project(const std::filesystem::path& folder,
                                                    std::filesystem::file_time_type since);

nlohmann::json import_design(const nlohmann::json& args, const ImportIo& io);

}  // namespace importdesign
