// The window and process helpers on a machine without Windows. Processes are
// the real ones of /proc, matched by their process name as Windows matches the
// executable name. Windows, posted messages, the registry and the drives come
// from the stand-in desktop over loopback HTTP (its address in
// FERROLINK_STANDIN_DESKTOP); with no stand-in desktop there are no windows,
// no keys and no drives, as on a machine without Zeziru.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text.hpp"
#include "base/clocks/deadline.hpp"
#include "base/support/caller_paths.hpp"
#include "desktop/win32/win32.hpp"

namespace win32 {
namespace {

// A file of /proc as text, empty when it cannot be read. A process may end
// while its files are read, and the read then fails (ESRCH): a stream
// iterator would throw from inside the read, so this reads with read(2).
std::string proc_file_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

namespace fs = std::filesystem;

std::optional<std::string> desktop_url() {
  const char* url = std::getenv("FERROLINK_STANDIN_DESKTOP");
  if (!url || !*url) return std::nullopt;
  return std::string(url);
}

struct DesktopAnswer {
  bool configured = false;
  std::optional<nlohmann::json> body;  // none when the desktop did not answer with JSON
};

DesktopAnswer ask_desktop(const std::string& path, const std::optional<nlohmann::json>& post = std::nullopt) {
  DesktopAnswer answer;
  const auto url = desktop_url();
  if (!url) return answer;
  answer.configured = true;
  httplib::Client client(*url);
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(std::chrono::seconds(5));
  client.set_write_timeout(std::chrono::seconds(5));
  auto result = post ? client.Post(path, eda_checks::jsonio::dump(*post), "application/json") : client.Get(path);
  if (!result || result->status != 200) return answer;
  if (auto body = eda_checks::jsonio::parse_bounded(result->body); !body.is_discarded()) answer.body = std::move(body);
  return answer;
}

template <typename T>
T member_or(const nlohmann::json& object, const char* key, T fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? it->get<bool>() : fallback;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? it->get<std::string>() : fallback;
  } else {
    return it->is_number_integer() ? it->get<T>() : fallback;
  }
}

std::optional<nlohmann::json> desktop_windows() {
  const auto answer = ask_desktop("/desktop/windows");
  if (!answer.configured) return nlohmann::json::array();
  if (!answer.body || !answer.body->is_object()) return std::nullopt;
  const auto it = answer.body->find("windows");
  if (it == answer.body->end() || !it->is_array()) return std::nullopt;
  return *it;
}

// Descendants in the order EnumChildWindows visits them: each child, then its own children.
void collect_children(const nlohmann::json& window, Hwnd parent, std::vector<ChildWindow>& out) {
  const auto children = window.find("children");
  if (children == window.end() || !children->is_array()) return;
  for (const auto& child : *children) {
    ChildWindow c;
    c.class_name = fit_units(member_or<std::string>(child, "className", ""), kClassUnits);
    c.text = fit_units(member_or<std::string>(child, "text", ""), kTextUnits);
    c.hwnd = member_or<Hwnd>(child, "hwnd", 0);
    c.parent = parent;
    if (const auto rect = child.find("rect"); rect != child.end() && rect->is_object()) {
      c.left = member_or<std::int32_t>(*rect, "left", 0);
      c.top = member_or<std::int32_t>(*rect, "top", 0);
      c.right = member_or<std::int32_t>(*rect, "right", 0);
      c.bottom = member_or<std::int32_t>(*rect, "bottom", 0);
    }
    c.visible = member_or<bool>(child, "visible", true);
    out.push_back(c);
    collect_children(child, c.hwnd, out);
  }
}

const nlohmann::json* find_window(const nlohmann::json& windows, Hwnd hwnd) {
  for (const auto& w : windows) {
    if (member_or<Hwnd>(w, "hwnd", 0) == hwnd) return &w;
    if (const auto children = w.find("children"); children != w.end() && children->is_array()) {
      if (const auto* found = find_window(*children, hwnd)) return found;
    }
  }
  return nullptr;
}

// A path as Windows resolves it: each piece matched ignoring letter case when
// no entry of exactly that name exists. A drive path lies on the drive root
// (the played disk), as every file the service opens by a drive path; without
// one it names no file of this machine (it is never read as a relative path).
std::optional<fs::path> resolve(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const fs::path wanted = support::local_path(text);
  if (wanted.empty()) return std::nullopt;
  std::error_code ec;
  if (fs::exists(wanted, ec)) return wanted;
  fs::path current = wanted.root_path();
  for (const auto& piece : wanted.relative_path()) {
    if (piece.empty()) continue;
    const fs::path exact = current / piece;
    if (fs::exists(exact, ec)) {
      current = exact;
      continue;
    }
    const std::string name = piece.string();
    std::optional<fs::path> match;
    for (fs::directory_iterator it(current.empty() ? fs::path(".") : current, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (eda_checks::text::iequals_ascii(it->path().filename().string(), name)) {
        match = it->path();
        break;
      }
    }
    if (!match) return std::nullopt;
    current = *match;
  }
  return current;
}

}  // namespace

std::optional<std::vector<TopLevelWindow>> top_level_windows() {
  const auto windows = desktop_windows();
  if (!windows) return std::nullopt;
  std::vector<TopLevelWindow> out;
  for (const auto& w : *windows) {
    if (!member_or<bool>(w, "visible", true)) continue;
    TopLevelWindow t;
    t.pid = member_or<std::uint32_t>(w, "pid", 0);
    if (t.pid == 0) continue;
    t.thread_id = member_or<std::uint32_t>(w, "threadId", 0);
    t.class_name = fit_units(member_or<std::string>(w, "className", ""), kClassUnits);
    t.hwnd = member_or<Hwnd>(w, "hwnd", 0);
    t.hung = member_or<bool>(w, "hung", false);
    t.enabled = member_or<bool>(w, "enabled", true);
    out.push_back(std::move(t));
  }
  return out;
}

bool post_wm_close(Hwnd hwnd) {
  const auto answer = ask_desktop("/desktop/post", nlohmann::json{{"hwnd", hwnd}, {"message", "WM_CLOSE"}});
  return answer.body && member_or<bool>(*answer.body, "posted", false);
}

bool post_wm_quit(std::uint32_t thread_id) {
  const auto answer = ask_desktop("/desktop/post", nlohmann::json{{"message", "WM_QUIT"}, {"threadId", thread_id}});
  return answer.body && member_or<bool>(*answer.body, "posted", false);
}

std::optional<std::vector<std::uint32_t>> x2_process_ids() {
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  std::vector<std::uint32_t> pids;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // "pid (name) state ...": the name may hold blanks and parentheses itself.
    const std::string stat = proc_file_text("/proc/" + std::string(name) + "/stat");
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size()) continue;
    // An ended process waiting to be reaped is no longer running.
    if (stat[close + 2] == 'Z' || stat[close + 2] == 'X') continue;
    if (!is_x2_exe_name(std::string_view(stat).substr(open + 1, close - open - 1))) continue;
    pids.push_back(static_cast<std::uint32_t>(std::stoul(std::string(name))));
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<bool> x2_process_runs(std::uint32_t pid) {
  const std::string stat = proc_file_text("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) {
    // No such process, unless there is no process table to ask.
    if (::access("/proc/self/stat", R_OK) != 0) return std::nullopt;
    return false;
  }
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size()) return false;
  if (stat[close + 2] == 'Z' || stat[close + 2] == 'X') return false;
  return is_x2_exe_name(std::string_view(stat).substr(open + 1, close - open - 1));
}

