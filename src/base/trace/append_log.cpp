// Log files kept open for appending, shared by the trace, crash and verb-times logs.
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <pthread.h>
#endif

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <vector>

#include "base/platform/platform.hpp"
#include "base/trace/trace.hpp"
#include "base/platform/adaptive_mutex.hpp"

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

#ifndef _WIN32
// A stamp as a stat call gives it: the one form of both ways of asking.
std::optional<FileStamp> stamp_from(const struct stat& st) {
  if (st.st_size < 0) return std::nullopt;
  return FileStamp{static_cast<std::uintmax_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_ino)};
}
#endif

// The generation's stamp, asked of its descriptor, or on Windows, whose
// stamps are read by path, of its path: taken by the writing thread after
// its write, outside the lock, before another thread writes the file.
std::optional<FileStamp> stamp_of(const OpenLog& file) {
#ifdef _WIN32
  return file_stamp(file.path);
#else
  struct stat st{};
  if (::fstat(file.fd, &st) != 0) return std::nullopt;
  return stamp_from(st);
#endif
}

std::uintmax_t size_of(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

std::shared_ptr<OpenLog> open_log(const fs::path& path) {
  const int fd = platform::open_append(path);
  if (fd < 0) return nullptr;
  return std::make_shared<OpenLog>(fd, path, size_of(fd));
}

// Appends the text. On Linux a write at a position to a descriptor opened for
// appending lands at the file's end all the same, as a write does, but does
// not wait for the lock of the descriptor's position that every thread's write
// on the shared descriptor takes in turn (the file's own lock keeps each write
// whole).
ssize_t append_some(int fd, const char* bytes, std::size_t size) {
#ifdef __linux__
  return ::pwrite(fd, bytes, size, 0);
#else
  return ::write(fd, bytes, size);
#endif
}

void write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = append_some(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// A text appended while another thread was writing, kept until that thread
// writes it.
struct Pending {
  std::shared_ptr<OpenLog> file;  // the generation the text goes to, picked when it was appended
  std::string text;
};

// One more in a child a fork makes: the parent's threads that were writing
// or waiting are not in it.
std::atomic<std::uint64_t> g_fork_generation{0};

std::uint64_t fork_generation() {
#ifndef _WIN32
  static const bool watched = [] {
    ::pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); });
    return true;
  }();
  (void)watched;
#endif
  return g_fork_generation.load(std::memory_order_relaxed);
}

// A run of texts for one generation, written: what a watcher is told.
struct Written {
  const OpenLog* file;
  std::uintmax_t bytes;
  std::optional<FileStamp> after;
};

// Writes the texts in order, each run of texts for one generation by one
// write, and notes each run in `written` with the file's stamp.
void write_texts(std::span<const Pending> texts, std::vector<Written>& written) {
  thread_local std::string joined;
  for (std::size_t from = 0; from < texts.size();) {
    const OpenLog* file = texts[from].file.get();
    std::size_t to = from + 1;
    std::uintmax_t bytes = texts[from].text.size();
    while (to < texts.size() && texts[to].file.get() == file) bytes += texts[to++].text.size();
    bool one_write = to > from + 1;
    if (one_write) {
      try {
        joined.clear();
        for (std::size_t i = from; i < to; ++i) joined += texts[i].text;
      } catch (const std::bad_alloc&) {
        one_write = false;  // no room to join them: each is written by itself
      }
    }
    if (one_write) {
      write_all(file->fd, joined);
      if (joined.capacity() > 65536) std::string().swap(joined);
    } else {
      for (std::size_t i = from; i < to; ++i) write_all(file->fd, texts[i].text);
    }
    written.push_back({file, bytes, stamp_of(*file)});
    from = to;
  }
}

}  // namespace

std::optional<FileStamp> file_stamp(const fs::path& path) {
#ifdef _WIN32
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto changed = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return FileStamp{size, static_cast<std::int64_t>(changed.time_since_epoch().count()), 0};
#else
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_from(st);
#endif
}

struct AppendLog::State {
  // Held to pick, open or rotate the file and to queue a text, never across
  // a write: the log's own, or the one it was given.
  platform::AdaptiveMutex own_mutex;
  platform::AdaptiveMutex* mutex = &own_mutex;
  std::shared_ptr<OpenLog> open;
  std::uintmax_t rotate_above = 0;
  Watcher* watcher = nullptr;
  // Unwatched: texts picked a file under the lock and not yet written. Each
  // thread writes its own; the file is rotated only while none is.
  std::atomic<std::size_t> in_flight{0};
  // The texts appended while a thread writes, in the order they came; the
  // writing thread writes them before it goes. `spare` keeps the list's room.
  std::vector<Pending> waiting, spare;
  bool writing = false;
  std::uint64_t appended = 0;  // texts appended
  std::uint64_t written = 0;   // texts written: the first ones appended
  std::size_t flushers = 0;    // threads waiting in flush
  // Signalled when texts were written while a flush waits. Replaced, not
  // destroyed, in a child of a fork: the parent's waiters are counted in it.
  std::unique_ptr<std::condition_variable_any> done = std::make_unique<std::condition_variable_any>();
  std::uint64_t generation = 0;  // the fork generation the state belongs to
};

