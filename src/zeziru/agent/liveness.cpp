// Where the resident agents' inboxes are, and whether a loop is alive, fresh,
// left behind by a loop that died, or must be started again. Nothing is kept
// in memory except the two records the round trip keeps up to date.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/records.hpp"
#include "desktop/instance/instance.hpp"
#include "base/support/folders.hpp"
#include "base/support/support.hpp"
#include "desktop/win32/win32.hpp"

namespace agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The limits below are strict or inclusive on purpose: a beat exactly 60 s old is not alive and
// one exactly 3 s old is not fresh, while exactly 15 s is not yet old.
constexpr auto kAliveBelow = 60s;
constexpr auto kFreshBelow = 3s;
// Between 15 s and 60 s the two judgements overlap: with a beat 20 s old agent_alive still says
// yes, yet agent_needs_restart may ask for a restart. call_agent therefore tests both.
constexpr auto kOldAfter = 15s;

// The records of each inbox: calls to different instances run at once, each
// on its own inbox, and never overwrite each other's records.
std::mutex g_in_flight_mutex;
// An inbox without an entry has no command in flight. Keys are compared as paths, so writers and
// readers must spell an inbox the same way; agent_inbox_dir gives that spelling.
std::map<fs::path, InFlight> g_in_flight;
std::mutex g_pending_mutex;
std::map<fs::path, PendingRequest> g_pending;
// Inboxes whose agent runs a command the caller stopped waiting for, and since when.
std::mutex g_busy_mutex;
// Entries are written by set_busy_since and dropped by heartbeat_fresh once the loop has beaten
// after the noted time.
std::map<fs::path, std::chrono::system_clock::time_point> g_busy_since;

// An empty value erases the entry instead of storing an empty one, so code that walks the map,
// such as any_in_flight_command, meets real records alone.
template <typename Record>
void set_record(std::mutex& mutex, std::map<fs::path, Record>& records, const fs::path& inbox,
                std::optional<Record> value) {
  std::lock_guard lock(mutex);
  if (value) {
    records.insert_or_assign(inbox, std::move(*value));
  } else {
    records.erase(inbox);
  }
}

// The copy is made under the lock, so the caller can go on using it while another thread replaces
// or erases the entry.
template <typename Record>
std::optional<Record> record_of(std::mutex& mutex, const std::map<fs::path, Record>& records, const fs::path& inbox) {
  std::lock_guard lock(mutex);
  const auto it = records.find(inbox);
  if (it == records.end()) return std::nullopt;
  return it->second;
}