std::vector<ChildWindow> child_window_texts(Hwnd hwnd) {
  std::vector<ChildWindow> out;
  const auto windows = desktop_windows();
  if (!windows) return out;
  if (const auto* window = find_window(*windows, hwnd)) collect_children(*window, hwnd, out);
  return out;
}

std::optional<std::string> process_image_path(std::uint32_t pid) {
  std::error_code ec;
  const auto target = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  return target.string();
}

RegKey::~RegKey() = default;
RegKey::RegKey(RegKey&& other) noexcept : native(other.native), content(std::move(other.content)) { other.native = 0; }
RegKey& RegKey::operator=(RegKey&& other) noexcept {
  native = other.native;
  content = std::move(other.content);
  other.native = 0;
  return *this;
}

std::optional<RegKey> open_key_64(RegRoot root, std::string_view subkey) {
  (void)root;  // the stand-in desktop keeps HKEY_LOCAL_MACHINE only
  const std::string key = "HKLM\\" + std::string(subkey);
  const auto answer = ask_desktop("/desktop/registry?key=" + httplib::detail::encode_query_param(key));
  if (!answer.body || !member_or<bool>(*answer.body, "exists", false)) return std::nullopt;
  RegKey opened;
  opened.content = eda_checks::jsonio::dump(*answer.body);
  return opened;
}

