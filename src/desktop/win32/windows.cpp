// The window and process helpers over the Windows API. Compiled only on Windows.
#include "base/platform/windows_api.hpp"

#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "base/clocks/deadline.hpp"
#include "desktop/win32/win32.hpp"

namespace win32 {
namespace {

// A lock around a slim reader/writer lock, taken exclusively.
class Lock {
 public:
  // A slim lock is not recursive: a thread that already holds it blocks on itself if it builds a
  // second Lock on it.
  explicit Lock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~Lock() { ReleaseSRWLockExclusive(&lock_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  SRWLOCK& lock_;
};

// The enumeration callbacks receive no context (0 is passed): they collect
// into these process-wide lists, each behind its own lock, while the
// operation's own lock keeps whole calls apart.
SRWLOCK g_top_level_call = SRWLOCK_INIT;
// Taken after the operation's own lock, and free while the enumeration runs, because the callback
// takes it once for each window it adds.
SRWLOCK g_top_level_list_lock = SRWLOCK_INIT;
std::vector<TopLevelWindow> g_top_level_list;

SRWLOCK g_child_call = SRWLOCK_INIT;
SRWLOCK g_child_list_lock = SRWLOCK_INIT;
std::vector<ChildWindow> g_child_list;

// wchar_t is 16 bits wide on Windows, so the units are only reinterpreted. The pointer lives as
// long as the string does; a temporary passed in a call lasts until that full expression ends.
const wchar_t* wide(const std::u16string& units) { return reinterpret_cast<const wchar_t*>(units.c_str()); }

// Takes the length an API call returned, without the NUL; the 0 that such calls return on failure
// becomes an empty text.
std::string text_of(const wchar_t* units, int length) {
  if (length <= 0) return {};
  return from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(units), static_cast<std::size_t>(length)));
}

HWND to_handle(Hwnd hwnd) { return reinterpret_cast<HWND>(static_cast<std::intptr_t>(hwnd)); }
Hwnd from_handle(HWND hwnd) { return static_cast<Hwnd>(reinterpret_cast<std::intptr_t>(hwnd)); }
HKEY key_of(const RegKey& key) { return reinterpret_cast<HKEY>(key.native); }

// Returning TRUE for a skipped window keeps the enumeration going. FALSE would stop it and make
// EnumWindows return 0, which top_level_windows reports as no list.
BOOL CALLBACK collect_top_level(HWND hwnd, LPARAM) {
  if (!IsWindowVisible(hwnd)) return TRUE;
  DWORD pid = 0;
  const DWORD tid = GetWindowThreadProcessId(hwnd, &pid);
  // The id keeps its initial 0 when the window vanished before it could be asked.
  if (pid == 0) return TRUE;
  wchar_t class_buf[kClassUnits] = {0};
  const int class_len = GetClassNameW(hwnd, class_buf, static_cast<int>(kClassUnits));
  TopLevelWindow window;
  window.class_name = text_of(class_buf, class_len);
  window.hwnd = from_handle(hwnd);
  window.pid = pid;
  window.thread_id = tid;
  window.hung = IsHungAppWindow(hwnd) != FALSE;
  Lock lock(g_top_level_list_lock);
  window.enabled = IsWindowEnabled(hwnd) != FALSE;
  g_top_level_list.push_back(std::move(window));
  return TRUE;
}

BOOL CALLBACK collect_child(HWND hwnd, LPARAM) {
  wchar_t class_buf[kClassUnits] = {0};
  const int class_len = GetClassNameW(hwnd, class_buf, static_cast<int>(kClassUnits));
  wchar_t text_buf[kTextUnits] = {0};
  // For a window of another process this reads the stored caption without sending it a message, so
  // a hung program does not block the walk.
  const int text_len = GetWindowTextW(hwnd, text_buf, static_cast<int>(kTextUnits));
  RECT rect{0, 0, 0, 0};
  GetWindowRect(hwnd, &rect);
  Lock lock(g_child_list_lock);
  ChildWindow child;
  // The walk covers all levels below the starting window, so the immediate parent is kept to let a
  // caller rebuild the tree.
  child.parent = from_handle(GetParent(hwnd));
  child.class_name = text_of(class_buf, class_len);
  child.text = text_of(text_buf, text_len);
  child.hwnd = from_handle(hwnd);
  child.left = rect.left;
  child.top = rect.top;
  child.right = rect.right;
  child.bottom = rect.bottom;
  child.visible = IsWindowVisible(hwnd) != FALSE;
  g_child_list.push_back(std::move(child));
  return TRUE;
}

}  // namespace

std::optional<std::vector<TopLevelWindow>> top_level_windows() {
  // Held from the clearing to the copy, so that two callers cannot mix their windows in the shared
  // list.
  Lock call(g_top_level_call);
  {
    // The inner scope releases the list lock before the enumeration. The callbacks run on this
    // same thread and take that lock, so holding it here would deadlock.
    Lock lock(g_top_level_list_lock);
    g_top_level_list.clear();
  }
  if (EnumWindows(&collect_top_level, 0) == 0) return std::nullopt;
  Lock lock(g_top_level_list_lock);
  // The copy is made before the two locks are released, since the return value is built before the
  // locals are destroyed.
  return g_top_level_list;
}

bool post_wm_close(Hwnd hwnd) { return PostMessageW(to_handle(hwnd), WM_CLOSE, 0, 0) != FALSE; }

// The post also fails for a thread that has no message queue.
bool post_wm_quit(std::uint32_t thread_id) { return PostThreadMessageW(thread_id, WM_QUIT, 0, 0) != FALSE; }

bool terminate_process(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (process == nullptr) return false;
  // Termination is only initiated here: the process may still exist for a moment after true is
  // returned.
  const bool ended = TerminateProcess(process, 1) != FALSE;
  CloseHandle(process);
  return ended;
}

std::optional<std::vector<std::uint32_t>> x2_process_ids() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == nullptr || snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::uint32_t> pids;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is filled in beforehand.
  entry.dwSize = sizeof(PROCESSENTRY32W);  // 568 bytes on 64-bit Windows
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    std::size_t length = 0;
    while (length < MAX_PATH && entry.szExeFile[length] != 0) ++length;
    const std::string name = text_of(entry.szExeFile, static_cast<int>(length));
    // The snapshot entry holds the bare file name, so it is compared without cutting off a folder.
    // No match gives an empty list, which differs from none, the answer when no snapshot could be
    // taken.
    if (is_x2_exe_name(name)) pids.push_back(entry.th32ProcessID);
  }
  CloseHandle(snapshot);
  return pids;
}

