// The machine the stand-in plays: its desktop (top-level windows with their
// children, the Z order and the foreground), its drives and registry, the
// Zeziru installs and the running Zeziru instances with their documents and
// dialogs. Loaded from a fixture; every member function takes the one lock.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent_loop.hpp"
#include "processes.hpp"

namespace standin {

struct Rect {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  std::int64_t width() const { return right - left; }
  std::int64_t height() const { return bottom - top; }
};

struct ChildWindow {
  std::int64_t hwnd = 0;
  std::string class_name;
  std::string text;
  Rect rect;
  bool visible = true;
  std::vector<ChildWindow> children;
  std::optional<bool> selected;  // a dock tab: whether it is its dock's front tab
};

enum class Role { user, main, hidden, dialog };

struct Window {
  std::int64_t hwnd = 0;
  std::uint32_t pid = 0;
  std::uint32_t thread_id = 0;
  std::string class_name;
  std::string title;
  bool visible = true;
  bool enabled = true;
  bool hung = false;
  bool minimized = false;
  Rect rect;
  Rect restored;  // the rectangle a minimised window comes back to
  std::vector<ChildWindow> children;
  Role role = Role::user;
  int instance = -1;     // index of the Zeziru instance that owns it
  bool modal = false;    // a dialog that disables its instance's main window
  bool save_prompt = false;
  std::vector<std::string> buttons;
  nlohmann::json taskbar = nlohmann::json::object();
};

struct Document {
  std::string name;
  std::string path;
  bool dirty = false;
  // A board file ({"layer_stack", "routing_state", "rules"}) the agent's board
  // commands answer while this document is current; empty for a document
  // without one. Read on the first board command into `board_data`, which the
  // board edits change in memory, as Zeziru edits the open document.
  std::string board;
  // A library file ({"items": [{"name", ...}]}) that lib_select and lib_list
  // answer from while this document is current; empty for other documents.
  std::string library;
  // What the editor shows: {"mode": "2D"/"3D", "zoom", "camera", "flipped"},
  // changed by the view commands run_process runs.
  nlohmann::json view = nlohmann::json::object();
  nlohmann::json board_data;
};

struct Install {
  std::string key;
  std::filesystem::path folder;
  std::filesystem::path documents_folder;
  bool has_exe = true;
  std::string edition = "Develop";
  std::string version = "25.3.1";
};

struct Instance {
  std::string install_key;
  std::filesystem::path program;
  std::string edition;
  std::string version;
  std::optional<std::string> title;  // a fixed title instead of the composed one
  std::vector<Document> documents;
  std::size_t focused = 0;
  std::vector<std::string> panels;        // the captions of the docked panels' tabs
  std::string front_panel;                // the caption of the tab in front
  std::vector<std::string> libraries;     // Installed Libraries, in registration order
  nlohmann::json messages = nlohmann::json::array();  // the Messages panel, oldest first
  std::optional<std::string> connected_workspace;  // the server workspace it is connected to; none: "Not Connected"
  Holder holder;
  std::int64_t main_hwnd = 0;
  bool running = false;
  // The open design workspace: its ".DsnWrk" file (empty: Zeziru's built-in
  // default workspace), its change flag, and the agent's script project once
  // the agent's loop has joined it.
  std::filesystem::path workspace;
  bool workspace_modified = false;
  std::string agent_project;
  // Started by running the install's X2.exe: the process is that program
  // itself, not a holder of the stand-in; its main window comes at window_due.
  bool launched = false;
  std::optional<std::chrono::steady_clock::time_point> window_due;
  // Its shutdown wedges: a close takes its windows away and the process stays.
  bool wedge_shutdown = false;
};

// What a relay operation answers: the operation's own output, or a failure.
struct OpResult {
  bool success = true;
  nlohmann::json output = nlohmann::json::object();
  std::string error;
  std::string error_code;
};

struct DialogSpec {
  std::optional<std::uint32_t> pid;        // owning process (default: the first running instance)
  std::string title = "Information";
  std::string class_name = "TMessageForm";
  std::string body;
  std::vector<std::string> buttons = {"OK"};
  bool modal = true;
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
  nlohmann::json drives();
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
  nlohmann::json control(const nlohmann::json& request);

  // The scripting engine runs an installed agent script: its loop serves the
  // script's inbox (a loop already running on another inbox is stopped first).
  nlohmann::json run_agent_script(const std::filesystem::path& script);
  // {running: false} or the loop's state.
  nlohmann::json agent_state();
  // One agent command against the played documents: the response's `data`.
  nlohmann::json agent_command(const std::string& command, const nlohmann::json& params,
                               const std::optional<std::string>& payload);
  // The processes run_process was asked to run: [{process, params}].
  nlohmann::json agent_processes();

  // Writes the stand-in's address beside every install's X2.exe, where an
  // X2.exe started again with a "-R" argument finds the running Zeziru.
  void publish_address(const std::string& base_url);
  // A "-R" request of an X2.exe started again (`exe` its path, `command_line`
  // the argument text as given): {accepted: true, ...} once the running
  // instance took it over; {accepted: false, retry: true} while that instance
  // cannot take requests (hung, or a modal dialog up); {accepted: false,
  // error} when there is no running instance.
  nlohmann::json forward(const std::string& exe, const std::string& command_line);
  // The engine halts inside a script (the script debugger's breakpoint): the
  // script's tab comes to the front, its loop stops answering, no error box.
  nlohmann::json park_engine(const std::filesystem::path& script);
  // The "-R" requests the running instances took over, in order.
  nlohmann::json forwarded();

