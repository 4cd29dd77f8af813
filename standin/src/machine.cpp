#include "machine.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "png.hpp"
#include "text_ascii.hpp"

namespace standin {

using eda_checks::text::ascii_lower;
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr Rect kScreen{0, 0, 1920, 1080};
constexpr Rect kDefaultMain{100, 60, 1700, 960};
constexpr Rect kMinimised{-32000, -32000, -31840, -31972};  // where Windows parks a minimised window (160 x 28)
constexpr const char* kBuildsKey = "HKLM\\SOFTWARE\\Zeziru\\Builds";

std::string text_of(const json& object, const char* key, std::string fallback = {}) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_of(const json& object, const char* key, bool fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<std::int64_t> int_of(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::int64_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

Rect rect_of(const json& object, const char* key, Rect fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array() || it->size() != 4) return fallback;
  Rect r;
  std::int64_t* parts[] = {&r.left, &r.top, &r.right, &r.bottom};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(*it)[i].is_number_integer()) return fallback;
    *parts[i] = (*it)[i].get<std::int64_t>();
  }
  return r;
}

json rect_json(const Rect& r) { return {{"bottom", r.bottom}, {"left", r.left}, {"right", r.right}, {"top", r.top}}; }

json child_json(const ChildWindow& c) {
  json children = json::array();
  for (const auto& cc : c.children) children.push_back(child_json(cc));
  return {{"children", std::move(children)}, {"className", c.class_name}, {"hwnd", c.hwnd},
          {"rect", rect_json(c.rect)},       {"text", c.text},            {"visible", c.visible}};
}

// A button label as a person reads it: without the accelerator "&", any case.
std::string plain_label(std::string_view label) {
  std::string out;
  for (const char c : label) {
    if (c != '&') out += c;
  }
  return ascii_lower(out);
}

OpResult failure(std::string code, std::string error) {
  OpResult r;
  r.success = false;
  r.error_code = std::move(code);
  r.error = std::move(error);
  r.output = {{"error", r.error}};
  return r;
}

OpResult ok(json output) {
  OpResult r;
  r.output = std::move(output);
  return r;
}

}  // namespace

Machine::Machine(fs::path folder, const json& fixture, fs::path holder_program)
    : folder_(std::move(folder)), holder_program_(std::move(holder_program)) {
  std::lock_guard lock(mutex_);
  load(fixture);
}

Machine::~Machine() {
  {
    std::lock_guard agent_lock(agent_mutex_);
    agent_.reset();
  }
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    if (instances_[i].running) end_instance(i);
  }
  for (auto& helper : helpers_) end_holder(helper);
}

std::int64_t Machine::next_hwnd() {
  hwnd_counter_ += 0x12;
  return hwnd_counter_;
}

Window* Machine::find(std::int64_t hwnd) {
  const auto it = std::ranges::find(windows_, hwnd, &Window::hwnd);
  return it == windows_.end() ? nullptr : &*it;
}

