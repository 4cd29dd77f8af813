// What Zeziru produces and checks: the OutJob run (one output medium of an
// OutJob generated through the resident agent while a watcher answers
// Zeziru's project health-check dialog), the project compile and its
// Messages panel, Zeziru's own design rule check, the exchanges with the
// Zeziru extension, the STEP export with its occurrence naming, and the
// extension's installer.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeziru/agent/agent.hpp"

namespace outputs {

// One health-check dialog the watcher answered.
struct HealthCheckRecord {
  nlohmann::json dialog;  // the window's title; null when it carries none
  std::vector<std::string> text;
  std::string answered;  // "Generate Outputs" or "Cancel"
  nlohmann::json clicked;  // the click reply's `success` as given; null when absent
};

// What the request thread and the watcher share for one run.
struct WatchShared {
  std::mutex mutex;
  bool done = false;  // under the mutex
  std::vector<HealthCheckRecord> records;  // under the mutex
};

// What the run asks of Zeziru; the defaults go to the readiness guard, the
// agent, the dialog scan and the window pictures.
struct RunSeams {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<nlohmann::json(const std::string& path)> open_project;
  std::function<nlohmann::json(const std::string& path, const std::string& medium, const std::string& kind,
                               std::chrono::nanoseconds timeout)>
      outjob;
  std::function<nlohmann::json()> open_dialogs;
};
RunSeams default_seams();

// Runs one medium of an OutJob (`outjobPath`, `projectPath`, `medium`,
// `objectKind`, `healthCheck`, `timeout`) and answers the run's reply.
nlohmann::json run_outjob(const nlohmann::json& args, const RunSeams& seams = default_seams());

// The watcher's body: until `done` is seen at the top of a round, answers any
// health-check window of the selected instance ("Cancel" in stop mode, else
// "Generate Outputs") and records it.
void outjob_dialog_watcher(std::shared_ptr<WatchShared> shared, bool stop);

// Appends the trimmed non-empty `name` texts of a UI tree, parent before
// children, depth first.
void ui_tree_texts(const nlohmann::json& node, std::vector<std::string>& texts);

// Every file below a folder as a path relative to it, unsorted (an explicit
// stack of folders, last in first out); unreadable folders and entries are
// skipped.
std::vector<std::string> list_files_below(const std::string& folder);

// The produced files below a folder as sorted relative paths, at most `limit`.
std::vector<std::string> produced_files(const std::string& folder, std::size_t limit);

// The output folder of a base file (the project, else the OutJob): beside it,
// "Project Outputs for <name without its last extension>"; none when the
// path has no folder.
std::optional<std::string> output_folder_of(const std::string& base);

// ---------------------------------------------------------------------------
// Compile and the design rule check

// What compile and the design rule check ask of Zeziru; the defaults go to the
// readiness guard, the agent, the open routine, the instance's windows, the
// relay's clicks, the heartbeat and the dialog scan with pictures.
struct CheckSeams {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<nlohmann::json(const agent::AgentRequest&)> agent;
  std::function<nlohmann::json(const std::string& path)> open;  // opens a document, 60 s
  std::function<nlohmann::json()> windows;  // the selected instance's windows, read afresh
  std::function<nlohmann::json(const nlohmann::json& args)> click;  // desktop_ui_click, 30 s
  std::function<bool()> heartbeat_fresh;
  std::function<nlohmann::json()> open_dialogs;  // with their pictures under `shot`
};
CheckSeams default_check_seams();

// Compiles a project (`projectPath`, else `filePath`, else the example
// project) and answers Zeziru's Messages panel with counts by class. Both
// compile and run_erc.
nlohmann::json compile(const nlohmann::json& args, const CheckSeams& seams = default_check_seams());

// Runs Zeziru's design rule check on a board (`filePath`, else the example
// board): starts PCB:DesignRuleCheck, presses its dialog's run button (and the
// repour prompt when it comes), waits for the agent to beat again, and answers
// the violations the check left with the dialogs still open.
nlohmann::json run_drc(const nlohmann::json& args, const CheckSeams& seams = default_check_seams());

// ---------------------------------------------------------------------------
// The Zeziru extension

// One exchange with the extension: its command ("Ping", "ExportStep",
// "ImportKiCad"), the request's Key=Value lines, the result file's name in the
// exchange folder and how long to wait for it.
struct ExtensionRequest {
  std::string command;
  std::vector<std::string> lines;
  std::string result_name;
  std::chrono::nanoseconds timeout{std::chrono::seconds(30)};
};

// The folder the extension's installation files ship in: "extension" beside
// the executable, else the relative path "extension".
std::filesystem::path extension_folder();
// The installed extension: "OvixBridge.dll" in Extensions\OvixBridge of the
// first "Zeziru Designer*" folder of ProgramData\Zeziru that has it.
std::optional<std::filesystem::path> extension_dll_path();
// The exchange folder, PUBLIC\OvixZeziru.
std::filesystem::path extension_exchange_folder();

// Writes the request, starts the helper X2.exe with
// "-ROvixBridge:<command>(Req=<request file>)" and waits for the result file.
// Exchanges of one command run one at a time.
nlohmann::json run_extension_request(const ExtensionRequest& request);

// The bad_args refusal of the first value that holds a CR or LF (named by its
// key): a request line carries one value, and a line break would add a key.
std::optional<nlohmann::json> request_line_refusal(
    std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// The extension's liveness ping, with `installedOnDisk` on every reply.
nlohmann::json extension_ping();
// Imports a KiCad file through the extension (`filePath`, `mode`, `timeout`).
nlohmann::json import_kicad(const nlohmann::json& args);

// How the installer runs: PowerShell with its arguments, to its end.
struct InstallerRun {
  int exit_code = 0;
  std::string out;
  std::string err;
};
using RunInstaller = std::function<std::expected<InstallerRun, std::string>(const std::vector<std::string>& arguments)>;
RunInstaller default_installer_runner();
// Installs, updates or (`remove` true) removes the extension with the
// installer script of the extension folder.
nlohmann::json install_extension(const nlohmann::json& args, const std::filesystem::path& folder = extension_folder(),
                                 const RunInstaller& run = default_installer_runner());

// ---------------------------------------------------------------------------
// STEP export

// What the STEP export asks of Zeziru: the OutJob run's seams, and the agent
// (to close the throwaway documents).
struct StepSeams {
  RunSeams run;
  std::function<nlohmann::json(const agent::AgentRequest&)> agent;
};
StepSeams default_step_seams();

// Exports a board as STEP: `lane` "extension" through the extension, any other
// lane through a throwaway OutJob.
nlohmann::json export_step(const nlohmann::json& args, const StepSeams& seams = default_step_seams());
nlohmann::json export_step_by_outjob(const nlohmann::json& args, const StepSeams& seams = default_step_seams());
nlohmann::json export_step_by_extension(const nlohmann::json& args, const StepSeams& seams = default_step_seams());

// The one-output OutJob of a STEP-style export of `output_type` to `medium`,
// or the message of the option that is refused.
std::expected<std::string, std::string> step_outjob_text(const nlohmann::json& args, std::string_view output_type,
                                                         std::string_view medium);

// The project file of a throwaway export project: the board (with "\"
// separators) and the OutJob beside it, CR LF lines, no byte-order mark.
std::string throwaway_project_text(std::string_view board, std::string_view outjob_name);

// Names each component occurrence directly under the board after its
// product, rewriting only those parameter spans of the file in place:
// {named}, {skipped} or {error}.
nlohmann::json name_step_occurrences(const std::string& path, const nlohmann::json& args);
// The same on the file's bytes; the count of occurrences renamed.
std::size_t name_step_occurrences_in(std::string& bytes);

// A STEP parameter list cut at top-level commas outside quotes, each field
// trimmed, the last one kept even when empty.
std::vector<std::string_view> split_step_fields(std::string_view params);
// The id a "#<id>" field refers to; none for a field without "#".
std::optional<std::string_view> step_reference(std::string_view field);
// True for an entity of keyword NEXT_ASSEMBLY_USAGE_OCCURRENCE.
bool next_assembly_occurrence(std::string_view keyword);

// A boolean member read only as a JSON boolean; a non-negative whole number
// member only as such; anything else the default.
bool get_bool_or(const nlohmann::json& obj, std::string_view key, bool fallback);
std::uint64_t get_u64_or(const nlohmann::json& obj, std::string_view key, std::uint64_t fallback);

}  // namespace outputs
