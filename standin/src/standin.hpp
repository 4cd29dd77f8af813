// The stand-in on one loopback port: the relay's operations at /command, the
// desktop the in-process window helpers read at /desktop/..., and its own
// control and record at /standin/... . Tests run it in-process; the
// executable zeziru-standin runs the same for scripts/run and end-to-end tests.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloud.hpp"
#include "machine.hpp"

namespace standin {

struct Options {
  std::filesystem::path folder;                     // the played machine's drives and installs live here
  std::optional<std::filesystem::path> fixture_dir;  // a fixture folder (machine.json) ...
  nlohmann::json machine = nlohmann::json::object();  // ... or the machine description itself
  std::filesystem::path holder_program;              // the program that becomes each install's X2.exe
  std::string token;                                 // when set, relay calls must carry it
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port
};

// One request the stand-in received.
struct Received {
  std::string channel;    // "relay", "desktop" or "control"
  std::string operation;  // the relay operation, or the desktop path
  nlohmann::json args;    // the relay args, the desktop request's body or query
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order

  // A header's value by name (letter case ignored), none when absent.
  std::optional<std::string> header(std::string_view name) const;
};

// An answer given instead of the operation's own, for the next `times` calls
// of one relay operation (0: every call from now on).
struct Scripted {
  enum class Hang { none, before_reply, mid_body };
  int status = 200;
  std::string body;
  Hang hang = Hang::none;  // wait for release_hangs() before answering or halfway through the body
  int times = 1;
};

class Standin {
 public:
  explicit Standin(Options options);
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>": the relay base and the desktop address alike.
  std::string base_url() const;

  Machine& machine();
  // The cloud services' stand-in, on ports of their own; its control actions
  // are POST /standin/cloud on this port.
  cloud::Cloud& cloud();

  std::vector<Received> received() const;
  std::vector<Received> relay_calls(std::string_view operation) const;
  void clear_received();

  void script(std::string operation, Scripted answer);
  void release_hangs();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads a fixture folder's machine.json; an empty object when it is missing or broken.
nlohmann::json read_fixture(const std::filesystem::path& dir);

}  // namespace standin