void Machine::load(const json& fixture) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  const json drive_list = fixture.is_object() && fixture.contains("drives") && fixture["drives"].is_array()
                              ? fixture["drives"]
                              : json::array({{{"letter", "C"}, {"type", "fixed"}}});
  for (const auto& d : drive_list) {
    const std::string letter = text_of(d, "letter", "C");
    if (letter.empty()) continue;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
    drives_.emplace_back(c, text_of(d, "type", "fixed"));
    fs::create_directories(folder_ / fmt::format("drive_{}", static_cast<char>(std::tolower(c))), ec);
  }
  if (fixture.is_object() && fixture.contains("installs") && fixture["installs"].is_array()) {
    for (const auto& fields : fixture["installs"]) add_install(fields);
  }
  const json users = fixture.is_object() && fixture.contains("userWindows") && fixture["userWindows"].is_array()
                         ? fixture["userWindows"]
                         : json::array({{{"className", "Chrome_WidgetWin_1"}, {"title", "Chat - Web Browser"}}});
  for (const auto& fields : users) {
    Window w;
    w.hwnd = next_hwnd();
    w.pid = static_cast<std::uint32_t>(::getpid());
    w.thread_id = w.pid;
    w.class_name = text_of(fields, "className", "UserWindow");
    w.title = text_of(fields, "title");
    w.rect = rect_of(fields, "rect", Rect{0, 0, 1920, 1040});
    w.role = Role::user;
    windows_.push_back(std::move(w));
  }
  pick_foreground();
  if (fixture.is_object() && fixture.contains("instances") && fixture["instances"].is_array()) {
    for (const auto& fields : fixture["instances"]) start_instance(fields);
  }
  // Files of the user's local application data (Zeziru's own log folders).
  if (fixture.is_object() && fixture.contains("localAppData") && fixture["localAppData"].is_string()) {
    fs::create_directories(local_app_data(), ec);
    fs::copy(fixture["localAppData"].get<std::string>(), local_app_data(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  }
  if (fixture.is_object() && fixture.contains("agentIdleExitSec") && fixture["agentIdleExitSec"].is_number() &&
      fixture["agentIdleExitSec"] >= 0) {
    agent_idle_exit_ =
        std::chrono::milliseconds(static_cast<std::int64_t>(fixture["agentIdleExitSec"].get<double>() * 1000));
  }
  if (const auto delay = fixture.is_object() ? int_of(fixture, "launchDelayMs") : std::nullopt) {
    launch_delay_ = std::chrono::milliseconds(*delay);
  }
  if (fixture.is_object() && fixture.contains("approval") && fixture["approval"].is_object()) {
    approved_ = bool_of(fixture["approval"], "approved", false);
    approval_answer_ = text_of(fixture["approval"], "answer", "approve");
  }
}

void Machine::add_install(const json& fields) {
  Install install;
  install.key = text_of(fields, "key");
  if (install.key.empty()) return;
  const std::string letter = ascii_lower(text_of(fields, "drive", "C"));
  const fs::path root = folder_ / fmt::format("drive_{}", letter.empty() ? 'c' : letter[0]);
  install.folder = root / text_of(fields, "programFiles", "Program Files") / "Zeziru" / text_of(fields, "folderName", install.key);
  install.documents_folder = root / "Users" / "Public" / "Documents" / "Zeziru" / install.key;
  install.has_exe = bool_of(fields, "exe", true);
  install.edition = text_of(fields, "edition", install.edition);
  install.version = text_of(fields, "version", install.version);
  std::error_code ec;
  fs::create_directories(install.folder, ec);
  fs::create_directories(install.documents_folder, ec);
  // The System folder's resource files (the command catalogue) come from a
  // fixture folder, copied as they are.
  if (const std::string files = text_of(fields, "systemFiles"); !files.empty()) {
    fs::create_directories(install.folder / "System", ec);
    for (const auto& entry : fs::directory_iterator(files, ec)) {
      if (entry.is_regular_file(ec)) {
        fs::copy_file(entry.path(), install.folder / "System" / entry.path().filename(),
                      fs::copy_options::overwrite_existing, ec);
      }
    }
  }
  if (install.has_exe) {
    const fs::path exe = install.folder / "X2.exe";
    if (holder_program_.empty() || !place_program(holder_program_, exe)) {
      std::ofstream(exe, std::ios::binary) << "stand-in X2.exe without a holder program\n";
    }
  }
  const auto reg = fields.is_object() ? fields.find("registry") : fields.end();
  const bool in_registry = !(reg != fields.end() && reg->is_boolean() && !reg->get<bool>());
  if (in_registry) {
    const json overrides = reg != fields.end() && reg->is_object() ? *reg : json::object();
    const std::string subkey = text_of(overrides, "subkey", install.key);
    json values = {{"Display Name", "Zeziru Designer " + install.key},
                   {"DocumentsInstallPath", install.documents_folder.string() + "/"},
                   {"FullBuild", text_of(fields, "version", "25.3.1") + ".12"},
                   {"Name", "Zeziru Designer"},
                   {"ProgramsInstallPath", install.folder.string() + "/"},
                   {"Version", text_of(fields, "version", "25.3.1")}};
    for (const auto& [name, value] : overrides.items()) {
      if (name == "subkey") continue;
      if (value.is_null()) {
        values.erase(name);
      } else {
        values[name] = value;
      }
    }
    auto key_of = [this](const std::string& path) -> Key& {
      for (auto& k : registry_) {
        if (eda_checks::text::iequals_ascii(k.path, path)) return k;
      }
      registry_.push_back({path, {}, json::object()});
      return registry_.back();
    };
    key_of(kBuildsKey).subkeys.push_back(subkey);
    Key& build = key_of(std::string(kBuildsKey) + "\\" + subkey);
    for (const auto& [name, value] : values.items()) {
      // Texts are REG_SZ; a {"type", "data"} object gives any other kind.
      build.values[name] = value.is_object() ? value : json{{"data", value}, {"type", "REG_SZ"}};
    }
  }
  // Files on the played disk under the documents folder (example designs and
  // libraries): written when missing, with the board or library they carry.
  if (fields.is_object() && fields.contains("files") && fields["files"].is_array()) {
    for (const auto& f : fields["files"]) {
      const std::string relative = text_of(f, "path");
      if (relative.empty()) continue;
      const fs::path file = install.documents_folder / relative;
      fs::create_directories(file.parent_path(), ec);
      if (!fs::exists(file, ec)) std::ofstream(file, std::ios::binary) << "stand-in " << file.filename().string() << "\n";
      Document doc{file.filename().string(), file.string(), false, text_of(f, "board")};
      doc.library = text_of(f, "library");
      files_[file.lexically_normal().string()] = std::move(doc);
    }
  }
  installs_.push_back(std::move(install));
}

void Machine::start_instance(const json& fields) {
  const std::string key = text_of(fields, "install");
  const auto install = std::ranges::find(installs_, key, &Install::key);
  if (install == installs_.end() || !install->has_exe) return;
  Instance inst;
  inst.install_key = key;
  inst.program = install->folder / "X2.exe";
  inst.edition = text_of(fields, "edition", "Develop");
  inst.version = text_of(fields, "version", "25.3.1");
  if (fields.contains("title") && fields["title"].is_string()) inst.title = fields["title"].get<std::string>();
  if (fields.contains("documents") && fields["documents"].is_array()) {
    for (const auto& d : fields["documents"]) {
      Document doc;
      doc.name = text_of(d, "name");
      doc.path = text_of(d, "path", (install->documents_folder / doc.name).string());
      doc.dirty = bool_of(d, "dirty", false);
      doc.board = text_of(d, "board");
      doc.library = text_of(d, "library");
      // An open document lies on the played disk.
      std::error_code ec;
      const fs::path file(doc.path);
      if (file.is_absolute() && fs::is_directory(file.parent_path(), ec) && !fs::exists(file, ec)) {
        std::ofstream(file, std::ios::binary) << "stand-in " << doc.name << "\n";
      }
      inst.documents.push_back(std::move(doc));
    }
  }
  inst.panels = {"Projects", "Components", "Properties"};
  if (fields.contains("panels") && fields["panels"].is_array()) {
    inst.panels.clear();
    for (const auto& p : fields["panels"]) {
      if (p.is_string()) inst.panels.push_back(p.get<std::string>());
    }
  }
  inst.front_panel = text_of(fields, "frontPanel", inst.panels.empty() ? std::string() : inst.panels.front());
  if (fields.contains("libraries") && fields["libraries"].is_array()) {
    for (const auto& lib : fields["libraries"]) {
      if (lib.is_string()) inst.libraries.push_back(lib.get<std::string>());
    }
  }
  if (fields.contains("messages") && fields["messages"].is_array()) inst.messages = fields["messages"];
  if (fields.contains("connectedWorkspace") && fields["connectedWorkspace"].is_string()) {
    inst.connected_workspace = fields["connectedWorkspace"].get<std::string>();
  }
  create_workspace_locked(inst, fields, *install);
  std::string error;
  const auto holder = spawn_holder(inst.program, &error);
  if (!holder) return;
  inst.holder = *holder;
  inst.running = true;
  instances_.push_back(std::move(inst));
  create_windows_locked(instances_.size() - 1, fields);
}

void Machine::create_windows_locked(std::size_t index, const json& fields) {
  Instance& inst = instances_[index];
  const auto pid = static_cast<std::uint32_t>(inst.holder.pid);
  Window main;
  main.hwnd = next_hwnd();
  main.pid = pid;
  main.thread_id = pid;  // the main thread of a process has the process's id
  main.class_name = "TDocumentForm";
  main.rect = rect_of(fields, "rect", kDefaultMain);
  main.restored = main.rect;
  main.role = Role::main;
  main.instance = static_cast<int>(index);
  main.hung = bool_of(fields, "hung", false);
  inst.main_hwnd = main.hwnd;

  Window app;  // the application's hidden window, as every program of its kind has
  app.hwnd = next_hwnd();
  app.pid = pid;
  app.thread_id = pid;
  app.class_name = "TApplication";
  app.title = "Zeziru Designer";
  app.visible = false;
  app.role = Role::hidden;
  app.instance = main.instance;

  const bool in_front = bool_of(fields, "foreground", false);
  const bool minimised = bool_of(fields, "minimized", false);
  const std::int64_t main_hwnd = main.hwnd;
  windows_.push_back(std::move(main));
  windows_.push_back(std::move(app));
  refresh_main(index);
  if (minimised) minimize(*find(main_hwnd));
  if (in_front) raise(main_hwnd, true);
}

void Machine::refresh_main(std::size_t index) {
  Instance& inst = instances_[index];
  Window* main = find(inst.main_hwnd);
  if (!main) return;
  std::string base = "Zeziru Designer";
  if (!inst.edition.empty()) base += " " + inst.edition;
  if (!inst.version.empty()) base += " (" + inst.version + ")";
  if (inst.title) {
    main->title = *inst.title;
  } else if (inst.focused < inst.documents.size()) {
    main->title = inst.documents[inst.focused].name + " - " + base;
  } else {
    main->title = base;
  }
  const Rect r = main->minimized ? main->restored : main->rect;
  const auto keep_hwnd = [&](std::size_t i) {
    return i < main->children.size() ? main->children[i].hwnd : next_hwnd();
  };
  std::vector<ChildWindow> children;
  children.push_back({keep_hwnd(0), "TStatusBar", "Ready", Rect{r.left, r.bottom - 24, r.right, r.bottom}, true, {}});
  for (std::size_t i = 0; i < inst.documents.size(); ++i) {
    const auto& doc = inst.documents[i];
    const std::int64_t x = r.left + 8 + static_cast<std::int64_t>(i) * 160;
    children.push_back({keep_hwnd(i + 1), "TDocumentTab", doc.name + (doc.dirty ? " *" : ""),
                        Rect{x, r.top + 60, x + 150, r.top + 84}, true, {}});
  }
  // The docked panels' tabs along the bottom of the left dock; one is in front.
  for (std::size_t i = 0; i < inst.panels.size(); ++i) {
    const std::int64_t x = r.left + 8 + static_cast<std::int64_t>(i) * 100;
    children.push_back({keep_hwnd(children.size()), "TDockTab", inst.panels[i],
                        Rect{x, r.bottom - 52, x + 96, r.bottom - 30}, true, {}, inst.panels[i] == inst.front_panel});
  }
  main->children = std::move(children);
}

void Machine::remove_window(std::int64_t hwnd) {
  std::erase_if(windows_, [hwnd](const Window& w) { return w.hwnd == hwnd; });
  if (foreground_ == hwnd) pick_foreground();
}

void Machine::end_instance(std::size_t index) {
  Instance& inst = instances_[index];
  const int i = static_cast<int>(index);
  std::erase_if(windows_, [i](const Window& w) { return w.instance == i; });
  if (inst.launched) {
    // Not a child of the stand-in: it is told to end and reaped by its starter.
    if (inst.holder.pid > 0) ::kill(inst.holder.pid, SIGTERM);
    inst.holder = Holder{};
  }
  end_holder(inst.holder);
  inst.running = false;
  if (!find(foreground_)) pick_foreground();
}

void Machine::close_dialog(std::int64_t hwnd) {
  Window* w = find(hwnd);
  if (!w || w->role != Role::dialog) return;
  const int owner = w->instance;
  remove_window(hwnd);
  if (owner < 0) return;
  const bool still_modal =
      std::ranges::any_of(windows_, [owner](const Window& x) { return x.instance == owner && x.modal; });
  if (Window* main = find(instances_[static_cast<std::size_t>(owner)].main_hwnd); main && !still_modal) {
    main->enabled = true;
  }
}

void Machine::raise(std::int64_t hwnd, bool activate) {
  const auto it = std::ranges::find(windows_, hwnd, &Window::hwnd);
  if (it == windows_.end()) return;
  Window w = std::move(*it);
  windows_.erase(it);
  if (activate && w.minimized) restore(w);
  windows_.insert(windows_.begin(), std::move(w));
  if (activate) foreground_ = hwnd;
}

void Machine::to_bottom(std::int64_t hwnd) {
  const auto it = std::ranges::find(windows_, hwnd, &Window::hwnd);
  if (it == windows_.end()) return;
  Window w = std::move(*it);
  windows_.erase(it);
  // Like SetWindowPos to the bottom: the order changes, the activation does not.
  windows_.push_back(std::move(w));
}

void Machine::restore(Window& w) {
  if (!w.minimized) return;
  w.minimized = false;
  w.rect = w.restored;
}

void Machine::minimize(Window& w) {
  if (w.minimized) return;
  w.restored = w.rect;
  w.rect = kMinimised;
  w.minimized = true;
  if (foreground_ == w.hwnd) pick_foreground();
}

void Machine::pick_foreground() {
  foreground_ = 0;
  for (const auto& w : windows_) {
    if (w.visible && !w.minimized) {
      foreground_ = w.hwnd;
      return;
    }
  }
}

json Machine::window_record(const Window& w) const {
  return {{"className", w.class_name}, {"enabled", w.enabled}, {"hwnd", w.hwnd},     {"pid", w.pid},
          {"rect", rect_json(w.rect)}, {"title", w.title},     {"visible", w.visible}};
}

std::optional<OpResult> Machine::relay(std::string_view op, const json& args) {
  std::lock_guard lock(mutex_);
  sync_processes_locked();
  if (op == "status") {
    return ok({{"permissions", {{"shell", {{"autoApproved", approved_}, {"willPrompt", !approved_}}}}},
               {"version", "zeziru-standin"}});
  }
  if (op == "request_shell_approval") {
    approval_requests_.push_back(args);
    if (approved_) return ok({{"alreadyApproved", true}, {"granted", true}});
    if (approval_answer_ == "approve") {
      approved_ = true;
      return ok({{"alreadyApproved", false}, {"granted", true}});
    }
    return ok({{"alreadyApproved", false}, {"granted", false}});
  }
  if (op == "process_list") {
    return ok({{"processes", list_processes(text_of(args, "nameFilter"))}});
  }
  if (op == "notify_user") {
    // A notification balloon of the relay: shown to nobody here, kept for the record.
    return ok({{"shown", true}});
  }
  if (op == "process_kill") {
    const auto pid = int_of(args, "pid");
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      if (pid && instances_[i].running && instances_[i].holder.pid == *pid) {
        end_instance(i);
        return ok({{"killed", true}, {"pid", *pid}});
      }
    }
    if (pid && end_helper_locked(*pid)) return ok({{"killed", true}, {"pid", *pid}});
    return failure("process_not_found", fmt::format("no process {} that this desktop may end", pid.value_or(0)));
  }
  if (op == "desktop_enum_windows") {
    std::vector<std::int64_t> pids;
    const bool filtered = args.is_object() && args.contains("pids") && args["pids"].is_array();
    if (filtered) {
      for (const auto& p : args["pids"]) {
        if (p.is_number_integer()) pids.push_back(p.get<std::int64_t>());
      }
    }
    json list = json::array();
    for (const auto& w : windows_) {
      if (!filtered || std::ranges::find(pids, static_cast<std::int64_t>(w.pid)) != pids.end()) {
        list.push_back(window_record(w));
      }
    }
    return ok({{"windows", std::move(list)}});
  }
  if (op == "desktop_list_windows" || op == "desktop_find_window") {
    const std::string wanted = ascii_lower(text_of(args, "titleContains"));
    json list = json::array();
    for (const auto& w : windows_) {
      if (!w.visible) continue;
      if (op == "desktop_find_window" && ascii_lower(w.title).find(wanted) == std::string::npos) continue;
      list.push_back({{"className", w.class_name}, {"hwnd", w.hwnd}, {"pid", w.pid}, {"title", w.title}});
    }
    return ok({{"windows", std::move(list)}});
  }
  if (op == "desktop_get_foreground") {
    const Window* w = find(foreground_);
    if (!w) return ok({{"hwnd", 0}, {"pid", 0}, {"title", ""}});
    return ok({{"hwnd", w->hwnd}, {"pid", w->pid}, {"title", w->title}});
  }
  if (op == "desktop_set_window_state") return set_window_state(args);
  if (op == "desktop_raise_window" || op == "desktop_bring_to_front") {
    const auto hwnd = int_of(args, "hwnd");
    if (!hwnd || !find(*hwnd)) return failure("window_not_found", fmt::format("no window {}", hwnd.value_or(0)));
    raise(*hwnd, true);
    return ok({{"hwnd", *hwnd}, {"raised", true}});
  }
  if (op == "desktop_screenshot_base64" || op == "desktop_screenshot_window") return screenshot(args);
  if (op == "desktop_taskbar") return taskbar(args);
  if (op == "desktop_find_controls") return find_controls(args);
  if (op == "desktop_ui_select") return ui_select(args);
  if (op == "desktop_ui_text") return ui_text(args);
  if (op == "desktop_ui_click") return ui_click(args);
  if (op == "desktop_ui_expand") return ui_expand(args);
  if (op == "desktop_caption") {
    // The relay refuses a caption without a reason, as it does every screen step.
    if (text_of(args, "reason").empty()) return failure("reason_required", "pass reason: why the caption is shown");
    captions_.push_back(args);
    if (text_of(args, "action") == "force-clear") {
      caption_ = nullptr;
      return ok({{"cleared", true}});
    }
    caption_ = args;
    return ok({{"shown", true}, {"id", text_of(args, "id")}});
  }
  return std::nullopt;
}

