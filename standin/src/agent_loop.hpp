// The stand-in's resident agent: what Zeziru's scripting engine does when it
// runs the installed agent script. It reads the inbox and the generation from
// the filled script file and serves that inbox with the file protocol the
// real script speaks: request.txt taken and removed, request.payload read,
// response_<id>.json written, hb.txt beaten with gen=, agent.json marked with
// startedTick and stoppedTick, a "stop" file or 15 s without a request ending
// the loop, hb.txt removed at the end. It can be told to misbehave the ways
// the service must survive.
//
// The loop's thread catches what its work throws and logs it: a request that
// fails is lost (the service times out, as with a script that fails), a
// failure elsewhere ends the loop the orderly way. Every wait of the loop,
// the runtime-error box's too, ends as soon as the loop is told to stop.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace standin {

// What the filled script says: its inbox and its generation.
struct AgentScript {
  std::filesystem::path inbox;
  std::string generation;
};
// Reads a filled agent script file; the error text when it is not one.
std::expected<AgentScript, std::string> read_agent_script(const std::filesystem::path& script);
// Undoes the escaping of a single-quoted DelphiScript string expression that
// starts at `pos` ('...' pieces with '' for an apostrophe, #<n> UTF-16 units).
std::optional<std::string> decode_delphi_string(std::string_view text, std::size_t pos = 0);

// Waits `wait` unless a stop is requested first: true when one is.
bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds wait);

// The ways the loop can be told to misbehave.
struct Misbehaviour {
  bool take_requests = true;    // false: never take "request.txt"
  bool answer = true;           // false: take requests and never answer
  bool partial_first = false;   // write a cut-off response first, the whole one a moment later
  bool error_box = false;       // raise the "X2" runtime-error box (OK, Cancel) during each command
  bool beat = true;             // false: stop rewriting "hb.txt"
  std::optional<std::string> generation;  // announce this generation instead of the script's
};

class AgentLoop {
 public:
  // The command handler answers a command's `data` object.
  using Handler = std::function<nlohmann::json(const std::string& command, const nlohmann::json& params,
                                               const std::optional<std::string>& payload)>;
  // Raises the script-error box with `text` and waits until it is answered or
  // `stop` is requested: true for OK (the loop goes on), false for Cancel or a
  // stop (the loop ends).
  using ErrorBox = std::function<bool(const std::string& text, const std::stop_token& stop)>;

  // A member of a command's answer that names the script-error box the
  // command raised (a script it ran did not compile); the loop raises it and
  // waits for it before it answers, and the member is not part of the answer.
  static constexpr const char* kScriptErrorBox = "scriptErrorBox";

  // Called on the loop's thread once the loop has ended, with its inbox.
  using OnExit = std::function<void(const std::filesystem::path& inbox)>;

  // The script's own first and last steps of its loop, run on the loop's
  // thread (the played engine runs them in the agent script): when given,
  // they make the inbox, mark agent.json's ticks, beat first, clear the
  // workspace's change flag from the keep file and remove hb.txt, and the
  // loop does none of that itself. Each answers the runtime error's message
  // when one ended it (logged; the loop goes on to its end).
  struct ScriptSteps {
    std::function<std::optional<std::string>()> begins;
    std::function<std::optional<std::string>()> ends;
  };

  static constexpr auto kIdleExit = std::chrono::milliseconds(15000);
  static constexpr auto kBeatEvery = std::chrono::milliseconds(500);

  // `idle_exit`: how long the loop waits for a request before it leaves.
  AgentLoop(AgentScript script, Handler handler, ErrorBox error_box,
            std::chrono::milliseconds idle_exit = kIdleExit, OnExit on_exit = {}, ScriptSteps steps = {});
  ~AgentLoop();  // stops the loop and waits for it
  AgentLoop(const AgentLoop&) = delete;
  AgentLoop& operator=(const AgentLoop&) = delete;

  // Tells the loop to stop and waits until it has ended.
  void stop();

  // Ends the loop the way a script the engine drops does, once the command
  // it runs has answered: without its end steps (no stoppedTick, "hb.txt"
  // left behind as it was last beaten). Does not wait.
  void abandon();

  void misbehave(const nlohmann::json& settings);
  // Zeziru's main thread is busy (a board tool runs) for this long from now:
  // the loop neither beats nor takes a request meanwhile.
  void busy_for(std::chrono::milliseconds duration);
  bool running() const;
  // {running, inbox, generation, served, misbehaviour}
  nlohmann::json state() const;


 private:
  void run();
  // The loop until it stops; throws what its work throws.
  void serve_inbox(nlohmann::json& marker);
  void serve(const std::string& request_text);
  void beat();

  AgentScript script_;
  Handler handler_;
  ErrorBox error_box_;
  std::chrono::milliseconds idle_exit_;
  OnExit on_exit_;
  ScriptSteps steps_;
  mutable std::mutex mutex_;
  Misbehaviour misbehaviour_;
  std::chrono::steady_clock::time_point busy_until_{};
  std::uint64_t served_ = 0;
  std::stop_source stop_;  // the quit flag: a stop file, Cancel, or stop()
  std::atomic<bool> running_{true};
  std::atomic<bool> abandoned_{false};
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
