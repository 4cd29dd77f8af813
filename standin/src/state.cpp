/*
 * Maps the played machine's drive paths to folders on this disk, and ends the processes the state
 * has let go of, outside the lock.
 */
#include "state.hpp"

#include <signal.h>

#include <algorithm>

namespace standin {

namespace fs = std::filesystem;

fs::path Setup::local_path(std::string_view text) const {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // "C:notes.txt" has no separator after the colon, so it is returned unchanged, like a relative
  // path.
  if (text.size() > 2 && letter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) {
    std::string rest(text.substr(3));
    std::ranges::replace(rest, '\\', '/');
    // Windows takes "." and ".." within the drive, never above its root.
    const fs::path inside = fs::path("/" + rest).lexically_normal().relative_path();
    // "C:\a\..\..\b.txt" gives drive_c/b.txt; "c:" and "C:" share one folder.
    return folder / (std::string("drive_") + static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])))) / inside;
  }
  return fs::path(std::string(text));
}

fs::path Setup::local_app_data() const { return folder / "drive_c" / "Users" / "designer" / "AppData" / "Local"; }

Store::~Store() {
  std::unique_lock lock(mutex_);
  release(lock);
}

void Store::release(std::unique_lock<std::mutex>& lock) {
  std::vector<Holder> retired;
  std::vector<pid_t> to_terminate;
  // Emptying both lists under the lock keeps two callers from ending the same entry; other threads
  // can use the state during the ending below.
  retired.swap(state_.retired);
  to_terminate.swap(state_.to_terminate);
  lock.unlock();
  for (const pid_t pid : to_terminate) ::kill(pid, SIGTERM);
  for (auto& holder : retired) end_holder(holder);
}

}  // namespace standin
