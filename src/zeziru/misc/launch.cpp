// The launch verb: starts Zeziru Designer from one install when it is not
// running, after a cold-start pruning of the agent's script projects from the
// workspaces Zeziru reopens, waits until the service sees it running and then
// hands the user's own window back (Zeziru takes the foreground as it starts).
#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "base/clocks/clocks.hpp"
#include "files/dsnwrk/dsnwrk.hpp"
#include "desktop/installs/installs.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "zeziru/misc/internal.hpp"
#include "base/progress/progress.hpp"
#include "base/support/folders.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"

namespace misc {

namespace fs = std::filesystem;
using nlohmann::json;
using support::text_member;
using namespace std::chrono_literals;

namespace {

// Used when `waitSec` is absent or not a number.
constexpr double kDefaultWaitSecs = 180;
constexpr auto kWaitPollEvery = 1s;
constexpr auto kHandBackPause = 3s;
// One key for the begin, the end and the timing sample of the same task, so the three must stay in
// step.
constexpr std::string_view kTask = "cold_start";

// The last component of an install folder, lower-cased ("\" and "/" both separate).
std::string folder_name(std::string_view base_dir) {
  while (!base_dir.empty() && (base_dir.back() == '\\' || base_dir.back() == '/')) base_dir.remove_suffix(1);
  // Trailing separators are already gone here, so "C:\Apps\X2\" gives "x2" and not an empty name.
  // A path without a separator is its own last component.
  const auto cut = base_dir.find_last_of("\\/");
  return eda_checks::text::to_lower(cut == std::string_view::npos ? base_dir : base_dir.substr(cut + 1));
}

// Either the folder name or the install's `name` is enough, so a develop build in a plainly named
// folder is still recognised.
bool is_develop_build(const json& install) {
  if (folder_name(text_member(install, "base_dir")).find("develop") != std::string::npos) return true;
  return eda_checks::text::to_lower(text_member(install, "name")).find("develop") != std::string::npos;
}

// The shortest decimal form of a double that reads back the same (180 -> "180").
std::string shortest_number(double value) {
  char buffer[64];
  // to_chars without a format writes the shortest text that round-trips. It adds no terminating
  // null, hence the string built from the range up to `end`.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

bool is_dsnwrk(const fs::path& file) {
  return eda_checks::text::iequals_ascii(support::path_text(file.extension()), ".dsnwrk");
}

// The workspace files Zeziru reopens at start: APPDATA\Zeziru\<each>\LastWorkspace\*.dsnwrk.
std::vector<fs::path> last_workspace_files() {
  // Without a usable APPDATA the list stays empty, so the launch goes on with nothing to prune.
  std::vector<fs::path> files;
  const auto appdata = support::env_folder("APPDATA");
  if (!appdata.path || appdata.path->empty() || !appdata.problem.empty()) return files;
  std::error_code ec;
  const fs::path zeziru = *appdata.path / "Zeziru";
  // The error_code forms keep a missing or unreadable folder from throwing; the walk just ends
  // with what was found so far.
  for (fs::directory_iterator it(zeziru, ec), end; !ec && it != end; it.increment(ec)) {
    // Each subfolder has its own error code, so one without a LastWorkspace folder is skipped and
    // the outer walk goes on.
    std::error_code inner;
    const fs::path last = it->path() / "LastWorkspace";
    for (fs::directory_iterator f(last, inner), fend; !inner && f != fend; f.increment(inner)) {
      if (is_dsnwrk(f->path())) files.push_back(f->path());
    }
  }
  return files;
}

// Answers the paths for which remove_agent_projects reported a removal, not every file looked at;
// launch puts the list in its reply.
json prune_last_workspaces() {
  json removed = json::array();
  for (const auto& file : last_workspace_files()) {
    if (dsnwrk::remove_agent_projects(file)) removed.push_back(support::path_text(file));
  }
  return removed;
}

// With no install asked for, any running instance counts. Otherwise the wanted exe itself must be
// among the instances, since another install may have been up before the launch.
bool wanted_is_up(const std::optional<std::string>& wanted, const std::string& exe_lower) {
  const json state = instance::instance_state();
  return support::true_member(state, "running") && (!wanted || install_running(exe_lower));
}

}  // namespace

// `exe_lower` must already be lower-cased, because only the listed side is folded here.
bool install_running(std::string_view exe_lower) {
  const json listed = instance::list_instances();
  if (!listed.is_array()) return false;
  // An instance's `exe` is its process's command line: the program path in it
  // (quoted when it holds blanks) is what names the install.
  return std::ranges::any_of(listed, [&](const json& record) {
    const std::string line = text_member(record, "exe");
    // The whole line is tried before the parsed path, so a command line that is nothing but the
    // path matches without relying on the parsing.
    return eda_checks::text::to_lower(line) == exe_lower ||
           eda_checks::text::to_lower(instance::program_path(line)) == exe_lower;
  });
}

// Answers an index into `installs`. `wanted` must be lower-case. The tests run from exact to
// loose: folder name, full base folder, then the words "develop" and "designer". A folder really
// named "develop" therefore wins over an install that merely counts as a develop build.
std::optional<std::size_t> choose_install(const json& installs, std::string_view wanted) {
  if (!installs.is_array()) return std::nullopt;
  // A full path may be given with a trailing separator: "c:\apps\x2\" is compared as "c:\apps\x2".
  std::string_view bare = wanted;
  while (!bare.empty() && (bare.back() == '\\' || bare.back() == '/')) bare.remove_suffix(1);
  // Takes the lowest index that passes, so the order of the install list decides between several
  // fits.
  const auto first = [&](auto&& test) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < installs.size(); ++i) {
      if (test(installs[i])) return i;
    }
    return std::nullopt;
  };
  if (auto i = first([&](const json& in) { return folder_name(text_member(in, "base_dir")) == wanted; })) return i;
  if (auto i = first([&](const json& in) {
        return eda_checks::text::to_lower(text_member(in, "base_dir")) == bare;
      })) {
    return i;
  }
  if (wanted == "develop") return first([](const json& in) { return is_develop_build(in); });
  if (wanted == "designer") return first([](const json& in) { return !is_develop_build(in); });
  return std::nullopt;
}

