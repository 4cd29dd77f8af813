// What Zeziru produces and checks: the OutJob run (one output medium of an
// OutJob generated through the resident agent while a watcher answers
// Zeziru's project health-check dialog), the project compile and its
// Messages panel, Zeziru's own design rule check, the exchanges with the
// Zeziru extension, the STEP export with its occurrence naming, and the
// extension's installer.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zeziru/agent/agent.hpp"

namespace outputs {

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

// Every file below a folder as a path relative to it, unsorted (an explicit
// stack of folders, last in first out); unreadable folders and entries are
// skipped.
std::vector<std::string> list_files_below(const std::string& folder);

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

// The one-output OutJob of a STEP-style export of `output_type` to `medium`,
// or the message of the option that is refused.
std::expected<std::string, std::string> step_outjob_text(const nlohmann::json& args, std::string_view output_type,
                                                         std::string_view medium);

// The project file of a throwaway export project: the board (with "\"
// separators) and the OutJob beside it, CR LF lines, no byte-order mark.
std::string throwaway_project_text(std::string_view board, std::string_view outjob_name);

}  // namespace outputs
