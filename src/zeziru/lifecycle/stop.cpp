// Stopping agent loops: stop files dropped into the right inboxes and a wait
// until those loops have left the live-inbox list. Every stop is cooperative:
// a loop that ignores its stop file is reported, never forced. Beside them the
// small readers that start, recovery and the close watchdog share.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "eda_base/jsonio.hpp"
#include "base/platform/platform.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "base/trace/trace.hpp"

namespace lifecycle {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Each wait measures this from its own start, so a start that stops an outdated loop and then a
// stranded one can spend up to 12 s on each.
constexpr auto kStopWait = 12s;
constexpr auto kStopPollEvery = 200ms;
// Compared in whole seconds and still recent when equal: 299 s after the request counts, 300 s
// does not.
constexpr std::uint64_t kCloseRecentSecs = 299;

// The close request record: the X2.exe processes the close verb asked to
// close, and when (Unix seconds, 0 = never).
std::mutex g_close_mutex;
// Written and read together with g_close_at under g_close_mutex, so a reader never pairs one
// request's pids with another's time.
std::vector<std::uint32_t> g_close_pids;
std::uint64_t g_close_at = 0;

// Replies are JSON and need valid UTF-8, so a path text that is not valid is converted lossily;
// the result is for showing, not for opening the file.
std::string path_reply_text(const fs::path& path) { return eda_checks::jsonio::lossy_utf8(support::path_text(path)); }

double seconds_since(clocks::Steady::time_point start) {
  return std::chrono::duration<double>(clocks::now() - start).count();
}

// Folders are compared as path values without touching the disk, so two spellings of one folder
// count as different.
bool listed(const std::vector<agent::LiveInbox>& live, const fs::path& folder) {
  return std::ranges::any_of(live, [&](const agent::LiveInbox& inbox) { return inbox.folder == folder; });
}

json path_list(const std::vector<fs::path>& paths) {
  json out = json::array();
  for (const auto& p : paths) out.push_back(path_reply_text(p));
  return out;
}

}  // namespace

// Opening with "wb" empties a stop file that is already there, so asking the same loop twice is
// harmless. On failure the error is the system's text for errno.
std::expected<void, std::string> write_stop_file(const fs::path& inbox) {
  const fs::path file = inbox / "stop";
  std::FILE* f = platform::open_file(file, "wb");
  if (!f) return std::unexpected(std::string(std::strerror(errno)));
  const bool all = std::fwrite("1", 1, 1, f) == 1;
  // Saved before fclose, which may overwrite errno. The one byte is buffered, so a full disk may
  // show only at fclose; then the newer errno is the one reported.
  const int err = errno;
  if (std::fclose(f) != 0 || !all) return std::unexpected(std::string(std::strerror(all ? errno : err)));
  return {};
}

// Only the selected instance's inbox and the root inbox are considered, and only while they are
// listed as live; loops of other instances keep running. With no live target it succeeds at once
// and writes nothing.
json agent_stop() {
  const fs::path selected = agent::agent_inbox_dir();
  const fs::path root = agent::agent_root_dir();
  std::vector<fs::path> targets;
  for (const auto& inbox : agent::list_agent_inboxes()) {
    if (inbox.folder == selected || inbox.folder == root) targets.push_back(inbox.folder);
  }
  if (targets.empty()) return {{"success", true}, {"wasRunning", false}};
  for (const auto& target : targets) {
    if (const auto written = write_stop_file(target); !written) {
      return {{"success", false},
              {"error", "cannot drop the stop file in " + path_reply_text(target) + ": " + written.error()}};
    }
  }
  const json stopped = path_list(targets);
  // The clock starts once every stop file is written, so two targets share one 12 s limit.
  const auto start = clocks::now();
  for (;;) {
    if (clocks::now() - start >= kStopWait) {
      return {{"success", false}, {"error", "the loop did not exit"}, {"stopped", stopped}, {"_hint", "agent_recover"}};
    }
    const auto live = agent::list_agent_inboxes();
    // Every target must be absent from the same listing; live loops outside the targets do not
    // hold up the reply.
    if (std::ranges::none_of(targets, [&](const fs::path& t) { return listed(live, t); })) break;
    clocks::sleep_for(kStopPollEvery);
  }
  json reply = {{"success", true}, {"stoppedInSec", seconds_since(start)}, {"stopped", stopped}};
  // Reported only when the root loop was a target beside a different selected inbox; if the two
  // are the same folder, it was an ordinary stop.
  if (std::ranges::find(targets, root) != targets.end() && !(root == selected)) {
    reply["strandedLoopStopped"] = path_reply_text(root);
  }
  return reply;
}

