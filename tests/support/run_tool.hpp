// Runs an independent reader (a Debian tool) on files a test wrote and answers
// its exit code and standard output, through the child process helper.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"

struct ToolRun {
  std::optional<int> exit_code;  // none when it did not end within the deadline
  std::string out;
};

inline ToolRun run_tool(const std::string& program, const std::vector<std::string>& args,
                        std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
  ChildProcess child(program, args);
  ToolRun run;
  while (const auto line = child.read_line(deadline)) run.out += *line + "\n";
  run.exit_code = child.wait(deadline);
  return run;
}
