// One OutJob run: the OutJob and project chosen, the project opened, the
// agent's `outjob` command sent while the watcher answers the health-check
// dialog, then the dialogs left open and the produced files listed.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "desktop/ob/ob.hpp"
#include "outputs/outputs/internal.hpp"
#include "desktop/shot/shot.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "desktop/win32/win32.hpp"
#include "zeziru/zeziru/zeziru.hpp"
#include "eda_base/jsonbound.hpp"

namespace outputs {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Applied after sorting, so a run with more files reports the first 60 by path, not whichever 60
// the disk listed first.
constexpr std::size_t kMaxFiles = 60;
// Bounds each of the watcher's two relay calls in a round, the tree read and the click. The
// request thread's join can have to wait out a call already under way.
constexpr std::uint64_t kRelaySecs = 20;
// How often the watcher's rests look whether the run is over.
constexpr auto kDoneLookEvery = 50ms;

constexpr std::string_view kRunHint =
    "files[] is what the OutJob wrote under 'Project Outputs for <project>'. A dialog means a medium needed a decision "
    "(printer/PDF path) — read dialogs[].shot.";
constexpr std::string_view kNotFoundHint =
    "Pass outjobPath (an absolute path to a .OutJob on THIS machine) and projectPath. With no outjobPath the verb runs "
    "Zeziru's bundled demo OutJob, which OPENS what it generates on the user's screen (a spreadsheet, a PDF): fine for "
    "'show me', wrong for unattended work.";

json record_json(const HealthCheckRecord& r) {
  return {{"dialog", r.dialog}, {"text", r.text}, {"answered", r.answered}, {"clicked", r.clicked}};
}

// The first health-check window of the selected instance (not its main window).
std::optional<json> health_check_window() {
  // The watcher polls for a window that appears mid-run, so each look drops the cached window list
  // first; a kept one would hide a new dialog or show a closed one.
  instance::invalidate_instance_cache();
  const json windows = instance::instance_windows();
  if (!windows.is_array()) return std::nullopt;
  for (const auto& w : windows) {
    // The main window is passed over whatever its title says, so a title that happens to hold
    // "health check" never gets a button pressed in it.
    if (support::text_member(w, "kind") == "main") continue;
    if (eda_checks::text::ascii_lower(support::text_member(w, "title")).find("health check") != std::string::npos) {
      return w;
    }
  }
  return std::nullopt;
}

// The root of a UI tree reply: its `root`, else the `root` of its `output`
// read as JSON text; null failing both.
json tree_root(const json& reply) {
  // A `root` member wins by being present, even when its value is null; `output` is parsed only
  // when there is none.
  if (const auto* root = reply.is_object() && reply.contains("root") ? &reply["root"] : nullptr) return *root;
  if (const auto output = support::text_member(reply, "output"); !output.empty()) {
    const json parsed = eda_checks::jsonio::parse_bounded(output);
    if (parsed.is_object() && parsed.contains("root")) return parsed["root"];
  }
  return nullptr;
}

}  // namespace

void ui_tree_texts(const json& node, std::vector<std::string>& texts) {
  // Depth first without recursion: a deep tree from the relay cannot exhaust the stack.
  std::vector<const json*> stack{&node};
  while (!stack.empty()) {
    const json* n = stack.back();
    stack.pop_back();
    // Anything but an object is dropped, so a null root from tree_root simply yields no texts.
    if (!n->is_object()) continue;
    if (const auto name = n->find("name"); name != n->end() && name->is_string()) {
      const auto trimmed = support::trim_unicode(name->get_ref<const std::string&>());
      if (!trimmed.empty()) texts.emplace_back(trimmed);
    }
    if (const auto children = n->find("children"); children != n->end() && children->is_array()) {
      // Pushed last to first because the stack pops from its end. For children A (with child A1)
      // and B, B then A are pushed; A is popped and pushes A1, so the order is A, A1, B. The stack
      // holds pointers into `node`, which must stay unchanged during the walk.
      for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(&*it);
    }
  }
}

