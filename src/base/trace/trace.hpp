// The trace log and the crash log beside the executable, thread names for the
// trace lines, the self-healing depth and the listener self-probe.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class AdaptiveMutex;
}

namespace trace {

inline constexpr std::string_view kBridgeVersion = "0.2.123";
inline constexpr std::uintmax_t kTraceRotateBytes = 1048576;
inline constexpr std::uintmax_t kCrashTrimBytes = 262144;

// Folder of the executable (the temporary folder when it cannot be found).
std::filesystem::path log_folder();
// Points both logs into another folder; used by tests and by nothing else.
void set_log_folder(std::filesystem::path folder);

std::filesystem::path trace_log_path();
std::filesystem::path crash_log_path();

// A file's size, time of last change (in the system's own units) and serial
// number, as one fstat gives them.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t changed = 0;
  std::uint64_t id = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The file's stamp, asked by its path (one stat); none when it cannot be
// asked. On Windows the serial number is 0. Stamps asked of a descriptor by
// an AppendLog's watcher compare equal to these for the same file.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// A log file kept open for appending: each text goes whole into one write on
// an O_APPEND descriptor, so lines of different threads never interleave. Its size is
// counted from the bytes written (the file is asked once, when opened); with a
// rotation size, an append to a file above it first moves the file to
// "<name>.1" and opens a fresh one, one thread at a time, so no line and no
// ".1" is lost when threads rotate at once. A file is rotated only while no
// text waits to be written and none is being written, so every text of a
// generation is in it before it is moved. A new path opens that file.
class AppendLog {
 public:
  // Told what the log does with its files, in the order the texts reach
  // them, with the log's lock held: a watcher must not call the log back.
  class Watcher {
   public:
    // The text, appended for `file`, has its place in the file's order;
    // `note` is what the append was given.
    virtual void queued(const std::filesystem::path& file, std::string_view text, const void* note) = 0;
    // The next `bytes` queued for `file` are in it. `after` is the file's
    // stamp right after the write (one fstat of its descriptor; on Windows,
    // whose stamps are read by path, one stat of its path); none when the
    // system gave none.
    virtual void written(const std::filesystem::path& file, std::uintmax_t bytes,
                         const std::optional<FileStamp>& after) = 0;
    // `from` was moved to `to` and a fresh file opened at `from`, with the
    // fresh file's stamp when there is one.
    virtual void rotated(const std::filesystem::path& from, const std::filesystem::path& to,
                         const std::optional<FileStamp>& fresh) = 0;
    // In a child of a fork: texts the parent's threads were writing or left
    // to write will not be written by this process.
    virtual void forgot() = 0;

   protected:
    ~Watcher() = default;
  };

  // 0: never rotated. The watcher, when given, outlives the log. `lock`,
  // when given, is the lock the log holds (else it has one of its own): a
  // watcher whose state lives under that same lock is told without taking a
  // second one. It outlives the log.
  explicit AppendLog(std::uintmax_t rotate_above = 0, Watcher* watcher = nullptr,
                     platform::AdaptiveMutex* lock = nullptr);
  ~AppendLog();
  AppendLog(const AppendLog&) = delete;
  AppendLog& operator=(const AppendLog&) = delete;

  // Appends the text. Without a watcher, the caller writes it: it is in the
  // file when the call returns. With one, while another thread writes to the
  // log the text is left to that thread, which writes it, with every other
  // text appended meanwhile, in one write before it goes on: the caller does
  // not wait for the file, and texts that meet cost one write instead of one
  // each. The texts reach the file in the order they were appended (without
  // a watcher, each thread's in its own order). `note` is handed to the
  // watcher with the text.
  void append(const std::filesystem::path& path, std::string_view text, const void* note = nullptr);
  // Returns once every text appended before the call is in the file.
  void flush();
  // Lets go of the file, so the next append opens it again (after it was removed).
  void close();

  struct Open;  // one opened generation of the file

 private:
  // The generation the next `bytes` go to, counted in its size, opened or
  // rotated first as needed (rotated only when `may_rotate`); null when none
  // could be opened. Called with the lock held.
  std::shared_ptr<Open> pick_file(const std::filesystem::path& path, std::size_t bytes, bool may_rotate);
  struct State;
  std::unique_ptr<State> state_;
};

// Appends one trace line: time, pid, thread, healing depth, stack position, message.
void trace_line(std::string_view message);
// Appends the text to the crash log unchanged (the caller adds the line feed).
void append_crash_log(std::string_view text);
// Appends "[<unix seconds>] <text>\n" to the crash log.
void append_crash_line(std::string_view text);

std::uint64_t now_unix_ms();
std::uint64_t now_unix_secs();
std::uintptr_t stack_address();

// The pid field of a trace line ("pid=<u32>" as its second white-space field).
std::optional<std::uint32_t> line_pid(std::string_view line);
std::vector<std::string> lines_of_pid(const std::vector<std::string>& lines, std::uint32_t pid);

// The crash-log note about a previous process that ended inside a request,
// computed from the tail of its trace log; none when there is nothing to say.
std::optional<std::string> previous_run_note(std::string_view trace_tail, std::uint32_t own_pid);

// Start-up steps, in this order.
void trim_crash_log();
void report_previous_run();
void redirect_stderr();
void install_panic_hook();

// Writes a panic to both logs (the hook's work, also used where a request
// handler catches a panic itself).
void report_panic(std::string_view description);

// Thread naming: every thread the service creates gets a name and a process-wide
// sequence number, shown as "thread=<name>:ThreadId(<n>)" in trace lines.
void name_current_thread(std::string_view name);
std::string current_thread_name();
std::uint64_t current_thread_number();

// Starts a detached thread with a name and a stack size (0: the default).
// Exceptions escaping the body are caught and written to both logs.
std::expected<void, std::string> spawn_thread(std::string name, std::size_t stack_bytes,
                                              std::function<void()> body);

// Self-healing depth of the calling thread (agent start, recovery, round trip).
std::int32_t healing_depth();
class HealingScope {
 public:
  HealingScope();
  ~HealingScope();
  HealingScope(const HealingScope&) = delete;
  HealingScope& operator=(const HealingScope&) = delete;
};

// Raw "GET /ping" against host:port; answers whole milliseconds or an error text.
std::expected<std::uint64_t, std::string> ping_self(const std::string& host, std::uint16_t port);

// Body of the "zeziru-trace-ticker" thread.
void trace_ticker(std::string host, std::uint16_t port);

}  // namespace trace
