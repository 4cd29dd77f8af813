// The replies that tell the calling agent whether Zeziru is there and usable:
// readiness (one `ready` flag and the next step), the agent loop's liveness
// from its inbox files alone, and the diagnostics report of the surroundings.
// None of them fails, sends an agent command or writes a file.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "zeziru/agent/agent.hpp"
#include "zeziru/zeziru/health.hpp"
#include "desktop/installs/installs.hpp"
#include "desktop/instance/instance.hpp"
#include "eda_base/jsonio.hpp"
#include "zeziru/misc/internal.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace misc {
namespace {

using nlohmann::json;
using support::true_member;
namespace fs = std::filesystem;

// Builds each reply from values asked for during the call, with nothing cached between calls, so
// two replies can differ while a loop starts or stops. readiness() questions the installs,
// instance and agent modules in turn, then reduces their answers to one flag and one hint.
// agent_status() draws on the agent module alone, and diagnostics() nests that whole reply among
// its own data. In both agent views a parked engine outranks a live heartbeat, and this shared
// hint keeps their advice the same. An environment value or heartbeat that cannot be had becomes
// null, so its key stays in the reply.
constexpr const char* kParkedHint =
    "The agent's script is PARKED in Zeziru's script debugger (stopped on a breakpoint or after a runtime error): no "
    "agent verb can run, and Zeziru refuses to close a document or exit until it is stopped. zeziru_agent_recover "
    "stops it; if engineParked stays true, ask the user to press Stop on Zeziru's Debug toolbar (Debug > Stop).";

// Cuts to whole milliseconds before dividing, so the age carries at most three decimals and is not
// rounded up: 1,234,567,890 ns becomes 1234 ms and then 1.234.
double whole_ms_secs(std::chrono::nanoseconds age) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(age).count()) / 1000.0;
}

// One object per live inbox: its heartbeat age and its folder.
json live_workspaces(const std::vector<agent::LiveInbox>& live) {
  // Starting from an explicit array makes an empty list come out as [] rather than null.
  json out = json::array();
  for (const auto& inbox : live) {
    out.push_back({{"heartbeatAgeSec", inbox.heartbeat_age_sec}, {"workspace", support::path_text(inbox.folder)}});
  }
  return out;
}

// A first heartbeat line as an unsigned decimal: digits with an optional "+".
std::optional<std::uint64_t> tick_of(std::string_view line) {
  if (line.starts_with('+')) line.remove_prefix(1);
  // A line that is empty, or holds only "+", has no digits and must not read as tick 0.
  if (line.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : line) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. With
    // 1844674407370955161 read so far, a next digit 5 still fits and gives UINT64_MAX, while a 6
    // makes the limit one smaller and the whole line is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The selected inbox's heartbeat, or null when it cannot be read or its age told.
json heartbeat(const fs::path& inbox) {
  // Age and contents are fetched in two separate steps, so the file may be rewritten or vanish in
  // between. Either step failing gives null for the whole heartbeat, not a half-filled object.
  const auto age = agent::heartbeat_age(inbox);
  if (!age) return nullptr;
  const auto bytes = support::read_file_bytes(inbox / "hb.txt");
  if (!bytes) return nullptr;
  return heartbeat_object(eda_checks::jsonio::lossy_utf8(*bytes), *age);
}

// The variable's text, or null when it is unset or not valid UTF-8.
json env_text(const char* name) {
  const char* value = std::getenv(name);
  // The null test has to come first, since the text check needs a real string. Text that is not
  // valid UTF-8 must stay out of the reply because json's dump() throws on it by default.
  if (value == nullptr || !eda_checks::jsonio::is_valid_utf8(value)) return nullptr;
  return std::string(value);
}

}  // namespace

