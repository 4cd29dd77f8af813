/*
 * Keeps the process's trace and crash logs and works out from them how the run before ended. A
 * trace line carries time, pid, thread and healing depth in a fixed order, because
 * previous_run_note later finds a process's lines by that pid and pairs their BEGIN and END marks.
 * The note goes to the crash log, as do panics, failed self-checks and, once redirected, stderr.
 * At startup trim_crash_log has to come before redirect_stderr and report_previous_run: it deletes
 * the file, which would leave stderr on a removed file or lose a note just written.
 */
#include "base/trace/trace.hpp"

#include <fmt/format.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "eda_base/jsonio.hpp"
#include "base/platform/platform.hpp"

namespace trace {
namespace fs = std::filesystem;
namespace {

std::mutex g_folder_mutex;
// Guarded by g_folder_mutex. While it is empty, log_folder falls back to the executable's folder.
std::optional<fs::path> g_folder_override;
// One more on every change of the folder: threads keep the trace log's path
// for the generation they worked it out in.
std::atomic<std::uint64_t> g_folder_generation{0};

std::atomic<std::uint64_t> g_thread_counter{0};

struct ThreadIdentity {
  std::string name;
  std::uint64_t number = 0;
};

// The calling thread's identity, made the first time the thread asks. fetch_add returns the old
// count, so numbers start at 1, and the name stays "?" until name_current_thread sets it.
ThreadIdentity& identity() {
  thread_local ThreadIdentity id{"?", g_thread_counter.fetch_add(1) + 1};
  return id;
}

// Counts the HealingScope objects alive on this thread; trace lines show it as heal=.
thread_local std::int32_t t_healing_depth = 0;

// The process id for the trace lines, asked once (and again in a child a
// fork makes): every request writes two lines.
std::atomic<int> g_pid{0};

int process_id() {
  // Zero means not asked yet. Threads that race past this check all store the same pid, so relaxed
  // order is enough.
  int pid = g_pid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  static const bool watched = [] {
#ifndef _WIN32
    ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(0, std::memory_order_relaxed); });
#endif
    return true;
  }();
  (void)watched;
  pid = static_cast<int>(::getpid());
  g_pid.store(pid, std::memory_order_relaxed);
  return pid;
}

// The two logs, open for the life of the process (never destroyed: threads
// still write while static objects go away at exit).
AppendLog& trace_log();
// Declared ahead of their definitions because the exit handler below names both logs while each
// log's own setup registers that handler.
AppendLog& crash_log();

// A line another thread was left to write when the process returns from main
// goes in before the process ends.
void flush_logs_at_exit() {
  static const bool registered = [] { return std::atexit([] { trace_log().flush(); crash_log().flush(); }) == 0; }();
  (void)registered;
}

AppendLog& trace_log() {
  static auto* log = [] {
    auto* made = new AppendLog(kTraceRotateBytes);
    flush_logs_at_exit();
    return made;
  }();
  return *log;
}
AppendLog& crash_log() {
  static auto* log = [] {
    auto* made = new AppendLog();
    flush_logs_at_exit();
    return made;
  }();
  return *log;
}

std::optional<std::uintmax_t> size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

// The words are views into `s`, so the text has to outlive them. Runs of white space give no empty
// words: " a  b " gives "a" and "b".
std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const std::size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The first `count` white-space separated words after `marker` in `line`.
std::vector<std::string_view> words_after(std::string_view line, std::string_view marker) {
  const auto at = line.find(marker);
  if (at == std::string_view::npos) return {};
  return split_ws(line.substr(at + marker.size()));
}

}  // namespace

// Tries the override, then the executable's folder, then the system's temporary folder. If that
// fails too the path is empty, and the log names become relative to the current directory.
fs::path log_folder() {
  {
    std::lock_guard lock(g_folder_mutex);
    if (g_folder_override) return *g_folder_override;
  }
  // The executable's folder does not change while it runs: one readlink, not one a line.
  static const auto* executable = new std::optional<fs::path>(platform::executable_folder());
  if (*executable) return **executable;
  std::error_code ec;
  return fs::temp_directory_path(ec);
}

void set_log_folder(fs::path folder) {
  std::lock_guard lock(g_folder_mutex);
  g_folder_override = std::move(folder);
  // Raised after the folder is stored, so a thread that sees the new number also finds the new
  // folder.
  g_folder_generation.fetch_add(1);
}