// The wall-clock age of a file's last write; none when it cannot be read or lies in the future.
std::optional<std::chrono::nanoseconds> file_age(const fs::path& file) {
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  // File times count from another epoch than the system clock, so they must be converted before
  // the two can be subtracted.
  const auto when = std::chrono::file_clock::to_sys(written);
  const auto age = std::chrono::system_clock::now() - when;
  if (age < std::chrono::nanoseconds::zero()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(age);
}

// A plain text search rather than a parse: it also works on a marker that is half written, and it
// matches the quoted word at any depth.
bool holds_quoted(std::string_view text, std::string_view key) {
  return text.find("\"" + std::string(key) + "\"") != std::string_view::npos;
}

// Whether an X2.exe process runs: that process is asked alone; when it
// cannot be, the process list is read, at most every 200 ms however many
// waiting calls ask.
bool x2_running(std::uint32_t pid) {
  if (const auto runs = win32::x2_process_runs(pid)) return *runs;
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point read_at;
  static std::optional<std::vector<std::uint32_t>> pids;
  std::optional<std::vector<std::uint32_t>> current;
  {
    std::lock_guard lock(mutex);
    if (pids && std::chrono::steady_clock::now() - read_at < 200ms) current = pids;
  }
  // The list is read outside the lock so other threads are not held up meanwhile; two may then
  // read it at once, and the later store wins. A failed read is stored as empty, which makes the
  // next call read again instead of waiting out the 200 ms.
  if (!current) {
    current = win32::x2_process_ids();
    std::lock_guard lock(mutex);
    pids = current;
    read_at = std::chrono::steady_clock::now();
  }
  // A list that cannot be read proves nothing.
  return !current || std::ranges::find(*current, pid) != current->end();
}

// The last beat of each inbox whose loop a waiting call found dead.
std::mutex g_dead_mutex;
// An entry holds for one exact write time of "hb.txt". The next beat changes that time and voids
// the verdict, so nothing has to remove the entry.
std::map<fs::path, fs::file_time_type> g_dead_beats;

void mark_dead_beat(const fs::path& inbox) {
  std::error_code ec;
  const auto written = fs::last_write_time(inbox / "hb.txt", ec);
  if (ec) return;
  std::lock_guard lock(g_dead_mutex);
  g_dead_beats.insert_or_assign(inbox, written);
}

// Cuts off rather than rounds: 5678 ms gives 56 tenths, printed as "5.6".
std::string one_decimal_secs(std::chrono::nanoseconds d) {
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

// Without a usable LOCALAPPDATA the path still comes out, under the public folder, so callers get
// a path in every case and must ask bridge_cache_problem whether it may be used.
fs::path bridge_cache_dir() {
  const auto local = support::env_folder("LOCALAPPDATA").path;
  std::string base = local && !local->empty() ? support::path_text(*local) : std::string("C:\\Users\\Public");
  for (const char* piece : {"Ovix Bridge", "bridges-cache", "zeziru"}) base = support::join_path_text(base, piece);
  return support::utf8_path(base);
}

std::string bridge_cache_problem() { return support::env_folder("LOCALAPPDATA").problem; }

fs::path agent_root_dir() {
  return support::utf8_path(support::join_path_text(support::path_text(bridge_cache_dir()), "agent"));
}

// The selected instance decides the folder: with a non-empty text "key" it is a subfolder of the
// root, otherwise the root itself. The answer changes with the selection, so a round trip takes
// the inbox once and passes it along.
fs::path agent_inbox_dir() {
  fs::path inbox = agent_root_dir();
  if (const auto selected = instance::selected_instance(); selected && selected->is_object()) {
    const auto key = selected->find("key");
    if (key != selected->end() && key->is_string() && !key->get_ref<const std::string&>().empty()) {
      inbox = support::utf8_path(support::join_path_text(support::path_text(inbox), key->get<std::string>()));
    }
  }
  // A folder variable this machine cannot use creates nothing: the agent
  // calls answer the problem instead.
  std::error_code ec;
  // A failure to create the folder is not reported here; it shows when a file is to be written
  // into the inbox.
  if (bridge_cache_problem().empty()) fs::create_directories(inbox, ec);
  return inbox;
}

std::optional<std::chrono::nanoseconds> heartbeat_age(const fs::path& folder) { return file_age(folder / "hb.txt"); }

bool agent_alive() {
  const auto age = heartbeat_age(agent_inbox_dir());
  return age && *age < kAliveBelow;
}

bool heartbeat_fresh() {
  const fs::path inbox = agent_inbox_dir();
  const auto age = heartbeat_age(inbox);
  if (!age || *age >= kFreshBelow) return false;
  // A beat from before a command the agent still runs is an old one: fresh
  // again once the loop has beaten after it.
  std::optional<std::chrono::system_clock::time_point> busy;
  {
    std::lock_guard lock(g_busy_mutex);
    if (const auto it = g_busy_since.find(inbox); it != g_busy_since.end()) busy = it->second;
  }
  if (!busy) return true;
  if (!heartbeat_written_since(inbox, *busy)) return false;
  std::lock_guard lock(g_busy_mutex);
  // The lock was released while the heartbeat file was read, so another call may have noted a
  // later time since. Erasing only the time that was checked keeps that newer note.
  if (const auto it = g_busy_since.find(inbox); it != g_busy_since.end() && it->second == *busy) g_busy_since.erase(it);
  return true;
}

// The root comes first because an instance without a key has its inbox there. An unreadable root
// ends the walk quietly, and the root alone or the folders found so far are returned.
std::vector<fs::path> inbox_folders() {
  const fs::path root = agent_root_dir();
  std::vector<fs::path> out{root};
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) out.push_back(it->path());
  }
  return out;
}

// Ages are cut to milliseconds and given in seconds, so 1234 ms becomes 1.234.
std::vector<LiveInbox> list_agent_inboxes() {
  std::vector<LiveInbox> out;
  for (const auto& folder : inbox_folders()) {
    const auto age = heartbeat_age(folder);
    if (!age || *age >= kAliveBelow) continue;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*age).count();
    out.push_back({folder, static_cast<double>(ms) / 1000.0});
  }
  return out;
}

std::optional<LiveInbox> freshest_agent_inbox() {
  auto live = list_agent_inboxes();
  if (live.empty()) return std::nullopt;
  return live.front();
}

