// The Zeziru extension OvixBridge: the installed check, the exchange of a
// request file, a helper X2.exe and a result file, the ping and KiCad import
// verbs built on it, and the installer of the extension folder.
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>

#include "base/clocks/clocks.hpp"
#include "desktop/instance/instance.hpp"
#include "eda_base/jsonio.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "outputs/outputs/internal.hpp"
#include "base/platform/platform.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/folders.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "desktop/win32/win32.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace outputs {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kNotInstalledHint = "zeziru_install_extension (Zeziru closed), restart Zeziru, retry.";
constexpr std::string_view kTimeoutHint =
    "No result file. MEASURED 2026-08-29 on AD 26.9.1: the OvixBridge server never loads into the RUNNING instance — "
    "`X2 -ROvixBridge:*` helpers wait on Zeziru's startup mutex ~65-90 s and then host the server themselves, and "
    "RunProcess('OvixBridge:Ping') from inside the agent is silently ignored (unknown process). It also coincided with "
    "a 'Could not start Vault Explorer' warning at startup, so it was unregistered again. Keep the verbs; they fail "
    "loudly until the extension is rebuilt/verified for AD 26.";
constexpr std::string_view kImportHint =
    "Output lands in 'Imported <stem>' beside the source. Footprints are NOT imported by Zeziru's KiCad importer — "
    "link one with zeziru_set_params {footprint}.";
constexpr std::string_view kImportFailedHint =
    "Nothing was imported: check that filePath names an existing .kicad_sym, .kicad_sch or .kicad_pcb file Zeziru can "
    "read; `result` holds the extension's own answer.";
constexpr std::string_view kInstallHint =
    "Start Zeziru — extensions load at startup. Then zeziru_export_step / zeziru_import_kicad.";
constexpr std::string_view kRunningError =
    "Zeziru must be CLOSED to install/update the extension (it holds OvixBridge.dll open).";
constexpr std::string_view kRunningHint =
    "zeziru_close, then zeziru_install_extension, then zeziru_launch. Put extension/REMOVE-OvixBridge.cmd on the "
    "Desktop first — a failed extension load stops Zeziru starting.";

// The result file is looked for twice a second, so an answer can be noticed up to half a second
// late.
constexpr auto kPollEvery = 500ms;
// A pause between seeing the result file and reading it, since a file can exist before its writer
// has finished.
constexpr auto kSettle = 300ms;
constexpr std::size_t kOutputTail = 1200;
constexpr std::size_t kErrorTail = 400;

// A folder of the environment, or the fixed Windows folder when it is unset.
fs::path env_folder_or(std::string_view variable, std::string_view windows_default) {
  const auto folder = support::env_folder(variable);
  return folder.path ? *folder.path : support::local_path(windows_default);
}

// One lock per extension command: two exchanges of a command share its
// request and result files.
std::mutex& command_lock(const std::string& command) {
  // guard protects the map alone and is released on return, so waiting for one command's lock does
  // not hold up another command. Entries are not erased, which keeps the returned reference valid
  // for the life of the program.
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& slot = locks[command];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

double secs_of(std::chrono::nanoseconds elapsed) {
  // Rounds to tenths in whole milliseconds: 1249 ms gives 12 and so 1.2, 1250 ms gives 13 and so
  // 1.3.
  return static_cast<double>((std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() + 50) / 100) / 10.0;
}

// The last `count` characters (code points) of a text.
std::string tail_chars(std::string_view text, std::size_t count) {
  // Walks back byte by byte and counts only bytes that start a character; UTF-8 continuation bytes
  // (10xxxxxx) are stepped over. The cut therefore falls on a character's first byte: the last one
  // of "aé" is both bytes of "é". A shorter text comes back whole. The input should be valid
  // UTF-8, which the caller ensures by converting first.
  std::size_t at = text.size();
  std::size_t seen = 0;
  while (at > 0 && seen < count) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++seen;
  }
  return std::string(text.substr(at));
}

}  // namespace

fs::path extension_folder() {
  // Without a known executable folder the path is relative, and so depends on the current
  // directory.
  const auto folder = platform::executable_folder();
  return folder ? *folder / "extension" : fs::path("extension");
}

// Holds the request and result files of all extension commands; run_extension_request creates it
// when needed.
fs::path extension_exchange_folder() { return env_folder_or("PUBLIC", "C:\\Users\\Public") / "OvixZeziru"; }

