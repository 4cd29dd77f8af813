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
#include <functional>
#include <optional>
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

// ---------------------------------------------------------------------------
// "-Command" runs: a short script passed on the command line, whose standard
// output is the answer. The preferences, the update check and the
// installation steps run theirs through run_command.

// What a "-Command" run is given and how its end is judged.
struct CommandOptions {
  // The script is run after kUtf8Preamble, so that its output is UTF-8 and
  // any failing cmdlet ends it with a non-zero exit code.
  bool utf8_preamble = false;
  // "-NonInteractive" after "-NoProfile".
  bool non_interactive = false;
  // A run that exits with a code other than 0 answers nothing.
  bool exit_code_checked = false;
  // What the script starts runs on after it (a launched installer).
  bool leave_started = false;
};

inline constexpr std::string_view kUtf8Preamble =
    "[Console]::OutputEncoding=[Text.Encoding]::UTF8; $ErrorActionPreference='Stop'; ";

// A finished "-Command" run as the seam reports it.
struct CommandRun {
  int exit_code = 0;
  std::string out;  // standard output, as the bytes written
};

// The arguments of a "-Command" run: "-NoProfile", "-NonInteractive" when
// asked, "-Command" and the script (with the preamble when asked).
std::vector<std::string> command_arguments(std::string_view script, const CommandOptions& options);

// Runs the script with PowerShell, no window and standard input empty, and
// answers its standard output decoded as UTF-8 (invalid sequences U+FFFD),
// untrimmed. Nothing when PowerShell does not start, when the run passes
// kTimeLimit (it is then ended), or, with exit_code_checked, when it exits
// with a code other than 0. Standard error is not looked at.
std::optional<std::string> run_command(std::string_view script, const CommandOptions& options);

// The text for the inside of a single-quoted PowerShell literal: every
// character PowerShell reads as a single quote ("'" and U+2018, U+2019,
// U+201A, U+201B) doubled, so that no text can end the literal.
std::string quote_literal(std::string_view text);

// A scripted PowerShell for tests: while one exists, run_command hands the
// arguments (as command_arguments gives them) to its function instead of
// starting a process; an empty answer counts as a start that failed. One at a time.
class TestRunner {
 public:
  using Script = std::function<std::optional<CommandRun>(const std::vector<std::string>& arguments)>;
  explicit TestRunner(Script script);
  ~TestRunner();
  TestRunner(const TestRunner&) = delete;
  TestRunner& operator=(const TestRunner&) = delete;
};

}  // namespace powershell