namespace {
// The UI Automation role of a child control, by its window class.
std::string control_role(const ChildWindow& c) {
  if (c.class_name == "TButton") return "button";
  if (c.class_name == "TStaticText") return "text";
  if (c.class_name == "TDockTab") return "tab item";
  return "pane";
}
}  // namespace

OpResult Machine::find_controls(const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const Window* w = hwnd ? find(*hwnd) : nullptr;
  if (!w) return failure("window_not_found", fmt::format("no window {}", hwnd.value_or(0)));
  const std::string role = text_of(args, "role");
  const std::string name = ascii_lower(text_of(args, "name"));
  const auto max = int_of(args, "maxResults");
  json matches = json::array();
  for (const auto& c : w->children) {
    const std::string r = control_role(c);
    if (!role.empty() && r != role) continue;
    if (!name.empty() && ascii_lower(plain_label(c.text)).find(name) == std::string::npos) continue;
    if (max && static_cast<std::int64_t>(matches.size()) >= *max) break;
    json match = {{"automationId", ""}, {"enabled", w->enabled}, {"name", c.text}, {"rect", rect_json(c.rect)},
                  {"role", r}};
    if (c.selected) match["selected"] = *c.selected;
    matches.push_back(std::move(match));
  }
  return ok({{"matches", std::move(matches)}});
}