  // The agent's loop ended in this inbox: its keep file clears the workspace's
  // change flag again.
  void agent_loop_ended(const std::filesystem::path& inbox);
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

 private:
  // All below run with the lock held.
  Window* find(std::int64_t hwnd);
  std::int64_t next_hwnd();
  void load(const nlohmann::json& fixture);
  void add_install(const nlohmann::json& fields);
  void start_instance(const nlohmann::json& fields);
  void refresh_main(std::size_t index);
  void end_instance(std::size_t index);
  // A close that reached its end: the instance ends (its windows go and its
  // process exits), or with a wedged shutdown only its windows go.
  void finish_close_locked(std::size_t index);
  // Shows the main windows whose launch delay has passed and ends the
  // instances whose process has gone (killed from outside).
  void sync_processes_locked();
  // The main and hidden application windows of a started instance.
  void create_windows_locked(std::size_t index, const nlohmann::json& fields);
  void remove_window(std::int64_t hwnd);
  void close_dialog(std::int64_t hwnd);
  void raise(std::int64_t hwnd, bool activate);
  void to_bottom(std::int64_t hwnd);
  void restore(Window& w);
  void minimize(Window& w);
  void pick_foreground();
  nlohmann::json window_record(const Window& w) const;
  std::optional<std::int64_t> raise_dialog_locked(const DialogSpec& box);
  bool press_button_locked(std::int64_t hwnd, std::string_view button);
  // UI Automation over a window's child controls (buttons and static texts).
  OpResult find_controls(const nlohmann::json& args);
  OpResult ui_select(const nlohmann::json& args);
  OpResult ui_text(const nlohmann::json& args);
  OpResult ui_click(const nlohmann::json& args);
  OpResult screenshot(const nlohmann::json& args);
  OpResult set_window_state(const nlohmann::json& args);
  OpResult taskbar(const nlohmann::json& args);
  // Expands a menu item of a main window: "Not Connected" opens the workspace picker.
  OpResult ui_expand(const nlohmann::json& args);

  // Raises the agent's runtime-error box and waits for its answer: true for OK.
  bool agent_error_box(const std::string& command);
  // A Windows drive path of the played machine as a path of this machine.
  std::filesystem::path local_path(std::string_view text) const;
  // The played user's local application-data folder.
  std::filesystem::path local_app_data() const;
  Instance* agent_instance();
  // Writes the instance's workspace file listing its project documents.
  void create_workspace_locked(Instance& inst, const nlohmann::json& fields, const Install& install);
  // The projects open in the instance's workspace: its project documents and
  // the agent's script project once joined.
  nlohmann::json open_projects_locked(const Instance& inst) const;
  // Ends a helper left behind by leave_helper; false when the pid is not one.
  bool end_helper_locked(std::int64_t pid);

  // WM_CLOSE or a quit request on an instance's main window.
  void close_main_locked(int owner);
  // The running instance a "-R" request of that X2.exe lands in.
  int forward_target_locked(const std::string& exe);
  // Opens (or brings forward) a document of an instance by its path.
  void open_document_locked(std::size_t index, const std::string& path);

  std::mutex mutex_;
  std::filesystem::path folder_;
  std::filesystem::path holder_program_;
  std::vector<std::pair<char, std::string>> drives_;  // letter, type
  std::vector<Install> installs_;
  std::vector<Instance> instances_;
  std::vector<Window> windows_;      // in Z order, top first
  std::int64_t foreground_ = 0;
  std::int64_t hwnd_counter_ = 0x10000;
  // Registry keys by lower-cased path: subkey names and REG_SZ values.
  struct Key {
    std::string path;
    std::vector<std::string> subkeys;
    nlohmann::json values = nlohmann::json::object();
  };
  std::vector<Key> registry_;
  bool approved_ = false;
  std::string approval_answer_ = "approve";
  nlohmann::json approval_requests_ = nlohmann::json::array();
  std::map<std::int64_t, std::string> pressed_;  // dialog -> the button that closed it
  nlohmann::json agent_processes_ = nlohmann::json::array();
  // Files of the played disk that carry a board or a library, by local path.
  std::map<std::string, Document> files_;
  // Every desktop_caption call, in order, and the caption now on screen.
  nlohmann::json captions_ = nlohmann::json::array();
  nlohmann::json caption_ = nullptr;
  // The view change a process command makes on the focused document, or the
  // error when the document is not of the command's editor.
  std::optional<std::string> apply_view(Document& doc, const std::string& process, const std::string& params);
  std::mutex agent_mutex_;  // the loop below; never taken inside mutex_
  std::unique_ptr<AgentLoop> agent_;
  // The engine halted inside this script file (empty: not parked), in this instance.
  std::string parked_script_;
  int parked_instance_ = -1;
  nlohmann::json forwarded_ = nlohmann::json::array();
  // How long the played agent loop waits for a request before it leaves
  // (fixture member "agentIdleExitSec", control action "agent_settings").
  std::chrono::milliseconds agent_idle_exit_ = AgentLoop::kIdleExit;
  std::vector<Holder> helpers_;
  std::chrono::milliseconds launch_delay_{500};
};

}  // namespace standin