std::optional<std::string> reg_subkey_name(const RegKey& key, std::uint32_t index) {
  const auto content = eda_checks::jsonio::parse_bounded(key.content);
  if (!content.is_object()) return std::nullopt;
  const auto subkeys = content.find("subkeys");
  if (subkeys == content.end() || !subkeys->is_array() || index >= subkeys->size()) return std::nullopt;
  const auto& name = (*subkeys)[index];
  if (!name.is_string()) return std::nullopt;
  // The name buffer holds 256 units: a longer name does not fit and fails.
  const std::string& text = name.get_ref<const std::string&>();
  if (to_wide_nul(text).size() > kTextUnits) return std::nullopt;
  return text;
}

std::optional<std::string> reg_string_value(const RegKey& key, std::string_view name) {
  const auto content = eda_checks::jsonio::parse_bounded(key.content);
  if (!content.is_object()) return std::nullopt;
  const auto values = content.find("values");
  if (values == content.end() || !values->is_object()) return std::nullopt;
  // Value names compare ignoring letter case, as the registry does.
  for (const auto& [value_name, value] : values->items()) {
    if (!eda_checks::text::iequals_ascii(value_name, name)) continue;
    if (member_or<std::string>(value, "type", "") != "REG_SZ") return std::nullopt;
    // The value buffer holds 2048 units with the terminating NUL: a longer value cannot be read.
    std::string data = member_or<std::string>(value, "data", "");
    if (to_wide_nul(data).size() > kValueUnits) return std::nullopt;
    while (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
  }
  return std::nullopt;
}

std::vector<std::string> fixed_drive_roots() {
  std::vector<std::string> roots;
  const auto answer = ask_desktop("/desktop/drives");
  if (!answer.body || !answer.body->is_object()) return roots;
  const auto drives = answer.body->find("drives");
  if (drives == answer.body->end() || !drives->is_array()) return roots;
  std::vector<std::pair<std::string, std::string>> fixed;
  for (const auto& d : *drives) {
    if (member_or<std::string>(d, "type", "") != "fixed") continue;
    fixed.emplace_back(eda_checks::text::ascii_lower(member_or<std::string>(d, "letter", "")), member_or<std::string>(d, "root", ""));
  }
  std::stable_sort(fixed.begin(), fixed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [letter, root] : fixed) {
    if (!root.empty()) roots.push_back(std::move(root));
  }
  return roots;
}

bool is_file(std::string_view path) {
  const auto resolved = resolve(path);
  std::error_code ec;
  return resolved && fs::is_regular_file(*resolved, ec);
}

std::optional<std::vector<std::string>> folder_entries(std::string_view path) {
  const auto resolved = resolve(path);
  if (!resolved) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*resolved, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  // Windows lists NTFS folders in name order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace win32

namespace win32 {

// On this machine processes come from /proc: the start is the boot time of
// /proc/stat plus the process's start in clock ticks (field 22 of its stat).
std::optional<std::uint64_t> process_start_unix_ms(std::uint32_t pid) {
  const std::string stat = proc_file_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // After the name come the state (field 3) and the rest; starttime is field 22.
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t start_ticks = 0;
  try {
    start_ticks = std::stoull(field);
  } catch (...) {
    return std::nullopt;
  }
  // The boot time does not change while the system runs, and /proc/stat
  // costs the kernel a tour of every processor and interrupt to produce.
  static const std::optional<std::uint64_t> boot_secs = [] () -> std::optional<std::uint64_t> {
    std::ifstream boot_file("/proc/stat");
    std::string line;
    while (std::getline(boot_file, line)) {
      if (line.rfind("btime ", 0) == 0) {
        try {
          return std::stoull(line.substr(6));
        } catch (...) {
          return std::nullopt;
        }
      }
    }
    return std::nullopt;
  }();
  const long ticks_per_sec = ::sysconf(_SC_CLK_TCK);
  if (!boot_secs || ticks_per_sec <= 0) return std::nullopt;
  return *boot_secs * 1000 + start_ticks * 1000 / static_cast<std::uint64_t>(ticks_per_sec);
}

}  // namespace win32

// Helper processes: started with posix_spawn, the argument text handed over
// as one argument so that it reaches the program exactly as written.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace win32 {


// A dropped child that still runs is collected by a small waiting thread, so
// that it does not linger as a zombie once it ends.
void ChildProcess::release() {
  if (native != 0 && pid != 0) {
    const auto child = static_cast<pid_t>(pid);
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == 0) {
      try {
        std::thread([child] {
          int s = 0;
          while (::waitpid(child, &s, 0) < 0 && errno == EINTR) {
          }
        }).detach();
      } catch (...) {
      }
    }
  }
  native = 0;
  pid = 0;
}

std::expected<ChildProcess, std::string> start_process(std::string_view program, std::string_view argument) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child starts with the default signal mask, whatever this thread blocks.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  // The program's path is read the way Windows reads it: letter case ignored.
  const auto resolved = resolve(program);
  std::string path = resolved ? resolved->string() : std::string(program);
  std::string arg(argument);
  std::vector<char*> argv{path.data()};
  if (!arg.empty()) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return ChildProcess(1, static_cast<std::uint32_t>(pid));
}