std::optional<bool> x2_process_runs(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  // A process this one may not open may still be an X2.exe: only the list tells.
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED ? std::nullopt : std::optional<bool>(false);
  DWORD code = 0;
  // An ended process can still be opened while someone holds a handle to it, so opening it does
  // not prove that it runs.
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  wchar_t buffer[1024] = {0};
  // Goes in as the buffer's capacity and comes back as the number of characters written, without
  // the NUL.
  DWORD length = 1024;
  const BOOL named = running ? QueryFullProcessImageNameW(process, 0, buffer, &length) : FALSE;
  CloseHandle(process);
  if (!running) return false;
  if (!named) return std::nullopt;
  // Walks back to the last separator. For C:\Games\X2.exe the length is 15 and start stops at 9,
  // because unit 8 is the backslash; the 6 units left are X2.exe.
  DWORD start = length;
  while (start > 0 && buffer[start - 1] != L'\\' && buffer[start - 1] != L'/') --start;
  return is_x2_exe_name(text_of(buffer + start, static_cast<int>(length - start)));
}

std::vector<ChildWindow> child_window_texts(Hwnd hwnd) {
  Lock call(g_child_call);
  {
    Lock lock(g_child_list_lock);
    g_child_list.clear();
  }
  // Physical pixels whatever the monitor's scale, for this thread only.
  const DPI_AWARENESS_CONTEXT previous = SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The callbacks run on this thread before the call returns, so their GetWindowRect calls see the
  // DPI setting made above.
  EnumChildWindows(to_handle(hwnd), &collect_child, 0);
  // A null previous context means the switch failed, so there is nothing to restore.
  if (previous != nullptr) SetThreadDpiAwarenessContext(previous);
  Lock lock(g_child_list_lock);
  return g_child_list;
}

std::optional<std::string> process_image_path(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  wchar_t buffer[1024] = {0};
  DWORD length = 1024;
  const BOOL ok = QueryFullProcessImageNameW(process, 0, buffer, &length);
  CloseHandle(process);
  // A path that does not fit the 1024 units fails the query and gives none, not a shortened path.
  if (!ok) return std::nullopt;
  return text_of(buffer, static_cast<int>(length));
}

