/*
 * Runs helper processes that live as long as a pipe stays open, and lists running processes from
 * /proc with their command lines in Windows style. The parent keeps the pipe's write end in a
 * Holder while the child has the read end as its stdin. Closing the write end gives a child
 * waiting in hold_until_stdin_closes its end of file, and end_holder then collects its exit
 * status.
 */
#include "processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "eda_base/text_ascii.hpp"

extern char** environ;

namespace standin {

using eda_checks::text::ascii_lower;
namespace {

namespace fs = std::filesystem;

// Reads to the end of the stream rather than by size, since /proc files report a size of 0; a file
// that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

std::optional<Holder> spawn_holder(const fs::path& program, std::string* error, const std::string& argument) {
  int fds[2];
  // Close-on-exec keeps the write end out of spawned programs; a child holding a copy would never
  // see its own stdin end.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order added, so the read end must become descriptor 0 before everything
  // from 3 up is closed.
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The '=' belongs to the prefix so that a variable whose name merely starts the same is kept.
  std::string hold_prefix(kHoldVariable);
  hold_prefix += '=';
  std::vector<std::string> env_texts;
  for (char** e = environ; e && *e; ++e) {
    if (!std::string_view(*e).starts_with(hold_prefix)) env_texts.emplace_back(*e);
  }
  env_texts.push_back(hold_prefix + '1');
  std::vector<char*> envp;
  // Pointers are taken only once env_texts is complete, because a growing vector would move its
  // strings and leave them dangling.
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  std::string arg = argument;
  std::vector<char*> argv{path.data()};
  if (!arg.empty()) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself, which is why rc and not errno goes into the
  // message.
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    if (error) *error = std::strerror(rc);
    return std::nullopt;
  }
  return Holder{pid, fds[1]};
}

// The pipe must close before the wait, or both sides would wait for each other. Both fields are
// reset to -1, so a second call does nothing.
void end_holder(Holder& holder) {
  if (holder.pipe_fd >= 0) ::close(holder.pipe_fd);
  holder.pipe_fd = -1;
  if (holder.pid > 0) {
    int status = 0;
    while (::waitpid(holder.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  holder.pid = -1;
}

int hold_until_stdin_closes() {
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR)) return 0;
  }
}

bool place_program(const fs::path& holder, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // A hard link cannot replace an existing name, so the old target goes first. The copy below
  // serves where linking fails, for example across file systems.
  fs::remove(target, ec);
  fs::create_hard_link(holder, target, ec);
  if (!ec) return true;
  ec.clear();
  fs::copy_file(holder, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, ec);
  return true;
}

nlohmann::json list_processes(std::string_view name_filter) {
  nlohmann::json out = nlohmann::json::array();
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  std::vector<pid_t> pids;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    if (!name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      pids.push_back(static_cast<pid_t>(std::stol(std::string(name))));
    }
  }
  ::closedir(proc);
  std::sort(pids.begin(), pids.end());
  const std::string filter = ascii_lower(name_filter);
  for (const pid_t pid : pids) {
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = read_file(base + "/stat");
    const auto open = stat.find('(');
    // A process name may itself hold spaces and parentheses, so it runs from the first '(' to the
    // last ')': "42 (a) b) S 1" gives the name "a) b" and the state 'S' two places after the last
    // ')'.
    const auto close = stat.rfind(')');
    // Also skips a process that ended since the directory was read, whose stat reads as empty.
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size()) continue;
    if (stat[close + 2] == 'Z' || stat[close + 2] == 'X') continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    // An empty filter is found in any name and so lets each process through.
    if (ascii_lower(comm).find(filter) == std::string::npos) continue;
    const std::string raw = read_file(base + "/cmdline");
    std::vector<std::string> argv;
    // Arguments end in NUL, so "a\0b\0" gives "a" and "b"; an empty argument between two NULs is
    // kept.
    for (std::size_t at = 0; at < raw.size();) {
      const auto end = raw.find('\0', at);
      argv.push_back(raw.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    out.push_back({{"commandLine", windows_command_line(argv)}, {"name", comm}, {"pid", pid}});
  }
  return out;
}

std::string windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (i > 0) line += ' ';
    // The program is quoted whatever it holds, later arguments only where needed: /x/a, "b c" and
    // d become "/x/a" "b c" d.
    const bool quote = i == 0 || arg.empty() || arg.find_first_of(" \t\"") != std::string::npos;
    if (!quote) {
      line += arg;
      continue;
    }
    line += '"';
    for (const char c : arg) {
      if (c == '"') line += '\\';
      line += c;
    }
    line += '"';
  }
  return line;
}

}  // namespace standin