// Selects a dock tab by its caption through its selection pattern, which
// brings the panel to the front of its dock without raising the window. The
// relay gates it behind the shell approval grant.
OpResult Machine::ui_select(const json& args) {
  if (!approved_) {
    return failure("needs_approval", "desktop_ui_select needs the shell approval grant (SHELL commands are not approved)");
  }
  const auto hwnd = int_of(args, "hwnd");
  const Window* w = hwnd ? find(*hwnd) : nullptr;
  if (!w) return failure("window_not_found", fmt::format("no window {}", hwnd.value_or(0)));
  const std::string name = text_of(args, "name");
  const auto tab = std::ranges::find_if(w->children, [&](const ChildWindow& c) { return c.selected && c.text == name; });
  if (tab == w->children.end()) return failure("control_not_found", fmt::format("no tab \"{}\" on window {}", name, *hwnd));
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    if (instances_[i].main_hwnd != *hwnd) continue;
    instances_[i].front_panel = name;
    refresh_main(i);
  }
  return ok({{"raised", false}, {"selected", name}});
}

OpResult Machine::ui_text(const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const Window* w = hwnd ? find(*hwnd) : nullptr;
  if (!w) return failure("window_not_found", fmt::format("no window {}", hwnd.value_or(0)));
  json texts = json::array();
  for (const auto& c : w->children) {
    if (control_role(c) == "text") texts.push_back(c.text);
  }
  return ok({{"texts", std::move(texts)}});
}