ChildState child_state(ChildProcess& child) {
  if (child.pid == 0) return ChildState::unknown;
  if (child.native == 0) return ChildState::exited;
  int status = 0;
  const pid_t rc = ::waitpid(static_cast<pid_t>(child.pid), &status, WNOHANG);
  if (rc == 0) return ChildState::running;
  if (rc == static_cast<pid_t>(child.pid)) {
    child.native = 0;
    return ChildState::exited;
  }
  return ChildState::unknown;
}

// Here a process is ended by its signal; only the processes of this user can be.
bool terminate_process(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool end_child(ChildProcess& child) {
  if (child.pid == 0) return false;
  if (child.native == 0) return true;
  ::kill(static_cast<pid_t>(child.pid), SIGKILL);
  int status = 0;
  pid_t rc = -1;
  while ((rc = ::waitpid(static_cast<pid_t>(child.pid), &status, 0)) < 0 && errno == EINTR) {
  }
  if (rc != static_cast<pid_t>(child.pid)) return false;
  child.native = 0;
  return true;
}

}  // namespace win32

// Captured runs: posix_spawn with both output streams on pipes, the child in
// a process group of its own so that the time limit ends whatever it started.
#include <poll.h>

#include <chrono>

namespace win32 {

std::string powershell_program() { return "powershell"; }

std::expected<CapturedRun, std::string> run_captured(std::string_view program, std::span<const std::string> arguments,
                                                     std::chrono::milliseconds limit, RunOptions) {
  // The call's own time-out bounds the run; none is started once it has passed.
  limit = std::chrono::duration_cast<std::chrono::milliseconds>(clocks::within_call_deadline(limit));
  if (limit <= std::chrono::milliseconds::zero()) return CapturedRun{.timed_out = true};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return std::unexpected(std::string(std::strerror(e)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  const bool on_search_path = program.find('/') == std::string_view::npos;
  std::string path(program);
  if (!on_search_path) {
    if (const auto resolved = resolve(program)) path = resolved->string();
  }
  std::vector<std::string> texts{path};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = on_search_path ? ::posix_spawnp(&pid, path.c_str(), &actions, &attributes, argv.data(), environ)
                                : ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return std::unexpected(std::string(std::strerror(rc)));
  }

  CapturedRun run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_streams = 2;
  char buffer[65536];
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      run.timed_out = true;  // cannot wait any more: end it as if out of time
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  if (run.timed_out) ::kill(-pid, SIGKILL);
  for (const pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  int status = 0;
  pid_t waited = -1;
  while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited == pid && !run.timed_out && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

}  // namespace win32