AppendLog::AppendLog(std::uintmax_t rotate_above, Watcher* watcher, platform::AdaptiveMutex* lock)
    : state_(std::make_unique<State>()) {
  if (lock != nullptr) state_->mutex = lock;
  state_->rotate_above = rotate_above;
  state_->watcher = watcher;
  state_->generation = fork_generation();
}

AppendLog::~AppendLog() = default;

namespace {

// A child of a fork: no thread of the parent writes in it, and what they were
// to write is theirs to write.
template <typename State>
void forget_other_process(State& state) {
  const std::uint64_t generation = fork_generation();
  if (state.generation == generation) return;
  state.generation = generation;
  state.in_flight.store(0, std::memory_order_relaxed);
  state.waiting.clear();
  state.writing = false;
  state.written = state.appended;
  state.flushers = 0;
  (void)state.done.release();
  state.done = std::make_unique<std::condition_variable_any>();
  if (state.watcher != nullptr) state.watcher->forgot();
}

// Tells the watcher of the runs written, with the lock held.
template <typename State>
void tell_written(State& state, std::span<const Written> written) {
  for (const Written& w : written) state.watcher->written(w.file->path, w.bytes, w.after);
}

// Writes the texts that wait, with the lock held on entry and on return, by
// the thread that set `writing`; texts appended meanwhile are written too,
// so that none is left without a writer when `writing` is cleared. Only a
// watched log leaves texts waiting.
template <typename State, typename Lock>
void write_waiting(State& state, Lock& lock) {
  thread_local std::vector<Written> written;
  while (!state.waiting.empty()) {
    std::vector<Pending> texts = std::move(state.spare);
    texts.swap(state.waiting);
    const std::uint64_t last = state.appended;
    lock.unlock();
    written.clear();
    write_texts(texts, written);
    lock.lock();
    tell_written(state, written);
    texts.clear();  // the runs told of point into the texts' generations
    state.spare = std::move(texts);
    state.written = last;
    if (state.flushers > 0) state.done->notify_all();
  }
  state.writing = false;
}

}  // namespace

std::shared_ptr<AppendLog::Open> AppendLog::pick_file(const fs::path& path, std::size_t bytes, bool may_rotate) {
  auto& open = state_->open;
  if (!open || open->path.native() != path.native()) open = open_log(path);
  if (open && may_rotate && state_->rotate_above > 0 && open->size > state_->rotate_above) {
    // Under the lock, with nothing left to write: one thread moves the
    // generation aside, the next ones see the fresh file's counted size and
    // write on.
    std::error_code ec;
    fs::path rotated = path;
    rotated += ".1";
    fs::rename(path, rotated, ec);
    open = open_log(path);
    if (state_->watcher != nullptr) {
      state_->watcher->rotated(path, rotated, open ? stamp_of(*open) : std::nullopt);
    }
  }
  if (open) open->size += bytes;
  return open;
}

void AppendLog::append(const fs::path& path, std::string_view text, const void* note) {
  State& state = *state_;
  std::unique_lock lock(*state.mutex);
  forget_other_process(state);
  if (state.watcher == nullptr) {
    // Nobody follows the file's order: the caller writes its text itself,
    // so the text is in the file when the append returns (a request's BEGIN
    // line before its verb runs), whatever another thread is writing.
    std::shared_ptr<OpenLog> file = pick_file(path, text.size(), state.in_flight.load(std::memory_order_acquire) == 0);
    if (!file) return;
    state.in_flight.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    write_all(file->fd, text);
    state.in_flight.fetch_sub(1, std::memory_order_release);
    return;
  }
  // While a thread writes, the file is not rotated: the texts it writes
  // still go to the generation they were picked for.
  std::shared_ptr<OpenLog> file = pick_file(path, text.size(), !state.writing);
  if (!file) return;
  state.watcher->queued(file->path, text, note);
  if (state.writing) {
    // The writing thread takes it with its next write. Counted once queued:
    // a text that could not be kept is not waited for.
    state.waiting.push_back({std::move(file), std::string(text)});
    ++state.appended;
    return;
  }
  const std::uint64_t ticket = ++state.appended;
  state.writing = true;
  lock.unlock();
  // One write on an O_APPEND descriptor: lines of different threads never interleave.
  write_all(file->fd, text);
  const std::optional<FileStamp> after = stamp_of(*file);
  lock.lock();
  state.watcher->written(file->path, text.size(), after);
  state.written = ticket;
  if (state.flushers > 0) state.done->notify_all();
  write_waiting(state, lock);
}

void AppendLog::flush() {
  State& state = *state_;
  std::unique_lock lock(*state.mutex);
  forget_other_process(state);
  const std::uint64_t ticket = state.appended;
  while (state.written < ticket) {
    if (!state.writing) {
      state.writing = true;
      write_waiting(state, lock);
      continue;
    }
    ++state.flushers;
    state.done->wait(lock);
    --state.flushers;
  }
}

void AppendLog::close() {
  std::lock_guard lock(*state_->mutex);
  state_->open.reset();
}

}  // namespace trace
