/*
 * Answers requests against a played Windows desktop on which Zeziru instances, their windows and
 * an agent script live. Requests arrive by name through the relay and control tables, whose
 * handlers get the machine itself, or through direct calls that read or change a window, document
 * or instance. The changing state sits in one store and is touched inside callbacks passed to its
 * with, while the setup is fixed after loading and read without the lock. Pointers into the state
 * must not outlive such a callback, so whatever later file or process work needs is copied out. A
 * script goes from file to compiled unit to agent loop, whose runtime errors come back as dialogs
 * that wait for an answer or a stop.
 */
#include "machine.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <iterator>

#include "commands/table.hpp"
#include "control/table.hpp"
#include "desktop/model.hpp"
#include "fields.hpp"
#include "relay/table.hpp"
#include "script_engine.hpp"
#include "script_host.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

}  // namespace

Machine::Machine(fs::path folder, const json& fixture, fs::path holder_program)
    : Machine(load_machine(std::move(folder), fixture, std::move(holder_program))) {}

// One load yields both halves. The setup is const and can only be filled here, which is why the
// public constructor delegates instead of loading in its body.
Machine::Machine(Loaded loaded) : setup_(std::move(loaded.setup)), store_(std::move(loaded.state)) {}

// The agent loop stops first because its script holds a reference to this machine and raises its
// error boxes through the store. Only then are the instances ended.
Machine::~Machine() {
  agent_.stop();
  store_.with([](State& s) {
    for (std::size_t i = 0; i < s.instances.size(); ++i) {
      if (s.instances[i].running) desktop::end_instance(s, i);
    }
    // The helpers are added behind the holders already retired and then dropped from their own
    // list, so that each stands in one list only.
    s.retired.insert(s.retired.end(), s.helpers.begin(), s.helpers.end());
    s.helpers.clear();
  });
}

// ---------------------------------------------------------------------------
// The three tables.

std::optional<OpResult> Machine::relay(std::string_view operation, const json& args) {
  // Syncing first lets the handler see main windows whose launch delay has passed and no instance
  // whose process has gone.
  sync_processes();
  const relay::Handler handler = relay::operations().find(operation);
  // An empty result means the name is unknown, which keeps it apart from an operation that ran and
  // reported a failure.
  if (!handler) return std::nullopt;
  return handler(*this, args);
}

// The handler gets the whole request, action member included. Unlike relay, this does not sync the
// processes first.
json Machine::control(const json& request) {
  const std::string action = text_of(request, "action");
  const control::Handler handler = control::actions().find(action);
  if (!handler) return {{"error", fmt::format("unknown action '{}'", action)}, {"ok", false}};
  return handler(*this, request);
}

// ---------------------------------------------------------------------------
// The desktop the window helpers read.

json Machine::desktop_windows() {
  sync_processes();
  return store_.with([](State& s) {
    json list = json::array();
    // The list keeps the order of the stored windows, the same order z_order reports.
    for (const auto& w : s.windows) {
      json record = desktop::window_record(w);
      record["threadId"] = w.thread_id;
      record["hung"] = w.hung;
      json children = json::array();
      for (const auto& c : w.children) children.push_back(desktop::child_json(c));
      record["children"] = std::move(children);
      list.push_back(std::move(record));
    }
    return json{{"windows", std::move(list)}};
  });
}

