// The stages of zeziru_install: preflight, get_installer, launch, wait,
// launch_zeziru, and auto, which picks one from the machine's state.
#include "zeziru/install/install.hpp"

#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "desktop/ob/ob.hpp"
#include "desktop/powershell/powershell.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/jsonbound.hpp"

namespace install {
namespace {

using nlohmann::json;

// Guides a caller through an installation one call at a time: install picks a stage from the
// arguments, and the stage answers with a JSON reply that holds the outcome, a hint and usually
// the next call. No progress is stored between calls, so each stage that needs the installer or
// the machine's state reads it again. PowerShell scripts supply the facts as one printed JSON
// object, and find_installer and installer_is_trusted together decide whether a file may be
// started. The Machine argument carries the probes and the notifier, so the stage logic does not
// depend on the live ones.
constexpr double kDiskNeededGB = 25;
constexpr std::string_view kTrustedSigner = "Zeziru LLC";

constexpr std::string_view kRule =
    "needsHuman only ever names a password or second factor, the UAC prompt, or clicks inside an elevated window. "
    "Every other button, save prompt and browser navigation is an ordinary click you make yourself (UI Automation "
    "first, then desktop_click with a fresh shotId). Look at a screenshot before you ask the person for anything.";

constexpr std::string_view kWaitNext = "zeziru_install {stage:'wait'}";

// freeGB is rounded to a whole number before preflight compares it, so 24.6 free on drive C counts
// as 25 and passes.
constexpr std::string_view kFactsScript =
    "$c = Get-PSDrive C; $p = New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::"
    "GetCurrent()); $k = Get-ItemProperty 'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System'; "
    "@{freeGB=[math]::Round($c.Free/1GB); os=(Get-CimInstance Win32_OperatingSystem).Caption; "
    "bridgeElevated=$p.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator); uacOn=[bool]$k.EnableLUA; "
    "uacSecureDesktop=[bool]$k.PromptOnSecureDesktop; user=$env:USERNAME} | ConvertTo-Json -Compress";

// Leaves the newest match in $f and prints nothing itself; kInstallerTail must follow it to turn
// $f into output.
constexpr std::string_view kDownloadsQuery =
    "$f = Get-ChildItem \"$env:USERPROFILE\\Downloads\" -Filter 'ZeziruDesignerSetup*.exe' -ErrorAction "
    "SilentlyContinue | Sort-Object LastWriteTime -Descending | Select-Object -First 1";

// Expects $f from the script part before it. Without a file it prints an empty object, so a
// missing 'path' is how callers learn that nothing was found. The status stands inside a string
// because ConvertTo-Json would otherwise write the enum as a number, and the comparison with
// 'Valid' would fail.
constexpr std::string_view kInstallerTail =
    "; if ($f) { $s = Get-AuthenticodeSignature $f.FullName; @{path=$f.FullName; mb=[math]::Round($f.Length/1MB,2); "
    "status=\"$($s.Status)\"; signer=\"$($s.SignerCertificate.Subject)\"; version=$f.VersionInfo.FileVersion} | "
    "ConvertTo-Json -Compress } else { '{}' }";

// The consent process exists while a UAC prompt is up. Process names carry no extension, so the
// pattern ends without '.exe'.
constexpr std::string_view kProgressScript =
    "@{consent=[bool](Get-Process consent -ErrorAction SilentlyContinue); installer=[bool](Get-Process | "
    "Where-Object { $_.Name -like 'ZeziruDesignerSetup*' }); dir=(Test-Path 'C:\\Program Files\\Zeziru')} | "
    "ConvertTo-Json -Compress";

// The launch checks the file's signature again and starts it in the same
// run, so the file started is the file whose signature was read; it prints
// whether it started.
std::string launch_script(const std::string& path, const std::string& signer) {
  // Each branch sets $r, so exactly one object is printed at the end. Both comparisons are
  // case-sensitive (-cne) and need the same full subject that find_installer read, not just the
  // same common name. -ErrorAction Stop turns a failed start into an exception, which the catch
  // reports as 'error'; without it the script would go on and claim started=true. The signer and
  // path go through quote_literal because they are placed inside single-quoted literals.
  return "$f = Get-Item -LiteralPath '" + powershell::quote_literal(path) +
         "' -ErrorAction SilentlyContinue; $s = if ($f) { Get-AuthenticodeSignature $f.FullName }; if (-not $f) { $r = "
         "@{started=$false; error='the installer is no longer there'} } elseif (\"$($s.Status)\" -cne 'Valid' -or "
         "\"$($s.SignerCertificate.Subject)\" -cne '" +
         powershell::quote_literal(signer) +
         "') { $r = @{started=$false; error='the installer''s signature changed since it was checked'} } else { try { "
         "Start-Process -FilePath $f.FullName -ErrorAction Stop; $r = @{started=$true} } catch { $r = "
         "@{started=$false; error=\"$($_.Exception.Message)\"} } }; $r | ConvertTo-Json -Compress";
}

// The object a script printed, else the empty object.
json script_object(const std::optional<std::string>& out) {
  // A script that gave no output and one that printed something other than an object look the same
  // to callers: an empty object without any of the expected keys.
  if (!out) return json::object();
  json value = eda_checks::jsonio::parse_bounded(*out);
  return value.is_object() ? value : json::object();
}

bool true_flag(const json& object, std::string_view key) { return support::true_member(object, key); }

// Takes the reply by value, so a stage can build it in place and hand it over; a 'rule' key
// already present would be replaced.
json with_rule(json reply) {
  reply["rule"] = kRule;
  return reply;
}

// Success depends on disk space alone. The installed state, elevation and UAC settings are
// reported for the caller to read and do not change the verdict.
json preflight(bool installed) {
  const json facts = script_object(run_powershell(kFactsScript));
  const json* free = support::member(facts, "freeGB");
  // A missing or non-numeric freeGB counts as too little space, so a script that failed does not
  // pass the check.
  const bool enough = free != nullptr && free->is_number() && free->get<double>() >= kDiskNeededGB;
  return with_rule({{"success", enough},
                    {"stage", "preflight"},
                    {"installed", installed},
                    {"facts", facts},
                    {"errorCode", enough ? json(nullptr) : json("not_enough_disk")},
                    {"_hint", "Zeziru needs ~10 GB installed and 15-25 GB with libraries and installer temp. "
                              "bridgeElevated is normally false and must STAY false: it only tells you which windows "
                              "you will be able to click."},
                    {"_next", {"zeziru_install {stage:'get_installer'}"}},
                    {"pitfalls",
                     {"There is no public address for the current installer: Zeziru's public download host holds only "
                      "legacy archives, and the current installer lies behind an Zeziru account sign-in.",
                      "Never use the installer's unattended switches: Zeziru's silent mode takes the account PASSWORD "
                      "on the command line."}}});
}

// Looks at the file and reports on it without starting anything. The three outcomes are no file, a
// refused signature, and a file ready for the launch stage; the last two include the record that
// was read.
json get_installer(const std::optional<std::string>& installer_path) {
  const json record = find_installer(installer_path);
  // This must come before the signature check, which also refuses a record without a path and
  // would report a missing file as a bad signature.
  if (!record.contains("path")) {
    return with_rule(
        {{"success", false},
         {"stage", "get_installer"},
         {"errorCode", "installer_not_found"},
         {"error", "no ZeziruDesignerSetup*.exe in this user's Downloads"},
         {"_hint",
          "Get the installer with the user's Zeziru account session and copy it here with send_files. Open Zeziru's "
          "public downloads page in a browser window and lower that window at once. The page is signed in when it has "
          "no login-form links and its buttons read 'Online Installer'. When signed out, go to the Zeziru account "
          "sign-in page, fill in the account e-mail, press Next and then the first round button (Google); when Google "
          "asks for a password, that is the person's step: raise the window, notify them and wait. Once signed in, "
          "press the link of the newest version inside the page (a fetch of the address without the browser's "
          "cookies is refused with 401), then check the signature with this stage again."},
         {"needsHuman", {"the Google/Zeziru PASSWORD, only if the browser session is not already signed in"}},
         {"_next", {"zeziru_install {stage:'get_installer'}"}}});
  }
  if (!installer_is_trusted(record)) {
    return with_rule({{"success", false},
                      {"stage", "get_installer"},
                      {"errorCode", "installer_signature_invalid"},
                      {"installer", record},
                      {"error", "the installer's Authenticode signature is not a Valid signature by Zeziru LLC: it "
                                "will not be run"},
                      {"_hint", "Delete this file and download the installer again from Zeziru's own site. Never run an "
                                "unsigned or differently signed installer."}});
  }
  return with_rule({{"success", true},
                    {"stage", "get_installer"},
                    {"installer", record},
                    {"_hint", "Signature Valid, signer Zeziru LLC. Launch it only when the human is AT this machine: "
                              "the UAC prompt auto-denies after about two minutes and the installer then exits."},
                    {"_next", {"zeziru_install {stage:'launch'}"}}});
}

// Only the exact action 'displayed' counts as shown. Any other answer, including the empty object
// used when there is no notifier, produces the hint that the user has not been told.
json toast_of(const json& answer) {
  const bool displayed = support::text_member(answer, "action") == "displayed";
  return {{"displayed", displayed},
          {"error", support::member_or_null(answer, "error")},
          {"_hint", displayed
                        ? "The toast shows on this machine only: a user at another machine will not see it. Notify "
                          "them where they are as well (the relay's notify_user without a target reaches the machine "
                          "your container is attached to; a named target answered target_not_found) and tell them in "
                          "chat."
                        : "The toast did NOT display. Do not claim you notified the user: tell them in chat, and toast "
                          "them with notify_user (no --target) from your side."}};
}

// The order matters: signature, then the person's presence, then the start, then the toast. Each
// earlier step can end the call, so nothing is started until both conditions hold, and nobody is
// called to the machine for an installer that did not start.
json launch(const json& args, const std::optional<std::string>& installer_path, const Machine& machine) {
  // The file is looked up again rather than taken from an earlier get_installer call, so this
  // stage also holds when called first. A missing file gives an empty record, which fails the
  // check below with the same error code as a bad signature.
  const json record = find_installer(installer_path);
  if (!installer_is_trusted(record)) {
    return {{"success", false},
            {"stage", "launch"},
            {"errorCode", "installer_not_verified"},
            {"installer", record},
            {"_hint", "Run stage get_installer first; a missing or wrongly signed installer is never launched."}};
  }
  if (!support::true_member(args, "humanIsPresent")) {
    return {{"success", false},
            {"stage", "launch"},
            {"errorCode", "human_presence_required"},
            {"installer", record},
            {"error", "launching raises a UAC prompt that only a person can answer and that auto-denies after ~2 minutes"},
            {"_hint", "Ask the user to be at this machine's screen (a remote-desktop session counts), then call again "
                      "with humanIsPresent:true. Launching into an empty room wastes the prompt."},
            {"needsHuman", {"be at this machine's screen before the launch"}}};
  }
  // Reading path and signer without a test relies on installer_is_trusted, which has confirmed
  // that both exist and are strings. The signer passed on is the full subject from the record. The
  // final true is leave_started, which run_powershell hands to run_command.
  const json started =
      script_object(run_powershell(launch_script(record["path"].get<std::string>(), record["signer"].get<std::string>()),
                                   true));
  // Lack of an answer is treated as a failed start, since an empty object has no 'started' member;
  // the error text then falls back to a fixed phrase.
  if (!support::true_member(started, "started")) {
    const std::string why = support::text_member(started, "error");
    return {{"success", false},
            {"stage", "launch"},
            {"errorCode", "installer_failed"},
            {"installer", record},
            {"error", "the installer did not start: " + (why.empty() ? std::string("PowerShell gave no answer") : why)}};
  }
  // The toast's result does not affect success, because the installer is already started. Without
  // a notify callback the answer is an empty object, and toast_of reports it as not displayed.
  const json answer = machine.notify ? machine.notify(json{
                                           {"title", "Zeziru installer: I need you at this machine NOW"},
                                           {"body", "1) Yes on the UAC prompt (it auto-denies in ~2 min). 2) Next. 3) "
                                                    "Accept the EULA (your agreement, not mine). 4) Sign in when the "
                                                    "browser opens. 5) Keep the default features. 6) Install, then "
                                                    "Finish. I will do everything after that myself."},
                                           {"level", "warning"},
                                           {"scenario", "reminder"},
                                           {"buttons", {{{"label", "On it"}}}},
                                           {"reason", "zeziru_install needs the human for a step no software can do"}})
                                     : json::object();
  return with_rule(
      {{"success", true},
       {"stage", "launch"},
       {"installer", record},
       {"toast", toast_of(answer)},
       {"needsHuman",
        {"UAC: Yes (secure desktop: no software can click it)",
         "the wizard: Next, accept the EULA, sign in in the browser, Install, Finish (the window is ELEVATED; UIPI "
         "blocks clicks from the non-elevated bridge)"}},
       {"_hint", "The person's part ends at Finish; everything after it is yours. Poll stage 'wait'. Tell the user in "
                 "chat as well as by the toast, and check toast.displayed before saying anyone was notified."},
       {"_next", {kWaitNext}},
       {"pitfalls",
        {"Screenshots of the elevated installer WORK (desktop_screenshot_screen); only clicks are blocked. Look at it to "
         "tell the user which page they are on.",
         "The EULA is the user's agreement: say plainly that it is theirs to accept."}}});
}

// Takes one look and returns at once; the waiting is done by the caller, who repeats the call
// while _next names this stage.
json wait_stage(const Machine& machine) {
  const json progress = script_object(run_powershell(kProgressScript));
  const bool uac = true_flag(progress, "consent");
  const bool running = true_flag(progress, "installer");
  const bool installed = machine.zeziru_installed && machine.zeziru_installed();
  std::string_view hint;
  // The braces make a one-element array, not a plain string, so _next has the same shape as the
  // two-step list assigned below.
  json next = {kWaitNext};
  // The tests run from the furthest state back. An installed program wins even while the
  // installer's last page is still open, and an open UAC prompt wins over a running installer
  // because it is the step that expires.
  if (installed) {
    hint = "Zeziru Designer is installed. zeziru_launch starts it (a cold start can take more than 2 minutes); then "
           "zeziru_agent_start brings up the bridge's agent inside it.";
    next = {"zeziru_launch {waitSec:180}", "zeziru_agent_start"};
  } else if (uac) {
    hint = "The UAC prompt is UP and unanswered. It auto-denies in ~2 minutes: get the human to it NOW (toast + chat).";
  } else if (running) {
    hint = "The installer is running (past UAC). desktop_screenshot_screen shows which page it is on.";
  } else {
    hint = "No installer process and nothing installed: the UAC prompt was denied or timed out. Stage 'launch' again, "
           "with the human present.";
  }
  // Success here means that the look was made, whatever it found; callers must read 'installed' to
  // know whether the installation is done.
  return with_rule({{"success", true},
                    {"stage", "wait"},
                    {"installed", installed},
                    {"uacPromptUp", uac},
                    {"installerRunning", running},
                    {"_hint", hint},
                    {"_next", std::move(next)}});
}

// Only builds a reply and starts nothing: the caller makes the calls listed in _next. The
// 'installed' value is fixed, and auto chooses this stage only after its probe found an
// installation.
json launch_zeziru() {
  return with_rule({{"success", true},
                    {"stage", "launch_zeziru"},
                    {"installed", true},
                    {"_hint", "Zeziru Designer is installed but not running. zeziru_launch starts it (a cold start can "
                              "take more than 2 minutes); then zeziru_agent_start brings up the bridge's agent."},
                    {"_next", {"zeziru_launch {waitSec:180}", "zeziru_agent_start"}}});
}

// Reached only from auto, once both probes have answered true, which is why both values are fixed
// here.
json nothing_to_install() {
  return with_rule({{"success", true},
                    {"stage", "auto"},
                    {"installed", true},
                    {"running", true},
                    {"_hint", "Zeziru Designer is installed and running: there is nothing to install. "
                              "zeziru_agent_start brings up the bridge's agent if it is not up yet."},
                    {"_next", {"zeziru_agent_start"}}});
}

}  // namespace

// The values fill Machine by position, so they must stay in the order of its fields: installed
// probe, running probe, notifier.
Machine live_machine() {
  return {&zeziru_is_installed, &instance::probe_zeziru_running,
          [](const json& args) { return ob::call_relay("notify_user", args, 20); }};
}

// Returns nullopt when run_command gives no output value. Otherwise the text is trimmed, which
// removes the line break PowerShell prints after the JSON.
std::optional<std::string> run_powershell(std::string_view script, bool leave_started) {
  const auto out = powershell::run_command(script, {.non_interactive = true, .leave_started = leave_started});
  if (!out) return std::nullopt;
  return std::string(support::trim_unicode(*out));
}

// Joins a part that sets $f with the tail that describes it. A given path replaces the Downloads
// search entirely: if that file is missing, the result is an empty object and no other file is
// tried. -LiteralPath keeps brackets in a file name from acting as wildcards.
json find_installer(const std::optional<std::string>& installer_path) {
  const std::string first = installer_path ? "$f = Get-Item -LiteralPath '" + powershell::quote_literal(*installer_path) +
                                                 "' -ErrorAction SilentlyContinue"
                                           : std::string(kDownloadsQuery);
  return script_object(run_powershell(first + std::string(kInstallerTail)));
}

// Splits a certificate subject into attributes instead of searching it for text, so a name inside
// another quoted value is not mistaken for a common name. The subject O="x, CN=Zeziru LLC", CN=y
// yields only 'y', because the first CN= lies within the quoted value of O. Names are returned in
// subject order, duplicates included.
std::vector<std::string> common_names(std::string_view subject) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < subject.size()) {
    // One attribute: TYPE=VALUE up to the next comma outside double quotes.
    while (i < subject.size() && (subject[i] == ' ' || subject[i] == ',')) ++i;
    // Text without a further '=' cannot form an attribute, so parsing stops and keeps the names
    // found so far.
    const std::size_t eq = subject.find('=', i);
    if (eq == std::string_view::npos) break;
    const std::string_view type = eda_checks::text::trim(subject.substr(i, eq - i));
    std::string value;
    std::size_t j = eq + 1;
    // Quoted values are kept as written, spaces and commas included. If the closing quote is
    // missing, the value runs to the end of the subject.
    if (j < subject.size() && subject[j] == '"') {
      for (++j; j < subject.size(); ++j) {
        if (subject[j] == '"') {
          // Inside quotes a doubled quote stands for one: "a""b" becomes a"b. The extra step skips
          // the second quote, which would otherwise end the value early.
          if (j + 1 < subject.size() && subject[j + 1] == '"') {
            value += '"';
            ++j;
            continue;
          }
          // Steps past the closing quote; whatever follows it up to the next comma is skipped and
          // does not join the value.
          ++j;
          break;
        }
        value += subject[j];
      }
      while (j < subject.size() && subject[j] != ',') ++j;
    } else {
      const std::size_t comma = subject.find(',', j);
      const std::size_t end = comma == std::string_view::npos ? subject.size() : comma;
      value = std::string(eda_checks::text::trim(subject.substr(j, end - j)));
      j = end;
    }
    // The attribute type is matched without regard to case, while the value keeps its case for the
    // exact comparison later.
    if (eda_checks::text::iequals_ascii(type, "CN")) names.push_back(std::move(value));
    // j now stands on a comma or at the end, always beyond the '=' just read, so every round moves
    // forward.
    i = j;
  }
  return names;
}