void outjob_dialog_watcher(std::shared_ptr<WatchShared> shared, bool stop) {
  const std::string label = stop ? "Cancel" : "Generate Outputs";
  const auto done = [&shared] {
    std::lock_guard lock(shared->mutex);
    return shared->done;
  };
  // A rest between looks ends as soon as the run is over, so that the request
  // thread's join does not wait out the rest of it.
  const auto rest = [&done](std::chrono::nanoseconds length) { clocks::poll_until(done, length, kDoneLookEvery); };
  for (;;) {
    // The only place the loop ends: a round that has found a window still reads it, clicks and
    // records, even if the run finishes meanwhile.
    if (done()) return;
    const auto window = health_check_window();
    if (!window) {
      rest(1s);
      continue;
    }
    const json hwnd = support::member_or_null(*window, "hwnd");
    // The tree is read before the click, while the dialog is still there to read. The role filter
    // asks for text elements.
    const json tree = ob::call_relay(
        "desktop_ui_tree", {{"hwnd", hwnd}, {"maxDepth", 12}, {"maxNodes", 200}, {"roleFilter", json::array({"text"})}},
        kRelaySecs);
    HealthCheckRecord record;
    const json title = support::member_or_null(*window, "title");
    record.dialog = title.is_string() ? title : json(nullptr);
    ui_tree_texts(tree_root(tree), record.text);
    const json click = ob::call_relay("desktop_ui_click", {{"hwnd", hwnd}, {"contains", label}, {"role", "button"}}, kRelaySecs);
    // The press closes the dialog: what comes after the run (a readiness
    // guard, the next run) reads the windows afresh, not the snapshot that
    // still shows it.
    instance::invalidate_instance_cache();
    record.answered = label;
    // A press that failed is recorded too. If the window is still there in the next round, it is
    // pressed again and gets another record.
    record.clicked = support::member_or_null(click, "success");
    {
      // Held for the append alone. The relay calls above run without the mutex, so the request
      // thread can set `done` while one is in progress.
      std::lock_guard lock(shared->mutex);
      shared->records.push_back(std::move(record));
    }
    rest(2s);
    rest(1s);
  }
}

std::vector<std::string> list_files_below(const std::string& folder) {
  std::vector<std::string> out;
  if (folder.empty()) return out;
  const fs::path root = support::local_path(folder);
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    // Moved out before pop_back destroys the element; the pushes below may also reallocate the
    // stack.
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) continue;
    // A failed increment turns the iterator into the end iterator, so the rest of that folder is
    // left out and the walk goes on with the next one on the stack.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code kind_ec;
      // The entry's own error code keeps a failed type check apart from the iteration's: such an
      // entry is neither descended into nor listed.
      if (it->is_directory(kind_ec)) {
        stack.push_back(it->path());
      } else if (!kind_ec) {
        out.push_back(support::path_text(it->path().lexically_relative(root)));
      }
    }
  }
  return out;
}

std::vector<std::string> produced_files(const std::string& folder, std::size_t limit) {
  auto files = list_files_below(folder);
  // Sorting comes before the cut, so the same files give the same list whatever order the folders
  // were walked in.
  std::ranges::sort(files);
  if (files.size() > limit) files.resize(limit);
  return files;
}

std::optional<std::string> output_folder_of(const std::string& base) {
  // Either separator counts. "C:\work\amp.v2.PrjPcb" cuts at index 7 into folder "C:\work" and
  // name "amp.v2.PrjPcb"; only the last extension goes, giving "Project Outputs for amp.v2" in
  // that folder.
  const auto cut = base.find_last_of("\\/");
  if (cut == std::string::npos) return std::nullopt;
  const std::string folder = base.substr(0, cut);
  if (folder.empty()) return std::nullopt;
  const std::string name = base.substr(cut + 1);
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? std::string() : name.substr(0, dot);
  return support::join_path_text(folder, "Project Outputs for " + stem);
}

RunSeams default_seams() {
  return {[] { return zeziru::require_zeziru_ready(); },
          [](const std::string& path) { return zeziru::open_in_zeziru(path, 60); },
          [](const std::string& path, const std::string& medium, const std::string& kind, std::chrono::nanoseconds timeout) {
            return agent::call_agent(
                {agent::cmd::outjob, {{"path", path}, {"medium", medium}, {"objectKind", kind}}, std::nullopt, timeout});
          },
          [] {
            json dialogs = dialogs::scan_selected_instance_dialogs(false);
            if (!dialogs.is_array()) dialogs = json::array();
            shot::capture_window(dialogs);
            return dialogs;
          }};
}