OpResult Machine::ui_click(const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const std::string name = text_of(args, "name");
  if (!hwnd || !find(*hwnd)) return failure("window_not_found", fmt::format("no window {}", hwnd.value_or(0)));
  if (!press_button_locked(*hwnd, name)) {
    return failure("control_not_found", fmt::format("no button \"{}\" on window {}", name, *hwnd));
  }
  return ok({{"clicked", name}});
}

OpResult Machine::set_window_state(const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  Window* w = hwnd ? find(*hwnd) : nullptr;
  if (!w) return failure("window_not_found", fmt::format("no window {}", hwnd.value_or(0)));
  const std::string state = text_of(args, "state");
  if (state == "restore") {
    // Restoring a window activates it, as ShowWindow does.
    raise(*hwnd, true);
  } else if (state == "minimize") {
    minimize(*w);
  } else if (state == "maximize") {
    restore(*w);
    w->rect = Rect{kScreen.left, kScreen.top, kScreen.right, kScreen.bottom - 40};
    raise(*hwnd, true);
  } else if (state == "bottom") {
    to_bottom(*hwnd);
  } else if (state == "top") {
    raise(*hwnd, false);
  } else {
    return failure("bad_state", fmt::format("unknown window state '{}'", state));
  }
  return ok({{"hwnd", *hwnd}, {"state", state}});
}

OpResult Machine::screenshot(const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const Window* w = hwnd ? find(*hwnd) : nullptr;
  if (!w) return failure("window_not_found", fmt::format("no window {}", hwnd.value_or(0)));
  if (!w->visible) return failure("window_hidden", fmt::format("window {} is not visible", *hwnd));
  const auto width = static_cast<std::uint32_t>(std::clamp<std::int64_t>(w->rect.width(), 1, 4096));
  const auto height = static_cast<std::uint32_t>(std::clamp<std::int64_t>(w->rect.height(), 1, 4096));
  Rgb body{0xF0, 0xF0, 0xF0}, band{0x2B, 0x57, 0x9A};
  if (w->role == Role::dialog) body = {0xFF, 0xFF, 0xFF}, band = {0x50, 0x50, 0x50};
  if (w->role == Role::user) body = {0xDD, 0xE6, 0xF2}, band = {0x20, 0x20, 0x20};
  const std::string png = window_png(width, height, body, band, std::min<std::uint32_t>(30, height));
  return ok({{"format", "png"}, {"height", height}, {"hwnd", *hwnd}, {"image", base64(png)}, {"width", width}});
}

OpResult Machine::taskbar(const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  Window* w = hwnd ? find(*hwnd) : nullptr;
  if (!w) return failure("window_not_found", fmt::format("no window {}", hwnd.value_or(0)));
  if (args.contains("overlay") && args["overlay"].is_object()) {
    if (text_of(args["overlay"], "badge") == "none") {
      w->taskbar.erase("overlay");
    } else {
      w->taskbar["overlay"] = args["overlay"];
    }
  }
  if (args.contains("progress")) w->taskbar["progress"] = args["progress"];
  if (args.contains("flash")) w->taskbar["flash"] = args["flash"];
  return ok({{"message", "Taskbar updated"}});
}

json Machine::desktop_windows() {
  std::lock_guard lock(mutex_);
  sync_processes_locked();
  json list = json::array();
  for (const auto& w : windows_) {
    json record = window_record(w);
    record["threadId"] = w.thread_id;
    record["hung"] = w.hung;
    json children = json::array();
    for (const auto& c : w.children) children.push_back(child_json(c));
    record["children"] = std::move(children);
    list.push_back(std::move(record));
  }
  return {{"windows", std::move(list)}};
}

json Machine::post_message(const json& request) {
  std::lock_guard lock(mutex_);
  const std::string message = text_of(request, "message");
  if (message == "WM_QUIT") {
    const auto tid = int_of(request, "threadId");
    for (std::size_t i = 0; i < instances_.size(); ++i) {
      if (tid && instances_[i].running && instances_[i].holder.pid == *tid) {
        // The message loop ends at once: no close handlers, no save prompts.
        if (const Window* main = find(instances_[i].main_hwnd); !main || !main->hung) end_instance(i);
        return {{"posted", true}};
      }
    }
    return {{"posted", tid && *tid == ::getpid()}};
  }
  if (message != "WM_CLOSE") return {{"posted", false}};
  const auto hwnd = int_of(request, "hwnd");
  Window* w = hwnd ? find(*hwnd) : nullptr;
  if (!w) return {{"posted", false}};
  const int owner = w->instance;
  if (owner >= 0) {
    // A hung program takes its messages only when it answers again.
    const Window* main = find(instances_[static_cast<std::size_t>(owner)].main_hwnd);
    if (main && main->hung) return {{"posted", true}};
  }
  switch (w->role) {
    case Role::user:
      remove_window(*hwnd);
      break;
    case Role::hidden:
      break;
    case Role::dialog:
      close_dialog(*hwnd);
      break;
    case Role::main:
      close_main_locked(owner);
      break;
  }
  return {{"posted", true}};
}

