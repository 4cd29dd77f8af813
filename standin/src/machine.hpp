// The machine the stand-in plays: its desktop (top-level windows with their
// children, the Z order and the foreground), its drives and registry, the
// Zeziru installs and the running Zeziru instances with their documents and
// dialogs, and the scripting engine's agent loop. Loaded from a fixture.
//
// The state lives in one Store behind one lock (state.hpp); the fixed facts
// in the Setup. Relay operations, control actions and agent commands are rows
// of three tables (relay/, control/, commands/) whose handlers work on the
// machine; the members below are the entry points the HTTP front, the agent
// loop and tests call. None holds the lock across file, process or network
// work.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent_loop.hpp"
#include "state.hpp"

namespace standin {

// One agent command as the loop received it.
struct AgentCall {
  const std::string& command;
  const nlohmann::json& params;  // an object of texts
  const std::optional<std::string>& payload;
};

class Machine {
 public:
  // Builds the machine in `folder` (drives, installs, registry) and starts the
  // fixture's instances with the holder program as their X2.exe.
  Machine(std::filesystem::path folder, const nlohmann::json& fixture, std::filesystem::path holder_program);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // A relay operation; none when the stand-in relay does not know it.
  std::optional<OpResult> relay(std::string_view operation, const nlohmann::json& args);

  // The desktop the in-process window helpers read.
  nlohmann::json desktop_windows();
  nlohmann::json post_message(const nlohmann::json& request);
  nlohmann::json registry_key(std::string_view path);
  nlohmann::json drives() const;
  // The user's side (user_side.cpp): a value of an existing HKCU key set from
  // a text as PowerShell converts it to the value's type ({key, name, value}:
  // {ok, error}); the machine's facts; the processes an installer start plays
  // ({processes: [names]}); a program started through the desktop ({path,
  // arguments}: {started, error}, recorded); the UAC prompt answered; the
  // version resource of a file ({productVersion, fileVersion}).
  nlohmann::json set_registry_value(const nlohmann::json& request);
  nlohmann::json facts() const;
  nlohmann::json played_processes();
  nlohmann::json start_program(const nlohmann::json& request);
  nlohmann::json answer_uac(bool yes);
  nlohmann::json file_version(std::string_view path) const;
  // The played user's folders on drive C, each by the environment variable
  // Windows names it with: LOCALAPPDATA, APPDATA, USERPROFILE, PUBLIC,
  // ProgramData and TEMP.
  std::vector<std::pair<std::string, std::filesystem::path>> user_folders() const;

  // Control of the played machine (tests and the demo).
  std::optional<std::int64_t> raise_dialog(const DialogSpec& box);
  bool press_button(std::int64_t hwnd, std::string_view button);
  bool set_dirty(std::uint32_t pid, std::string_view document, bool dirty);
  bool set_minimized(std::int64_t hwnd, bool minimized);
  bool set_hung(std::int64_t hwnd, bool hung);
  bool set_foreground(std::int64_t hwnd);
  void set_approval(bool approved, std::string answer);
  std::optional<std::int64_t> add_window(const nlohmann::json& fields);
  // A control action: {"action": ..., its members}.
  nlohmann::json control(const nlohmann::json& request);

  // The scripting engine runs an installed agent script: its loop serves the
  // script's inbox (a loop already running on another inbox is stopped first).
  nlohmann::json run_agent_script(const std::filesystem::path& script);
  // The engine runs, in place of the running agent script, the same script
  // as an install of generation `generation` filled it (an older install
  // left in the inbox, named after its generation).
  nlohmann::json run_agent_generation(const std::string& generation);
  // {running: false} or the loop's state.
  nlohmann::json agent_state();
  // The processes run_process was asked to run: [{process, params}].
  nlohmann::json agent_processes();

  // Writes the stand-in's address beside every install's X2.exe, where an
  // X2.exe started again with a "-R" argument finds the running Zeziru.
  void publish_address(const std::string& base_url) const;
  // A "-R" request of an X2.exe started again (`exe` its path, `command_line`
  // the argument text as given): {accepted: true, ...} once the running
  // instance took it over; {accepted: false, retry: true} while that instance
  // cannot take requests (hung, or a modal dialog up); {accepted: false,
  // error} when there is no running instance.
  nlohmann::json forward(const std::string& exe, const std::string& command_line);
  // An "OvixBridge:<command>(Req=<file>)" request the extension serves.
  nlohmann::json extension_request(const std::string& command, const std::string& request_path);
  // The engine halts inside a script (the script debugger's breakpoint): the
  // script's tab comes to the front, its loop stops answering, no error box.
  nlohmann::json park_engine(const std::filesystem::path& script);
  // The "-R" requests the running instances took over, in order.
  nlohmann::json forwarded();

  // {workspaces: [{pid, path, modified, projects}]} of the running instances.
  nlohmann::json workspace_state();
  // Leaves an X2.exe behind that was started with the argument and owns no
  // window, as a helper whose request never went through: {ok, pid}.
  nlohmann::json leave_helper(const std::string& argument);
  // The install's X2.exe started with no argument (`pid` that process): a new
  // instance of that install whose main window shows after the launch delay.
  // {accepted: true} or {accepted: false, error}.
  nlohmann::json launch(const std::string& exe, std::uint32_t pid);
  // Whether the launched process's instance still runs.
  bool launched_running(std::uint32_t pid);
  // The next close of the instance leaves its process running without windows.
  bool wedge_shutdown(std::uint32_t pid, bool wedge);

  // Views for tests.
  std::vector<std::uint32_t> instance_pids();
  std::optional<std::int64_t> main_window(std::uint32_t pid);
  std::int64_t foreground();
  nlohmann::json window_state(std::int64_t hwnd);
  std::vector<std::int64_t> z_order();
  nlohmann::json approval_requests();

  // What the tables' handlers work with: the fixed facts, the state and its
  // lock, and the engine's agent loop.
  const Setup& setup() const { return setup_; }
  Store& store() { return store_; }
  AgentSlot& agent() { return agent_; }
  // Shows the main windows whose launch delay has passed and ends the
  // instances whose process has gone (killed from outside). Looks at the
  // processes without the lock, then publishes what it saw.
  void sync_processes();

 private:
  explicit Machine(Loaded loaded);
  // Raises the agent's runtime-error box and waits for its answer: true for
  // OK; false for Cancel, or when the loop is told to stop first (the box then
  // goes with the script).
  bool agent_error_box(const std::string& text, const std::stop_token& stop);

  const Setup setup_;
  Store store_;
  AgentSlot agent_;
};

}  // namespace standin
