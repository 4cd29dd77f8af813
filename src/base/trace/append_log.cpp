// Log files kept open for appending, shared by the trace, crash and verb-times logs.
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include "base/platform/platform.hpp"
#include "base/trace/trace.hpp"

namespace trace {
namespace fs = std::filesystem;

// One opened generation of a log. Closed when the last writer lets go of it,
// so a line written while another thread rotates still lands in the old file.
struct AppendLog::Open {
  int fd = -1;
  fs::path path;
  std::uintmax_t size = 0;  // the size when opened, plus every byte written since
  Open(int descriptor, fs::path where, std::uintmax_t bytes) : fd(descriptor), path(std::move(where)), size(bytes) {}
  ~Open() { ::close(fd); }
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
};

namespace {

using OpenLog = AppendLog::Open;

std::shared_ptr<OpenLog> open_log(const fs::path& path) {
  const int fd = platform::open_append(path);
  if (fd < 0) return nullptr;
  struct stat st{};
  const std::uintmax_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  return std::make_shared<OpenLog>(fd, path, size);
}

void write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

struct AppendLog::State {
  std::mutex mutex;  // held to pick, open or rotate the file, never across a line's write
  std::shared_ptr<OpenLog> open;
  std::uintmax_t rotate_above = 0;
};

AppendLog::AppendLog(std::uintmax_t rotate_above) : state_(std::make_unique<State>()) {
  state_->rotate_above = rotate_above;
}

AppendLog::~AppendLog() = default;

std::shared_ptr<AppendLog::Open> AppendLog::write_line(const fs::path& path, std::string_view text) {
  std::shared_ptr<OpenLog> file;
  {
    std::lock_guard lock(state_->mutex);
    auto& open = state_->open;
    if (!open || open->path.native() != path.native()) open = open_log(path);
    if (open && state_->rotate_above > 0 && open->size > state_->rotate_above) {
      // Under the lock: one thread moves the generation aside, the next ones
      // see the fresh file's counted size and write on.
      std::error_code ec;
      fs::path rotated = path;
      rotated += ".1";
      fs::rename(path, rotated, ec);
      open = open_log(path);
    }
    if (!open) return nullptr;
    open->size += text.size();
    file = open;
  }
  // One write on an O_APPEND descriptor: lines of different threads never interleave.
  write_all(file->fd, text);
  return file;
}

void AppendLog::append(const fs::path& path, std::string_view text) { (void)write_line(path, text); }

std::optional<FileStamp> AppendLog::append_stamped(const fs::path& path, std::string_view text) {
  const std::shared_ptr<Open> written = write_line(path, text);
  if (!written) return std::nullopt;
#ifdef _WIN32
  return std::nullopt;
#else
  struct stat st{};
  if (::fstat(written->fd, &st) != 0 || st.st_size < 0) return std::nullopt;
  return FileStamp{static_cast<std::uintmax_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_ino)};
#endif
}

void AppendLog::close() {
  std::lock_guard lock(state_->mutex);
  state_->open.reset();
}

}  // namespace trace
