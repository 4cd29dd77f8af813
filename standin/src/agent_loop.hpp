// The played scripting engine running the installed agent script: the
// filled script names its inbox and its generation; the engine runs the
// script's StartAgent on a thread of its own until it returns, so the loop
// that serves the inbox (request.txt taken and removed, request.payload read,
// response_<id>.json written, hb.txt beaten, agent.json marked, "stop" and
// the idle time watched) is the script's own code. What the application and
// its disk do to the script meanwhile (a long process of Zeziru's own, the
// debugger halting the script, files the disk hides, loses or writes slowly,
// a runtime error inside an application call) are the run's plays
// (script_host::Run).
//
// An exception the script does not catch brings up Zeziru's box for a
// runtime error ("X2", "... Continue execution?", OK and Cancel). The played
// engine cannot continue after the statement that raised, since the script
// is compiled: OK runs StartAgent again, which is where the loop goes on;
// Cancel ends the script.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "script_host.hpp"

namespace standin {

// What the filled script says: its inbox and its generation.
struct AgentScript {
  std::filesystem::path inbox;
  std::string generation;
  std::filesystem::path file;  // the script file itself
  // How long the script waits for a request before it leaves (its
  // IdleExitMs); none when the script does not say.
  std::optional<std::chrono::milliseconds> idle_exit;
};
// Reads a filled agent script file; the error text when it is not one.
std::expected<AgentScript, std::string> read_agent_script(const std::filesystem::path& script);
// Undoes the escaping of a single-quoted DelphiScript string expression that
// starts at `pos` ('...' pieces with '' for an apostrophe, #<n> UTF-16 units).
std::optional<std::string> decode_delphi_string(std::string_view text, std::size_t pos = 0);

// Waits `wait` unless a stop is requested first: true when one is.
bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds wait);

class AgentLoop {
 public:
  // Starts the thread that runs `played`'s StartAgent in `run`.
  AgentLoop(AgentScript script, std::shared_ptr<script_host::PlayedAgent> played,
            std::shared_ptr<script_host::Run> run);
  ~AgentLoop();  // ends the script and waits for it
  AgentLoop(const AgentLoop&) = delete;
  AgentLoop& operator=(const AgentLoop&) = delete;

  // The engine ends the script (its finally blocks run) and waits until it has.
  void stop();
  // The engine drops the script: nothing more of it runs, so its last steps
  // do not either (no stoppedTick, "hb.txt" left as it was last beaten).
  // Does not wait.
  void abandon();

  // The plays of the application and its disk (script_host::Run::set_plays).
  void misbehave(const nlohmann::json& settings);
  // Zeziru's main thread is busy (a board tool runs) for this long from now:
  // the script's waits do not return meanwhile, so it neither beats nor
  // takes a request.
  void busy_for(std::chrono::milliseconds duration);
  // The script halts in the script debugger at its next wait.
  void park();
  // Waits up to `ms` for the parked script to halt; whether it did.
  bool wait_parked(std::chrono::milliseconds ms);
  bool running() const;
  const AgentScript& script() const { return script_; }
  // {running, inbox, generation, served, misbehaviour}
  nlohmann::json state() const;

 private:
  void run();

  AgentScript script_;
  std::shared_ptr<script_host::PlayedAgent> played_;
  std::shared_ptr<script_host::Run> run_;
  std::atomic<bool> parked_{false};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The scripting engine's one agent loop. Starting one stops the one before
// and waits for its end, so its end (the keep file's clearing) comes before
// the next start. The loop is shared with callers that look at it, so a
// caller never holds this slot's lock while it talks to the loop.
class AgentSlot {
 public:
  AgentSlot() = default;
  ~AgentSlot();
  AgentSlot(const AgentSlot&) = delete;
  AgentSlot& operator=(const AgentSlot&) = delete;

  // The loop started last (it may have ended by itself); none before the first.
  std::shared_ptr<AgentLoop> current() const;
  // Stops the current loop, then starts the one `make` builds and hands it back.
  std::shared_ptr<AgentLoop> restart(const std::function<std::unique_ptr<AgentLoop>()>& make);
  // Stops the current loop and forgets it.
  void stop();

 private:
  std::mutex starts_;         // one start or stop at a time, held while the old loop ends
  mutable std::mutex mutex_;  // `loop_` only
  std::shared_ptr<AgentLoop> loop_;
};

}  // namespace standin