fs::path trace_log_path() { return log_folder() / "ferrolink-trace.log"; }
fs::path crash_log_path() { return log_folder() / "ferrolink-crash.log"; }

std::uint64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0 rather than wrapping to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t now_unix_secs() { return now_unix_ms() / 1000; }

// An address in the current stack frame. Comparing it between lines of one thread shows how much
// stack was used in between.
std::uintptr_t stack_address() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

void trace_line(std::string_view message) {
  const auto& id = identity();
  // Laid out in a buffer on the stack (a line rarely outgrows it), the
  // message's line feeds turned into spaces as it is copied in.
  fmt::memory_buffer line;
  // The pid has to stay the second word, with no blank before it but the one after the time:
  // line_pid looks for it there.
  fmt::format_to(std::back_inserter(line), "{} pid={} thread={}:ThreadId({}) heal={} sp={:#x} ", now_unix_ms(),
                 process_id(), id.name, id.number, t_healing_depth, stack_address());
  // Marks where the message starts, so that only the message has its line feeds replaced.
  const std::size_t at = line.size();
  line.append(message);
  std::replace(line.begin() + at, line.end(), '\n', ' ');
  line.push_back('\n');
  // Worked out again only after the folder changed: every request writes two lines.
  struct Kept {
    std::uint64_t generation = 0;
    fs::path path;
  };
  thread_local Kept kept;
  // Read before the path is worked out: if the folder changes in between, the path is kept under
  // the older number and worked out again at the next line.
  const std::uint64_t generation = g_folder_generation.load() + 1;  // never 0, the empty Kept's
  if (kept.generation != generation) kept = {generation, trace_log_path()};
  trace_log().append(kept.path, std::string_view(line.data(), line.size()));
}

void append_crash_log(std::string_view text) { crash_log().append(crash_log_path(), text); }

// Stamps the line in seconds, while trace lines carry milliseconds.
void append_crash_line(std::string_view text) {
  append_crash_log(fmt::format("[{}] {}\n", now_unix_secs(), text));
}

// Accepts only a second word of "pid=" and digits alone: "1700 pid=42 x" gives 42, "pid=42 x" and
// "1700 pid=4a" give none.
std::optional<std::uint32_t> line_pid(std::string_view line) {
  const auto words = split_ws(line);
  if (words.size() < 2 || !words[1].starts_with("pid=")) return std::nullopt;
  const std::string_view digits = words[1].substr(4);
  if (digits.empty()) return std::nullopt;
  std::uint32_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Worked out in 64 bits so that the overflow shows: for 4294967296 the last step makes
    // 429496729 * 10 + 6, one above the limit, and the line counts as having no pid.
    const std::uint64_t next = std::uint64_t{pid} * 10 + static_cast<std::uint64_t>(c - '0');
    if (next > 0xFFFFFFFFull) return std::nullopt;
    pid = static_cast<std::uint32_t>(next);
  }
  return pid;
}

// Keeps the order of the lines. A line without a readable pid equals no number and is left out.
std::vector<std::string> lines_of_pid(const std::vector<std::string>& lines, std::uint32_t pid) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (line_pid(l) == pid) out.push_back(l);
  }
  return out;
}