// WM_QUIT is addressed by threadId and WM_CLOSE by hwnd; other messages are answered as not
// posted. A posted answer says that the message was accepted, not that a window closed.
json Machine::post_message(const json& request) {
  const std::string message = text_of(request, "message");
  if (message == "WM_QUIT") {
    const auto tid = int_of(request, "threadId");
    return store_.with([&](State& s) {
      // The thread id is looked up as a process id, so an instance is reached by a threadId equal
      // to its pid.
      if (const Instance* inst = tid ? desktop::instance_of_pid(s, *tid) : nullptr) {
        // The message loop ends at once: no close handlers, no save prompts.
        if (const Window* main = desktop::window(s, inst->main_hwnd); !main || !main->hung) {
          // The instance pointer points into the vector, so its distance from the start is the
          // index end_instance takes. Nothing may resize the vector between the lookup and this
          // line.
          desktop::end_instance(s, static_cast<std::size_t>(inst - s.instances.data()));
        }
        return json{{"posted", true}};
      }
      // With no matching instance, only the id of this very process counts as posted, and nothing
      // is ended for it.
      return json{{"posted", tid && *tid == ::getpid()}};
    });
  }
  if (message != "WM_CLOSE") return {{"posted", false}};
  const auto hwnd = int_of(request, "hwnd");
  return store_.with([&](State& s) {
    Window* w = hwnd ? desktop::window(s, *hwnd) : nullptr;
    if (!w) return json{{"posted", false}};
    const int owner = w->instance;
    // A negative owner marks a window that belongs to no instance. It skips the hung check, since
    // the cast below would turn the negative number into a huge index.
    if (owner >= 0) {
      // A hung program takes its messages only when it answers again.
      const Window* main = desktop::window(s, s.instances[static_cast<std::size_t>(owner)].main_hwnd);
      if (main && main->hung) return json{{"posted", true}};
    }
    switch (w->role) {
      case Role::user:
        desktop::remove_window(s, *hwnd);
        break;
      // A hidden window stays as it is, yet the message still counts as posted.
      case Role::hidden:
        break;
      case Role::dialog:
        desktop::close_dialog(s, *hwnd);
        break;
      case Role::main:
        desktop::close_main(s, owner);
        break;
    }
    return json{{"posted", true}};
  });
}

json Machine::drives() const {
  json list = json::array();
  // The folder name uses the lower-case letter while the record keeps the letter as stored: C
  // gives the root drive_c under the machine's folder.
  for (const auto& [letter, type] : setup_.drives) {
    list.push_back({{"letter", std::string(1, letter)},
                    {"root", (setup_.folder / fmt::format("drive_{}", static_cast<char>(std::tolower(letter)))).string()},
                    {"type", type}});
  }
  return {{"drives", std::move(list)}};
}

// ---------------------------------------------------------------------------
// Control of the played machine.

std::optional<std::int64_t> Machine::raise_dialog(const DialogSpec& box) {
  return store_.with([&](State& s) { return desktop::raise_dialog(s, box); });
}

// The paths are only put together from the setup, without checking that the folders exist. TEMP
// lies below whatever folder the setup gives for LOCALAPPDATA.
std::vector<std::pair<std::string, fs::path>> Machine::user_folders() const {
  const fs::path users = setup_.folder / "drive_c" / "Users";
  const fs::path local = setup_.local_app_data();
  return {{"APPDATA", users / "designer" / "AppData" / "Roaming"},
          {"LOCALAPPDATA", local},
          {"PUBLIC", users / "Public"},
          {"ProgramData", setup_.folder / "drive_c" / "ProgramData"},
          {"TEMP", local / "Temp"},
          {"USERPROFILE", users / "designer"}};
}

bool Machine::press_button(std::int64_t hwnd, std::string_view button) {
  return store_.with([&](State& s) { return desktop::press_button(s, hwnd, button); });
}

bool Machine::set_dirty(std::uint32_t pid, std::string_view document, bool dirty) {
  return store_.with([&](State& s) {
    for (std::size_t i = 0; i < s.instances.size(); ++i) {
      auto& inst = s.instances[i];
      // Instances that have ended can remain in the vector with running false, so their pid must
      // not match.
      if (!inst.running || static_cast<std::uint32_t>(inst.holder.pid) != pid) continue;
      for (auto& doc : inst.documents) {
        // Names match without regard to ASCII case, so a request for board.pcbdoc finds
        // Board.PcbDoc. The first match ends the search.
        if (eda_checks::text::iequals_ascii(doc.name, document)) {
          doc.dirty = dirty;
          // The flag is set before the refresh, so the main window is refreshed from the new
          // value.
          desktop::refresh_main(s, i);
          return true;
        }
      }
    }
    return false;
  });
}

