// The declarations of src/outputs/outputs/ that only the module itself and
// its tests use: the health-check watcher, the produced-file listing, the
// exchanges with the Zeziru extension and its installer, the STEP export's
// two lanes and its occurrence naming, and the member readers. Other modules
// include outputs.hpp.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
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

#include "outputs/outputs/outputs.hpp"

namespace outputs {

// ---------------------------------------------------------------------------
// The OutJob run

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

// The watcher's body: until `done` is seen at the top of a round, answers any
// health-check window of the selected instance ("Cancel" in stop mode, else
// "Generate Outputs") and records it.
void outjob_dialog_watcher(std::shared_ptr<WatchShared> shared, bool stop);

// Appends the trimmed non-empty `name` texts of a UI tree, parent before
// children, depth first.
void ui_tree_texts(const nlohmann::json& node, std::vector<std::string>& texts);

// The produced files below a folder as sorted relative paths, at most `limit`.
std::vector<std::string> produced_files(const std::string& folder, std::size_t limit);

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

// The lanes export_step chooses between.
nlohmann::json export_step_by_outjob(const nlohmann::json& args, const StepSeams& seams = default_step_seams());
nlohmann::json export_step_by_extension(const nlohmann::json& args, const StepSeams& seams = default_step_seams());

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