// Accepts a record only if status, signer and path are all strings and the status is exactly
// 'Valid'. An empty record from a failed script or a missing file is therefore refused without a
// separate test.
bool installer_is_trusted(const json& record) {
  const json* status = support::member(record, "status");
  const json* signer = support::member(record, "signer");
  const json* path = support::member(record, "path");
  if (status == nullptr || !status->is_string() || *status != "Valid" || signer == nullptr || !signer->is_string() ||
      path == nullptr || !path->is_string()) {
    return false;
  }
  const std::vector<std::string> names = common_names(signer->get<std::string>());
  // Exactly one common name is required: a subject with CN=Zeziru LLC and a second CN gives two
  // names and is refused, whatever their order. The comparison covers the whole name and respects
  // case.
  return names.size() == 1 && names.front() == kTrustedSigner;
}

bool zeziru_is_installed() { return lifecycle::zeziru_exe_path().has_value(); }

// Values of another type and empty strings count as not given, so an empty stage means auto and an
// empty installerPath means the Downloads search.
std::optional<std::string> text_arg(const json& args, std::string_view key) {
  const json* value = support::member(args, key);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

json install(const json& args) { return install(args, live_machine()); }

// Both probes run before the stage is chosen, even for stages that do not use their results. An
// empty callback counts as false, so a Machine with no probes looks like one without the program.
json install(const json& args, const Machine& machine) {
  std::string stage = text_arg(args, "stage").value_or("auto");
  const std::optional<std::string> installer_path = text_arg(args, "installerPath");
  const bool installed = machine.zeziru_installed && machine.zeziru_installed();
  const bool running = machine.zeziru_running && machine.zeziru_running();
  // Auto picks only preflight, launch or launch_zeziru, or ends at once when the program is
  // already running. It does not choose get_installer or wait; the replies lead there through
  // _next.
  if (stage == "auto") {
    if (installed && running) return nothing_to_install();
    if (installed) {
      stage = "launch_zeziru";
    } else {
      // Finding a file is enough to choose launch, because launch makes its own signature and
      // presence checks. With a correctly signed file but no humanIsPresent, auto thus ends in
      // human_presence_required and nothing starts.
      stage = find_installer(installer_path).contains("path") ? "launch" : "preflight";
    }
  }
  if (stage == "preflight") return preflight(installed);
  if (stage == "get_installer") return get_installer(installer_path);
  if (stage == "launch") return launch(args, installer_path, machine);
  if (stage == "wait") return wait_stage(machine);
  if (stage == "launch_zeziru") return launch_zeziru();
  // Stage names must match exactly, case included; any other name ends here without a script
  // having been run for it.
  return with_rule({{"success", false},
                    {"errorCode", "unknown_stage"},
                    {"error", "unknown stage '" + stage + "'"},
                    {"_hint", "The stages, in order: preflight, get_installer, launch, wait (and launch_zeziru once "
                              "installed). Leave stage out and auto picks one from the machine's state."}});
}

}  // namespace install