// Walks the text line by line: the first line can only supply `tick`, and later lines supply
// trimmed key=value pairs, split at their first "=". "42\r\nmode = idle\n" gives tick 42 and mode
// "idle" beside ageSec. A first line that is no number just leaves `tick` out, lines without "="
// are skipped, and a repeated key keeps its last value. Values stay texts even when they look like
// numbers.
json heartbeat_object(std::string_view text, std::chrono::nanoseconds age) {
  json out = {{"ageSec", whole_ms_secs(age)}};
  bool first = true;
  while (true) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      if (const auto tick = tick_of(support::trim_unicode(line))) out["tick"] = *tick;
      first = false;
    } else if (const auto eq = line.find('='); eq != std::string_view::npos) {
      out[std::string(support::trim_unicode(line.substr(0, eq)))] = std::string(support::trim_unicode(line.substr(eq + 1)));
    }
    // The end is tested after the line is handled, so a last line without a newline still counts.
    // Empty text passes through once and leaves ageSec alone.
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return out;
}

// `ready` needs an install, a running instance and an agent loop that is alive and not parked. The
// reply always has success true, so callers must judge by `ready` and `_hint`.
json readiness() {
  const std::optional<json> install = installs::first_zeziru_install();
  const json state = instance::instance_state();
  const bool parked = agent::agent_needs_restart();
  const bool alive = agent::agent_alive();
  const std::vector<agent::LiveInbox> live = agent::list_agent_inboxes();

  const bool running = true_member(state, "running");
  // Points into `state`, so `state` must stay alive and unchanged until the relay value has been
  // copied into the reply below.
  const json* relay = support::member(state, "relay");
  const bool installed = install.has_value();
  const bool agent_alive = alive && !parked;
  const bool ready = installed && running && agent_alive;
  // The order matters: the first obstacle found names the next step. An unreachable relay comes
  // first because nothing after it can be judged without seeing the instance, and parked comes
  // before alive because a parked loop may still have a recent heartbeat. The "Ready" text is
  // reached only when all the parts of `ready` hold.
  const char* hint = relay    ? "The relay cannot be reached, so whether Zeziru runs cannot be seen (running is null): "
                                "start the relay or point OVIX_DIRECT_API_URL at it. Do not zeziru_launch meanwhile."
                     : !installed ? "Not installed \u2014 see zeziru_launch's hint to install."
                     : !running ? "Zeziru is installed but not running: zeziru_launch (cold start ~60s, measured)."
                     : parked   ? kParkedHint
                     : alive    ? "Ready. zeziru_state for the picture, zeziru_eval / zeziru_run_command to act."
                                : "Zeziru is running; the agent loop is not resident \u2014 zeziru_agent_start (\u22488s), "
                                  "then drive.";
  // The instance state is not assumed to be an object; if it is none, or lacks the key, adVersion
  // is null.
  const auto version = state.is_object() ? state.find("adVersion") : state.end();
  // With a relay problem `running` is null, meaning unknown, where false would invite a launch.
  // engineParked also requires a running instance here, while agent_status() reports the parked
  // mark on its own.
  json reply = {{"_hint", hint},
                {"adVersion", state.is_object() && version != state.end() ? *version : json(nullptr)},
                {"agentAlive", agent_alive},
                {"agentResidentAnywhere", !live.empty()},
                {"engine", zeziru::kEngine},
                {"engineParked", parked && running},
                {"hostApp", "Zeziru Designer"},
                {"install", install ? *install : json(nullptr)},
                {"installed", installed},
                {"ready", ready},
                {"running", relay ? json(nullptr) : json(running)},
                {"success", true}};
  if (relay) reply["relay"] = *relay;
  // A parked engine's own inbox may still read live for a while; the warning
  // is about a loop in a workspace the selection does not point at.
  const fs::path selected = agent::agent_inbox_dir();
  // Compares the folders on disk rather than as text, so two spellings of one folder match. A
  // comparison that fails, for instance because the selected folder does not exist, counts the
  // inbox as elsewhere.
  const bool elsewhere = std::ranges::any_of(live, [&selected](const agent::LiveInbox& inbox) {
    std::error_code ec;
    return !fs::equivalent(inbox.folder, selected, ec) || ec;
  });
  if (elsewhere && !agent_alive) {
    reply["agentLiveWorkspaces"] = live_workspaces(live);
    reply["_agentWarning"] =
        "An agent loop is resident in a workspace the current selection does not point at (agentAlive is the "
        "selected-instance view). Close via zeziru_close, which tears down every workspace's loop before the app "
        "closes; never let the user press the window X while a loop is resident (#6).";
  }
  return reply;
}

