// Files opened by std::filesystem::path: the path's own characters reach the
// system, UTF-16 on Windows (_wfopen, _wopen), bytes elsewhere.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/platform/platform.hpp"
#include "base/platform/exclusive_files.hpp"

namespace platform {

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

std::FILE* create_new_file(const std::filesystem::path& path, std::filesystem::perms mode) {
  const auto bits = static_cast<unsigned>(mode) & 0777u;
#ifdef _WIN32
  const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          (bits & 0200u) ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
  if (fd < 0) return nullptr;
  std::FILE* file = ::_fdopen(fd, "wb");
  if (!file) ::_close(fd);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, bits);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) ::close(fd);
#endif
  return file;
}

std::expected<void, int> link_new_name(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef _WIN32
  // The C library's rename on Windows never replaces an existing file.
  if (::_wrename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
#else
  if (::link(from.c_str(), to.c_str()) == 0) return {};
  const int e = errno;
  if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != ENOSYS) return std::unexpected(e);
  // A file system without hard links: the name must still be free for the rename.
  if (::access(to.c_str(), F_OK) == 0 || errno != ENOENT) return std::unexpected(EEXIST);
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
#endif
}

int open_append(const std::filesystem::path& path) {
#ifdef _WIN32
  return ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
#endif
}

}  // namespace platform
