// A stand-in running in the test process, on its own loopback port and in its
// own temporary folder, with the service's relay and desktop pointed at it.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "desktop/instance/instance.hpp"
#include "support/paths.hpp"
#include "support/process_state.hpp"
#include "standin.hpp"
#include "support/temp_dir.hpp"

class LiveStandin {
 public:
  explicit LiveStandin(nlohmann::json machine, std::string token = {})
      : LiveStandin([machine](const std::filesystem::path&) { return machine; }, std::move(token)) {}
  // The machine described knowing the folder it will live in.
  explicit LiveStandin(const std::function<nlohmann::json(const std::filesystem::path& folder)>& describe,
                       std::string token = {}) {
    standin::Options options;
    options.folder = dir.path() / "machine";
    options.machine = describe(options.folder);
    options.holder_program = std::filesystem::path(FERROLINK_BIN_DIR) / "standin" / "zeziru-standin";
    options.token = std::move(token);
    standin.emplace(std::move(options));
    ::setenv("OVIX_DIRECT_API_URL", standin->base_url().c_str(), 1);
    ::setenv("FERROLINK_STANDIN_DESKTOP", standin->base_url().c_str(), 1);
    ::unsetenv("OVIX_BRIDGE_TOKEN");
    reset_process_state();
  }
  ~LiveStandin() {
    standin.reset();
    ::unsetenv("OVIX_DIRECT_API_URL");
    ::unsetenv("FERROLINK_STANDIN_DESKTOP");
    ::unsetenv("OVIX_BRIDGE_TOKEN");
    reset_process_state();
  }
  LiveStandin(const LiveStandin&) = delete;
  LiveStandin& operator=(const LiveStandin&) = delete;

  standin::Standin* operator->() { return &*standin; }
  standin::Machine& machine() { return standin->machine(); }

  // The first played instance's pid and main window.
  std::uint32_t pid(std::size_t index = 0) { return machine().instance_pids().at(index); }
  std::int64_t main_hwnd(std::size_t index = 0) { return *machine().main_window(pid(index)); }

  TempDir dir;
  std::optional<standin::Standin> standin;
};

// A machine with one install per key and one running instance of each.
inline nlohmann::json machine_with(std::initializer_list<const char*> keys, nlohmann::json instance_extra = nlohmann::json::object()) {
  nlohmann::json installs = nlohmann::json::array();
  nlohmann::json instances = nlohmann::json::array();
  for (const char* key : keys) {
    installs.push_back({{"key", key}});
    nlohmann::json inst = {{"install", key}, {"documents", {{{"name", "Board.PcbDoc"}}}}};
    inst.update(instance_extra);
    instances.push_back(inst);
  }
  return {{"installs", installs}, {"instances", instances}};
}