std::optional<fs::path> extension_dll_path() {
  const fs::path root = env_folder_or("ProgramData", "C:\\ProgramData") / "Zeziru";
  std::error_code ec;
  // The error_code form reports a missing or unreadable root as not installed instead of throwing.
  fs::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  // increment(ec) turns the iterator into the end iterator on an error, so a failure halfway ends
  // the search.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // The prefix lets differently suffixed installation folders match. Directory order is
    // unspecified, so with several holding the DLL, which one is returned is not fixed.
    if (!support::path_text(it->path().filename()).starts_with("Zeziru Designer")) continue;
    const fs::path dll = it->path() / "Extensions" / "OvixBridge" / "OvixBridge.dll";
    std::error_code file_ec;
    if (fs::is_regular_file(dll, file_ec)) return dll;
  }
  return std::nullopt;
}

// One exchange goes: check the installation, take the command's lock, clear the old result, write
// the request, start the helper, poll for the result. Success here means a result file appeared;
// what it says is for the caller to judge.
json run_extension_request(const ExtensionRequest& request) {
  if (!extension_dll_path()) {
    return {{"success", false}, {"errorCode", "extension_not_installed"}, {"_hint", kNotInstalledHint}};
  }
  const auto exe = lifecycle::zeziru_exe_path();
  if (!exe) return support::host_app_not_installed_reply();
  // Held until the function returns, the wait included. A second call of the same command queues
  // here, and its own timeout starts only after it gets the lock and launches its helper.
  std::lock_guard exchange(command_lock(request.command));
  const fs::path folder = extension_exchange_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The name follows from the command, "ImportKiCad" giving "importkicad_req.txt", which is why
  // calls of one command must not overlap.
  const fs::path request_file = folder / (eda_checks::text::ascii_lower(request.command) + "_req.txt");
  const fs::path result_file = folder / support::utf8_path(request.result_name);
  // Must happen before the helper starts: a result left from an earlier run would otherwise be
  // found by the first poll and returned as this run's answer.
  fs::remove(result_file, ec);
  std::string body;
  // One value per line, each ended by a line feed; values must therefore be free of line breaks,
  // see request_line_refusal.
  for (const std::string& line : request.lines) body += line + "\n";
  if (auto written = support::write_file_atomic(request_file, body); !written) {
    return {{"success", false}, {"error", "cannot write request file: " + written.error()}};
  }
  // The helper is told the command and where its request lies, as in
  // -ROvixBridge:Ping(Req=<path>).
  auto helper = lifecycle::spawn_zeziru_helper(
      *exe, "-ROvixBridge:" + request.command + "(Req=" + support::path_text(request_file) + ")");
  if (!helper) return {{"success", false}, {"error", "could not launch X2 helper: " + helper.error()}};
  const auto started = clocks::now();
  while (clocks::now() - started < request.timeout) {
    std::error_code exists_ec;
    if (fs::exists(result_file, exists_ec)) {
      clocks::sleep_for(kSettle);
      const auto bytes = support::read_file_bytes(result_file);
      std::string text = bytes ? *bytes : std::string();
      // JSON text must be UTF-8, so a result in another encoding is replaced by an empty text. The
      // reply is still a success, as it is when the file cannot be read.
      if (!eda_checks::jsonio::is_valid_utf8(text)) text.clear();
      return {{"success", true}, {"result", std::move(text)}, {"elapsedSec", secs_of(clocks::now() - started)}};
    }
    clocks::sleep_for(kPollEvery);
  }
  // On a timeout the helper is ended, so that it does not linger after the reply and write a
  // result into a later exchange.
  win32::end_child(*helper);
  return {{"success", false},
          {"errorCode", "extension_timeout"},
          {"elapsedSec", secs_of(clocks::now() - started)},
          {"_hint", kTimeoutHint}};
}

// Names the first value that holds CR or LF, or returns nullopt when none does. Such a value would
// spill into a further request line, so callers run this before they build the lines.
std::optional<json> request_line_refusal(std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  for (const auto& [key, value] : values) {
    if (value.find_first_of("\r\n") != std::string_view::npos) {
      return support::error_reply("bad_args", std::string(key) + " may not contain a line break",
                                  "Each request line carries one value: pass paths and options without CR or LF.");
    }
  }
  return std::nullopt;
}

json extension_ping() {
  json reply = run_extension_request({"Ping", {"Msg=hello"}, "ovixbridge_ping.txt", 30s});
  // Added to failures as well as successes, so a caller can tell an extension that is absent from
  // one that is installed but did not answer.
  reply["installedOnDisk"] = extension_dll_path().has_value();
  return reply;
}

