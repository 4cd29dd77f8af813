// A scripted PowerShell for unit tests: "-Command" runs are answered from a
// table of scripts (compared after the UTF-8 preamble, which a run may carry)
// instead of starting a process. A script the table lacks exits 1 with no
// output. Every script run is recorded, in order, with its arguments.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/powershell/powershell.hpp"

class ScriptedPowershell {
 public:
  ScriptedPowershell()
      : runner_([this](const std::vector<std::string>& arguments) -> std::optional<powershell::CommandRun> {
          const std::lock_guard lock(mutex_);
          runs.push_back(arguments);
          std::string script = arguments.empty() ? std::string() : arguments.back();
          if (script.starts_with(powershell::kUtf8Preamble)) script.erase(0, powershell::kUtf8Preamble.size());
          scripts.push_back(script);
          const auto it = answers_.find(script);
          if (it == answers_.end()) return powershell::CommandRun{1, ""};
          if (it->second.size() > 1) {
            const powershell::CommandRun next = it->second.front();
            it->second.erase(it->second.begin());
            return next;
          }
          return it->second.front();
        }) {}

  // The answer to a script; answers given twice for one script are used in turn (the last one stays).
  void on(const std::string& script, std::string out, int exit_code = 0) {
    const std::lock_guard lock(mutex_);
    answers_[script].push_back({exit_code, std::move(out)});
  }

  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> scripts;

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<powershell::CommandRun>> answers_;
  powershell::TestRunner runner_;
};
