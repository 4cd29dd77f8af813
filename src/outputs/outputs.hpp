// The OutJob run: Zeziru generates one output medium of an OutJob through the
// resident agent while a watcher answers Zeziru's project health-check
// dialog; the run then reports the dialogs left open and the files that
// landed in the project's output folder.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace outputs
