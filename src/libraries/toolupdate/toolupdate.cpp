// The update check and apply of zeziru_tool_update, and Zeziru's own update
// check per edition.
#include "libraries/toolupdate/toolupdate.hpp"

#include <charconv>
#include <cstdlib>

#include "cloud/a365/a365.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/installs/installs.hpp"
#include "desktop/instance/instance.hpp"
#include "eda_base/jsonio.hpp"
#include "desktop/ob/web.hpp"
#include "desktop/powershell/powershell.hpp"
#include "projects/project/project.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "desktop/win32/win32.hpp"

namespace toolupdate {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;

constexpr std::string_view kDefaultOrigin = "https://www.zeziru.com";
constexpr std::string_view kDownloadsPath = "/products/downloads";
constexpr std::uint64_t kPageTimeoutSecs = 30;
// Ends with the opening quote, so the version text starts right after a match.
constexpr std::string_view kVersionMarker = "version=\"";
// Shared by check and apply, which both append the reason the page failed.
constexpr std::string_view kPageUnread = "Zeziru's downloads page could not be read: ";

std::string trimmed(std::string_view text) { return std::string(support::trim_unicode(text)); }

// A PowerShell run whose exit code is not looked at: its trimmed output.
std::optional<std::string> run_unchecked(std::string_view script) {
  const auto out = powershell::run_command(script, {});
  if (!out) return std::nullopt;
  return trimmed(*out);
}

// Judges by the last folder name alone and ignores case: a base ending in "\ZD25 Develop" is the
// Develop edition, while "develop" in a parent folder does not count. A path without a separator
// is judged whole.
std::string install_edition(const json& row) {
  const std::string base = support::text_member(row, "base_dir");
  const auto cut = base.find_last_of("\\/");
  const std::string last = cut == std::string::npos ? base : base.substr(cut + 1);
  return ascii_lower(last).find("develop") != std::string::npos ? "Zeziru Designer Develop" : "Zeziru Designer";
}

// Each row with its edition, its exact build as `version` and `major` from the build when unknown.
json installs_with_builds(json rows) {
  // Each row with an exe path costs one PowerShell run. A build that cannot be read leaves version
  // null, and the comparisons later treat that as not behind.
  for (json& row : rows) {
    std::optional<std::string> build;
    if (const json* exe = support::member(row, "exe"); exe != nullptr && exe->is_string()) {
      build = run_unchecked("(Get-Item -LiteralPath '" + powershell::quote_literal(exe->get<std::string>()) +
                            "').VersionInfo.ProductVersion");
      // An empty answer means no build was found; turning it into no value makes version null
      // instead of "".
      if (build && build->empty()) build.reset();
    }
    row["edition"] = install_edition(row);
    if (build && support::text_member(row, "major") == "0") row["major"] = build->substr(0, build->find('.'));
    row["version"] = build ? json(*build) : json(nullptr);
  }
  return rows;
}

// A null version is never behind, so an install whose build is unknown is neither offered an
// update nor picked by apply.
bool text_newer(const std::string& newest, const json& version) {
  return version.is_string() && is_newer(newest, version.get<std::string>());
}

// Still succeeds when the page cannot be read: the installs remain exact, checked is false and why
// carries the reason. When it can, every row gets its own offer.
json check(json rows, bool running, const Machine& machine) {
  bool notice = false;
  const json events = machine.recent_dialog_events ? machine.recent_dialog_events() : json::array();
  for (const json& event : events.is_array() ? events : json::array()) {
    // Searches the event's whole JSON text, so the notice is found whichever member holds it.
    if (support::json_text(event).find("update_notice") != std::string::npos) notice = true;
  }
  std::string current = rows.empty() ? "" : support::text_member(rows[0], "version");
  // A callback that is not set counts as a page failure, so a partly filled Machine gets the
  // unread reply instead of a thrown bad_function_call.
  const auto page = machine.downloads_page ? machine.downloads_page() : std::unexpected(std::string("no page"));
  const auto newest = page ? newest_offered(*page) : std::unexpected(page.error());
  if (!newest) {
    return {{"success", true},
            {"current", current},
            {"offered", nullptr},
            {"installs", std::move(rows)},
            {"running", running},
            {"checked", false},
            {"noticeSeen", notice},
            {"why", std::string(kPageUnread) + newest.error()},
            {"_hint", "installs is exact. Whether a newer release is offered is unknown: the page did not answer."}};
  }
  bool any = false;
  for (json& row : rows) {
    const bool behind = text_newer(*newest, row["version"]);
    row["offered"] = behind ? json(*newest) : json(nullptr);
    if (behind && !any) current = row["version"].get<std::string>();
    any = any || behind;
  }
  return {{"success", true},
          {"current", current},
          {"offered", any ? json(*newest) : json(nullptr)},
          {"newest", *newest},
          {"offeredFrom", downloads_url()},
          {"installs", std::move(rows)},
          {"running", running},
          {"checked", true},
          {"noticeSeen", notice},
          {"_hint", "installs gives each Zeziru here with its exact build and the release it could move to. newest is "
                    "the newest release on Zeziru's own downloads page. noticeSeen says Zeziru raised its Update "
                    "Available box since the bridge started (it names no version; the bridge closes it)."}};
}

// The order matters: unsaved documents, the page, the choice of install and the person's presence
// are settled while Zeziru is still open. It is closed only once the installer is the next step,
// so a refusal before that leaves the session alone.
json apply(const json& args, const json& rows, bool running, const Machine& machine) {
  if (running) {
    const json info = machine.document_info ? machine.document_info() : json::object();
    json unsaved = json::array();
    if (const json* open = support::member(info, "openDocuments"); open != nullptr && open->is_array()) {
      for (const json& doc : *open) {
        if (!support::true_member(doc, "modified")) continue;
        const json* name = support::member(doc, "path");
        // The path is preferred; the name serves a document without a text path.
        if (name == nullptr || !name->is_string()) name = support::member(doc, "name");
        if (name != nullptr && name->is_string()) unsaved.push_back(*name);
      }
    }
    if (!unsaved.empty()) {
      // Counted before the array is moved into the reply, as the error text further down still
      // needs the number.
      const std::size_t n = unsaved.size();
      return {{"success", false},
              {"errorCode", "unsaved_work"},
              {"unsaved", std::move(unsaved)},
              {"applied", false},
              {"error", std::to_string(n) + " open document(s) have unsaved changes: save them first"},
              {"_hint", "apply never closes unsaved work. zeziru_save keeps them; call again after."}};
    }
  }
  const std::string current = rows.empty() ? "" : support::text_member(rows[0], "version");
  const auto page = machine.downloads_page ? machine.downloads_page() : std::unexpected(std::string("no page"));
  const auto newest = page ? newest_offered(*page) : std::unexpected(page.error());
  if (!newest) {
    return {{"success", false},
            {"errorCode", "check_failed"},
            {"applied", false},
            {"current", current},
            {"error", std::string(kPageUnread) + newest.error()}};
  }
  const json* target = nullptr;
  // Takes the first install that is behind and updates only that one; another old install needs
  // another call. The const lookup of "version" needs the key to exist, which installs_with_builds
  // ensures by writing null when there is no build.
  for (const json& row : rows) {
    if (text_newer(*newest, row["version"])) {
      target = &row;
      break;
    }
  }
  if (target == nullptr) {
    return {{"success", true},
            {"applied", false},
            {"current", current},
            {"offered", nullptr},
            {"newest", *newest},
            {"needsRestart", false},
            {"_hint", "Every Zeziru here is on the newest release: nothing to apply."}};
  }
  const json edition = support::member_or_null(*target, "edition");
  // Built once for three exits: nobody present, installer not started, and installer started. It
  // stays success:false with needs_user even after a start, because the update still waits for the
  // person's approval.
  json reply = {{"success", false},
                {"errorCode", "needs_user"},
                {"applied", false},
                {"needsRestart", true},
                {"current", (*target)["version"]},
                {"offered", *newest},
                {"edition", edition},
                {"whatToApprove", "Windows asks for an administrator's approval for Zeziru's installer, then it updates " +
                                      (edition.is_string() ? edition.get<std::string>() : std::string("Zeziru")) +
                                      " to " + *newest + ". Zeziru has to be closed for it."}};
  // Only a true value goes on; without it the call describes the change and touches nothing.
  if (!support::true_member(args, "humanIsPresent")) {
    reply["error"] = "the update needs a person at the Windows approval prompt, which refuses itself after about two "
                     "minutes with nobody there";
    reply["_hint"] = "Tell the user what will change, then call again with humanIsPresent:true when they are at the "
                     "machine: the bridge closes Zeziru (nothing unsaved) and starts Zeziru's own installer. Or they "
                     "update from Zeziru: Help > Check for Updates.";
    return reply;
  }
  if (running) {
    // A missing close callback gives an empty object, which has no success and so ends in
    // close_failed: the installer is not started while Zeziru may still be open.
    json closed = machine.close ? machine.close() : json::object();
    if (!support::true_member(closed, "success")) {
      return {{"success", false},
              {"errorCode", "close_failed"},
              {"applied", false},
              {"error", "Zeziru did not close, so its installer was not started"},
              {"close", std::move(closed)}};
    }
  }
  const std::string base = support::text_member(*target, "base_dir");
  // The installer is taken from the chosen install's own folder, so with several installs the one
  // described in the reply is the one updated.
  const std::string program =
      support::join_path_text(support::join_path_text(support::join_path_text(base, "System"), "Installation"),
                              "ZeziruInstaller.exe");
  const auto started = machine.start_installer ? machine.start_installer(program)
                                               : std::unexpected(std::string("no installer starter"));
  if (!started) {
    reply["errorCode"] = "installer_failed";
    // started is false here but holds the program's path after a start, so a reader must accept
    // both types.
    reply["started"] = false;
    reply["error"] = "Zeziru's installer did not start: " + started.error();
    return reply;
  }
  reply["started"] = program;
  reply["_hint"] = "Zeziru's installer is running: the person approves the Windows prompt and follows its pages. Check "
                   "afterwards with action:check; zeziru_launch starts Zeziru again.";
  return reply;
}

// ---------------------------------------------------------------------------
// Zeziru's own update check

struct Edition {
  std::string product;  // its product name
  std::string key;      // its update-check key, as a provider path
};

// Accepts a number only when it fills the whole text: "2" gives 2, while "", "2 days" and a value
// beyond 64 bits give nothing. The plus sign is removed because std::from_chars does not accept
// one.
std::optional<std::int64_t> signed_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A missing value or an error ends as no number, so callers see one "cannot be read" case.
std::optional<std::int64_t> read_frequency(const Edition& e) {
  const auto out = run_unchecked("(Get-ItemProperty -LiteralPath '" + powershell::quote_literal(e.key) +
                                 "' -Name UpdatesCheckFrequency -ErrorAction Stop).UpdatesCheckFrequency");
  return out ? signed_number(*out) : std::nullopt;
}

// auto is true for any frequency but 0, and null when the value could not be read, which keeps
// "off" and "unknown" apart.
json setting_of(const Edition& e) {
  const auto value = read_frequency(e);
  return {{"edition", e.product},
          {"checkFrequency", value ? json(*value) : json(nullptr)},
          {"auto", value ? json(*value != 0) : json(nullptr)}};
}

json settings_of(const std::vector<Edition>& editions) {
  json settings = json::array();
  for (const Edition& e : editions) settings.push_back(setting_of(e));
  return settings;
}

// Skips editions whose setting is unknown and gives the first real answer, or null when there is
// none.
json first_auto(const json& settings) {
  for (const json& s : settings) {
    if (s["auto"].is_boolean()) return s["auto"];
  }
  return nullptr;
}

// Reads the editions first, and that is all it does when no switch is given. A write needs Zeziru
// closed, and its success is judged by reading the values back, not by the write alone.
json auto_check(const json& args, const Machine& machine) {
  std::vector<Edition> editions;
  // SilentlyContinue makes an absent registry key print nothing, so the list is empty and the loop
  // does not run.
  const auto listed = run_unchecked(
      "Get-ChildItem 'HKCU:\\Software\\Zeziru' -ErrorAction SilentlyContinue | ForEach-Object { $_.PSChildName }");
  std::size_t start = 0;
  const std::string text = listed.value_or("");
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    // One name per line; the trim removes the carriage return that Windows line ends leave. The
    // last line may lack a line feed, and then npos takes the rest.
    const std::string name = trimmed(std::string_view(text).substr(start, lf == std::string::npos ? lf : lf - start));
    start = lf == std::string::npos ? text.size() : lf + 1;
    if (!name.starts_with("Zeziru Designer") || name.ends_with("_Security")) continue;
    Edition e{name.find("Develop") != std::string::npos ? "Zeziru Designer Develop" : "Zeziru Designer",
              "HKCU:\\Software\\Zeziru\\" + name + "\\DesignExplorer\\Preferences\\ExtensionManager\\AutoUpdatePrefs"};
    // An edition without a readable frequency is left out altogether, so the write loop changes
    // existing settings and does not create new ones.
    if (read_frequency(e)) editions.push_back(std::move(e));
  }
  json settings = settings_of(editions);
  const json* on_arg = support::member(args, "on");
  // "enabled" is consulted when "on" is absent or is not a boolean, so "on" wins when both are
  // booleans.
  if (on_arg == nullptr || !on_arg->is_boolean()) on_arg = support::member(args, "enabled");
  if (on_arg == nullptr || !on_arg->is_boolean()) {
    // Braced lists are evaluated left to right, so auto is read from settings before the next
    // entry moves it away; swapping the two would break that.
    return {{"success", true},
            {"auto", first_auto(settings)},
            {"settings", std::move(settings)},
            {"_hint", "Zeziru's own update check for each edition: checkFrequency is its Preferences > System > "
                      "Installation setting, 0 is never. auto with on sets it, Zeziru closed."}};
  }
  const bool on = on_arg->get<bool>();
  if (machine.zeziru_running && machine.zeziru_running()) {
    return {{"success", false},
            {"errorCode", "zeziru_running"},
            {"auto", settings.empty() ? json(nullptr) : settings[0]["auto"]},
            {"settings", std::move(settings)},
            {"error", "Zeziru writes its preferences back when it exits, so its update check is set with Zeziru closed"},
            {"_hint", "zeziru_close, then call again."}};
  }
  bool write_failed = false;
  for (const Edition& e : editions) {
    const auto value = read_frequency(e);
    // Leaves alone an edition that already agrees, so turning the check on keeps an existing
    // frequency of 7 instead of resetting it to 2.
    if (!value || (*value != 0) == on) continue;
    const auto written = powershell::run_command("Set-ItemProperty -LiteralPath '" + powershell::quote_literal(e.key) +
                                                     "' -Name UpdatesCheckFrequency -Value '" + (on ? "2" : "0") +
                                                     "' -ErrorAction Stop",
                                                 {.exit_code_checked = true});
    if (!written) {
      // Stops at the first failed write; editions already written stay changed, and the settings
      // read back below show which.
      write_failed = true;
      break;
    }
  }
  settings = settings_of(editions);
  // Each edition must read back as the wanted state. A null never equals a boolean, and the empty
  // test is needed because all_of is true for an empty list.
  const bool all_on = !settings.empty() && std::ranges::all_of(settings, [&](const json& s) { return s["auto"] == on; });
  return {{"success", !write_failed && all_on},
          {"mutated", true},
          {"auto", on},
          {"settings", std::move(settings)},
          {"needsRestart", false},
          {"_hint", "Zeziru's check frequency, read back. Zeziru reads it when it starts."}};
}

