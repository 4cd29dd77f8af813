// What differs between Windows and the other systems for the service's own
// process: the executable's folder, files opened by std::filesystem::path
// (wide names on Windows), the listener's socket option, address texts and the
// raw loopback probe. Each concern is one file of this folder holding both
// forms, so that the modules calling these read the same on every system.
//
// Standard headers only: this header is included widely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// How a path text separates its parts: POSIX paths by '/' only; Windows paths
// by '\' or '/', with drive roots ("C:\") and the "\\?\" prefix.
enum class PathForm { posix, windows };
inline constexpr PathForm kPathForm = kWindows ? PathForm::windows : PathForm::posix;

// The folder part of an executable's full path (UTF-8), as that path's form
// reads it; none for a path without a folder.
std::optional<std::string> folder_of_module(std::string_view module_path, PathForm form);
// The folder of the running executable (GetModuleFileNameW on Windows,
// /proc/self/exe elsewhere); none when it cannot be found.
std::optional<std::filesystem::path> executable_folder();

// Opens a file as std::fopen does, the name taken from the path as it is
// (_wfopen on Windows); null with errno set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);
// A descriptor open for appending (created when missing, not inherited by
// child processes), for one write a line; -1 on failure.
int open_append(const std::filesystem::path& path);

// Makes a listening socket refuse a second listener on its port: SO_REUSEADDR
// on POSIX (restarts bind at once, the port is still not shared), and
// SO_EXCLUSIVEADDRUSE on Windows, where SO_REUSEADDR would share the port.
void set_exclusive_listener(std::uintptr_t socket);
// A peer that goes away while a socket write is under way fails that write
// instead of ending the process: SIGPIPE is ignored on POSIX (Windows has none).
void ignore_broken_pipes();
// Keeps memory the process frees for its next requests. A board read builds
// and frees several megabytes; glibc's default hands blocks of that size back
// to the kernel at once, so every read paid page faults on fresh memory. Here
// blocks up to 32 MiB come from the heap and up to 64 MiB of freed heap stays
// in the process while it works. The request threads share a few heaps rather
// than one each. Elsewhere (and under a sanitizer's allocator) it does nothing.
void keep_freed_memory();
// Hands the memory a long request built and freed back to the kernel: the top
// of the calling thread's heap and the free pages inside every heap. Called on
// the thread that served the request, once the request's memory is freed.
void give_back_freed_memory();
// The top of the calling thread's heap alone: called at the end of a helper
// thread's share of a request (its heap is no request thread's, so nothing
// else gives it back).
void give_back_thread_heap();
// Runs `release`, which frees memory that other threads' heaps hold (a large
// value built on helper threads), so that each heap's free top goes back to
// the kernel as the frees reach it, then gives back as give_back_freed_memory
// does. The free top of a heap is otherwise kept until that heap's own thread
// gives it back, which a helper thread that has ended never does.
void free_giving_back(const std::function<void()>& release);

// The cores this process may run on (its affinity where the system tells it,
// else the machine's logical processors); at least 1.
unsigned usable_cores();
// True when the text is a numeric IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
bool is_loopback_ip(std::string_view text);

// One request on a new TCP connection to a numeric address: connect within
// `connect_ms`, send `request` (`write_ms`), read once at most `max_reply`
// bytes (`read_ms`), close. Errors read "connect: ", "write: " or "read: "
// followed by the system's text.
struct Timeouts {
  int connect_ms = 0;
  int write_ms = 0;
  int read_ms = 0;
};
std::expected<std::string, std::string> tcp_exchange(const std::string& host, std::uint16_t port,
                                                     std::string_view request, std::size_t max_reply,
                                                     Timeouts timeouts);

}  // namespace platform