// `alive`, `responsive` and `residentAnywhere` answer different questions: the selected loop
// unless parked, the freshness of its heartbeat, and any live inbox at all. A loop can therefore
// be alive yet not responsive, which the second hint below covers.
json agent_status() {
  const bool parked = agent::agent_needs_restart();
  const bool alive = agent::agent_alive() && !parked;
  const std::vector<agent::LiveInbox> live = agent::list_agent_inboxes();
  const bool responsive = agent::heartbeat_fresh();
  const fs::path inbox = agent::agent_inbox_dir();
  json reply = {{"alive", alive},
                {"engine", zeziru::kEngine},
                {"engineParked", parked},
                {"heartbeat", heartbeat(inbox)},
                {"liveWorkspaces", live_workspaces(live)},
                {"residentAnywhere", !live.empty()},
                {"responsive", responsive},
                {"success", true},
                {"workspace", support::path_text(inbox)}};
  // Parked is tested first because it forces `alive` to false, and the last branch would otherwise
  // blame a loop in another workspace. No hint is set for a fresh, living loop or when no loop
  // lives anywhere.
  if (parked) {
    json folders = json::array();
    for (const auto& folder : agent::find_stale_agent()) folders.push_back(support::path_text(folder));
    reply["parkedWorkspaces"] = std::move(folders);
    reply["_hint"] = kParkedHint;
  } else if (alive && !agent::heartbeat_fresh()) {
    reply["_hint"] = "Loop is alive but busy inside a long Zeziru process (no heartbeat while a RunProcess runs). "
                     "Wait; do not start a second agent.";
  } else if (!alive && !live.empty()) {
    reply["_hint"] = "A loop is resident in another workspace (see liveWorkspaces) \u2014 the selected-instance view "
                     "reads not-alive. This is a freeze-on-close hazard until torn down; zeziru_close stops every "
                     "workspace's loop.";
  }
  return reply;
}

json diagnostics() {
  json env = json::object();
  for (const char* name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "ProgramFiles", "OVIX_BIND_HOST",
                           "OVIX_DIRECT_API_URL"}) {
    env[name] = env_text(name);
  }
  // A URL is shown without its user name and password.
  if (json& url = env["OVIX_DIRECT_API_URL"]; url.is_string()) url = support::url_without_user_info(url.get<std::string>());
  // The local variable may share its name with the namespace: before "::" the compiler looks up
  // only namespaces, types and templates, so later installs:: calls still reach the module. The
  // same holds for `agent` below.
  json installs = installs::find_zeziru_installs();
  if (!installs.is_array()) installs = json::array();
  const std::string examples = zeziru::zeziru_examples_dir();
  json documents = json::array();
  for (const auto& folder : installs::install_paths(installs::find_zeziru_installs(), std::nullopt)) {
    documents.push_back(folder);
  }
  json windows = instance::instance_windows();
  json agent = agent_status();
  const std::string cache = eda_checks::jsonio::lossy_utf8(support::path_text(agent::bridge_cache_dir()));
  return {{"agent", std::move(agent)},
          {"cacheDir", cache},
          {"documentsDirs", std::move(documents)},
          {"engine", zeziru::kEngine},
          {"env", std::move(env)},
          {"examplesDir", examples},
          {"installs", std::move(installs)},
          {"success", true},
          {"windows", std::move(windows)}};
}

}  // namespace misc