// Finds the newest process other than this one, replays its BEGIN and END lines, and describes
// what was still open. None when there is no such process or it had finished everything it began.
std::optional<std::string> previous_run_note(std::string_view tail, std::uint32_t own_pid) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= tail.size()) {
    std::size_t end = tail.find('\n', start);
    if (end == std::string_view::npos) end = tail.size();
    std::string_view l = tail.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    // A text ending in a line feed leaves one empty piece at the end, which is dropped; empty
    // lines further up are kept.
    if (!(end == tail.size() && l.empty())) lines.emplace_back(l);
    start = end + 1;
  }
  std::optional<std::uint32_t> previous;
  // Searched from the end, so the latest other process wins even when this one has already written
  // lines after it.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto pid = line_pid(*it);
    if (pid && *pid != own_pid) {
      previous = pid;
      break;
    }
  }
  if (!previous) return std::nullopt;
  const auto own = lines_of_pid(lines, *previous);
  std::vector<std::pair<std::string, std::string>> open;
  for (const auto& l : own) {
    if (l.find("BEGIN #") != std::string::npos) {
      const auto w = words_after(l, "BEGIN #");
      if (w.empty()) continue;
      // "BEGIN #7 open" gives the pair "7" and "open"; with no word after the number the command
      // shows as "?".
      open.emplace_back(std::string(w[0]), w.size() > 1 ? std::string(w[1]) : std::string("?"));
    } else if (l.find("END #") != std::string::npos) {
      const auto w = words_after(l, "END #");
      if (w.empty()) continue;
      // Matched by number alone. An END whose BEGIN lies before the start of the tail removes
      // nothing.
      std::erase_if(open, [&](const auto& p) { return p.first == w[0]; });
    }
  }
  if (open.empty()) return std::nullopt;
  std::string running;
  for (const auto& [n, cmd] : open) {
    if (!running.empty()) running += ", ";
    running += fmt::format("#{} {}", n, cmd);
  }
  // Keeps the last 25 lines: of 40, those at index 15 to 39.
  const std::size_t first = own.size() > 25 ? own.size() - 25 : 0;
  std::string steps;
  for (std::size_t i = first; i < own.size(); ++i) {
    if (i > first) steps += "\n  ";
    steps += own[i];
  }
  return fmt::format("the previous bridge process (pid {}) ended while running {}; its last steps:\n  {}",
                     *previous, running, steps);
}

void trim_crash_log() {
  const fs::path path = crash_log_path();
  if (const auto size = size_of(path); size && *size > kCrashTrimBytes) {
    // Closed first, because the log reopens its file only when none is open or the path changes;
    // otherwise later lines would go to the removed file. The whole log is dropped, not just its
    // older part.
    crash_log().close();
    std::error_code ec;
    fs::remove(path, ec);
  }
}

void report_previous_run() {
  const fs::path path = trace_log_path();
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return;
  // Reads at most the last 256 KiB: a file of 300000 bytes is read from 37856. The cut may fall
  // inside a line or a multi-byte character, so the bytes pass through lossy_utf8 before they are
  // split.
  const std::streamoff from = size > 262144 ? size - 262144 : 0;
  in.seekg(from);
  std::string bytes(static_cast<std::size_t>(size - from), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  const std::string text = eda_checks::jsonio::lossy_utf8(bytes);
  // The own pid is passed so that lines this process has already traced are not taken for the
  // previous run's.
  if (auto note = previous_run_note(text, static_cast<std::uint32_t>(::getpid()))) {
    append_crash_line(*note);
  }
}

void redirect_stderr() {
  const int fd = platform::open_append(crash_log_path());
  if (fd >= 0 && ::dup2(fd, STDERR_FILENO) >= 0) {
    ::close(fd);
    const std::string line =
        fmt::format("[{}] bridge {} started, pid {} (stderr goes here)\n", now_unix_secs(), kBridgeVersion, ::getpid());
    // Written straight to the new stderr, so it lands where later stderr output will.
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
    return;
  }
  // The file opened but could not take the place of stderr; the line below then goes through the
  // crash log instead.
  if (fd >= 0) ::close(fd);
  append_crash_log(fmt::format("[{}] bridge {} started, pid {} (stderr NOT redirected: a stack overflow would leave no message)\n",
                               now_unix_secs(), kBridgeVersion, ::getpid()));
}

void report_panic(std::string_view description) {
  std::string text(description);
  // Keeps the report on one line of the crash log; trace_line does the same only for its own copy.
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  trace_line(fmt::format("PANIC {}", text));
  append_crash_log(fmt::format("[{}] bridge {} panic in thread {}: {}\n", now_unix_secs(), kBridgeVersion,
                               identity().name, text));
  // The process may end next: what other threads left to a writing thread goes in first.
  trace_log().flush();
  crash_log().flush();
}

void install_panic_hook() {
  std::set_terminate([] {
    std::string what = "(no message)";
    // Rethrowing is how the exception's type is recovered. Without an exception, or with one not
    // derived from std::exception, the text stays "(no message)".
    if (const auto ex = std::current_exception()) {
      try {
        std::rethrow_exception(ex);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
    }
    report_panic(fmt::format("terminate called: {}", what));
    // A terminate handler must not return.
    std::abort();
  });
}

void name_current_thread(std::string_view name) {
  identity().name = std::string(name);
  // The operating system keeps at most 15 bytes of a thread name.
  const std::string os_name(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), os_name.c_str());
}

std::string current_thread_name() { return identity().name; }
std::uint64_t current_thread_number() { return identity().number; }

namespace {
// Allocated by spawn_thread and owned by the new thread once it has started.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  name_current_thread(start->name);
  // An exception that left a thread's start function would end the process. Here it is reported
  // and only this thread ends.
  try {
    start->body();
  } catch (const std::exception& e) {
    report_panic(e.what());
  } catch (...) {
    report_panic("(no message)");
  }
  return nullptr;
}
}  // namespace