json launch(const json& args) {
  const json found = installs::find_zeziru_installs();
  // Anything but an array counts as no installs, so the code below can index and loop without
  // further checks.
  const json list = found.is_array() ? found : json::array();
  const std::optional<std::string> argument = support::arg_text(args, "install");
  std::optional<std::string> wanted;
  if (argument) wanted = eda_checks::text::to_lower(*argument);

  // With no install named, the first in the list is started; the empty-list return below keeps
  // this index valid.
  std::size_t chosen = 0;
  if (!wanted) {
    if (list.empty()) return support::host_app_not_installed_reply();
  } else if (const auto index = choose_install(list, *wanted)) {
    chosen = *index;
  } else {
    // choose_install finds nothing in an empty list too, so that case ends up here and is told
    // apart from a name that fits no install.
    if (list.empty()) return support::host_app_not_installed_reply();
    json folders = json::array();
    for (const auto& install : list) {
      const auto base = install.is_object() ? install.find("base_dir") : install.end();
      // An install without a `base_dir` still gets a null entry, so the folders line up with the
      // install list.
      folders.push_back(install.is_object() && base != install.end() ? *base : json(nullptr));
    }
    return {{"error", "no Zeziru install matches " + *wanted},
            {"errorCode", "install_not_found"},
            {"installs", folders},
            {"success", false}};
  }
  const std::string exe = text_member(list[chosen], "exe");
  const std::string exe_lower = eda_checks::text::to_lower(exe);

  // Without the relay it cannot be seen whether Zeziru runs: a launch then
  // could start one instance more beside the running one.
  if (auto relay = instance::relay_unreachable_reply()) return std::move(*relay);
  const json state = instance::instance_state();
  const bool was_running = support::true_member(state, "running");
  // Another install already running does not end the launch when a particular one was asked for
  // and is not up.
  if (was_running && (!wanted || install_running(exe_lower))) {
    return {{"_hint", "Already running \u2014 nothing launched."},
            {"alreadyRunning", true},
            {"success", true},
            {"windowEtiquette", "background"}};
  }

  const double wait_secs = [&] {
    const auto it = args.is_object() ? args.find("waitSec") : args.end();
    return args.is_object() && it != args.end() && it->is_number() ? it->get<double>() : kDefaultWaitSecs;
  }();
  // The wall-clock start feeds `startedInSec`; the deadline and the timing sample use `started`
  // from the clocks module.
  const double started_at = support::now_unix_secs();
  const auto started = clocks::now();
  // From here on every return must be preceded by end_task, or the cold-start task would stay
  // open.
  progress::begin_task(kTask, "cold", "launching Zeziru Designer");

  std::optional<std::int64_t> user_window;
  // Must be read before the spawn, since the starting Zeziru takes the foreground. With
  // `background` off it stays empty, and nothing is handed back at the end.
  if (support::flag_not_off(args, "background")) user_window = lifecycle::foreground_hwnd();

  json pruned = json::array();
  // Has to come before the spawn, because Zeziru reads these workspaces as it starts. If some
  // instance is already running the files are left alone and the reply lists none.
  if (!was_running) pruned = prune_last_workspaces();

  if (auto child = lifecycle::spawn_zeziru_helper(exe, ""); !child) {
    progress::end_task(kTask);
    return {{"error", "launch failed: " + child.error()}, {"success", false}};
  }
  // The started Zeziru is not waited on: dropping the handle leaves it running.

  const auto elapsed = [&] { return std::chrono::duration<double>(clocks::now() - started).count(); };
  bool up = false;
  // The limit is tested before each poll, not during one, so the wait can overrun by about one
  // check and one pause. A `waitSec` of 0 skips the loop and gives the timeout reply straight
  // after the spawn.
  while (elapsed() < wait_secs) {
    // Without this the poll could keep reading a cached state from before the start.
    instance::invalidate_instance_cache();
    if (wanted_is_up(wanted, exe_lower)) {
      up = true;
      break;
    }
    clocks::sleep_for(kWaitPollEvery);
  }
  // The started process is not ended on a timeout; it may still come up later, and a repeated
  // launch then finds it running.
  if (!up) {
    progress::end_task(kTask);
    return {{"error", "no Zeziru main window after " + shortest_number(wait_secs) + "s"},
            {"errorCode", "launch_timeout"},
            {"success", false}};
  }
  // Failed spawns and timeouts have returned by now, so they do not distort the timing samples.
  progress::record_timing_sample(kTask, elapsed(), "cold");
  progress::end_task(kTask);

  json returned_to = nullptr;
  if (user_window) {
    // Zeziru may still be bringing itself to the front when it is first seen running; handing back
    // at once could be undone by that.
    clocks::sleep_for(kHandBackPause);
    lifecycle::hand_back_foreground(*user_window);
    returned_to = *user_window;
  }
  const bool handed_back = !returned_to.is_null();
  return {{"_hint",
           handed_back
               ? "Zeziru is up and your own window was handed back: Zeziru launches in front of everything and "
                 "cannot be told not to. Pass background:false when the user asked to watch Zeziru come up. Next: "
                 "zeziru_readiness."
               : "Zeziru's own launch brought it to the front. Next: zeziru_readiness."},
          {"agentProjectsRemovedFromLastWorkspace", pruned},
          {"foregroundReturnedTo", returned_to},
          {"startedInSec", support::secs_since(started_at)},
          {"success", true},
          {"windowEtiquette", handed_back ? "background" : "foreground"}};
}

}  // namespace misc