// The result tells whether the window exists, not whether its state changed: minimizing a
// minimized window also gives true.
bool Machine::set_minimized(std::int64_t hwnd, bool minimized) {
  return store_.with([&](State& s) {
    Window* w = desktop::window(s, hwnd);
    if (!w) return false;
    if (minimized) {
      desktop::minimize(s, *w);
    } else {
      desktop::restore(*w);
    }
    return true;
  });
}

// Any window can be marked, but for a window owned by an instance post_message looks at the flag
// of that instance's main window.
bool Machine::set_hung(std::int64_t hwnd, bool hung) {
  return store_.with([&](State& s) {
    Window* w = desktop::window(s, hwnd);
    if (!w) return false;
    w->hung = hung;
    return true;
  });
}

bool Machine::set_foreground(std::int64_t hwnd) {
  return store_.with([&](State& s) {
    if (!desktop::window(s, hwnd)) return false;
    desktop::raise(s, hwnd, true);
    return true;
  });
}

void Machine::set_approval(bool approved, std::string answer) {
  // Both values change under one lock, so no reader can pair the new decision with the old answer
  // text.
  store_.with([&](State& s) {
    s.approved = approved;
    s.approval_answer = std::move(answer);
  });
}

std::optional<std::int64_t> Machine::add_window(const json& fields) {
  return store_.with([&](State& s) -> std::optional<std::int64_t> {
    Window w;
    w.hwnd = desktop::next_hwnd(s);
    w.pid = static_cast<std::uint32_t>(int_of(fields, "pid").value_or(::getpid()));
    // The fallback reads w.pid, so the pid must be set first: pid 500 without a threadId gives
    // thread 500, and with neither given both are this process's id.
    w.thread_id = static_cast<std::uint32_t>(int_of(fields, "threadId").value_or(w.pid));
    w.class_name = text_of(fields, "className");
    w.title = text_of(fields, "title");
    w.visible = bool_of(fields, "visible", true);
    w.enabled = bool_of(fields, "enabled", true);
    w.hung = bool_of(fields, "hung", false);
    w.rect = rect_of(fields, "rect", Rect{200, 200, 800, 600});
    w.restored = w.rect;
    w.role = Role::user;
    if (fields.contains("children") && fields["children"].is_array()) {
      for (const auto& c : fields["children"]) {
        // Children draw their handles from the same source as the window itself, after it, all
        // under the one lock.
        w.children.push_back({desktop::next_hwnd(s), text_of(c, "className"), text_of(c, "text"),
                              rect_of(c, "rect", Rect{}), bool_of(c, "visible", true), {}});
      }
    }
    const std::int64_t hwnd = w.hwnd;
    // The new window goes to the front of the order, but the foreground handle is left as it was.
    s.windows.insert(s.windows.begin(), std::move(w));
    return hwnd;
  });
}

bool Machine::wedge_shutdown(std::uint32_t pid, bool wedge) {
  return store_.with([&](State& s) {
    Instance* inst = desktop::instance_of_pid(s, pid);
    if (inst) inst->wedge_shutdown = wedge;
    // True means the instance was found, whichever way the flag was set; passing false clears an
    // earlier request.
    return inst != nullptr;
  });
}

// ---------------------------------------------------------------------------
// The scripting engine and its agent loop.