void Machine::close_main_locked(int owner) {
  if (owner < 0) return;
  auto& inst = instances_[static_cast<std::size_t>(owner)];
  Window* w = find(inst.main_hwnd);
  if (!w || w->hung) return;
  const bool modal_open =
      std::ranges::any_of(windows_, [owner](const Window& x) { return x.instance == owner && x.modal; });
  if (modal_open) return;  // the modal loop holds the close back
  if (!parked_script_.empty() && parked_instance_ == owner) return;  // a halted script holds it back too
  const auto dirty = std::ranges::find_if(inst.documents, &Document::dirty);
  if (dirty != inst.documents.end()) {
    DialogSpec prompt;
    prompt.pid = w->pid;
    prompt.title = "Confirm";
    prompt.body = fmt::format("Save changes to {}?", dirty->name);
    prompt.buttons = {"&Yes", "&No", "Cancel"};
    if (const auto h = raise_dialog_locked(prompt)) find(*h)->save_prompt = true;
  } else {
    finish_close_locked(static_cast<std::size_t>(owner));
  }
}

json Machine::registry_key(std::string_view path) {
  std::lock_guard lock(mutex_);
  for (const auto& k : registry_) {
    if (eda_checks::text::iequals_ascii(k.path, path)) return {{"exists", true}, {"subkeys", k.subkeys}, {"values", k.values}};
  }
  return {{"exists", false}};
}

json Machine::drives() {
  std::lock_guard lock(mutex_);
  json list = json::array();
  for (const auto& [letter, type] : drives_) {
    list.push_back({{"letter", std::string(1, letter)},
                    {"root", (folder_ / fmt::format("drive_{}", static_cast<char>(std::tolower(letter)))).string()},
                    {"type", type}});
  }
  return {{"drives", std::move(list)}};
}

std::optional<std::int64_t> Machine::raise_dialog(const DialogSpec& box) {
  std::lock_guard lock(mutex_);
  return raise_dialog_locked(box);
}

fs::path Machine::local_app_data() const { return folder_ / "drive_c" / "Users" / "designer" / "AppData" / "Local"; }

std::vector<std::pair<std::string, fs::path>> Machine::user_folders() const {
  const fs::path users = folder_ / "drive_c" / "Users";
  return {{"APPDATA", users / "designer" / "AppData" / "Roaming"},
          {"LOCALAPPDATA", local_app_data()},
          {"PUBLIC", users / "Public"},
          {"ProgramData", folder_ / "drive_c" / "ProgramData"},
          {"TEMP", local_app_data() / "Temp"},
          {"USERPROFILE", users / "designer"}};
}

OpResult Machine::ui_expand(const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const Window* w = hwnd ? find(*hwnd) : nullptr;
  if (!w) return failure("window_not_found", fmt::format("no window {}", hwnd.value_or(0)));
  const std::string name = text_of(args, "name");
  const Instance* inst = w->role == Role::main && w->instance >= 0 ? &instances_[static_cast<std::size_t>(w->instance)] : nullptr;
  // The main window's workspace menu item reads "Not Connected" until Zeziru
  // is connected, and the workspace's name after.
  const std::string item = inst && inst->connected_workspace ? *inst->connected_workspace : "Not Connected";
  if (!inst || ascii_lower(text_of(args, "role", "menuitem")) != "menuitem" || ascii_lower(name) != ascii_lower(item)) {
    return failure("element_not_found", fmt::format("no menu item '{}' in window {}", name, *hwnd));
  }
  if (inst->connected_workspace) return ok({{"expanded", true}, {"name", item}});
  const int owner = w->instance;
  const bool open = std::ranges::any_of(windows_, [owner](const Window& x) {
    return x.instance == owner && x.class_name == "TWorkspacesForm";
  });
  if (!open) {
    DialogSpec picker;
    picker.pid = w->pid;
    picker.title = "Workspaces";
    picker.class_name = "TWorkspacesForm";
    picker.body = "Zeziru 365 workspaces";
    picker.buttons = {};
    picker.modal = false;
    raise_dialog_locked(picker);
  }
  return ok({{"expanded", true}, {"name", item}});
}

std::optional<std::int64_t> Machine::raise_dialog_locked(const DialogSpec& box) {
  int owner = -1;
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    if (!instances_[i].running) continue;
    if (!box.pid || static_cast<std::uint32_t>(instances_[i].holder.pid) == *box.pid) {
      owner = static_cast<int>(i);
      break;
    }
  }
  if (owner < 0) return std::nullopt;
  const Instance& inst = instances_[static_cast<std::size_t>(owner)];
  Window* main = find(inst.main_hwnd);
  const Rect around = main ? (main->minimized ? main->restored : main->rect) : kDefaultMain;
  const std::int64_t cx = (around.left + around.right) / 2;
  const std::int64_t cy = (around.top + around.bottom) / 2;
  Window d;
  d.hwnd = next_hwnd();
  d.pid = static_cast<std::uint32_t>(inst.holder.pid);
  d.thread_id = d.pid;
  d.class_name = box.class_name;
  d.title = box.title;
  d.rect = Rect{cx - 210, cy - 90, cx + 210, cy + 90};
  d.role = Role::dialog;
  d.instance = owner;
  d.modal = box.modal;
  d.buttons = box.buttons;
  const bool standard = box.class_name == "#32770";
  d.children.push_back({next_hwnd(), standard ? "Static" : "TStaticText", box.body,
                        Rect{d.rect.left + 16, d.rect.top + 40, d.rect.right - 16, d.rect.top + 110}, true, {}});
  for (std::size_t i = 0; i < box.buttons.size(); ++i) {
    const std::int64_t x = d.rect.right - 16 - static_cast<std::int64_t>(box.buttons.size() - i) * 90;
    d.children.push_back({next_hwnd(), standard ? "Button" : "TButton", box.buttons[i],
                          Rect{x, d.rect.bottom - 40, x + 80, d.rect.bottom - 14}, true, {}});
  }
  if (box.modal && main) main->enabled = false;
  // A program's new dialog appears above its own windows; it does not take the foreground.
  const auto at = std::ranges::find_if(windows_, [owner](const Window& w) { return w.instance == owner; });
  const std::int64_t hwnd = d.hwnd;
  windows_.insert(at, std::move(d));
  return hwnd;
}