RegKey::~RegKey() {
  if (native != 0) RegCloseKey(key_of(*this));
}
// Zeroing the source leaves one owner, so the key is closed once.
RegKey::RegKey(RegKey&& other) noexcept : native(other.native), content(std::move(other.content)) { other.native = 0; }
RegKey& RegKey::operator=(RegKey&& other) noexcept {
  // Without this check a self-move would close the key and lose it.
  if (this != &other) {
    if (native != 0) RegCloseKey(key_of(*this));
    native = other.native;
    content = std::move(other.content);
    other.native = 0;
  }
  return *this;
}

std::optional<RegKey> open_key_64(RegRoot root, std::string_view subkey) {
  HKEY base = HKEY_LOCAL_MACHINE;
  switch (root) {
    case RegRoot::local_machine:
      base = HKEY_LOCAL_MACHINE;
      break;
  }
  const std::u16string name = to_wide_nul(subkey);
  HKEY opened = nullptr;
  // KEY_WOW64_64KEY keeps a 32-bit process from being redirected to the 32-bit part of the
  // registry. The handle is wrapped only after success, so a failed open leaves nothing to close.
  if (RegOpenKeyExW(base, wide(name), 0, KEY_READ | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS) return std::nullopt;
  RegKey key;
  key.native = reinterpret_cast<std::uintptr_t>(opened);
  return key;
}

std::optional<std::string> reg_subkey_name(const RegKey& key, std::uint32_t index) {
  wchar_t name[kTextUnits] = {0};
  // On input the length counts the terminating NUL, on output it does not. It starts from the full
  // buffer size on each call.
  DWORD length = static_cast<DWORD>(kTextUnits);
  if (RegEnumKeyExW(key_of(key), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return text_of(name, static_cast<int>(length));
}

std::optional<std::string> reg_string_value(const RegKey& key, std::string_view name) {
  const std::u16string value_name = to_wide_nul(name);
  std::vector<wchar_t> buffer(kValueUnits, 0);
  // The size is in bytes, not units: 2048 units are 4096 bytes. A longer value fails the read and
  // gives none.
  DWORD bytes = static_cast<DWORD>(kValueUnits * sizeof(wchar_t));
  // The type filter refuses anything but REG_SZ, and RegGetValueW makes sure that the text it
  // returns ends with a NUL.
  if (RegGetValueW(key_of(key), nullptr, wide(value_name), RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The returned byte count includes the NUL: "abc" comes back as 8 bytes, so 4 units, and
  // from_wide stops at the fourth.
  std::size_t units = bytes / 2;
  if (units > kValueUnits) units = kValueUnits;
  std::string text = from_wide(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), units));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::vector<std::string> fixed_drive_roots() {
  std::vector<std::string> roots;
  const DWORD mask = GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    // Bit 0 stands for A, bit 1 for B and so on: a mask of 0xC gives C and D. A failed call gives
    // a mask of 0 and so an empty list.
    if ((mask & (1u << letter)) == 0) continue;
    const std::string root = std::string(1, static_cast<char>('A' + letter)) + ":\\";
    // GetDriveTypeW needs the trailing backslash of the root.
    if (GetDriveTypeW(wide(to_wide_nul(root))) == DRIVE_FIXED) roots.push_back(root);
  }
  return roots;
}

bool is_file(std::string_view path) {
  const DWORD attributes = GetFileAttributesW(wide(to_wide_nul(path)));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::vector<std::string>> folder_entries(std::string_view path) {
  std::string pattern(path);
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(wide(to_wide_nul(pattern)), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  // FindFirstFileW has already delivered the first entry, so the body runs before FindNextFileW is
  // asked for another.
  do {
    std::size_t length = 0;
    while (length < MAX_PATH && found.cFileName[length] != 0) ++length;
    std::string name = text_of(found.cFileName, static_cast<int>(length));
    if (name != "." && name != "..") names.push_back(std::move(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

}  // namespace win32

namespace win32 {

std::optional<std::uint64_t> process_start_unix_ms(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  // The call requires all four outputs, though only the creation time is used.
  const BOOL ok = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!ok) return std::nullopt;
  // FILETIME counts 100 ns steps since 1601-01-01.
  const std::uint64_t ticks = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  constexpr std::uint64_t kEpochTicks = 116444736000000000ULL;
  // The subtraction below is unsigned and would wrap to a huge value for an earlier time. Past
  // that, 10000 ticks make a millisecond: 15000000 ticks after the epoch give 1500.
  if (ticks < kEpochTicks) return std::nullopt;
  return (ticks - kEpochTicks) / 10000;
}

}  // namespace win32

namespace win32 {

namespace {
std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? text_of(buffer, static_cast<int>(length)) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // A code without a system text still yields a message: 5 would become "error 5".
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}
HANDLE process_of(const ChildProcess& child) { return reinterpret_cast<HANDLE>(child.native); }
}  // namespace

// Closing the handle does not end the process. Zeroing the fields makes a second call harmless,
// which matters because both the destructor and move assignment come through here.
void ChildProcess::release() {
  if (native != 0) CloseHandle(process_of(*this));
  native = 0;
  pid = 0;
}

std::expected<ChildProcess, std::string> start_process(std::string_view program, std::string_view argument) {
  std::string line = "\"" + std::string(program) + "\"";
  if (!argument.empty()) {
    line += ' ';
    line += argument;
  }
  // Must be a writable buffer: CreateProcessW may modify the command line it is given.
  std::u16string units = to_wide_nul(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = nullptr;
  startup.hStdError = nullptr;
  PROCESS_INFORMATION info{};
  // Naming the program separately makes CreateProcessW start exactly this path, without a search
  // along the search path.
  const std::u16string application = to_wide_nul(program);
  if (!CreateProcessW(wide(application), reinterpret_cast<wchar_t*>(units.data()), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    return std::unexpected(system_error_text(GetLastError()));
  }
  // Only the process handle passes to the ChildProcess; the thread handle would leak if it were
  // not closed here.
  CloseHandle(info.hThread);
  return ChildProcess(reinterpret_cast<std::uintptr_t>(info.hProcess), info.dwProcessId);
}

ChildState child_state(ChildProcess& child) {
  if (child.native == 0) return ChildState::unknown;
  DWORD code = 0;
  if (!GetExitCodeProcess(process_of(child), &code)) return ChildState::unknown;
  if (code != STILL_ACTIVE) return ChildState::exited;
  // A process may end with the code STILL_ACTIVE itself: its handle is signalled then.
  return WaitForSingleObject(process_of(child), 0) == WAIT_OBJECT_0 ? ChildState::exited : ChildState::running;
}

bool end_child(ChildProcess& child) {
  if (child.native == 0) return false;
  const bool terminated = TerminateProcess(process_of(child), 1) != FALSE;
  // TerminateProcess returns before the process is gone, so its end is awaited for up to 5
  // seconds. For a child that had already exited the termination fails but the wait succeeds,
  // which still gives true. The handle stays open until the ChildProcess releases it.
  const bool ended = WaitForSingleObject(process_of(child), 5000) == WAIT_OBJECT_0;
  return terminated || ended;
}


// Windows PowerShell lies in the system folder; it is started by that path.
std::string powershell_program() {
  wchar_t root[MAX_PATH] = {0};
  const UINT n = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  // When the value does not fit, the call returns the size it needs, which is at least MAX_PATH;
  // that case and a missing variable both fall back to the fixed folder.
  std::string folder = (n > 0 && n < MAX_PATH) ? text_of(root, static_cast<int>(n)) : std::string("C:\\Windows");
  return folder + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
}

namespace {

// A handle closed when it goes out of scope.
struct OwnedHandle {
  HANDLE h = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : h(handle) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  void reset() {
    // Both values mean no handle: CreateFileW reports failure with INVALID_HANDLE_VALUE,
    // CreateJobObjectW with null.
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// Reads until the pipe breaks, which happens when the last handle to its write end is closed, in
// this process and in every process that inherited it.
void read_all(HANDLE pipe, std::string& sink) {
  char buffer[65536];
  DWORD n = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
}

}  // namespace

// Starts the program suspended inside a job, drains both pipes on their own threads while waiting
// for the exit, then settles the job and joins the readers. Failures before or at the start return
// an error text; running out of time is an ordinary result with timed_out set and exit_code left
// at -1.
std::expected<CapturedRun, std::string> run_captured(std::string_view program, std::span<const std::string> arguments,
                                                     std::chrono::milliseconds limit, RunOptions options) {
  // The call's own time-out bounds the run; none is started once it has passed.
  limit = std::chrono::duration_cast<std::chrono::milliseconds>(clocks::within_call_deadline(limit));
  if (limit <= std::chrono::milliseconds::zero()) return CapturedRun{.timed_out = true};
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof(inherit);
  inherit.bInheritHandle = TRUE;
  OwnedHandle out_read, out_write, err_read, err_write;
  if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0) || !CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) {
    return std::unexpected(system_error_text(GetLastError()));
  }
  // Both ends of each pipe were created inheritable; the read ends belong to this process alone.
  SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
  // Reading from NUL reports the end of input at once, so a program that reads its standard input
  // does not hang.
  OwnedHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  // Only these three handles are inherited, whatever else this process holds.
  HANDLE inherited[3] = {input.h, out_write.h, err_write.h};
  SIZE_T attribute_bytes = 0;
  // This first call is expected to fail; it only reports how many bytes the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_bytes);
  std::vector<unsigned char> attribute_storage(attribute_bytes);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
  // The list keeps a pointer to the handle array and does not copy it, so the array and the
  // storage must both live until CreateProcessW has returned.
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_bytes) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof(inherited),
                                 nullptr, nullptr)) {
    return std::unexpected(system_error_text(GetLastError()));
  }
  STARTUPINFOEXW startup{};
  // The size must be that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below.
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.h;
  startup.StartupInfo.hStdOutput = out_write.h;
  startup.StartupInfo.hStdError = err_write.h;
  startup.lpAttributeList = attributes;
  // The run and everything it starts belong to one job, ended as a whole by the time limit.
  OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (job.h != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    // Closing the last job handle ends everything still in the job, so an early exit from this
    // function leaves no processes behind.
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof(info));
  }
  std::u16string line = to_wide_nul(command_line(program, arguments));
  // With a folder, the program is started from exactly that path. Without one, the application
  // name is null and CreateProcessW searches for the quoted first word of the command line.
  const bool has_folder = program.find_first_of("\\/:") != std::string_view::npos;
  const std::u16string application = to_wide_nul(program);
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(has_folder ? wide(application) : nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr,
                     nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                     nullptr, &startup.StartupInfo, &process);
  // Saved at once, since the cleanup calls that follow may overwrite the last error.
  const DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  // The child has its own copies by now. If this process kept its write ends open, the readers
  // would not see the end of the pipes and the joins below would hang.
  out_write.reset();
  err_write.reset();
  input.reset();
  if (!started) return std::unexpected(system_error_text(start_error));
  OwnedHandle process_handle(process.hProcess);
  OwnedHandle thread_handle(process.hThread);
  // Must come before ResumeThread: processes started by a program already running could otherwise
  // escape the job.
  if (job.h != nullptr) AssignProcessToJobObject(job.h, process.hProcess);
  ResumeThread(process.hThread);

  CapturedRun run;
  // Each pipe gets its own reader, because a program blocks once a pipe is full; reading one
  // stream to its end first could leave it stuck on the other. The readers write into run, so its
  // texts must not be touched before the joins.
  std::thread err_reader;
  try {
    err_reader = std::thread([&] { read_all(err_read.h, run.err); });
  } catch (...) {
  }
  std::thread out_reader;
  try {
    out_reader = std::thread([&] { read_all(out_read.h, run.out); });
  } catch (...) {
  }
  // Capped one below 0xFFFFFFFF, which is INFINITE and would turn a very long limit into no limit
  // at all.
  const auto wait_ms = static_cast<DWORD>(std::min<std::int64_t>(limit.count(), 0xFFFFFFFE));
  if (WaitForSingleObject(process.hProcess, wait_ms) != WAIT_OBJECT_0) {
    run.timed_out = true;
    if (job.h != nullptr) TerminateJobObject(job.h, 1);
    // Covers the case where the job could not be created or the process could not be assigned to
    // it.
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, 5000);
  }
  DWORD code = 0;
  if (!run.timed_out && GetExitCodeProcess(process.hProcess, &code)) run.exit_code = static_cast<int>(code);
  if (!run.timed_out && job.h != nullptr) {
    if (options.leave_started) {
      // What the program started runs on once the job handle closes.
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION keep{};
      // Writing the limits back as zeros removes the kill-on-close flag set before the start.
      SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &keep, sizeof(keep));
    } else {
      // Processes the run left behind may hold the pipes open: they end with the job.
      TerminateJobObject(job.h, 0);
    }
  }
  // The texts are complete only after the joins, and destroying a thread that is still joinable
  // would terminate this process.
  if (out_reader.joinable()) out_reader.join();
  if (err_reader.joinable()) err_reader.join();
  return run;
}

}  // namespace win32