// An inbox counts as left behind when its marker names a start but no stop, marker and beat are
// both older than 15 s (or there is no beat), and the marker was written after the earliest X2
// process started.
std::vector<fs::path> find_stale_agent() {
  // The processes are asked only once a marker needs it: with the loop
  // beating, or no loop started, no process is looked at.
  std::optional<std::optional<std::uint64_t>> reference_ms;
  std::vector<fs::path> stale;
  for (const auto& folder : inbox_folders()) {
    const fs::path marker = folder / "agent.json";
    const auto text = support::read_file_bytes(marker);
    const auto age = file_age(marker);
    if (!text || !age) continue;
    if (!holds_quoted(*text, "startedTick") || holds_quoted(*text, "stoppedTick")) continue;
    // A young marker belongs to a loop that may not have beaten yet, so it gets 15 s before a
    // missing beat counts against it.
    if (*age <= kOldAfter) continue;
    if (const auto beat = heartbeat_age(folder); beat && *beat <= kOldAfter) continue;
    if (!reference_ms) reference_ms = instance::earliest_x2_start_unix_ms();
    // The start time is asked once, at the first candidate, so the list is still empty here.
    // Without it a marker cannot be tied to a running process, and no restart is claimed.
    if (!*reference_ms) return {};
    const auto reference = std::chrono::system_clock::time_point(std::chrono::milliseconds(**reference_ms));
    const auto written = std::chrono::system_clock::now() - *age;
    // A marker older than the process was left by an earlier run of Zeziru and says nothing about
    // the engine that runs now.
    if (written <= reference) continue;
    stale.push_back(folder);
  }
  return stale;
}

// The prefix must open the title, while the extension may stand anywhere after it, because a
// window title can go on behind the file name: "OvixAgent_7.pas - X" matches.
bool agent_script_name_matches(std::string_view text) {
  std::string lower(text);
  // The unsigned char matters: std::tolower is undefined for the negative values that bytes above
  // 127 have in a signed char.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.starts_with("ovixagent_") &&
         (lower.find(".prjscr") != std::string::npos || lower.find(".pas") != std::string::npos);
}

std::string main_window_title() {
  const auto main = instance::main_window_of_instance();
  if (!main || !main->is_object()) return {};
  const auto title = main->find("title");
  return title != main->end() && title->is_string() ? title->get<std::string>() : std::string();
}

// The order matters. A command in flight keeps the agent from beating, so old beats prove nothing
// then; a left-behind marker is enough by itself; the window title needs the heartbeats to agree.
bool agent_needs_restart() {
  if (in_flight_command()) return false;
  if (!instance::probe_zeziru_running()) return false;
  if (!find_stale_agent().empty()) return true;
  if (!agent_script_name_matches(main_window_title())) return false;
  bool any = false;
  for (const auto& folder : inbox_folders()) {
    const auto age = heartbeat_age(folder);
    if (!age) continue;
    any = true;
    if (*age <= kOldAfter) return false;
  }
  // At least one heartbeat must exist and each one found must be older than 15 s. With no
  // heartbeat file at all the title alone does not call for a restart.
  return any;
}

std::optional<std::chrono::system_clock::time_point> process_start_time(std::uint32_t pid) {
  const auto ms = win32::process_start_unix_ms(pid);
  if (!ms) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(*ms));
}

LoopWatch watch_loop(const fs::path& inbox) {
  // Whether a beat existed at the start is kept, because loop_gone takes a missing heartbeat file
  // as a death only when there was one before.
  LoopWatch watch{inbox, std::nullopt, heartbeat_age(inbox).has_value()};
  if (const auto selected = instance::selected_instance(); selected && selected->is_object()) {
    if (const auto pid = support::uint_value(support::member_or_null(*selected, "pid")); pid && *pid <= UINT32_MAX) {
      // Only a process that runs now is watched: a record of one that has
      // gone already says nothing about this loop.
      if (x2_running(static_cast<std::uint32_t>(*pid))) watch.pid = static_cast<std::uint32_t>(*pid);
    }
  }
  return watch;
}