// Gives the page body or a failure text that check and apply show to the caller. Only a status
// from 200 to 299 counts as a page, so a 304 or 404 becomes an error.
std::expected<std::string, std::string> fetch_downloads_page() {
  const std::string url = downloads_url();
  // The request is limited to the scheme of its own address, so plain http is allowed only when
  // the address itself uses it.
  const bool plain = url.starts_with("http://");
  const ob::HttpPostReply reply = ob::http_get(ob::HttpPost{
      .url = url, .timeout = std::chrono::seconds(kPageTimeoutSecs), .protocols = plain ? "http" : "https"});
  if (!reply.error.empty()) return std::unexpected(reply.error);
  if (reply.status < 200 || reply.status >= 300) return std::unexpected("HTTP status " + std::to_string(reply.status));
  // Version text from the page ends up in a JSON reply, and nlohmann::json by default throws when
  // it writes out invalid UTF-8.
  if (!eda_checks::jsonio::is_valid_utf8(reply.body)) return std::unexpected(std::string("the page is not text"));
  return reply.body;
}

}  // namespace

Machine live_machine() {
  return {.installs = &installs::find_zeziru_installs,
          .zeziru_running = &instance::probe_zeziru_running,
          .recent_dialog_events = [] { return dialogs::recent_dialog_events(500); },
          .document_info = [] { return project::document_info(); },
          .downloads_page = &fetch_downloads_page,
          .start_installer = [](const std::string& program) -> std::expected<void, std::string> {
            // Reports only whether the process started; the installer's exit and result are not
            // looked at here.
            auto child = win32::start_process(program, "-Update");
            if (!child) return std::unexpected(child.error());
            return {};
          }};
}