json run_outjob(const json& args, const RunSeams& seams) {
  if (auto refusal = seams.ready()) return *refusal;
  const double started = support::now_unix_secs();
  std::string outjob = support::arg_text(args, "outjobPath")
                           .or_else([&] { return support::arg_text(args, "filePath"); })
                           .value_or(zeziru::example_outjob_path());
  // Checked before a project is opened or the watcher started, so a wrong path changes nothing in
  // Zeziru.
  if (!win32::is_file(outjob)) {
    return {{"success", false},
            {"errorCode", "outjob_not_found"},
            {"outjobPath", outjob},
            {"error", "no OutJob file at " + outjob},
            {"_hint", kNotFoundHint}};
  }
  const std::string medium = support::arg_text_or(args, "medium", "Folder Structure");
  std::optional<std::string> project = support::arg_text(args, "projectPath");
  if (!project) {
    const std::string examples = eda_checks::text::ascii_lower(zeziru::zeziru_examples_dir());
    // The example project is assumed only for an OutJob under the examples folder, compared
    // without regard to ASCII case. The empty check matters: every path starts with an empty
    // string, so without it any OutJob would get the example project.
    if (!examples.empty() && eda_checks::text::ascii_lower(outjob).starts_with(examples)) {
      project = zeziru::example_prjpcb_path();
    }
  }
  if (project) {
    json opened = seams.open_project(*project);
    // A failed open ends the run with the open's own reply, before the watcher thread exists and
    // needs joining.
    if (!support::true_member(opened, "success")) return opened;
  }
  // Only the exact text "stop" makes the watcher cancel; any other value lets generation go on.
  const bool stop = support::arg_text_or(args, "healthCheck", "continue") == "stop";
  const std::string kind = support::arg_text_or(args, "objectKind", "OutputBatch");

  auto shared = std::make_shared<WatchShared>();
  std::thread watcher(outjob_dialog_watcher, shared, stop);
  // Blocks until the agent answers or the timeout (300 by default) runs out; a health-check dialog
  // coming up meanwhile is answered from the watcher's thread.
  const json reply = seams.outjob(outjob, medium, kind, support::timeout_duration(args, 300));
  {
    std::lock_guard lock(shared->mutex);
    shared->done = true;
  }
  // The lock is released before the join: the watcher needs the mutex to read `done` and to
  // append, so joining while holding it would deadlock.
  watcher.join();
  json health = json::array();
  {
    std::lock_guard lock(shared->mutex);
    for (const auto& r : shared->records) health.push_back(record_json(r));
  }

  json dialogs = seams.open_dialogs();
  if (!dialogs.is_array()) dialogs = json::array();
  const auto folder = output_folder_of(project ? *project : outjob);
  json files = json::array();
  json output_dir = nullptr;
  std::error_code ec;
  // The error-code overload does not throw; a folder that is missing or cannot be checked leaves
  // `outputDir` null and `files` empty.
  if (folder && fs::is_directory(support::local_path(*folder), ec)) {
    output_dir = *folder;
    for (auto& f : produced_files(*folder, kMaxFiles)) files.push_back(std::move(f));
  }
  // Even when the agent reports success, a dialog left open makes the run unsuccessful. This is
  // worked out before `dialogs` is moved into the reply below.
  const bool success = support::true_member(reply, "success") && dialogs.empty();
  return {{"_hint", kRunHint},
          {"agent", support::member_or_null(reply, "data")},
          {"dialogs", std::move(dialogs)},
          {"elapsedSec", support::secs_since(started)},
          {"files", std::move(files)},
          {"healthCheck", std::move(health)},
          {"medium", medium},
          {"outjob", outjob},
          {"outputDir", std::move(output_dir)},
          {"success", success},
          {"windowEtiquette", "background"}};
}

}  // namespace outputs
