// Starts a program of the build as a child process for end-to-end tests, reads
// the first line it prints (with a deadline) and ends it when the test is done.
// The child also ends when the test program does, however it ends (a failed
// assertion that aborts, a sanitizer's report, a kill at ctest's time-out), so
// that it never keeps the test's output pipe open after it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace child_process_detail {

// The kernel sends a child its parent-death signal when the thread that
// started it ends, not only the process: every child is started from this one
// thread, which lasts as long as the test program, so that a child a test
// starts on a thread of its own does not end with that thread.
inline void on_lasting_thread(const std::function<void()>& work) {
  struct Starter {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>*> jobs;
    Starter() {
      std::thread([this] {
        for (;;) {
          std::unique_lock lock(mutex);
          cv.wait(lock, [&] { return !jobs.empty(); });
          auto* job = jobs.front();
          jobs.pop_front();
          lock.unlock();
          (*job)();
        }
      }).detach();
    }
  };
  static auto* starter = new Starter;  // never destroyed: its thread runs until the program ends
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::function<void()> job = [&] {
    work();
    std::lock_guard lock(done_mutex);
    done = true;
    done_cv.notify_one();
  };
  {
    std::lock_guard lock(starter->mutex);
    starter->jobs.push_back(&job);
  }
  starter->cv.notify_one();
  std::unique_lock lock(done_mutex);
  done_cv.wait(lock, [&] { return done; });
}

}  // namespace child_process_detail

// Puts a program of the build at `to` (a test's own folder, where the program
// then finds the folders it reads beside itself): a hard link to the build's
// file, so that a test does not write a copy of a large sanitizer build, or a
// copy where the two folders lie on different file systems.
inline void place_program(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_hard_link(from, to, ec);
  if (ec) std::filesystem::copy_file(from, to);
}

class ChildProcess {
 public:
  // The child gets this process's environment with `env` laid over it, built
  // here before it starts: posix_spawn runs nothing of ours in the child, which
  // matters in a test program whose other threads may hold the allocator's or
  // the environment's locks. With `cwd` the child starts in that folder.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, const std::string& cwd = {}) {
    std::vector<std::string> texts;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (!env.contains(std::string(entry.substr(0, entry.find('='))))) texts.emplace_back(entry);
    }
    for (const auto& [k, v] : env) texts.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& t : texts) envp.push_back(t.data());
    envp.push_back(nullptr);
    // setpriv asks the kernel to kill the child when its parent ends, then
    // runs the program in the same process (same pid).
    static const std::string kSetpriv = "/usr/bin/setpriv";
    std::vector<std::string> arg_texts{kSetpriv, "--pdeathsig", "KILL", "--", program};
    arg_texts.insert(arg_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : arg_texts) argv.push_back(a.data());
    argv.push_back(nullptr);

    if (::access(program.c_str(), X_OK) != 0) {
      throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(errno));
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    int failed = 0;
    child_process_detail::on_lasting_thread(
        [&] { failed = ::posix_spawn(&pid_, kSetpriv.c_str(), &actions, nullptr, argv.data(), envp.data()); });
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (failed != 0) {
      ::close(out[0]);
      pid_ = -1;
      throw std::runtime_error("posix_spawn " + program + ": " + std::strerror(failed));
    }
    out_ = out[0];
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next line of standard output, or none when the deadline passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[512];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Waits for the process to end; answers its exit code, or none at the deadline.
  std::optional<int> wait(std::chrono::milliseconds deadline) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, deadline)) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};
