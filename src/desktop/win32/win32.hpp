// The service's own in-process desktop and process work: visible top-level
// windows, posted close and quit messages, the running X2.exe processes, the
// descendant windows of a window, the 64-bit registry view, fixed drives and
// file tests on paths the way Windows reads them. On Windows this is the
// Windows API (win32_windows.cpp); elsewhere processes come from /proc and
// windows, messages and registry keys from the stand-in desktop
// (win32_standin.cpp). Failures are values: no list, an empty list, false.
//
// This header is compiled by the Windows cross compiler too: standard headers only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace win32 {

// A window handle as the relay and the replies show it.
using Hwnd = std::int64_t;

inline constexpr std::size_t kClassUnits = 128;  // class-name buffer: at most 127 characters
inline constexpr std::size_t kTextUnits = 256;   // window-text and key-name buffers: at most 255 characters
inline constexpr std::size_t kValueUnits = 2048; // registry string buffer, terminating NUL included

struct TopLevelWindow {
  std::string class_name;
  Hwnd hwnd = 0;
  std::uint32_t pid = 0;
  std::uint32_t thread_id = 0;
  bool hung = false;
  bool enabled = true;
  bool operator==(const TopLevelWindow&) const = default;
};

struct ChildWindow {
  std::string class_name;
  std::string text;
  Hwnd hwnd = 0;
  Hwnd parent = 0;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool visible = false;
  bool operator==(const ChildWindow&) const = default;
};

// Visible top-level windows of processes other than 0, top of the Z order first.
std::optional<std::vector<TopLevelWindow>> top_level_windows();
// Posts WM_CLOSE (0, 0) to a window; true when the post succeeded. Does not wait.
bool post_wm_close(Hwnd hwnd);
// Posts WM_QUIT (0, 0) to a thread; true when the post succeeded. Does not wait.
bool post_wm_quit(std::uint32_t thread_id);
// Opens the process with terminate access and ends it with exit code 1; true
// when the termination call succeeded (false for a process that cannot be opened).
bool terminate_process(std::uint32_t pid);
// Ids of the processes whose executable name is X2.EXE in any letter case.
std::optional<std::vector<std::uint32_t>> x2_process_ids();
// Whether one process runs and its executable name is X2.EXE in any letter
// case, asked of that process alone (no walk of the whole process list); none
// when that process cannot be asked (only x2_process_ids can tell then).
std::optional<bool> x2_process_runs(std::uint32_t pid);
// Every descendant of a window with its class, text and rectangle (empty when
// the window has none or does not exist).
std::vector<ChildWindow> child_window_texts(Hwnd hwnd);
// The full path of a process's executable image, or none.
std::optional<std::string> process_image_path(std::uint32_t pid);
// When a process was created, as Unix milliseconds; none when it cannot be
// opened for a limited query, its times cannot be read, or it lies before 1970.
std::optional<std::uint64_t> process_start_unix_ms(std::uint32_t pid);

// A started child process, owned by whoever holds it: it can be asked for
// its status without blocking, ended, or dropped (dropping neither waits for
// it nor ends it).
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(std::uintptr_t native_handle, std::uint32_t process_id) : native(native_handle), pid(process_id) {}
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The process handle on Windows; elsewhere 1 until the exit has been collected.
  std::uintptr_t native = 0;
  std::uint32_t pid = 0;

 private:
  void release();
};

enum class ChildState { running, exited, unknown };

// Starts a program without a window, with standard input, output and error
// null. The program's path is quoted on the command line; `argument`, when not
// empty, follows it verbatim (neither quoted nor escaped). The system's error
// text when the start fails.
std::expected<ChildProcess, std::string> start_process(std::string_view program, std::string_view argument);
// The child's state without blocking; unknown when it cannot be queried.
ChildState child_state(ChildProcess& child);
// Ends the child (exit code 1) and collects its exit; true when it has ended.
bool end_child(ChildProcess& child);

// A program run to its end with its output captured.
struct CapturedRun {
  std::string out;  // standard output, as the bytes written
  std::string err;  // standard error, as the bytes written
  bool timed_out = false;  // ended by the time limit (with every process it started)
  int exit_code = -1;      // the program's exit code; -1 when it was ended or its code cannot be read
};

// How run_captured treats what the program starts.
struct RunOptions {
  // Processes the program starts are left running when it ends by itself
  // (the installer a launch script starts); a run ended by the time limit
  // still takes them with it.
  bool leave_started = false;
};

// Runs a program without a window and waits for it: standard input empty,
// standard output and error captured in full, each argument handed over whole
// (quoted on the Windows command line by the rules programs split it with).
// A program text without a folder is looked for on the search path. A run
// still going after `limit` is ended together with the processes it started,
// and the result says so. The system's error text when the start fails.
std::expected<CapturedRun, std::string> run_captured(std::string_view program, std::span<const std::string> arguments,
                                                     std::chrono::milliseconds limit, RunOptions options = {});
// The Windows command line of a program and its arguments: each one quoted
// when it is empty or holds a blank, a tab or a quote, backslashes doubled
// before a quote, so that the C runtime's splitting gives them back unchanged.
std::string command_line(std::string_view program, std::span<const std::string> arguments);
// The PowerShell program to start: on Windows its full path in the system
// folder (never a powershell.exe that lies first on the search path),
// elsewhere "powershell", found through the search path.
std::string powershell_program();

// An open registry key; closed when destroyed.
class RegKey {
 public:
  RegKey() = default;
  ~RegKey();
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  std::uintptr_t native = 0;  // the key handle on Windows
  std::string content;        // the key as the stand-in desktop described it
};

enum class RegRoot { local_machine };

// Opens a key in the 64-bit view with read access; none when it does not open.
std::optional<RegKey> open_key_64(RegRoot root, std::string_view subkey);
// The name of the subkey at an index (names of up to 255 characters), none past the end.
std::optional<std::string> reg_subkey_name(const RegKey& key, std::uint32_t index);
// A REG_SZ value of the key (up to 2048 UTF-16 units, trailing NULs removed);
// none when it is missing, of another type or cannot be read.
std::optional<std::string> reg_string_value(const RegKey& key, std::string_view name);

// The root folders of the fixed drives, in drive-letter order ("C:\" on Windows).
std::vector<std::string> fixed_drive_roots();
// True when the path names an existing file (letter case ignored, as Windows does).
bool is_file(std::string_view path);
// The entry names of a folder (letter case of the path ignored), none when it cannot be listed.
std::optional<std::vector<std::string>> folder_entries(std::string_view path);

// Text helpers shared by both backends.
// The UTF-16 code units of a text followed by one 0 unit.
std::u16string to_wide_nul(std::string_view text);
// UTF-16 to UTF-8, unpaired surrogates replaced by U+FFFD; stops at the first 0 unit.
std::string from_wide(std::u16string_view units);
// The text as a Windows buffer of `buffer_units` units would hold it (at most
// buffer_units - 1 units, a pair cut in half read as U+FFFD).
std::string fit_units(std::string_view text, std::size_t buffer_units);
// True when an executable name is X2.EXE, ignoring ASCII letter case.
bool is_x2_exe_name(std::string_view name);

}  // namespace win32
