// The running executable's folder: GetModuleFileNameW on Windows, the
// /proc/self/exe link elsewhere; both go through the one folder picker.
#ifdef _WIN32
#include "base/platform/windows_api.hpp"
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/platform/platform.hpp"

namespace platform {
namespace fs = std::filesystem;

namespace {

// A path from UTF-8 text (on Windows a plain std::string would be read in the
// ANSI code page).
fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The full path of the executable as UTF-8 text, in this system's form.
std::optional<std::string> executable_path() {
#ifdef _WIN32
  // Paths may exceed MAX_PATH; the buffer grows until the path fits (at most
  // the 32767 units a Windows path can have).
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) return std::nullopt;
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    if (wide.size() >= 32768) return std::nullopt;
    wide.resize(wide.size() * 2);
  }
  const int units = static_cast<int>(wide.size());
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, text.data(), bytes, nullptr, nullptr);
  return text;
#else
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.string();
#endif
}

}  // namespace

std::optional<std::string> folder_of_module(std::string_view module_path, PathForm form) {
  const std::string_view separators = form == PathForm::windows ? std::string_view("\\/") : std::string_view("/");
  const std::size_t cut = module_path.find_last_of(separators);
  if (cut == std::string_view::npos) return std::nullopt;
  // A file in a root folder keeps the root's separator: "/x" is in "/", "C:\x" in "C:\".
  const std::string_view folder = module_path.substr(0, cut);
  if (folder.empty() || (form == PathForm::windows && folder.back() == ':')) {
    return std::string(module_path.substr(0, cut + 1));
  }
  return std::string(folder);
}

std::optional<fs::path> executable_folder() {
  const auto exe = executable_path();
  if (!exe) return std::nullopt;
  const auto folder = folder_of_module(*exe, kPathForm);
  if (!folder) return std::nullopt;
  return path_from_utf8(*folder);
}

#if defined(__GLIBC__)
namespace {
constexpr int kMiB = 1 << 20;
constexpr int kKeptFreeBytes = 64 * kMiB;
// glibc gives each new thread a heap of its own up to eight per core, and
// each heap keeps up to kKeptFreeBytes of freed memory.
constexpr int kHeaps = 8;
// glibc's own limit of the blocks its fast bins keep.
constexpr int kFastBlockBytes = 64 * static_cast<int>(sizeof(std::size_t)) / 4;
}  // namespace
#endif

void keep_freed_memory() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
  ::mallopt(M_ARENA_MAX, kHeaps);
#endif
}

#if defined(__GLIBC__)
namespace {

// The threshold is process-wide: one thread at a time lowers and restores it.
std::mutex& trim_mutex() {
  static std::mutex mutex;
  return mutex;
}

// glibc gives a heap's top back only from a free that reaches it, and
// malloc_trim leaves the tops of the threads' heaps alone. With the threshold
// at 0, a block taken from this thread's top and freed again gives that whole
// top back. Called with the threshold at 0.
void give_back_heap_top() {
  static void* volatile probe = nullptr;
  probe = std::malloc(16 * kMiB);
  std::free(probe);
  probe = nullptr;
}

}  // namespace
#endif

void give_back_freed_memory() {
#if defined(__GLIBC__)
  std::lock_guard lock(trim_mutex());
  ::mallopt(M_TRIM_THRESHOLD, 0);
  give_back_heap_top();
  // The free pages inside every heap, and the main heap's top.
  ::malloc_trim(0);
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
#endif
}

void give_back_thread_heap() {
#if defined(__GLIBC__)
  std::lock_guard lock(trim_mutex());
  ::mallopt(M_TRIM_THRESHOLD, 0);
  give_back_heap_top();
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
#endif
}

void free_giving_back(const std::function<void()>& release) {
#if defined(__GLIBC__)
  std::lock_guard lock(trim_mutex());
  ::mallopt(M_TRIM_THRESHOLD, 0);
  // Small blocks freed into a heap's fast bins are not merged with its top,
  // so no free would reach it: while `release` runs, none is kept there.
  ::mallopt(M_MXFAST, 0);
  release();
  ::mallopt(M_MXFAST, kFastBlockBytes);
  give_back_heap_top();
  ::malloc_trim(0);
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
#else
  release();
#endif
}

unsigned usable_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace platform
