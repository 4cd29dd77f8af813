// The machine the stand-in plays, as data. What the fixture fixed (the played
// disk, its drives, installs and registry) is the Setup: built once before the
// machine plays and only read afterwards, so it is read without a lock. What
// changes while it plays (the desktop's windows, the running Zeziru instances
// with their documents and dialogs, the records) is the State, and the one
// Store owns it behind the machine's one lock.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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
  // A library file ({"items": [{"name", ...}]}) the library document is read
  // from (the fixture's); empty for other documents and for a library
  // document read from its own file.
  std::string library;
  // The library as the library commands edit it in memory: read from the
  // library file on the first edit, written to the document's file on save.
  nlohmann::json library_data;
  std::string library_current;  // the item made current in the library editor
  // What the editor shows: {"mode": "2D"/"3D", "zoom", "camera", "flipped"},
  // changed by the view commands run_process runs.
  nlohmann::json view = nlohmann::json::object();
  nlohmann::json board_data;
  // A sheet file (the stand-in's JSON sheet model) that the agent's sheet
  // commands answer while this document is current; empty for other
  // documents. Read on the first sheet command into `sheet_data`, which the
  // edit ops change in memory; each batch leaves the sheet before it in
  // `sheet_undo`, one undo step.
  std::string sheet;
  nlohmann::json sheet_data;
  std::vector<nlohmann::json> sheet_undo;
};

struct Install {
  std::string key;
  std::filesystem::path folder;
  std::filesystem::path documents_folder;
  bool has_exe = true;
  std::string edition = "Develop";
  std::string version = "25.3.1";
  std::string build;  // the exact build X2.exe's version resource names (version + ".12" unless the fixture says)
};

// Zeziru's Components panel: closed until the panel command opens it; then
// its search box, the search that ran (its rows show from `results_due` on),
// and a placement in progress (the row double-clicked, the drop on the sheet).
struct ComponentsPanel {
  bool open = false;
  std::int64_t panel_hwnd = 0, host_hwnd = 0;
  bool focused = false, selected_all = false;
  std::string text;  // what the search box holds
  std::optional<std::string> query;  // the search that ran
  std::chrono::steady_clock::time_point results_due{};
  std::optional<std::size_t> armed;  // the part picked for placing
  std::optional<std::pair<std::int64_t, std::int64_t>> drop;
  std::int64_t placed = 0;  // parts placed so far (their ids count on)
};

struct Instance {
  std::string install_key;
  std::filesystem::path program;
  std::string edition;
  std::string version;
  std::optional<std::string> title;  // a fixed title instead of the composed one
  std::vector<Document> documents;
  std::size_t focused = 0;
  // The open projects, each its file's path and the file names (ASCII
  // lower-cased) of the documents it listed when it was opened; a document
  // belongs to the first of them that lists its file name.
  std::vector<std::pair<std::string, std::vector<std::string>>> projects;
  // The variants of each project opened as a project, read from its file
  // when it opened ("project_variants"), by the project's path.
  std::vector<std::pair<std::string, nlohmann::json>> project_variants;
  std::vector<std::string> panels;        // the captions of the docked panels' tabs
  std::string front_panel;                // the caption of the tab in front
  std::vector<std::string> libraries;     // Installed Libraries, in registration order
  // The sheet models saved in this session, by sheet_key of their path: a
  // sheet closed and opened again comes back as it was saved.
  std::map<std::string, nlohmann::json> saved_sheets;
  nlohmann::json messages = nlohmann::json::array();  // the Messages panel, oldest first
  // The flattened netlist of each project compiled in this session, by the
  // project's path: {net: ["ref.pin", ...]}.
  std::map<std::string, nlohmann::json> flattened;
  std::optional<std::string> connected_workspace;  // the server workspace it is connected to; none: "Not Connected"
  // The workspace's parts the Components panel finds (fixture
  // "workspaceParts"), the delay before a search's rows show
  // ("workspaceSearchDelayMs"), the panel, and the sheet view's window.
  nlohmann::json workspace_parts = nlohmann::json::array();
  std::chrono::milliseconds search_delay{1000};
  ComponentsPanel components;
  std::int64_t sheet_view_hwnd = 0;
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

// One control of a board tool's dialog: a checkbox, a radio button, a list
// item or an edit box, found by its label or its automation id.
struct ToolControl {
  std::string role;  // "checkbox", "radiobutton", "listitem", "edit"
  std::string name;
  std::string automation_id;
  bool on = false;    // checked, chosen or selected
  std::string value;  // an edit box's text
};
// An open board tool dialog (autorouter, teardrops, silkscreen preparation).
struct ToolDialog {
  std::string process;  // the process that opened it
  std::vector<ToolControl> controls;
};

// An open dialog of the File > Export menu: the entry's "Export File" dialog
// or, after Save, its "Export Options".
struct ExportDialog {
  bool options = false;
  std::string index;  // the menu entry's number
  std::string name;   // the file name typed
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

// A registry key of the played machine: its subkey names and its values
// ({"type", "data"} each).
struct RegistryKey {
  std::string path;
  std::vector<std::string> subkeys;
  nlohmann::json values = nlohmann::json::object();
};

// What the fixture fixed.
struct Setup {
  std::filesystem::path folder;          // the played disk: drive_<letter>/ folders
  std::filesystem::path holder_program;  // what each install's X2.exe is
  std::vector<std::pair<char, std::string>> drives;  // letter, type
  std::vector<Install> installs;
  std::vector<RegistryKey> registry;
  // Files of the played disk that carry a board or a library, by local path.
  std::map<std::string, Document> files;
  // What the played machine tells about itself (fixture "facts"): freeGB of
  // drive C, the Windows caption `os`, whether the bridge runs `elevated`.
  nlohmann::json facts = nlohmann::json::object();

