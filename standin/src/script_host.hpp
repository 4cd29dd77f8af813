// The played scripting engine running a compiled script: the library the
// compiler made from it (script_engine.hpp), loaded from a copy of its own
// so that each load has its own script globals, and attached to the played
// instance's documents through one C entry: a member of an object by its
// name (a property read, a property write or another routine), with its
// arguments and its answer as tagged values.
//
// The objects a script sees are handles onto the stand-in's document model:
// the current board's items are the positional arrays of its board content
// (tracks, arcs, vias, pads, components, pours, keep-outs, the outline), its
// free graphics, rules and layer stack; the state stays in that one place, so
// what a script changes is what the next read, picture or export shows. A
// member the model does not play answers a runtime error that names it, as
// the script engine answers a member an object does not have.
//
// A loaded script is used from one thread at a time (the thread that loaded
// it, as the script engine runs a script on Zeziru's main thread); it keeps
// the runtime's floating-point settings apart from the stand-in's.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {
class Machine;
}

namespace standin::script_host {

// One value across the C entry; the played unit's TZsValue has this layout.
struct zs_value {
  std::int32_t kind = 0;
  std::int32_t reserved = 0;
  std::int64_t i[6] = {};
  double f[2] = {};
  const char* text = nullptr;
  std::int64_t len = 0;
  std::uint64_t obj = 0;
};

enum ValueKind : std::int32_t {
  kNoValue = 0,
  kIntValue,
  kFloatValue,
  kBoolValue,
  kTextValue,
  kObjectValue,
  kRectValue,
  kSegmentValue,
  kSetValue,
  kPointValue,
};
enum MemberOp : std::int32_t { kGet = 0, kSet = 1, kCall = 2 };

// One run of a script by the played engine, shared by the thread that runs
// it and the stand-in: how the engine ends it, and what the application and
// its disk do to it meanwhile. A script waits for Zeziru in
// Application.ProcessMessages and Sleep; there Zeziru's own work goes first
// (a long process it runs, or the script halted in its debugger), and there
// the engine ends a script it is told to end. Ended, the script's finally
// blocks still run; dropped (the engine lets go of it), nothing more of it
// does.
class Run {
 public:
  // Raises Zeziru's box for a runtime error ("X2", OK and Cancel) with
  // `text` and waits until it is answered or `stop` is requested: true for OK.
  using ErrorBox = std::function<bool(const std::string& text, const std::stop_token& stop)>;

  // `clock_rate`: how fast the application's clock runs against the real one.
  Run(ErrorBox box, double clock_rate = 1.0);

  void end();   // the engine ends the script at its next wait
  void drop();  // the engine lets go of it: no call of it is answered any more
  bool ended() const { return stop_.stop_requested(); }
  bool dropped() const { return dropped_; }

  // The script waits `ms` on Zeziru's main thread (0: handles its messages):
  // false when the engine ended it meanwhile.
  bool wait(std::chrono::milliseconds ms);
  // The box of a runtime error; false for Cancel or when the engine ended the script.
  bool error_box(const std::string& text);
  // The application's clock (GetTickCount), in its milliseconds.
  std::int64_t tick_ms() const;

  // What the application and its disk do to the script:
  // hideRequests (takeRequests false): the disk does not show the script a
  //   request.txt;
  // loseResponses (answer false): the disk loses a response_*.json renamed into place;
  // slowRenames (partialFirst): a response_*.json renamed into place shows
  //   half its bytes for a moment first;
  // faultAfterTake (errorBox): once the script has taken a request (removed
  //   request.txt), its next application call raises a runtime error it does
  //   not catch, Zeziru's box comes up there, and OK goes on after the call.
  struct Plays {
    bool hide_requests = false;
    bool lose_responses = false;
    bool slow_renames = false;
    bool fault_after_take = false;
  };
  Plays plays() const;
  void set_plays(const nlohmann::json& settings);
  // Zeziru's main thread is busy for this long from now: the script's waits
  // do not return meanwhile.
  void busy_for(std::chrono::milliseconds duration);
  // The script halts in the script debugger at its next wait, until the
  // engine ends it (EditScript:Stop).
  void park();
  // Waits up to `ms` for the parked script to stand at its wait (a beat it
  // was writing when parked is then written); whether it stands there.
  bool wait_halted(std::chrono::milliseconds ms);
  // The script took a request: counted, and the fault armed when it is played.
  void took_request();
  // Whether the next application call raises the played fault (once per take).
  bool take_fault();
  std::uint64_t served() const;