// Evidence is weighed from strongest to weakest: the process ended, the heartbeat file vanished,
// the beats stopped. An empty result means no death is proven and the caller goes on waiting.
std::optional<nlohmann::json> loop_gone(const LoopWatch& watch, bool command_running) {
  using nlohmann::json;
  const auto age = heartbeat_age(watch.inbox);
  const json age_sec = age ? json(static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(*age).count()) / 1000.0)
                           : json(nullptr);
  if (watch.pid && !x2_running(*watch.pid)) {
    return json{{"success", false},
                {"errorCode", "zeziru_not_running"},
                {"error", "the Zeziru process (pid " + std::to_string(*watch.pid) + ") the agent ran in has ended"},
                {"pid", *watch.pid},
                {"processAlive", false},
                {"heartbeatAgeSec", age_sec},
                {"_hint", "zeziru_launch, then send the call again"}};
  }
  if (!watch.heartbeat_seen) return std::nullopt;
  if (!age) {
    return json{{"success", false},
                {"errorCode", "agent_died"},
                {"error", "the agent loop ended: its heartbeat file is gone"},
                {"processAlive", watch.pid.has_value()},
                {"heartbeatAgeSec", nullptr},
                {"_hint", "send the call again: the next call starts the agent loop anew"}};
  }
  // While a command runs the agent does not beat, so an old beat counts only when the caller knows
  // of no running command.
  if (!command_running && *age > kBeatLostAfter) {
    // The beat may still be under 60 s old, which agent_alive accepts. Noting it makes
    // loop_judged_dead turn the next call towards a start instead of the same dead loop.
    mark_dead_beat(watch.inbox);
    return json{{"success", false},
                {"errorCode", "agent_died"},
                {"error", "the agent loop stopped beating " + one_decimal_secs(*age) +
                              " s ago and takes no command: it is no longer running"},
                {"processAlive", watch.pid.has_value()},
                {"heartbeatAgeSec", age_sec},
                {"_hint", "zeziru_check_dialogs (a box may hold Zeziru), then send the call again: the next call starts "
                          "the agent loop anew"}};
  }
  return std::nullopt;
}

bool loop_judged_dead(const fs::path& inbox) {
  std::error_code ec;
  const auto written = fs::last_write_time(inbox / "hb.txt", ec);
  if (ec) return false;
  std::lock_guard lock(g_dead_mutex);
  const auto it = g_dead_beats.find(inbox);
  return it != g_dead_beats.end() && it->second == written;
}

// A beat written exactly at the given moment counts as written since.
bool heartbeat_written_since(const fs::path& folder, std::chrono::system_clock::time_point since) {
  std::error_code ec;
  const auto written = fs::last_write_time(folder / "hb.txt", ec);
  if (ec) return false;
  return std::chrono::file_clock::to_sys(written) >= since;
}

std::optional<InFlight> in_flight_command() { return record_of(g_in_flight_mutex, g_in_flight, agent_inbox_dir()); }

std::optional<PendingRequest> pending_request() { return record_of(g_pending_mutex, g_pending, agent_inbox_dir()); }

// Looks across all inboxes, unlike in_flight_command, which asks for the selected instance's
// inbox; the command that has run longest is returned.
std::optional<InFlight> any_in_flight_command() {
  std::lock_guard lock(g_in_flight_mutex);
  std::optional<InFlight> oldest;
  for (const auto& [inbox, record] : g_in_flight) {
    if (!oldest || record.since < oldest->since) oldest = record;
  }
  return oldest;
}

std::vector<PendingRequest> pending_requests() {
  std::lock_guard lock(g_pending_mutex);
  std::vector<PendingRequest> out;
  out.reserve(g_pending.size());
  for (const auto& [inbox, record] : g_pending) out.push_back(record);
  return out;
}

// Serves a caller that already holds its inbox, so a change of the selected instance in between
// cannot lead it to another record.
std::optional<InFlight> records::in_flight_of(const fs::path& inbox) {
  return record_of(g_in_flight_mutex, g_in_flight, inbox);
}

namespace records {

void set_in_flight(const fs::path& inbox, std::optional<InFlight> value) {
  set_record(g_in_flight_mutex, g_in_flight, inbox, std::move(value));
}

void set_pending(const fs::path& inbox, std::optional<PendingRequest> value) {
  set_record(g_pending_mutex, g_pending, inbox, std::move(value));
}

// A later call overwrites the earlier time, so the loop must beat after the latest abandoned
// command to be fresh again.
void set_busy_since(const fs::path& inbox, std::chrono::system_clock::time_point since) {
  std::lock_guard lock(g_busy_mutex);
  g_busy_since[inbox] = since;
}

}  // namespace records
}  // namespace agent
