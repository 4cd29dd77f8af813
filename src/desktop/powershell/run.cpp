// The PowerShell runner: the command line, the captured run and its result line.
#include "desktop/powershell/powershell.hpp"

#include "base/clocks/deadline.hpp"
#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "desktop/win32/win32.hpp"

namespace powershell {
namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trim_left(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string_view trim(std::string_view text) {
  text = trim_left(text);
  const auto last = text.find_last_not_of(kBlanks);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

}  // namespace

// Searches backwards so that logging before the result does no harm. For the output "log", LF,
// "{}", CR, LF, the first round sees the empty text after the last LF, the second drops the CR and
// parses "{}", and "log" is never looked at.
std::expected<nlohmann::json, std::string> result_of(std::string_view out_bytes, std::string_view err_bytes) {
  const std::string out = eda_checks::jsonio::lossy_utf8(out_bytes);
  const std::string err = eda_checks::jsonio::lossy_utf8(err_bytes);
  // Lines from the last to the first; the text after the final LF is a line too.
  std::size_t end = out.size();
  while (true) {
    // With `end` at 0, `end - 1` would wrap round and rfind would search the whole text again.
    // This happens when the output begins with an LF: the last round then sees an empty line and
    // the loop ends.
    const std::size_t lf = end == 0 ? std::string::npos : out.rfind('\n', end - 1);
    const std::size_t begin = lf == std::string::npos ? 0 : lf + 1;
    std::string_view line(out.data() + begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim_left(line).starts_with('{')) {
      // The first line found from the end that begins with a brace decides the outcome: if it is
      // refused here or fails to parse, earlier lines are not tried.
      if (const auto why = eda_checks::jsonio::bounds_refusal(line)) return std::unexpected(*why);
      try {
        return nlohmann::json::parse(trim(line));
      } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()) + ": " + std::string(line));
      }
    }
    if (lf == std::string::npos) break;
    end = lf;
  }
  return std::unexpected("no result: " + std::string(trim(out)) + " " + std::string(trim(err)));
}

std::expected<nlohmann::json, std::string> run_file(std::string_view script, const std::vector<std::string>& arguments) {
  std::vector<std::string> line{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", std::string(script)};
  // The caller's arguments must follow the script path, since PowerShell hands what comes after it
  // to the script.
  line.insert(line.end(), arguments.begin(), arguments.end());
  const auto run = win32::run_captured(win32::powershell_program(), line, kTimeLimit);
  if (!run) return std::unexpected("powershell failed to start: " + run.error());
  if (run->timed_out) {
    // `timed_out` can be set well before 120 s, when the call's own deadline is the shorter limit.
    // That deadline is asked about first, so the error does not blame the 120 s limit for it.
    if (clocks::call_deadline_passed()) return std::unexpected("the call's own timeout passed while powershell ran");
    return std::unexpected("powershell did not finish within 120 s");
  }
  return result_of(run->out, run->err);
}

}  // namespace powershell