bool Machine::press_button(std::int64_t hwnd, std::string_view button) {
  std::lock_guard lock(mutex_);
  return press_button_locked(hwnd, button);
}

bool Machine::press_button_locked(std::int64_t hwnd, std::string_view button) {
  Window* w = find(hwnd);
  if (!w || w->role != Role::dialog) return false;
  const std::string wanted = plain_label(button);
  const auto label = std::ranges::find_if(w->buttons, [&](const std::string& b) { return plain_label(b) == wanted; });
  if (label == w->buttons.end()) return false;
  const bool save_prompt = w->save_prompt;
  const int owner = w->instance;
  pressed_[hwnd] = wanted;
  close_dialog(hwnd);
  if (save_prompt && owner >= 0 && wanted != "cancel") {
    auto& inst = instances_[static_cast<std::size_t>(owner)];
    if (wanted == "yes") {
      for (auto& doc : inst.documents) doc.dirty = false;
    }
    finish_close_locked(static_cast<std::size_t>(owner));
  }
  return true;
}

bool Machine::set_dirty(std::uint32_t pid, std::string_view document, bool dirty) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    auto& inst = instances_[i];
    if (!inst.running || static_cast<std::uint32_t>(inst.holder.pid) != pid) continue;
    for (auto& doc : inst.documents) {
      if (eda_checks::text::iequals_ascii(doc.name, document)) {
        doc.dirty = dirty;
        refresh_main(i);
        return true;
      }
    }
  }
  return false;
}

bool Machine::set_minimized(std::int64_t hwnd, bool minimized) {
  std::lock_guard lock(mutex_);
  Window* w = find(hwnd);
  if (!w) return false;
  if (minimized) {
    minimize(*w);
  } else {
    restore(*w);
  }
  return true;
}

bool Machine::set_hung(std::int64_t hwnd, bool hung) {
  std::lock_guard lock(mutex_);
  Window* w = find(hwnd);
  if (!w) return false;
  w->hung = hung;
  return true;
}

bool Machine::set_foreground(std::int64_t hwnd) {
  std::lock_guard lock(mutex_);
  if (!find(hwnd)) return false;
  raise(hwnd, true);
  return true;
}

void Machine::set_approval(bool approved, std::string answer) {
  std::lock_guard lock(mutex_);
  approved_ = approved;
  approval_answer_ = std::move(answer);
}

std::optional<std::int64_t> Machine::add_window(const json& fields) {
  std::lock_guard lock(mutex_);
  Window w;
  w.hwnd = next_hwnd();
  w.pid = static_cast<std::uint32_t>(int_of(fields, "pid").value_or(::getpid()));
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
      w.children.push_back({next_hwnd(), text_of(c, "className"), text_of(c, "text"), rect_of(c, "rect", Rect{}),
                            bool_of(c, "visible", true), {}});
    }
  }
  const std::int64_t hwnd = w.hwnd;
  windows_.insert(windows_.begin(), std::move(w));
  return hwnd;
}

json Machine::control(const json& request) {
  const std::string action = text_of(request, "action");
  if (action == "run_agent_script") return run_agent_script(text_of(request, "script"));
  if (action == "agent_state") return agent_state();
  if (action == "park_engine") return park_engine(text_of(request, "script"));
  if (action == "workspace_state") return workspace_state();
  if (action == "leave_helper") return leave_helper(text_of(request, "argument"));
  if (action == "agent_settings") {
    if (request.contains("idleExitSec") && request["idleExitSec"].is_number() && request["idleExitSec"] >= 0) {
      std::lock_guard agent_lock(agent_mutex_);
      agent_idle_exit_ = std::chrono::milliseconds(static_cast<std::int64_t>(request["idleExitSec"].get<double>() * 1000));
    }
    return {{"ok", true}};
  }
  if (action == "forwarded") return {{"forwarded", forwarded()}, {"ok", true}};
  if (action == "agent_processes") return {{"ok", true}, {"processes", agent_processes()}};
  if (action == "agent_misbehave") {
    std::lock_guard agent_lock(agent_mutex_);
    if (!agent_) return {{"error", "no agent loop runs"}, {"ok", false}};
    agent_->misbehave(request);
    return {{"ok", true}, {"agent", agent_->state()}};
  }
  const auto hwnd = int_of(request, "hwnd");
  const auto done = [](bool ok) { return ok ? json{{"ok", true}} : json{{"error", "nothing to act on"}, {"ok", false}}; };
  if (action == "raise_dialog") {
    DialogSpec box;
    if (const auto pid = int_of(request, "pid")) box.pid = static_cast<std::uint32_t>(*pid);
    box.title = text_of(request, "title", box.title);
    box.class_name = text_of(request, "className", box.class_name);
    box.body = text_of(request, "body");
    if (request.contains("buttons") && request["buttons"].is_array()) {
      box.buttons.clear();
      for (const auto& b : request["buttons"]) {
        if (b.is_string()) box.buttons.push_back(b.get<std::string>());
      }
    }
    box.modal = bool_of(request, "modal", true);
    const auto raised = raise_dialog(box);
    return raised ? json{{"hwnd", *raised}, {"ok", true}} : json{{"error", "no running instance"}, {"ok", false}};
  }
  if (action == "press_button") return done(hwnd && press_button(*hwnd, text_of(request, "button")));
  if (action == "set_dirty") {
    const auto pid = int_of(request, "pid");
    return done(pid && set_dirty(static_cast<std::uint32_t>(*pid), text_of(request, "document"),
                                 bool_of(request, "dirty", true)));
  }
  if (action == "set_minimized") return done(hwnd && set_minimized(*hwnd, bool_of(request, "minimized", true)));
  if (action == "set_hung") return done(hwnd && set_hung(*hwnd, bool_of(request, "hung", true)));
  if (action == "wedge_shutdown") {
    const auto pid = int_of(request, "pid");
    return done(pid && wedge_shutdown(static_cast<std::uint32_t>(*pid), bool_of(request, "wedge", true)));
  }
  if (action == "set_launch_delay") {
    std::lock_guard lock(mutex_);
    launch_delay_ = std::chrono::milliseconds(int_of(request, "ms").value_or(0));
    return done(true);
  }
  if (action == "set_foreground") return done(hwnd && set_foreground(*hwnd));
  if (action == "set_approval") {
    set_approval(bool_of(request, "approved", false), text_of(request, "answer", "approve"));
    return done(true);
  }
  if (action == "add_window") {
    const auto added = add_window(request);
    return {{"hwnd", added.value_or(0)}, {"ok", added.has_value()}};
  }
  if (action == "captions") {
    std::lock_guard lock(mutex_);
    return {{"captions", captions_}, {"ok", true}, {"showing", caption_}};
  }
  if (action == "documents") {
    std::lock_guard lock(mutex_);
    json list = json::array();
    for (const auto& inst : instances_) {
      if (!inst.running) continue;
      for (std::size_t i = 0; i < inst.documents.size(); ++i) {
        const auto& d = inst.documents[i];
        list.push_back({{"dirty", d.dirty}, {"focused", i == inst.focused}, {"name", d.name}, {"path", d.path},
                        {"pid", inst.holder.pid}, {"view", d.view}});
      }
    }
    return {{"documents", list}, {"ok", true}};
  }
  if (action == "state") {
    json pids = json::array();
    for (const auto pid : instance_pids()) pids.push_back(pid);
    return {{"foreground", foreground()}, {"instances", pids}, {"ok", true}, {"windows", desktop_windows()["windows"]}};
  }
  return {{"error", fmt::format("unknown action '{}'", action)}, {"ok", false}};
}

