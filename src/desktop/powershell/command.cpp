// "-Command" runs: the command line, the exit rule and the quoting of texts
// spliced into single-quoted literals.
#include <mutex>

#include "eda_base/jsonio.hpp"
#include "desktop/powershell/powershell.hpp"
#include "desktop/win32/win32.hpp"

namespace powershell {
namespace {

// The scripted runner of a test, when one is installed.
struct Seam {
  std::mutex mutex;
  TestRunner::Script script;
};

// The static is built on the first call, so a TestRunner made while other statics are still being
// set up finds a ready mutex.
Seam& seam() {
  static Seam s;
  return s;
}

// Answers a copy, so the lock is released before run_command calls the script. A script that used
// the seam itself while the lock was held would deadlock on the non-recursive mutex.
TestRunner::Script installed_script() {
  Seam& s = seam();
  const std::lock_guard lock(s.mutex);
  return s.script;
}

// The UTF-8 forms of the characters PowerShell reads as a single quote
// besides "'": U+2018, U+2019, U+201A and U+201B (E2 80 98 to E2 80 9B).
bool is_quote_at(std::string_view text, std::size_t i, std::size_t& length) {
  if (text[i] == '\'') {
    length = 1;
    return true;
  }
  // The bound keeps both later reads inside the text: a lone E2 80 at the end counts as ordinary
  // bytes. E2 80 9C, a double quote, falls outside the range below and is copied once.
  if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
      static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (third >= 0x98 && third <= 0x9B) {
      length = 3;
      return true;
    }
  }
  return false;
}

}  // namespace

TestRunner::TestRunner(Script script) {
  Seam& s = seam();
  const std::lock_guard lock(s.mutex);
  s.script = std::move(script);
}

TestRunner::~TestRunner() {
  Seam& s = seam();
  const std::lock_guard lock(s.mutex);
  // Clears the seam instead of putting an earlier script back, hence one runner at a time.
  s.script = nullptr;
}

std::vector<std::string> command_arguments(std::string_view script, const CommandOptions& options) {
  std::vector<std::string> line{"-NoProfile"};
  if (options.non_interactive) line.emplace_back("-NonInteractive");
  line.emplace_back("-Command");
  std::string text = options.utf8_preamble ? std::string(kUtf8Preamble) : std::string();
  text += script;
  // Preamble and script travel as one last argument, because PowerShell takes everything after
  // -Command as command text.
  line.push_back(std::move(text));
  return line;
}

std::optional<std::string> run_command(std::string_view script, const CommandOptions& options) {
  const std::vector<std::string> arguments = command_arguments(script, options);
  std::optional<CommandRun> run;
  if (const TestRunner::Script scripted = installed_script()) {
    run = scripted(arguments);
  } else {
    const auto captured = win32::run_captured(win32::powershell_program(), arguments, kTimeLimit,
                                              win32::RunOptions{.leave_started = options.leave_started});
    // A failed start and a run out of time both leave `run` empty, so callers cannot tell them
    // apart, and partial output is dropped.
    if (captured && !captured->timed_out) run = CommandRun{captured->exit_code, captured->out};
  }
  if (!run) return std::nullopt;
  if (options.exit_code_checked && run->exit_code != 0) return std::nullopt;
  return eda_checks::jsonio::lossy_utf8(run->out);
}

std::string quote_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size();) {
    // Starts at 1 in each round because is_quote_at leaves it alone when it finds no quote. So
    // it's becomes it''s, and a three-byte U+2019 is appended whole twice, as six bytes.
    std::size_t length = 1;
    if (is_quote_at(text, i, length)) {
      out.append(text.substr(i, length));
      out.append(text.substr(i, length));
    } else {
      out.push_back(text[i]);
    }
    i += length;
  }
  return out;
}

}  // namespace powershell