  // A Windows drive path of the played machine as a path of this machine.
  std::filesystem::path local_path(std::string_view text) const;
  // The played user's local application-data folder.
  std::filesystem::path local_app_data() const;
};

// What changes while the machine plays.
struct State {
  std::vector<Instance> instances;  // never shrinks: an ended instance stays, not running
  std::vector<Window> windows;      // in Z order, top first
  std::int64_t foreground = 0;
  std::int64_t hwnd_counter = 0x10000;
  bool approved = false;
  std::string approval_answer = "approve";
  nlohmann::json approval_requests = nlohmann::json::array();
  std::map<std::int64_t, std::string> pressed;  // dialog -> the button that closed it
  // The engineering change order while its window is open (changeorder.cpp),
  // and how the control action "change_order" shapes the next one.
  nlohmann::json change_order = nullptr;
  nlohmann::json change_order_setup = nlohmann::json::object();
  nlohmann::json agent_processes = nlohmann::json::array();
  // The board tools' dialogs while they are open, by hwnd, and how long a
  // tool keeps Zeziru busy once its run button is pressed (control action
  // "tool_dialogs", member busyMs).
  std::map<std::int64_t, ToolDialog> tool_dialogs;
  std::chrono::milliseconds tool_busy{0};
  // The File > Export dialogs open, whether the menu was opened since Zeziru
  // started, and whether the OutJob's 3D outputs write their files (control
  // action "export_3d").
  std::map<std::int64_t, ExportDialog> export_dialogs;
  bool export_menu_opened = true;
  bool outjob_3d_writes = true;
  // The Import Wizard while it is open (wizard.cpp), and how the control
  // action "import_wizard" shapes it.
  nlohmann::json import_wizard = nullptr;
  nlohmann::json import_wizard_setup = nlohmann::json::object();
  // Every desktop_caption call, in order, and the caption now on screen.
  nlohmann::json captions = nlohmann::json::array();
  nlohmann::json caption = nullptr;
  // The engine halted inside this script file (empty: not parked), in this instance.
  std::string parked_script;
  int parked_instance = -1;
  nlohmann::json forwarded = nlohmann::json::array();
  // The extension's helpers never answer (control action "extension_misbehave").
  bool extension_silent = false;
  // How long the played agent loop waits for a request before it leaves
  // (fixture member "agentIdleExitSec", control action "agent_settings");
  // none: as long as the script says.
  std::optional<std::chrono::milliseconds> agent_idle_exit;
  std::vector<Holder> helpers;  // X2.exe helpers left behind without a window
  std::chrono::milliseconds launch_delay{500};
  // Processes the state has let go of: the store ends them once its lock is
  // released (holders are closed and reaped, launched programs are told to end).
  std::vector<Holder> retired;
  std::vector<pid_t> to_terminate;
  // Sheet misbehaviour (control action "sheet_misbehave"): the object (from
  // 1) that the next batch of sheet changes places on the sheet which Zeziru
  // refuses, and the parts Zeziru is slow to bring up (longer than any
  // budget a script gives itself over the parts' parameters).
  std::optional<std::size_t> sheet_refuse_add;
  std::vector<std::string> sheet_params_skipped;
  // The current user's registry (HKCU keys, fixture "userRegistry"), which
  // PowerShell scripts read and write.
  std::vector<RegistryKey> user_registry;
  // The processes an installer start plays, by name: "consent" while the UAC
  // prompt is up, then the setup program once it is answered Yes.
  std::vector<std::string> played_processes;
  // Every program started through the desktop (Start-Process, the updater), in order.
  nlohmann::json started = nlohmann::json::array();
  // The relay's notifications, in order, and the error the next ones fail
  // with (control action "notify_settings"; empty: they display).
  nlohmann::json notices = nlohmann::json::array();
  std::string notify_error;
  // Zeziru's downloads page (GET /products/downloads): its status and body.
  int downloads_status = 200;
  std::string downloads_body;
};

// The machine's changing state and its one lock. `with` runs a function on
// the state under the lock and hands back what it returns (a copy, never a
// reference into the state); the function only reads and changes the state
// (no file, process or network work). Processes the function retired are
// ended after the lock is released, before `with` returns.
class Store {
 public:
  explicit Store(State state) : state_(std::move(state)) {}
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  template <class F>
  auto with(F&& f) -> std::invoke_result_t<F&, State&> {
    using Result = std::invoke_result_t<F&, State&>;
    static_assert(!std::is_reference_v<Result>, "hand back a copy, not a reference into the state");
    std::unique_lock lock(mutex_);
    if constexpr (std::is_void_v<Result>) {
      f(state_);
      release(lock);
    } else {
      Result result = f(state_);
      release(lock);
      return result;
    }
  }

 private:
  // Takes the retired processes, unlocks, and ends them.
  void release(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  State state_;
};

// The machine a fixture describes, built on the played disk in `folder` with
// the fixture's instances started (load.cpp); `holder_program` becomes each
// install's X2.exe.
struct Loaded {
  Setup setup;
  State state;
};
Loaded load_machine(std::filesystem::path folder, const nlohmann::json& fixture,
                    std::filesystem::path holder_program);
// The user's side of the fixture (user_side.cpp): "userRegistry" (HKCU key
// paths to their values), "downloads" (installers with their signature data),
// "programData" (files under ProgramData), "facts" and "downloadsPage".
void load_user_side(Setup& setup, State& s, const nlohmann::json& fixture);

}  // namespace standin