std::vector<std::uint32_t> Machine::instance_pids() {
  std::lock_guard lock(mutex_);
  sync_processes_locked();
  std::vector<std::uint32_t> pids;
  for (const auto& inst : instances_) {
    if (inst.running) pids.push_back(static_cast<std::uint32_t>(inst.holder.pid));
  }
  return pids;
}

std::optional<std::int64_t> Machine::main_window(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  for (const auto& inst : instances_) {
    if (inst.running && static_cast<std::uint32_t>(inst.holder.pid) == pid) return inst.main_hwnd;
  }
  return std::nullopt;
}

std::int64_t Machine::foreground() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

json Machine::window_state(std::int64_t hwnd) {
  std::lock_guard lock(mutex_);
  const Window* w = find(hwnd);
  if (!w) return nullptr;
  json record = window_record(*w);
  record["minimized"] = w->minimized;
  record["hung"] = w->hung;
  record["taskbar"] = w->taskbar;
  return record;
}

std::vector<std::int64_t> Machine::z_order() {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> order;
  for (const auto& w : windows_) order.push_back(w.hwnd);
  return order;
}

json Machine::approval_requests() {
  std::lock_guard lock(mutex_);
  return approval_requests_;
}

// ---------------------------------------------------------------------------
// Zeziru started from its install, closes that reach their end, and processes
// ended from outside.

namespace {

// True when the process has exited (gone, or ended and waiting to be reaped).
bool process_gone(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return true;
  return stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

}  // namespace

json Machine::launch(const std::string& exe, std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  const auto install = std::ranges::find_if(installs_, [&](const Install& in) {
    return in.has_exe && fs::equivalent(in.folder / "X2.exe", fs::path(exe), ec);
  });
  if (install == installs_.end()) return {{"accepted", false}, {"error", "not the X2.exe of an install"}};
  Instance inst;
  inst.install_key = install->key;
  inst.program = install->folder / "X2.exe";
  inst.edition = install->edition;
  inst.version = install->version;
  inst.holder = Holder{static_cast<pid_t>(pid), -1};
  inst.running = true;
  inst.launched = true;
  inst.window_due = std::chrono::steady_clock::now() + launch_delay_;
  instances_.push_back(std::move(inst));
  sync_processes_locked();
  return {{"accepted", true}, {"instance", instances_.size() - 1}};
}

bool Machine::launched_running(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(instances_, [pid](const Instance& inst) {
    return inst.launched && inst.running && static_cast<std::uint32_t>(inst.holder.pid) == pid;
  });
}

bool Machine::wedge_shutdown(std::uint32_t pid, bool wedge) {
  std::lock_guard lock(mutex_);
  for (auto& inst : instances_) {
    if (inst.running && static_cast<std::uint32_t>(inst.holder.pid) == pid) {
      inst.wedge_shutdown = wedge;
      return true;
    }
  }
  return false;
}

void Machine::finish_close_locked(std::size_t index) {
  Instance& inst = instances_[index];
  if (!inst.wedge_shutdown) {
    end_instance(index);
    return;
  }
  // The shutdown hangs half-way: the windows are gone, the process is not.
  const int i = static_cast<int>(index);
  std::erase_if(windows_, [i](const Window& w) { return w.instance == i; });
  inst.main_hwnd = 0;
  if (!find(foreground_)) pick_foreground();
}

void Machine::sync_processes_locked() {
  const auto now = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    Instance& inst = instances_[i];
    if (!inst.running) continue;
    if (inst.holder.pid > 0) {
      bool gone = false;
      if (inst.launched) {
        gone = process_gone(inst.holder.pid);
      } else {
        int status = 0;
        gone = ::waitpid(inst.holder.pid, &status, WNOHANG) == inst.holder.pid;  // reaped here
      }
      if (gone) {
        inst.holder.pid = -1;
        end_instance(i);
        continue;
      }
    }
    if (inst.window_due && now >= *inst.window_due) {
      inst.window_due.reset();
      // Zeziru takes the foreground as it comes up, and cannot be told not to.
      create_windows_locked(i, json{{"foreground", true}});
    }
  }
}

}  // namespace standin
