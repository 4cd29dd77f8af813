// Linked into every test program: before any test runs, the folders the service
// reads from the environment (its caches, the agent inboxes, Zeziru's user data)
// that are not set point into one temporary folder of this process, removed when
// it ends. A test that forgets to point one of them elsewhere then writes there,
// never into the working directory or the user's own folders.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "support/isolated_env.hpp"

namespace {

class IsolatedEnvironment {
 public:
  IsolatedEnvironment() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("ferrolink-env-" + std::to_string(rd()) + std::to_string(rd()));
    for (const char* name : {"LOCALAPPDATA", "APPDATA", "USERPROFILE", "PUBLIC", "ProgramData"}) {
      if (!std::getenv(name)) restore(name);
    }
  }
  void restore(const char* name) const {
    const auto folder = root_ / name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    setenv(name, folder.c_str(), 1);
  }
  ~IsolatedEnvironment() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  IsolatedEnvironment(const IsolatedEnvironment&) = delete;
  IsolatedEnvironment& operator=(const IsolatedEnvironment&) = delete;

 private:
  std::filesystem::path root_;
};

const IsolatedEnvironment environment;

}  // namespace

void restore_isolated_env(const char* name) { environment.restore(name); }