json Machine::run_agent_script(const fs::path& script) {
  // The steps run from reading the script's settings through compiling to starting the loop. A
  // script that fails to read or compile returns before the workspace or a running loop is
  // touched.
  auto read = read_agent_script(script);
  if (!read) return {{"error", read.error()}, {"ok", false}};
  // The engine compiles the script before it runs any of it; one that does
  // not compile raises Zeziru's script-error box, and nothing of it runs.
  std::ifstream in(script, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto library = script_engine::unit_library(text);
  if (!library) {
    const script_engine::CompileError& error = library.error();
    // This box is not waited for, unlike the one in agent_error_box: the call returns its error
    // while the box may still be up.
    raise_dialog(script_engine::error_box(error));
    return {{"error", "the script does not compile: " + error.box_text()},
            {"ok", false},
            {"scriptError", {{"line", error.line}, {"message", error.message}}}};
  }
  // Running the script first opens its project, which joins the open
  // workspace and so changes it; the loop's end clears that flag again, so it
  // is set before the loop can end.
  fs::path project = script;
  // The project lies beside the script under the same stem, so agent.pas gives agent.PrjScr.
  project.replace_extension(".PrjScr");
  const auto idle_exit = store_.with([&](State& s) {
    if (Instance* inst = desktop::first_running(s); inst && !inst->workspace.empty()) {
      // The flag is set only when the project differs from the one last recorded, so running the
      // same script again does not mark the workspace anew.
      if (inst->agent_project != project.string()) inst->workspace_modified = true;
      inst->agent_project = project.string();
    }
    return s.agent_idle_exit;
  });
  // This check follows the workspace step, so a script without StartAgent has already marked the
  // workspace when it is refused.
  if (!script_engine::is_agent_script(text)) {
    return {{"error", "the script has no procedure StartAgent to run"}, {"ok", false}};
  }
  // The engine runs the script's StartAgent on a thread of its own; an idle
  // time asked of the stand-in shorter than the script's own is the
  // application's clock running faster by as much.
  const double clock_rate =
      idle_exit && read->idle_exit ? static_cast<double>(read->idle_exit->count()) /
                                         static_cast<double>(std::max<std::int64_t>(idle_exit->count(), 1))
                                   : 1.0;
  // The rate is the script's idle count over the one asked for: 600 against 3 gives a clock 200
  // times as fast. An asked count of 0 is raised to 1 to avoid dividing by zero, and if either is
  // absent the rate stays 1.0.
  auto run = std::make_shared<script_host::Run>(
      [this](const std::string& text, const std::stop_token& stop) { return agent_error_box(text, stop); }, clock_rate);
  // Joining an empty name gives the inbox path a trailing separator. The inbox and generation are
  // read here because the next step moves the settings away.
  auto played = std::make_shared<script_host::PlayedAgent>(*this, *library, (read->inbox / "").string(),
                                                           read->generation, run);
  // The callback moves the settings into the loop, so read must not be used after this call. The
  // played script and its run are shared with the loop and outlive this function.
  const auto loop = agent_.restart([&] { return std::make_unique<AgentLoop>(std::move(*read), played, run); });
  const json state = loop->state();
  return {{"ok", true}, {"agent", state}};
}

json Machine::run_agent_generation(const std::string& generation) {
  const auto loop = agent_.current();
  if (!loop) return {{"error", "no agent loop runs"}, {"ok", false}};
  std::ifstream in(loop->script().file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The group keeps the name, equals sign and spacing, and only the quoted value is replaced:
  // AgentGeneration = '7' becomes AgentGeneration = '5' for generation 5.
  static const std::regex constant(R"((\bAgentGeneration\s*=\s*)'[^']*')");
  std::string quoted;
  // Pascal writes a quote inside a text as two, so it's becomes it''s.
  for (const char c : generation) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  // Only the first assignment is changed; a script without one passes through unaltered. The quote
  // after $1 also keeps a digit of the generation from being read as part of the group number.
  text = std::regex_replace(text, constant, "$1'" + quoted + "'", std::regex_constants::format_first_only);
  const fs::path older = loop->script().file.parent_path() / (generation + ".pas");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // run_agent_script opens the same file.
  std::ofstream(older, std::ios::binary | std::ios::trunc) << text;
  return run_agent_script(older);
}

json Machine::agent_state() {
  const auto loop = agent_.current();
  if (!loop) return {{"ok", true}, {"running", false}};
  json state = loop->state();
  state["ok"] = true;
  return state;
}

json Machine::agent_processes() {
  return store_.with([](State& s) { return s.agent_processes; });
}

bool Machine::agent_error_box(const std::string& text, const std::stop_token& stop) {
  DialogSpec box;
  box.title = "X2";
  box.body = text;
  box.buttons = {"OK", "Cancel"};
  const auto hwnd = raise_dialog(box);
  // Without a box nobody could answer, so the script goes on as if OK had been pressed.
  if (!hwnd) return true;
  // The script waits until the box is answered, as Zeziru's engine does.
  for (;;) {
    const auto answer = store_.with([&](State& s) -> std::optional<bool> {
      // A box still on the desktop is unanswered. The lock is taken anew for each look, which lets
      // a press_button call get in between.
      if (desktop::window(s, *hwnd)) return std::nullopt;
      const auto it = s.pressed.find(*hwnd);
      // Presses are compared in lower case although the label is OK. A box that is gone with any
      // other button, or with no press recorded, counts as Cancel.
      return it != s.pressed.end() && it->second == "ok";
    });
    if (answer) return *answer;
    if (wait_unless_stopped(stop, 10ms)) {
      // The loop ends with the box unanswered: the script has gone, and its box with it.
      store_.with([&](State& s) { desktop::close_dialog(s, *hwnd); });
      return false;
    }
  }
}

// Processes are not synced here, so an instance killed from outside is listed until a later sync.
// An instance without a workspace appears with an empty path.
json Machine::workspace_state() {
  return store_.with([](State& s) {
    json list = json::array();
    for (const auto& inst : s.instances) {
      if (!inst.running) continue;
      list.push_back({{"modified", inst.workspace_modified},
                      {"path", inst.workspace.string()},
                      {"pid", inst.holder.pid},
                      {"projects", desktop::open_projects(inst)}});
    }
    return json{{"ok", true}, {"workspaces", list}};
  });
}

json Machine::leave_helper(const std::string& argument) {
  // The program path is copied out so that the process can be started without holding the lock;
  // the instance pointer would not be valid after it.
  const auto program = store_.with([](State& s) -> std::optional<fs::path> {
    const Instance* inst = desktop::first_running(s);
    return inst ? std::optional(inst->program) : std::nullopt;
  });
  if (!program) return {{"ok", false}, {"error", "no running instance"}};
  std::string error;
  const auto helper = spawn_holder(*program, &error, argument);
  if (!helper) return {{"ok", false}, {"error", error}};
  // Recording the helper lets the destructor retire it along with the instances.
  store_.with([&](State& s) { s.helpers.push_back(*helper); });
  return {{"ok", true}, {"pid", helper->pid}};
}

// ---------------------------------------------------------------------------
// Views for tests.

std::vector<std::uint32_t> Machine::instance_pids() {
  sync_processes();
  return store_.with([](State& s) {
    std::vector<std::uint32_t> pids;
    for (const auto& inst : s.instances) {
      if (inst.running) pids.push_back(static_cast<std::uint32_t>(inst.holder.pid));
    }
    return pids;
  });
}

std::optional<std::int64_t> Machine::main_window(std::uint32_t pid) {
  return store_.with([&](State& s) -> std::optional<std::int64_t> {
    const Instance* inst = desktop::instance_of_pid(s, pid);
    // This is the handle the instance holds, given without checking that such a window is on the
    // desktop.
    return inst ? std::optional(inst->main_hwnd) : std::nullopt;
  });
}

std::int64_t Machine::foreground() {
  return store_.with([](State& s) { return s.foreground; });
}

json Machine::window_state(std::int64_t hwnd) {
  return store_.with([&](State& s) -> json {
    const Window* w = desktop::window(s, hwnd);
    // An unknown handle gives a JSON null, not an empty object, so a caller can tell a closed
    // window from an open one.
    if (!w) return nullptr;
    json record = desktop::window_record(*w);
    record["minimized"] = w->minimized;
    record["hung"] = w->hung;
    record["taskbar"] = w->taskbar;
    return record;
  });
}

std::vector<std::int64_t> Machine::z_order() {
  return store_.with([](State& s) {
    std::vector<std::int64_t> order;
    for (const auto& w : s.windows) order.push_back(w.hwnd);
    return order;
  });
}

json Machine::approval_requests() {
  return store_.with([](State& s) { return s.approval_requests; });
}

}  // namespace standin