// Starts a detached thread: it cannot be joined, and the caller learns only whether it started. A
// `stack_bytes` of 0 keeps the default stack size.
std::expected<void, std::string> spawn_thread(std::string name, std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return std::unexpected(std::string("pthread_attr_init failed"));
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_bytes > 0) ::pthread_attr_setstacksize(&attr, stack_bytes);
  auto* start = new ThreadStart{std::move(name), std::move(body)};
  pthread_t tid;
  const int rc = ::pthread_create(&tid, &attr, &thread_main, start);
  ::pthread_attr_destroy(&attr);
  // pthread_create returns its error number instead of setting errno. The thread never ran, so the
  // start record is still this function's to free.
  if (rc != 0) {
    delete start;
    return std::unexpected(std::string(std::strerror(rc)));
  }
  return {};
}

std::int32_t healing_depth() { return t_healing_depth; }
// Scopes nest, and since the count belongs to the thread, a scope has to end on the thread that
// began it.
HealingScope::HealingScope() { ++t_healing_depth; }
HealingScope::~HealingScope() { --t_healing_depth; }

std::expected<std::uint64_t, std::string> ping_self(const std::string& host, std::uint16_t port) {
  const auto started = std::chrono::steady_clock::now();
  static constexpr std::string_view request = "GET /ping HTTP/1.0\r\nHost: localhost\r\n\r\n";
  const auto reply = platform::tcp_exchange(host, port, request, 64, {.connect_ms = 3000, .write_ms = 3000, .read_ms = 5000});
  if (!reply) return std::unexpected(reply.error());
  // Any status counts as an answer, an error status too: the question is whether the service
  // responds at all. The time returned includes connecting.
  if (reply->starts_with("HTTP/1.")) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  }
  return std::unexpected(fmt::format("no HTTP answer ({} bytes)", reply->size()));
}

// Never returns, so it needs a thread of its own. For the first 300 s it checks about every 5 s
// and traces each result; after that it checks about once a minute and traces an answer only when
// 600 s have passed without a line. Failures are always written, to both logs.
void trace_ticker(std::string host, std::uint16_t port) {
  using namespace std::chrono;
  const auto started = steady_clock::now();
  auto last_line = started;
  // An IPv6 host is bracketed to keep its colons apart from the port's: "::1" and 80 give
  // "[::1]:80".
  const std::string address = host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port)
                                                                    : fmt::format("{}:{}", host, port);
  for (;;) {
    // Taken before the sleep, so a round begun at 299 s still waits 5 s and writes its line.
    const bool early = duration_cast<seconds>(steady_clock::now() - started).count() < 300;
    std::this_thread::sleep_for(early ? seconds(5) : seconds(60));
    const auto result = ping_self(host, port);
    const auto now = steady_clock::now();
    const auto since_start = duration_cast<seconds>(now - started).count();
    if (result) {
      if (early || now - last_line >= seconds(600)) {
        trace_line(fmt::format("tick {}s: answering on {} ({} ms)", since_start, address, *result));
        last_line = now;
      }
    } else {
      trace_line(fmt::format("tick {}s: NOT answering on {}: {}", since_start, address, result.error()));
      append_crash_log(fmt::format("[{}] bridge pid {}: {}\n", now_unix_secs(), ::getpid(),
                                   fmt::format("tick {}s: NOT answering on {}: {}", since_start, address, result.error())));
      // A failure line restarts the 600 s as well, so after the early phase a recovery shows only
      // once that time has passed.
      last_line = now;
    }
  }
}

}  // namespace trace
