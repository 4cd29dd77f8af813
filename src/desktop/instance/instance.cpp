/*
 * Tells which Zeziru instances run, which windows they show and which instance a call works on.
 * current_snapshot asks the relay for processes and then for their windows, and shares the result
 * for under two seconds; windows_from_records sorts the windows into kinds, and instances_from
 * builds one instance from each process with a main window. select_from matches a caller's wish
 * against these, and set_selected_instance stores the choice for the calling thread's open
 * CallSelection and for the process as a whole. The snapshot, the process starts, the selection
 * and the named documents are shared state under three mutexes, which are taken one after another
 * and never nested.
 */
#include "desktop/instance/instance.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clocks/clocks.hpp"
#include "desktop/installs/installs.hpp"
#include "eda_base/jsonio.hpp"
#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "desktop/win32/win32.hpp"

namespace instance {
namespace {

using nlohmann::json;

// One probe's result, never changed once it is published: readers hold it through a shared_ptr to
// const, so a newer probe can replace it while they still read.
struct Snapshot {
  json processes;
  json windows;
  // Null when the relay answered, else its whole reply, from which relay_unreachable_reply takes
  // the reason.
  json relay_failure;
  clocks::Steady::time_point taken;
  json zeziru_windows;  // windows_from_records(windows), worked out once a probe
};

// The relay's reply when it could not be reached at all; null otherwise.
json unreachable_or_null(const json& reply) {
  // Only this code counts as unreachable. A time-out gives null here and is handled separately by
  // current_snapshot.
  return support::text_member(reply, "errorCode") == "ob_unreachable" ? reply : json(nullptr);
}

// Guards both g_snapshot and g_starts; it is not held during relay calls or walks of the process
// list.
std::mutex g_snapshot_mutex;
std::shared_ptr<const Snapshot> g_snapshot;
// The X2.exe processes of the last walk of the process list with their
// starts, and when it was taken (under g_snapshot_mutex).
struct StartedProcess {
  std::uint32_t pid = 0;
  std::uint64_t start_ms = 0;
};
struct StartsSnapshot {
  std::vector<StartedProcess> running;
  clocks::Steady::time_point taken;
  // Set by set_selected_instance when the selection changes, so that even a walk younger than two
  // seconds is checked against the running processes. A new walk clears it.
  bool recheck = false;  // its processes are asked again before it answers
};
std::optional<StartsSnapshot> g_starts;

bool younger_than_two_seconds(clocks::Steady::time_point taken) {
  // The cast drops fractions: an age of 1.9 s counts as 1 and is still young, 2.0 s is not. A
  // clock that went back by a second or more gives a negative count, which is refused as well.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(clocks::now() - taken).count();
  return age >= 0 && age < 2;
}

std::mutex g_selected_mutex;
std::optional<json> g_selected;
// Whether g_selected holds an instance, stored under the lock: the calls of
// instance-free verbs, which clear it, find it clear without the lock.
std::atomic<bool> g_any_selected{false};

constexpr auto& member = support::member_or_null_ref;


// The documents each Zeziru's main window title has named, most recent first
// (a few per process): what the user had in front before a script took it.
constexpr std::size_t kDocumentsKept = 8;
std::mutex g_named_mutex;
std::map<std::uint32_t, std::vector<std::string>> g_named;

// Called by instance_state for the window it reports, so a document is noted only when someone
// asks for the state. Windows without a usable pid or with no document name leave the list alone.
void note_named_document(const json& window) {
  const auto pid = record_pid(window);
  const json& document = member(window, "document");
  if (!pid || !document.is_string() || document.get_ref<const std::string&>().empty()) return;
  const std::string& name = document.get_ref<const std::string&>();
  std::lock_guard lock(g_named_mutex);
  auto& names = g_named[*pid];
  if (!names.empty() && names.front() == name) return;
  // Moves a known name to the front instead of listing it twice: with B, A kept, seeing A again
  // gives A, B.
  std::erase(names, name);
  names.insert(names.begin(), name);
  if (names.size() > kDocumentsKept) names.resize(kDocumentsKept);
}

// Anything that is not a whole number counts as 0, so a broken rectangle gives odd sizes but no
// exception.
std::int64_t int_of(const json& value) { return support::int_value(value).value_or(0); }

std::string text_or_empty(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Sort order of the window kinds, main windows first. Readers such as main_window_from rely on it
// when they take the first match.
int kind_rank(const json& window) {
  const std::string kind = text_or_empty(member(window, "kind"));
  if (kind == "main") return 0;
  if (kind == "script_error_modal") return 1;
  if (kind == "dialog") return 2;
  return 3;
}

// The process records of the system's own snapshot, for when the relay gives none.
json own_process_records() {
  json records = json::array();
  for (const std::uint32_t pid : win32::x2_process_ids().value_or(std::vector<std::uint32_t>{})) {
    // The image path stands in for the command line, without arguments. It is quoted so that
    // program_path can read a path with spaces whole; an unknown path leaves the text empty.
    const auto path = win32::process_image_path(pid);
    records.push_back({{"commandLine", path ? fmt::format("\"{}\"", *path) : std::string()},
                       {"pid", pid},
                       {"source", "windows"}});
  }
  return records;
}

constexpr std::string_view kProduct = "Zeziru Designer";
// The first match wins, so "Professional" has to stand before "Pro", which is a prefix of it and
// would otherwise be reported as the edition.
constexpr std::array<std::string_view, 6> kEditions = {"Develop", "Viewer", "Standard", "Professional", "Pro",
                                                       "Enterprise"};

// Only the start of the rest matters to the parse, so trimming both ends is the
// same as trimming its start.
std::string_view trim_start(std::string_view s) { return support::trim_unicode(s); }

}  // namespace

std::optional<std::uint32_t> record_pid(const json& record) {
  const auto pid = support::uint_value(member(record, "pid"));
  // Larger numbers are refused, not narrowed: 4294967296 would turn into pid 0 and could match the
  // wrong record.
  if (!pid || *pid > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*pid);
}

namespace {

// The process ids of process records, in order.
std::vector<std::uint32_t> pid_set(const json& processes) {
  std::vector<std::uint32_t> pids;
  if (!processes.is_array()) return pids;
  for (const auto& record : processes) {
    if (const auto pid = record_pid(record)) pids.push_back(*pid);
  }
  // Sorted so that two listings of the same processes compare equal whatever order they came in.
  std::ranges::sort(pids);
  return pids;
}

// The processes and windows, the last probe's for under two seconds: shared,
// so that the many lookups of one call copy only what they keep.
std::shared_ptr<const Snapshot> current_snapshot() {
  {
    std::lock_guard lock(g_snapshot_mutex);
    if (g_snapshot && younger_than_two_seconds(g_snapshot->taken)) return g_snapshot;
  }
  // Runs without the lock, so a slow relay does not block readers of the cached snapshot. Two
  // threads that find it stale may both probe; each gets its own result and the one that finishes
  // last is kept.
  const json listed = ob::call_relay("process_list", {{"nameFilter", "X2"}}, 15);
  json relay_failure = unreachable_or_null(listed);
  bool cut_short = support::text_member(listed, "errorCode") == "timeout";
  // The system's own list is used when the reply holds no "processes" array. An empty array is a
  // valid answer and is taken as it is.
  json processes = listed.is_object() && listed.contains("processes") && listed["processes"].is_array()
                       ? listed["processes"]
                       : own_process_records();
  json pids = json::array();
  for (const auto& record : processes) {
    if (const auto pid = record_pid(record)) pids.push_back(*pid);
  }
  json windows = json::array();
  // With no process there is nothing to ask about, so the second relay call is skipped and the
  // window list stays empty.
  if (!pids.empty()) {
    const json answer = ob::call_relay("desktop_enum_windows", {{"pids", pids}}, 20);
    if (answer.is_object() && answer.contains("windows") && answer["windows"].is_array()) windows = answer["windows"];
    // The first failure is the one reported; a failure of the window call counts only when the
    // process call had none.
    if (relay_failure.is_null()) relay_failure = unreachable_or_null(answer);
    cut_short = cut_short || support::text_member(answer, "errorCode") == "timeout";
  }
  json zeziru_windows = windows_from_records(windows);
  auto taken = std::make_shared<const Snapshot>(Snapshot{std::move(processes), std::move(windows),
                                                         std::move(relay_failure), clocks::now(),
                                                         std::move(zeziru_windows)});
  // A listing cut short by the calling thread's own time-out says nothing of
  // the desktop: other calls never see it.
  if (cut_short) return taken;
  bool others_run = false;
  {
    std::lock_guard lock(g_snapshot_mutex);
    // Without an earlier snapshot there is nothing to compare with, so the first probe does not
    // count as a change.
    others_run = g_snapshot && pid_set(g_snapshot->processes) != pid_set(taken->processes);
    g_snapshot = taken;
  }
  // A Zeziru that started or ended since the last probe may come from an
  // install that changed meanwhile (an installer starts the Zeziru it put in
  // place; an uninstall ends it first).
  if (others_run) installs::forget_zeziru_installs();
  return taken;
}

}  // namespace

Probe probe_x2_processes() {
  const auto taken = current_snapshot();
  return {taken->processes, taken->windows, taken->relay_failure};
}

std::optional<json> relay_unreachable_reply() {
  // Uses the cached probe when it is young enough, so asking right after a failed lookup normally
  // causes no second round of relay calls.
  const json failure = current_snapshot()->relay_failure;
  if (failure.is_null()) return std::nullopt;
  std::string why = support::text_member(failure, "error");
  // Removes the 16 characters of the prefix, since the message built below already says that the
  // relay cannot be reached.
  if (why.starts_with("ob unreachable: ")) why.erase(0, 16);
  const std::string url = ob::relay_url();
  return json{{"success", false},
              {"errorCode", "relay_unreachable"},
              {"error", fmt::format("the relay at {} cannot be reached ({}): whether Zeziru runs cannot be seen", url,
                                    why.empty() ? "no answer" : why)},
              {"relayUrl", url},
              {"_hint", "Start the relay (ovix-bridge), or point OVIX_DIRECT_API_URL at it; then send the call again."}};
}

// Works in three steps, cheapest first: a young walk answers directly, an older one after its
// processes have been asked again, and otherwise the process list is walked anew. None means that
// no process with a readable start was found.
std::optional<std::uint64_t> earliest_x2_start_unix_ms() {
  std::optional<StartsSnapshot> kept;
  {
    std::lock_guard lock(g_snapshot_mutex);
    // Copied so that the checks below run without the lock; the cache may change meanwhile, which
    // is why it is compared again before it is written.
    kept = g_starts;
  }
  const auto earliest_of = [](const std::vector<StartedProcess>& running) {
    std::optional<std::uint64_t> earliest;
    for (const auto& p : running) {
      if (!earliest || p.start_ms < *earliest) earliest = p.start_ms;
    }
    return earliest;
  };
  // An empty walk answers here as well, with none, but only while it is young: the check of older
  // walks requires at least one process.
  if (kept && !kept->recheck && younger_than_two_seconds(kept->taken)) return earliest_of(kept->running);
  // An older walk still answers while one of its processes runs: those are
  // asked one by one (each still an X2.exe with the same start, so not a new
  // process under a reused id), which is cheap where the walk is not. A
  // process started since began after all of them, so it cannot be the
  // earliest; one that ended is left out. Only when none of them runs any
  // more is the list walked again.
  if (kept && !kept->running.empty()) {
    std::vector<StartedProcess> still;
    bool unsure = false;
    for (const auto& p : kept->running) {
      const auto runs = win32::x2_process_runs(p.pid);
      if (!runs) {
        // Not knowing whether a process runs is different from knowing that it ended. Dropping it
        // could give too late a start, so the whole list is walked instead.
        unsure = true;
        break;
      }
      // A start that can no longer be read compares unequal, so such a process is left out too.
      if (*runs && win32::process_start_unix_ms(p.pid) == p.start_ms) still.push_back(p);
    }
    if (!unsure && !still.empty()) {
      // Must be worked out before the list is moved into the cache.
      const auto earliest = earliest_of(still);
      std::lock_guard lock(g_snapshot_mutex);
      // Kept unless the cache was forgotten or replaced meanwhile.
      if (g_starts && g_starts->taken == kept->taken) g_starts->running = std::move(still);
      return earliest;
    }
  }
  // The process list is read outside the lock.
  std::vector<StartedProcess> running;
  for (const auto pid : win32::x2_process_ids().value_or(std::vector<std::uint32_t>{})) {
    // Processes whose start cannot be read are skipped, as they could not be compared.
    if (const auto started = win32::process_start_unix_ms(pid)) running.push_back({pid, *started});
  }
  const auto earliest = earliest_of(running);
  std::lock_guard lock(g_snapshot_mutex);
  // Replaces the kept walk with a fresh time and with recheck back at false.
  g_starts = StartsSnapshot{std::move(running), clocks::now()};
  return earliest;
}

// Makes the next lookup probe anew. The selected instance and the documents named so far are kept.
// The lock is released before the installs are forgotten, as that takes a lock of its own.
void invalidate_instance_cache() {
  {
    std::lock_guard lock(g_snapshot_mutex);
    g_snapshot.reset();
    g_starts.reset();
  }
  installs::forget_zeziru_installs();
}

// Brings the rectangle shapes a record may hold to left, top, width and height. An object that has
// a width is passed on unchanged; edges, as an object or as an array in the order left, top,
// right, bottom, are converted: [100, 50, 900, 650] gives width 800 and height 600. Any other
// shape gives none.
std::optional<json> window_rect(const json& record) {
  const json& rect = member(record, "rect");
  if (rect.is_object()) {
    if (rect.contains("width")) return rect;
    const std::int64_t left = int_of(member(rect, "left"));
    const std::int64_t top = int_of(member(rect, "top"));
    return json{{"height", int_of(member(rect, "bottom")) - top},
                {"left", left},
                {"top", top},
                {"width", int_of(member(rect, "right")) - left}};
  }
  if (rect.is_array() && rect.size() == 4) {
    const std::int64_t left = int_of(rect[0]);
    const std::int64_t top = int_of(rect[1]);
    return json{{"height", int_of(rect[3]) - top}, {"left", left}, {"top", top}, {"width", int_of(rect[2]) - left}};
  }
  return std::nullopt;
}

json windows_from_records(const json& records) {
  json out = json::array();
  if (!records.is_array()) return out;
  for (const auto& record : records) {
    const json& visible = member(record, "visible");
    // Only an explicit false hides a window; a record without the flag counts as visible.
    if (visible.is_boolean() && !visible.get<bool>()) continue;
    const auto rect = window_rect(record);
    if (rect) {
      const json& w = member(*rect, "width");
      const json& h = member(*rect, "height");
      // Both sides must be under 20 for a window to be dropped: 15 by 15 goes, 15 by 300 stays. A
      // window without a rectangle is kept, since its size is unknown.
      if (w.is_number_integer() && h.is_number_integer() && int_of(w) < 20 && int_of(h) < 20) continue;
    }
    const json& title = member(record, "title");
    const json& class_name = member(record, "className");
    const json& enabled = member(record, "enabled");
    json window = {{"className", class_name.is_string() ? class_name : json("")},
                   {"enabled", enabled.is_null() ? json(true) : enabled},
                   {"hwnd", member(record, "hwnd")},
                   {"pid", member(record, "pid")},
                   {"rect", rect ? *rect : json(nullptr)},
                   {"title", title.is_string() ? title : json("")},
                   {"visible", true}};
    const std::string title_text = text_or_empty(window["title"]);
    const std::string class_text = text_or_empty(window["className"]);
    // The title is tested before the class, so a window whose title parses as a main window is
    // "main" whatever its class. "#32770" further down is the class of standard Windows dialogs.
    if (const auto parsed = parse_main_window_title(title_text)) {
      window["kind"] = "main";
      window["adVersion"] = (*parsed)["adVersion"];
      window["document"] = (*parsed)["document"];
      window["edition"] = (*parsed)["edition"];
    } else if (title_text == "X2") {
      window["kind"] = "script_error_modal";
    } else if (class_text == "TMessageForm" || class_text == "#32770") {
      window["kind"] = "dialog";
    } else {
      window["kind"] = "other";
    }
    out.push_back(std::move(window));
  }
  // The stable sort keeps the relay's order among windows of the same kind.
  std::stable_sort(out.begin(), out.end(), [](const json& a, const json& b) { return kind_rank(a) < kind_rank(b); });
  return out;
}

json instance_windows() { return current_snapshot()->zeziru_windows; }

// The key is the folder that holds the program, the last path piece but one: "C:\Program
// Files\Zeziru\AD24\X2.EXE" gives AD24. With fewer than two pieces, or no command line, it is made
// from the pid, such as pid1234.
std::string install_key(const json& command_line, std::uint64_t pid) {
  if (command_line.is_string()) {
    std::string text = command_line.get<std::string>();
    std::replace(text.begin(), text.end(), '/', '\\');
    std::vector<std::string_view> pieces;
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto cut = rest.find('\\');
      const std::string_view piece = rest.substr(0, cut);
      // Empty pieces are skipped, so doubled separators do not shift the count from the end.
      if (!piece.empty()) pieces.push_back(piece);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    if (pieces.size() >= 2) return std::string(pieces[pieces.size() - 2]);
  }
  return fmt::format("pid{}", pid);
}

json instances_from(const json& processes, const json& windows) {
  json out = json::array();
  std::vector<std::uint32_t> seen;
  for (const auto& window : windows) {
    if (text_or_empty(member(window, "kind")) != "main") continue;
    const auto pid = record_pid(window);
    // One instance for each process: the first main window listed stands for it, and further ones
    // are passed over.
    if (!pid || std::ranges::find(seen, *pid) != seen.end()) continue;
    seen.push_back(*pid);
    json command_line = nullptr;
    if (processes.is_array()) {
      for (const auto& record : processes) {
        // The window's pid is known to be present here, so a record without one cannot match.
        if (record_pid(record) == pid) {
          const json& text = member(record, "commandLine");
          if (text.is_string()) command_line = text;
          break;
        }
      }
    }
    const json& edition = member(window, "edition");
    // A title that names no edition is shown as "Designer". The "exe" value below is the whole
    // command line, or null when the process has none on record.
    out.push_back({{"adVersion", member(window, "adVersion")},
                   {"document", member(window, "document")},
                   {"edition", edition.is_string() ? edition : json("Designer")},
                   {"exe", command_line},
                   {"hwnd", member(window, "hwnd")},
                   {"key", install_key(command_line, *pid)},
                   {"pid", *pid},
                   {"title", member(window, "title")}});
  }
  // Ordered by pid, so the list does not change when windows swap places on the desktop.
  std::stable_sort(out.begin(), out.end(),
                   [](const json& a, const json& b) { return record_pid(a).value_or(0) < record_pid(b).value_or(0); });
  return out;
}

json list_instances() {
  // Processes and windows come from the same snapshot; two separate lookups could fall on
  // different probes and not fit together.
  const auto taken = current_snapshot();
  return instances_from(taken->processes, taken->zeziru_windows);
}

// Picks one instance from a caller's wish: a null or blank wish or "auto" works only with a single
// instance, then an exact pid or key is tried, then a part of the words. Every error carries the
// "instances" list, so the caller can choose again.
std::expected<json, json> select_from(const json& instances, const json& wanted) {
  if (!instances.is_array() || instances.empty()) {
    return std::unexpected(json{{"success", false},
                                {"error", "no Zeziru is running"},
                                {"errorCode", "zeziru_not_running"},
                                {"instances", json::array()}});
  }
  std::string text;
  if (wanted.is_string()) {
    text = std::string(support::trim_unicode(wanted.get_ref<const std::string&>()));
  } else if (!wanted.is_null() && !support::nesting_within(wanted)) {
    // Never rendered: a value that deep matches no instance.
    return std::unexpected(json{{"success", false},
                                {"error", "no running Zeziru matches instance=(a value nested too deeply)"},
                                {"errorCode", "instance_not_found"},
                                {"instances", instances}});
  } else if (!wanted.is_null()) {
    text = eda_checks::jsonio::dump(wanted);
    while (text.starts_with('"')) text.erase(0, 1);
    while (text.ends_with('"')) text.pop_back();
  }
  // Lower-cased once here; the keys and words below are lower-cased the same way before they are
  // compared.
  text = eda_checks::text::to_lower(text);

  if (text.empty() || text == "auto") {
    if (instances.size() == 1) return instances[0];
    return std::unexpected(json{
        {"success", false},
        {"error", fmt::format("{} Zeziru instances are running \u2014 say which one", instances.size())},
        {"errorCode", "ambiguous_instance"},
        {"instances", instances},
        {"_hint",
         "pass instance: a pid, a key (e.g. 'ADDevelop'), or a word from the edition/title (e.g. 'develop')"}});
  }
  // Exact matches are tried over all instances first, so the pid "12" finds its process even if an
  // earlier instance has 12 somewhere in its title.
  for (const auto& candidate : instances) {
    const auto pid = record_pid(candidate);
    if ((pid && std::to_string(*pid) == text) || eda_checks::text::to_lower(text_or_empty(member(candidate, "key"))) == text) {
      return candidate;
    }
  }
  // Any part of edition, key or title will do, and the first hit wins: "develop" finds an instance
  // of edition "Develop".
  for (const auto& candidate : instances) {
    const std::string words = eda_checks::text::to_lower(fmt::format("{} {} {}", text_or_empty(member(candidate, "edition")),
                                                                 text_or_empty(member(candidate, "key")),
                                                                 text_or_empty(member(candidate, "title"))));
    if (words.find(text) != std::string::npos) return candidate;
  }
  return std::unexpected(json{{"success", false},
                              {"error", fmt::format("no running Zeziru matches instance={}", text)},
                              {"errorCode", "instance_not_found"},
                              {"instances", instances}});
}

std::expected<json, json> select_instance(const json& wanted) {
  auto chosen = select_from(list_instances(), wanted);
  // Without the relay there are no windows and hence no instances, so "not running" could be
  // untrue. In that case the reply says that the relay is unreachable.
  if (!chosen && support::text_member(chosen.error(), "errorCode") == "zeziru_not_running") {
    if (auto relay = relay_unreachable_reply()) return std::unexpected(std::move(*relay));
  }
  return chosen;
}

namespace {

// The selection of the call running on this thread, while a CallSelection is open.
struct CallState {
  // Tells a call that has chosen nothing from a thread with no open call; selected_instance treats
  // the two differently.
  bool open = false;
  std::optional<json> chosen;
};
// One for each thread, so calls running side by side do not see each other's choice.
thread_local CallState t_call;

}  // namespace

// Holds the state that was in force before the scope opened, which is what lets scopes nest.
struct CallSelection::Outer {
  CallState state;
};

CallSelection::CallSelection() : outer_(std::make_unique<Outer>(Outer{std::move(t_call)})) {
  // Starts the call without a selection: one made by an outer scope does not carry over into it.
  t_call = CallState{true, std::nullopt};
}

// Puts the outer state back. Scopes must therefore end on the thread that opened them and in
// reverse order.
CallSelection::~CallSelection() { t_call = std::move(outer_->state); }

void set_selected_instance(std::optional<json> chosen) {
  // Copied, not moved, because the value is still needed for the process-wide selection below.
  if (t_call.open) t_call.chosen = chosen;
  if (!chosen && !g_any_selected.load(std::memory_order_acquire)) return;  // clear already
  bool changed = false;
  {
    std::lock_guard lock(g_selected_mutex);
    // Compared before the assignment, as the old value is gone afterwards.
    changed = g_selected != chosen;
    g_selected = std::move(chosen);
    g_any_selected.store(g_selected.has_value(), std::memory_order_release);
  }
  if (changed) {
    std::lock_guard lock(g_snapshot_mutex);
    // The kept starts are marked, not dropped: the next question asks their processes again, which
    // is cheaper than a new walk. This lock is taken only after the selection's lock is released.
    if (g_starts) g_starts->recheck = true;
  }
}

std::optional<json> selected_instance() {
  // An open call sees only its own choice, even when that is none; the process-wide selection may
  // come from another thread.
  if (t_call.open) return t_call.chosen;
  std::lock_guard lock(g_selected_mutex);
  return g_selected;
}

std::optional<json> main_window_from(const json& windows, const std::optional<json>& selected) {
  // Points into the given windows, so nothing is copied until the chosen window is returned.
  std::vector<const json*> mains;
  if (windows.is_array()) {
    for (const auto& window : windows) {
      if (text_or_empty(member(window, "kind")) == "main") mains.push_back(&window);
    }
  }
  if (mains.empty()) return std::nullopt;
  if (selected) {
    if (const auto pid = record_pid(*selected)) {
      for (const json* window : mains) {
        if (record_pid(*window) == pid) return *window;
      }
    }
  }
  // Reached without a selection, or when the selected process shows no main window: the first one
  // listed then stands in.
  return *mains.front();
}

std::optional<json> main_window_of_instance() { return main_window_from(instance_windows(), selected_instance()); }

json instance_state() {
  const auto window = main_window_of_instance();
  if (!window) {
    // A null "running" means unknown, unlike false: the relay could not be reached, so the absence
    // of a window proves nothing.
    if (auto relay = relay_unreachable_reply()) return {{"relay", std::move(*relay)}, {"running", nullptr}};
    return {{"running", false}};
  }
  note_named_document(*window);
  return {{"adVersion", member(*window, "adVersion")}, {"document", member(*window, "document")},
          {"edition", member(*window, "edition")},     {"hwnd", member(*window, "hwnd")},
          {"pid", member(*window, "pid")},             {"running", true}};
}

std::vector<std::string> documents_named(std::uint32_t pid) {
  // Returns a copy made under the lock, most recent name first; a pid not seen yet gives an empty
  // list.
  std::lock_guard lock(g_named_mutex);
  const auto it = g_named.find(pid);
  return it == g_named.end() ? std::vector<std::string>() : it->second;
}

bool probe_zeziru_running() {
  const nlohmann::json state = instance_state();
  const auto it = state.find("running");
  // The type is checked first because "running" may be null, and reading that as a bool would
  // throw. Unknown therefore counts as not running here.
  return it != state.end() && it->is_boolean() && it->get<bool>();
}

// Splits a title at the product name: "Board.PcbDoc - Zeziru Designer Develop (24.1.2)" gives the
// document "Board.PcbDoc", the edition "Develop" and the version "24.1.2". Parts that are missing
// become null; none means that this is no main window.
std::optional<nlohmann::json> parse_main_window_title(std::string_view title) {
  const auto at = title.find(kProduct);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim_start(title.substr(at + kProduct.size()));
  // Text that merely ends in the product name, such as "About Zeziru Designer", is refused, while
  // the bare product name still counts as a main window.
  if (at != 0 && rest.empty()) return std::nullopt;

  nlohmann::json edition = nullptr;
  for (const auto word : kEditions) {
    if (rest.starts_with(word)) {
      edition = std::string(word);
      rest = trim_start(rest.substr(word.size()));
      break;
    }
  }
  nlohmann::json version = nullptr;
  if (rest.starts_with('(')) {
    // Without a closing bracket the version stays null instead of taking in the rest of the title.
    if (const auto close = rest.find(')'); close != std::string_view::npos) {
      version = std::string(rest.substr(1, close - 1));
      rest = trim_start(rest.substr(close + 1));
    }
  }
  nlohmann::json document = nullptr;
  // The name needs at least one character before the three of " - ", hence at least 4. In the
  // example above the product starts at 15, so the first 12 characters are the document.
  if (at >= 4 && title.substr(0, at).ends_with(" - ")) document = std::string(title.substr(0, at - 3));
  return nlohmann::json{{"adVersion", std::move(version)}, {"document", std::move(document)}, {"edition", std::move(edition)}};
}

// A quoted path runs to the closing quote, or to the end if there is none. An unquoted one ends at
// the first space, so a path with spaces comes back whole only when it is quoted.
std::string program_path(std::string_view command_line) {
  const std::string_view text = support::trim_unicode(command_line);
  if (text.starts_with('"')) {
    const std::string_view rest = text.substr(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(text.substr(0, text.find(' ')));
}

}  // namespace instance