 private:
  ErrorBox box_;
  double clock_rate_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::stop_source stop_;
  std::atomic<bool> dropped_{false};
  mutable std::mutex mutex_;
  std::condition_variable_any woken_;
  Plays plays_;
  bool parked_ = false;
  bool halted_ = false;  // parked, and standing at its wait
  std::atomic<bool> armed_{false};
  std::chrono::steady_clock::time_point busy_until_{};
  std::uint64_t served_ = 0;
};

// The engine ending a script, thrown by a member call: the call answers 2.
struct Ended {};

// What a script asks of the application that is not an object's member:
// ScriptingSystem:RunScriptText runs a script text (its error text when it
// could not run), every other process is not played yet.
struct Application {
  std::function<std::optional<std::string>(const std::string& text)> run_script_text;
  // The run the script belongs to; none for a command run alone (the engine's tests).
  std::shared_ptr<Run> run;
};

// The played documents as the scripts see them (state: the open iterators and
// the parameters of the next process run; the documents stay the machine's).
class Model {
 public:
  Model(Machine& machine, Application application);
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // One member call: 0 with `result` set, else 1 with `result`'s text the
  // runtime error. `name` is lower case.
  int call(std::uint64_t object, std::string_view name, MemberOp op, const zs_value* args, int count, zs_value& result);

  // What the model keeps between calls (script_host.cpp).
  struct State;

 private:
  std::unique_ptr<State> state_;
};

// A compiled script, loaded.
class Script {
 public:
  // Loads the library at `library` for `model`; the error text when it cannot.
  static std::expected<std::unique_ptr<Script>, std::string> load(const std::filesystem::path& library, Model& model);
  ~Script();
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // The agent script: the inbox folder its files go to (as the script joins
  // names to it), then one command: the answer's data text, or the message of
  // the runtime error that ended it.
  void set_workspace(const std::string& folder);
  void set_generation(const std::string& generation);
  // Runs StartAgent until it returns: nothing when it returned or the engine
  // ended it, else the message of the exception it did not catch.
  std::optional<std::string> start();
  std::expected<std::string, std::string> dispatch(const std::string& command, const std::string& request,
                                                   const std::optional<std::string>& payload);
  // A script text: runs its main block; the runtime error's message when one ended it.
  std::optional<std::string> run();

 private:
  Script() = default;
  void* handle_ = nullptr;
  struct Entries;
  std::unique_ptr<Entries> entries_;
};

// The agent script as the engine runs it for one inbox: compiled already,
// loaded on the thread that runs it, its StartAgent run until it returns
// (start), or one command at a time handed to its Dispatch (serve, for the
// engine's own tests). A script text it runs (its eval) is compiled and run
// against the same documents; a script that does not compile, or a runtime
// error of it, brings up Zeziru's box in the run, and the RunProcess that ran
// it returns once the box is answered.
class PlayedAgent {
 public:
  // The member of a command's answer (serve) that names the box a script text
  // it ran brought up, when no run raises it.
  static constexpr const char* kScriptErrorBox = "scriptErrorBox";

  PlayedAgent(Machine& machine, std::filesystem::path library, std::string workspace, std::string generation = "",
              std::shared_ptr<Run> run = {});
  ~PlayedAgent();
  PlayedAgent(const PlayedAgent&) = delete;
  PlayedAgent& operator=(const PlayedAgent&) = delete;

  nlohmann::json serve(const std::string& command, const nlohmann::json& params,
                       const std::optional<std::string>& payload);
  // Loads the script on the calling thread; the error text when it cannot.
  std::optional<std::string> prepare() { return load(); }
  // The script's StartAgent until it returns; the exception's message when
  // one it did not catch ended it.
  std::optional<std::string> start();

 private:
  std::optional<std::string> run_script_text(const std::string& text);
  void raise_box(const std::string& text);
  // Loads the script on first use; the error text when it cannot.
  std::optional<std::string> load();

  Machine& machine_;
  std::filesystem::path library_;
  std::string workspace_;
  std::string generation_;
  std::shared_ptr<Run> run_;
  std::unique_ptr<Model> model_;
  std::unique_ptr<Script> script_;
  std::map<std::filesystem::path, std::unique_ptr<Script>> texts_;
  std::optional<std::string> box_;  // the box the command brought up
};

}  // namespace standin::script_host