// Write failures are not reported here: a loop that never got its stop file stays live and turns
// up in "stillAlive". "stopped" names the inboxes that were asked, even when the wait fails.
json stop_all_agent_loops() {
  const auto live = agent::list_agent_inboxes();
  if (live.empty()) return {{"success", true}, {"wasRunning", false}, {"stopped", json::array()}};
  json stopped = json::array();
  for (const auto& inbox : live) {
    (void)write_stop_file(inbox.folder);
    stopped.push_back(path_reply_text(inbox.folder));
  }
  const auto start = clocks::now();
  for (;;) {
    if (clocks::now() - start >= kStopWait) {
      json still = json::array();
      for (const auto& inbox : agent::list_agent_inboxes()) still.push_back(path_reply_text(inbox.folder));
      return {{"success", false},
              {"error", "one or more loops did not exit"},
              {"stopped", stopped},
              {"stillAlive", still},
              {"_hint", "agent_recover"}};
    }
    // The whole list must be empty, so a loop that appeared after the first listing also keeps the
    // wait going, though it was sent no stop file.
    if (agent::list_agent_inboxes().empty()) {
      return {{"success", true}, {"stoppedInSec", seconds_since(start)}, {"stopped", stopped}};
    }
    clocks::sleep_for(kStopPollEvery);
  }
}

bool legacy_loop_alive() { return listed(agent::list_agent_inboxes(), agent::agent_root_dir()); }

// Answers nullopt when no loop lives in the root inbox. Otherwise the record tells success from
// time-out by "stopped", which is null when the loop stayed; the start adds either record to its
// reply and carries on.
std::optional<json> stop_stranded_legacy_loop() {
  if (!legacy_loop_alive()) return std::nullopt;
  trace::trace_line("a loop is stranded in the legacy workspace: stopping it");
  const fs::path root = agent::agent_root_dir();
  (void)write_stop_file(root);
  const auto start = clocks::now();
  for (;;) {
    if (clocks::now() - start >= kStopWait) {
      return json{{"stopped", nullptr}, {"stillAlive", path_reply_text(root)}, {"error", "the stranded loop did not exit"}};
    }
    if (!legacy_loop_alive()) return json{{"stopped", path_reply_text(root)}, {"inSec", seconds_since(start)}};
    clocks::sleep_for(kStopPollEvery);
  }
}

// The first line starting with "gen=" wins: "gen=A7 \r\n" gives "A7". Without an answer,
// agent_start treats a live loop as outdated and stops it.
std::optional<std::string> heartbeat_generation() {
  const auto bytes = support::read_file_bytes(agent::agent_inbox_dir() / "hb.txt");
  // Bytes that lossy conversion would change are not valid UTF-8, and such a heartbeat is refused
  // whole.
  if (!bytes || eda_checks::jsonio::lossy_utf8(*bytes) != *bytes) return std::nullopt;
  std::string_view rest = *bytes;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline is still examined; the rest then becomes empty, which ends the
    // loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("gen=")) return std::string(support::trim_unicode(line.substr(4)));
  }
  return std::nullopt;
}

// Needs exactly one button, "OK", and the title "Error" or "X2", ignoring ASCII case. Only the
// title is trimmed. A dialog with missing or mistyped members does not match and so counts as
// blocking.
bool is_plain_script_error_box(const json& dialog) {
  if (!dialog.is_object()) return false;
  const auto buttons = dialog.find("buttons");
  if (buttons == dialog.end() || !buttons->is_array() || buttons->size() != 1) return false;
  const json& only = buttons->front();
  if (!only.is_string() || !eda_checks::text::iequals_ascii(only.get_ref<const std::string&>(), "OK")) return false;
  const auto title = dialog.find("title");
  if (title == dialog.end() || !title->is_string()) return false;
  const std::string_view trimmed = support::trim_unicode(title->get_ref<const std::string&>());
  return eda_checks::text::iequals_ascii(trimmed, "Error") || eda_checks::text::iequals_ascii(trimmed, "X2");
}

// Nullopt means that nothing blocks or that the scan gave no list; the caller cannot tell which.
std::optional<json> first_blocking_dialog() {
  const json dialogs = dialogs::scan_selected_instance_dialogs(true);
  if (!dialogs.is_array()) return std::nullopt;
  for (const auto& dialog : dialogs) {
    if (!is_plain_script_error_box(dialog)) return dialog;
  }
  return std::nullopt;
}

// Replaces the previous request entirely; pids of an earlier close are forgotten.
void record_close_request(const std::vector<std::uint32_t>& pids) {
  const std::uint64_t now = clocks::unix_secs();
  std::lock_guard lock(g_close_mutex);
  g_close_pids = pids;
  g_close_at = now;
}

// One shared pid is enough, and an empty list never matches.
bool close_requested_recently(const std::vector<std::uint32_t>& pids) {
  std::vector<std::uint32_t> asked;
  std::uint64_t at = 0;
  {
    std::lock_guard lock(g_close_mutex);
    asked = g_close_pids;
    at = g_close_at;
  }
  if (at == 0) return false;
  const std::uint64_t now = clocks::unix_secs();
  // The subtraction is unsigned and would wrap if the clock were set back: with a request at 1000
  // and now at 990, the age is taken as 0 and still counts as recent.
  const std::uint64_t since = now > at ? now - at : 0;
  if (since > kCloseRecentSecs) return false;
  return std::ranges::any_of(pids, [&](std::uint32_t pid) { return std::ranges::find(asked, pid) != asked.end(); });
}

}  // namespace lifecycle
