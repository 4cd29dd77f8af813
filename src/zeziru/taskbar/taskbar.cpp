/*
 * Shows the service's activity on the taskbar button of the selected Zeziru's main window, with
 * every change sent as one JSON request through the relay. A driving badge is set once per window
 * and its time stamped at each call; the idle thread compares that stamp with the clock and
 * removes badges once driving has stopped. Each progress thread follows one verb through two
 * shared flags. The badge set and the icon cache have a mutex each, and neither is held during a
 * relay call, so a slow relay does not block the other threads.
 */
#include "zeziru/taskbar/taskbar.hpp"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <mutex>
#include <set>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/instance/instance.hpp"
#include "eda_base/jsonio.hpp"
#include "desktop/ob/ob.hpp"
#include "base/platform/platform.hpp"

namespace taskbar {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::uint64_t kIdleSecs = 17;
// Sends are at least 700 ms apart, so 121 failures in a row take about 85 s or more.
constexpr int kMaxFailedSends = 121;

std::mutex g_badges_mutex;
std::set<std::string> g_badges;  // the windows' handles as JSON text
std::atomic<std::uint64_t> g_badge_time{0};
// Progress threads between their first and their last step.
std::atomic<int> g_progress_threads{0};

std::mutex g_icon_mutex;
std::optional<std::filesystem::path> g_resources_override;
// An empty text is kept too, so a missing icon file is not looked for again until the folder is
// set or the state cleared.
std::optional<std::string> g_icon_base64;  // read once per process

std::filesystem::path resources_folder() {
  if (g_resources_override) return *g_resources_override;
  return platform::executable_folder().value_or(std::filesystem::path()) / "resources";
}

std::string icon_base64() {
  std::lock_guard lock(g_icon_mutex);
  if (!g_icon_base64) {
    std::ifstream in(resources_folder() / "ovix-overlay-32.png", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string text;
    if (in.is_open()) {
      // Base64 takes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL: 4 bytes
      // need 4 * 2 + 1 = 9. The later resize to the returned length, here 8, drops the NUL.
      text.resize(4 * ((bytes.size() + 2) / 3) + 1);
      const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    g_icon_base64 = std::move(text);
  }
  return *g_icon_base64;
}

bool is_true(const json& reply, const char* key) {
  if (!reply.is_object()) return false;
  const auto it = reply.find(key);
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool send_taskbar(const json& args) {
  const json reply = ob::call_relay("desktop_taskbar", args, 15);
  if (is_true(reply, "success")) return true;
  return eda_checks::jsonio::dump(reply).find("Taskbar updated") != std::string::npos;
}

std::optional<json> selected_main_hwnd() {
  const auto window = instance::main_window_of_instance();
  if (!window) return std::nullopt;
  const auto it = window->find("hwnd");
  if (it == window->end() || it->is_null()) return std::nullopt;
  return *it;
}

bool taskbar_progress(std::string_view state, std::optional<std::int64_t> value) {
  const auto hwnd = selected_main_hwnd();
  if (!hwnd) return false;
  json progress = {{"state", state}};
  if (value) progress["value"] = std::clamp<std::int64_t>(*value, 0, 100);
  return send_taskbar({{"hwnd", *hwnd}, {"progress", std::move(progress)}});
}

void show_driving_badge() {
  if (const auto hwnd = selected_main_hwnd()) {
    const std::string key = eda_checks::jsonio::dump(*hwnd);
    bool known = false;
    {
      std::lock_guard lock(g_badges_mutex);
      known = g_badges.contains(key);
    }
    if (!known) {
      const std::string icon = icon_base64();
      if (!icon.empty() &&
          send_taskbar({{"hwnd", *hwnd},
                        {"overlay", {{"icon", icon}, {"tooltip", "Ovix is driving Zeziru Designer"}}}})) {
        std::lock_guard lock(g_badges_mutex);
        // Remembered only after a confirmed send, so a failed one is tried again at the next call.
        g_badges.insert(key);
      }
    }
  }
  // Stamped even when the badge was already there, so the idle time runs from the latest call.
  g_badge_time.store(clocks::unix_secs());
}

bool badge_active() {
  std::lock_guard lock(g_badges_mutex);
  return !g_badges.empty();
}

void clear_overlay_badges() {
  std::set<std::string> badges;
  {
    std::lock_guard lock(g_badges_mutex);
    // Works on a copy so that the lock is free during the sends; a window badged meanwhile stays
    // in the set.
    badges = g_badges;
  }
  for (const auto& key : badges) {
    // The set holds handles as dumped JSON, so parsing gives back the value the relay expects.
    const json args = {{"hwnd", json::parse(key)}, {"overlay", {{"badge", "none"}}}};
    if (!send_taskbar(args)) (void)send_taskbar(args);
    std::lock_guard lock(g_badges_mutex);
    g_badges.erase(key);
  }
}

std::uint64_t badge_time() { return g_badge_time.load(); }
void set_badge_time(std::uint64_t unix_secs) { g_badge_time.store(unix_secs); }

void idle_clear_tick() {
  const std::uint64_t stamped = g_badge_time.load();
  const std::uint64_t now = clocks::unix_secs();
  // The test for now before stamped keeps the unsigned subtraction from wrapping when the clock
  // has been set back.
  if (!badge_active() || stamped == 0 || now < stamped || now - stamped < kIdleSecs) return;
  if (agent::agent_alive()) return;
  clear_overlay_badges();
}

void badge_idle_clear_thread() {
  for (;;) {
    clocks::sleep_for(5s);
    idle_clear_tick();
  }
}

void progress_thread(std::optional<double> expected_secs, std::shared_ptr<ProgressFlags> flags) {
  g_progress_threads.fetch_add(1);
  // Counted down after the thread's last use of the clock and the relay.
  struct Running {
    ~Running() { g_progress_threads.fetch_sub(1); }
  } running;
  const auto started = clocks::now();
  if (expected_secs && *expected_secs > 0) {
    int failed_sends = 0;
    while (!flags->done.load()) {
      // The pause is split into 100 ms steps so that a finished verb is noticed quickly.
      for (int wait = 0; wait < 7 && !flags->done.load(); ++wait) clocks::sleep_for(100ms);
      if (flags->done.load()) break;
      const double elapsed = std::chrono::duration<double>(clocks::now() - started).count();
      // With 20 s expected, 10 s elapsed gives 47. The cap of 95 keeps the bar short of full while
      // the verb overruns.
      const auto value = std::min<std::int64_t>(static_cast<std::int64_t>(elapsed * 95.0 / *expected_secs), 95);
      if (taskbar_progress("normal", value)) {
        // Only failures in a row count towards giving up.
        failed_sends = 0;
      } else if (++failed_sends >= kMaxFailedSends) {
        break;
      }
    }
  } else {
    (void)taskbar_progress("indeterminate", std::nullopt);
    while (!flags->done.load()) clocks::sleep_for(250ms);
  }
  if (flags->failed.load()) {
    (void)taskbar_progress("error", 100);
    // Leaves the error state visible for a moment before the next send removes the bar.
    clocks::sleep_for(1200ms);
  }
  (void)taskbar_progress("none", std::nullopt);
  if (const auto hwnd = selected_main_hwnd()) (void)send_taskbar({{"flash", "stop"}, {"hwnd", *hwnd}});
}

int running_progress_threads() { return g_progress_threads.load(); }

void set_resources_folder(std::filesystem::path folder) {
  std::lock_guard lock(g_icon_mutex);
  g_resources_override = std::move(folder);
  // Drops the cached icon so that the next badge reads it from the new folder.
  g_icon_base64.reset();
}

void clear_state() {
  {
    std::lock_guard lock(g_badges_mutex);
    g_badges.clear();
  }
  g_badge_time.store(0);
  std::lock_guard lock(g_icon_mutex);
  g_resources_override.reset();
  g_icon_base64.reset();
}

}  // namespace taskbar
