// Zeziru started from its install, and instances whose process was ended
// from outside. Whether a process is still there is read from /proc, or
// learnt by reaping it, without the machine's lock; what was seen is then
// published under it.
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "desktop/model.hpp"
#include "machine.hpp"

namespace standin {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// True when the process has exited (gone, or ended and waiting to be reaped).
bool process_gone(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  return stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

}  // namespace

json Machine::launch(const std::string& exe, std::uint32_t pid) {
  // The installs are fixed, so the program files are compared without the lock.
  std::error_code ec;
  const auto install = std::ranges::find_if(setup_.installs, [&](const Install& in) {
    return in.has_exe && fs::equivalent(in.folder / "X2.exe", fs::path(exe), ec);
  });
  if (install == setup_.installs.end()) return {{"accepted", false}, {"error", "not the X2.exe of an install"}};
  Instance inst;
  inst.install_key = install->key;
  inst.program = install->folder / "X2.exe";
  inst.edition = install->edition;
  inst.version = install->version;
  inst.holder = Holder{static_cast<pid_t>(pid), -1};
  inst.running = true;
  inst.launched = true;
  const std::size_t index = store_.with([&](State& s) {
    inst.window_due = std::chrono::steady_clock::now() + s.launch_delay;
    s.instances.push_back(std::move(inst));
    return s.instances.size() - 1;
  });
  sync_processes();
  return {{"accepted", true}, {"instance", index}};
}

bool Machine::launched_running(std::uint32_t pid) {
  return store_.with([pid](State& s) {
    return std::ranges::any_of(s.instances, [pid](const Instance& inst) {
      return inst.launched && inst.running && static_cast<std::uint32_t>(inst.holder.pid) == pid;
    });
  });
}

void Machine::sync_processes() {
  struct Watched {
    std::size_t index;
    pid_t pid;
    bool launched;
  };
  const auto watched = store_.with([](State& s) {
    std::vector<Watched> out;
    for (std::size_t i = 0; i < s.instances.size(); ++i) {
      const Instance& inst = s.instances[i];
      if (inst.running && inst.holder.pid > 0) out.push_back({i, inst.holder.pid, inst.launched});
    }
    return out;
  });
  std::vector<Watched> gone;
  for (const Watched& w : watched) {
    // A launched program is not a child of the stand-in; a holder is, and is reaped here.
    int status = 0;
    if (w.launched ? process_gone(w.pid) : ::waitpid(w.pid, &status, WNOHANG) == w.pid) gone.push_back(w);
  }
  store_.with([&](State& s) {
    for (const Watched& w : gone) {
      Instance& inst = s.instances[w.index];
      if (!inst.running || inst.holder.pid != w.pid) continue;  // ended meanwhile
      inst.holder.pid = -1;
      desktop::end_instance(s, w.index);
    }
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < s.instances.size(); ++i) {
      Instance& inst = s.instances[i];
      if (!inst.running || !inst.window_due || now < *inst.window_due) continue;
      inst.window_due.reset();
      // Zeziru takes the foreground as it comes up, and cannot be told not to.
      desktop::create_windows(s, i, json{{"foreground", true}});
    }
  });
}

}  // namespace standin