std::string downloads_url() {
  const char* setting = std::getenv("FERROLINK_DOWNLOADS_ORIGIN");
  // An unset variable and a refused origin both fall back to the default. The path is appended in
  // either case, so the setting holds an origin and not a full page address.
  const auto origin = setting != nullptr ? a365::acceptable_origin(setting) : std::nullopt;
  return origin.value_or(std::string(kDefaultOrigin)) + std::string(kDownloadsPath);
}

// Skipped pieces leave no gap, so later numbers move forward: "25.x.2" gives 25, 2. A piece must
// be a number as a whole, so "3beta" is dropped, and so is 4294967296, which overflows 32 bits.
std::vector<std::uint32_t> version_numbers(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  std::size_t start = 0;
  // Equality is allowed so that empty text or a trailing dot still yields a last, empty piece,
  // which is skipped before the loop ends.
  while (start <= text.size()) {
    const std::size_t dot = text.find('.', start);
    std::string_view piece = support::trim_unicode(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint32_t v = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (!piece.empty() && ec == std::errc() && end == piece.data() + piece.size()) numbers.push_back(v);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return numbers;
}

bool is_newer(std::string_view a, std::string_view b) {
  const auto x = version_numbers(a), y = version_numbers(b);
  for (std::size_t i = 0; i < 3; ++i) {
    // When all numbers so far are equal, the shorter version is not the newer one: 25.1 against
    // 25.1.0 is false, and 25.1.0 against 25.1 is true.
    if (i >= x.size()) return false;
    if (i >= y.size()) return true;
    if (x[i] != y[i]) return x[i] > y[i];
  }
  return false;
}

std::expected<std::string, std::string> newest_offered(std::string_view page) {
  std::optional<std::string> best;
  std::vector<std::uint32_t> best_numbers;
  std::size_t at = page.find(kVersionMarker);
  while (at != std::string_view::npos) {
    const std::size_t begin = at + kVersionMarker.size();
    const std::size_t next = page.find(kVersionMarker, begin);
    // Bounded by the next marker, so a version without a closing quote cannot run on into the
    // following one.
    const std::string_view piece = page.substr(begin, next == std::string_view::npos ? next : next - begin);
    const std::string_view candidate = piece.substr(0, piece.find('"'));
    at = next;
    // Exactly two dots are wanted, which drops "1.0" as well as a four-part build. The count of
    // numbers below then drops text such as "25.x.2", where a piece does not parse.
    if (std::ranges::count(candidate, '.') != 2) continue;
    const auto numbers = version_numbers(candidate);
    if (numbers.size() != 3) continue;
    // Vectors compare number by number from the front, and the equal sign lets a later equal
    // version replace the earlier one.
    if (!best || numbers >= best_numbers) {
      best = std::string(candidate);
      best_numbers = numbers;
    }
  }
  if (!best) return std::unexpected(std::string("the downloads page lists no version any more"));
  return *best;
}

// The entry for all three actions. Installs are looked up before the action is checked, so with
// none found even an unknown action gets the not-installed reply. Case does not matter: "Apply"
// works like "apply".
json tool_update(const json& args, const Machine& machine) {
  const std::string action = ascii_lower(support::arg_text(args, "action").value_or("check"));
  json rows = machine.installs ? machine.installs() : json::array();
  if (!rows.is_array() || rows.empty()) return support::host_app_not_installed_reply();
  if (action != "check" && action != "apply" && action != "auto") {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "action is check, apply or auto (got " + action + ")"}};
  }
  // Branches off before the builds are read, because auto does not use them and each would cost a
  // PowerShell run.
  if (action == "auto") return auto_check(args, machine);
  // Has to come before check and apply: both rely on every row having a version member, and apply
  // also reads edition.
  rows = installs_with_builds(std::move(rows));
  const bool running = machine.zeziru_running && machine.zeziru_running();
  if (action == "check") return check(std::move(rows), running, machine);
  return apply(args, rows, running, machine);
}

}  // namespace toolupdate