json import_kicad(const json& args) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  // Three cases are told apart: an argument text_arg rejects returns its error, an absent one
  // gives an empty optional, and an empty text is treated like an absent one.
  const auto file = support::text_arg(args, "filePath");
  if (!file) return file.error();
  if (!*file || (*file)->empty()) {
    return {{"success", false}, {"error", "filePath (.kicad_sym / .kicad_sch / .kicad_pcb) is required"}};
  }
  const std::string mode = support::arg_text_or(args, "mode", "Import");
  // Both values go into request lines below, so both are tested first.
  if (auto refusal = request_line_refusal({{"filePath", **file}, {"mode", mode}})) return *refusal;
  json reply = run_extension_request(
      {"ImportKiCad", {"Mode=" + mode, "File=" + **file}, "ovixbridge_importkicad.txt", support::timeout_duration(args, 300)});
  // The extension answers its own failure in the result file: that is the
  // verb's failure, not a success carrying an error.
  if (support::flag_on(reply, "success")) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object, so the reply stays as it was. The same holds for an answer without "ok"; only an
    // "ok" that is present and not on makes it a failure.
    const json result = json::parse(support::text_member(reply, "result"), nullptr, false);
    if (result.is_object() && result.contains("ok") && !support::flag_on(result, "ok")) {
      std::string error = support::text_member(result, "error");
      if (error.empty()) error = "the extension did not import the file";
      reply["success"] = false;
      reply["errorCode"] = "import_failed";
      reply["error"] = "KiCad import failed: " + error;
      reply["_hint"] = kImportFailedHint;
    }
  }
  // Keeps a hint set earlier, by the timeout, the missing extension or the failed import, and
  // fills in the general one otherwise.
  if (!reply.contains("_hint")) reply["_hint"] = kImportHint;
  return reply;
}

RunInstaller default_installer_runner() {
  // The unexpected branch stands for a run that gave no result at all. A script that ran and
  // failed comes back as an InstallerRun with its exit code, and install_extension judges it.
  return [](const std::vector<std::string>& arguments) -> std::expected<InstallerRun, std::string> {
    auto run = win32::run_captured(win32::powershell_program(), arguments, support::kMaxTimeout);
    if (!run) return std::unexpected(run.error());
    return InstallerRun{run->exit_code, std::move(run->out), std::move(run->err)};
  };
}

// Runs the installer script from the given folder. The runner is passed in, so the checks and the
// reading of the outcome do not depend on PowerShell itself.
json install_extension(const json& args, const fs::path& folder, const RunInstaller& run) {
  const fs::path script = folder / "Install-OvixBridge.ps1";
  std::error_code ec;
  if (!fs::is_regular_file(script, ec)) {
    return {{"success", false}, {"error", "installer missing at " + support::path_text(script)}};
  }
  const bool remove = support::flag_on(args, "remove");
  const json running = instance::list_instances();
  // Running instances block an install or update but not a removal.
  if (!remove && running.is_array() && !running.empty()) {
    return {{"success", false}, {"errorCode", "zeziru_running"}, {"error", kRunningError}, {"_hint", kRunningHint}};
  }
  // Bypass applies to this one PowerShell process and lets the script run whatever execution
  // policy the machine has. The arguments are a list, with each path an element of its own.
  std::vector<std::string> arguments = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", support::path_text(script),
                                        "-Source", support::path_text(folder / "OvixBridge")};
  if (remove) arguments.emplace_back("-Remove");
  const auto ran = run(arguments);
  if (!ran) return {{"success", false}, {"error", "powershell failed to start: " + ran.error()}};
  const std::string out = eda_checks::jsonio::lossy_utf8(ran->out);
  const std::string err = eda_checks::jsonio::lossy_utf8(ran->err);
  // PowerShell can report a non-terminating error, go on and still exit with 0. Looking for
  // "denied" in the error text, in any letter case, catches a copy that was refused despite a zero
  // exit code.
  const bool denied = eda_checks::text::ascii_lower(err).find("denied") != std::string::npos;
  // The tails keep the end of each stream, where the last messages stand: 1200 characters of the
  // output, 400 of the errors.
  return {{"success", ran->exit_code == 0 && !denied},
          {"removed", remove},
          {"output", tail_chars(out, kOutputTail)},
          {"stderr", tail_chars(err, kErrorTail)},
          {"_hint", kInstallHint}};
}

}  // namespace outputs
