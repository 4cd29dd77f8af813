// Runs a PowerShell script file that the service has written and hands back
// the one JSON object the script printed as its result. The picture verbs,
// the extension and check lanes and the installation steps all run their
// scripts through this one operation; it knows nothing of what a script does.
//
// The command line is PowerShell (win32::powershell_program: the system
// folder's copy on Windows, the search path elsewhere), then "-NoProfile",
// "-ExecutionPolicy", "Bypass", "-File", the script path and the caller's
// arguments, each handed over whole. No window opens; standard input is empty;
// both output streams are captured. A run that has not ended after
// kTimeLimit is ended with every process it started.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace powershell {

inline constexpr std::chrono::seconds kTimeLimit{120};

// The script's result or an error text, which callers turn into their own
// failure reply:
// - "powershell failed to start: " and the system's error text;
// - "powershell did not finish within 120 s";
// - the JSON reader's message, ": " and the result line as printed;
// - "no result: " with the trimmed standard output, a blank and the trimmed
//   standard error, when no line is a result line.
// The exit code is not consulted.
std::expected<nlohmann::json, std::string> run_file(std::string_view script, const std::vector<std::string>& arguments);

// The result taken from a run's captured streams (their bytes as written):
// the last line of the output that, leading white space dropped, begins
// with "{", parsed with white space removed at both ends. Lines end at LF; a
// CR before it belongs to the line end. Bytes that are not UTF-8 become U+FFFD.
std::expected<nlohmann::json, std::string> result_of(std::string_view out, std::string_view err);

}  // namespace powershell
