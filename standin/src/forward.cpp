// Zeziru started again with a "-R" argument: the second X2.exe hands the
// request to the running instance and exits. The running instance takes a
// request only while it can (not hung, no modal dialog up); until then the
// second process waits. What the instance does with it:
//   ScriptingSystem:RunScript(ProjectName=...|ProcName=...)  runs the script
//     project's procedure; StartAgent of an installed agent project starts the
//     resident agent loop; while a script runs or the engine is halted inside
//     one, the "Another script executing now" box comes up instead;
//   ScriptingSystem:RunScriptText(Text=...)  compiles the text and runs it
//     without effect; one that does not compile raises the script-error box;
//   EditScript:Stop            frees an engine halted inside a script;
//   WorkspaceManager:OpenObject(ObjectKind=Document|FileName=...)  opens or
//     brings forward a document;
//   PCB:ChangeObject(ContextObject=Polygon|Action=RepourAllPolygons)  fills
//     every pour of the current board again;
//   PCB:Export(Index=n)        opens File > Export entry n's dialog (exports.hpp);
//   Client:QuitFromEDAClient   closes the instance as WM_CLOSE does;
//   Client:CustomizeResources(...|ID=Zeziru.Edp.ComponentSearch.Plugin)
//     shows the Components panel;
//   ImporterManager:RunImporterManagerDialog  opens the Import Wizard;
//   OvixBridge:<Command>(Req=<file>)  the extension, when its DLL is installed
//     under ProgramData, reads the request's Key=Value lines and writes its
//     result as "ovixbridge_<command>.txt" beside the request: Ping answers,
//     ExportStep writes the board at PcbDoc= as STEP at Out=, ImportKiCad
//     writes the documents of File= into "Imported <stem>" beside it. Told
//     never to answer, the helper waits for ever.
// Parameters are split at "|" and their values lose the surrounding double
// quotes, as Zeziru reads them.
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "commands/board.hpp"
#include "commands/step.hpp"
#include "components.hpp"
#include "desktop/model.hpp"
#include "exports.hpp"
#include "forward.hpp"
#include "eda_base/jsonio.hpp"
#include "machine.hpp"
#include "script_engine.hpp"
#include "eda_base/text_ascii.hpp"
#include "wizard.hpp"

namespace standin {

namespace fs = std::filesystem;
using nlohmann::json;
using eda_checks::text::iequals_ascii;

namespace {

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string unquote(std::string_view value) {
  value = eda_checks::text::trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

std::string param_of(const json& request, std::string_view key) {
  for (const auto& [name, value] : request["params"].items()) {
    if (iequals_ascii(name, key) && value.is_string()) return value.get<std::string>();
  }
  return {};
}

// The documents a script project lists ("DocumentPath=" lines), as paths
// beside the project when they are relative.
std::vector<fs::path> project_documents(const fs::path& project) {
  std::vector<fs::path> out;
  std::string_view rest;
  const std::string text = read_text(project);
  rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = eda_checks::text::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with("DocumentPath=")) continue;
    std::string name(line.substr(13));
    std::ranges::replace(name, '\\', '/');
    const fs::path doc(name);
    out.push_back(doc.is_absolute() ? doc : project.parent_path() / doc);
  }
  return out;
}

// The extension is installed when a "Zeziru Designer*" folder of the played
// ProgramData holds Extensions/OvixBridge/OvixBridge.dll.
bool extension_installed(const fs::path& disk) {
  std::error_code ec;
  for (fs::directory_iterator it(disk / "drive_c" / "ProgramData" / "Zeziru", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code file_ec;
    if (it->path().filename().string().starts_with("Zeziru Designer") &&
        fs::is_regular_file(it->path() / "Extensions" / "OvixBridge" / "OvixBridge.dll", file_ec)) {
      return true;
    }
  }
  return false;
}

std::string request_value(const std::string& request, std::string_view key) {
  std::size_t pos = 0;
  while (pos < request.size()) {
    auto end = request.find('\n', pos);
    if (end == std::string::npos) end = request.size();
    const std::string_view line(request.data() + pos, end - pos);
    pos = end + 1;
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      return std::string(line.substr(key.size() + 1));
    }
  }
  return {};
}

void write_text(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A drive path names the played disk; any other path is this machine's.
fs::path disk_path(const Setup& setup, std::string text) {
  std::ranges::replace(text, '\\', '/');
  return setup.local_path(text);
}

}  // namespace

json parse_r_request(std::string_view command_line) {
  std::string_view text = eda_checks::text::trim(command_line);
  if (text.starts_with("-R") || text.starts_with("-r")) text.remove_prefix(2);
  const auto open = text.find('(');
  json request = {{"params", json::object()}, {"process", std::string(eda_checks::text::trim(text.substr(0, open)))}};
  if (open == std::string_view::npos) return request;
  std::string_view inside = text.substr(open + 1);
  if (const auto close = inside.rfind(')'); close != std::string_view::npos) inside = inside.substr(0, close);
  while (!inside.empty()) {
    const auto bar = inside.find('|');
    const std::string_view piece = inside.substr(0, bar);
    inside = bar == std::string_view::npos ? std::string_view() : inside.substr(bar + 1);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    request["params"][std::string(eda_checks::text::trim(piece.substr(0, eq)))] = unquote(piece.substr(eq + 1));
  }
  return request;
}

void Machine::publish_address(const std::string& base_url) const {
  for (const auto& install : setup_.installs) {
    if (!install.has_exe) continue;
    std::ofstream(install.folder / kAddressFile, std::ios::binary | std::ios::trunc) << base_url << "\n";
    std::ofstream(install.folder / "System" / "Installation" / kAddressFile, std::ios::binary | std::ios::trunc)
        << base_url << "\n";
  }
}

json Machine::forward(const std::string& exe, const std::string& command_line) {
  const json request = parse_r_request(command_line);
  const std::string process = request["process"].get<std::string>();
  if (process.starts_with("OvixBridge:")) return extension_request(process.substr(11), param_of(request, "Req"));
  const auto loop = agent_.current();
  const bool script_running = loop && loop->running();

  // The request lands in the running instance of that X2.exe, else in the
  // first running one. Comparing program files reads the disk, so the
  // candidates are copied under the lock and compared without it.
  struct Candidate {
    std::size_t index;
    pid_t pid;
    fs::path program;
  };
  const auto candidates = store_.with([](State& s) {
    std::vector<Candidate> out;
    for (std::size_t i = 0; i < s.instances.size(); ++i) {
      if (s.instances[i].running) out.push_back({i, s.instances[i].holder.pid, s.instances[i].program});
    }
    return out;
  });
  if (candidates.empty()) return {{"accepted", false}, {"error", "no running Zeziru instance"}};
  std::error_code ec;
  const auto same_program =
      std::ranges::find_if(candidates, [&](const Candidate& c) { return fs::equivalent(c.program, fs::path(exe), ec); });
  const Candidate target = same_program != candidates.end() ? *same_program : candidates.front();

  // What a script run needs from the disk: whether its project exists, and
  // the agent script a StartAgent of it starts.
  const bool run_script = iequals_ascii(process, "ScriptingSystem:RunScript");
  const fs::path project = setup_.local_path(param_of(request, "ProjectName"));
  const std::string procedure = param_of(request, "ProcName");
  const bool project_exists = run_script && fs::is_regular_file(project, ec);
  std::optional<fs::path> agent_script;
  if (project_exists && procedure == "StartAgent") {
    for (const auto& doc : project_documents(project)) {
      if (read_agent_script(doc)) {
        agent_script = doc;
        break;
      }
    }
  }
  // A script text is compiled before it runs; the compile may take seconds,
  // so it is done before the instance is locked.
  const bool run_text = iequals_ascii(process, "ScriptingSystem:RunScriptText");
  std::optional<script_engine::CompileError> text_error;
  if (run_text) text_error = script_engine::compile_text(param_of(request, "Text"));
  const std::string file_name =
      iequals_ascii(process, "WorkspaceManager:OpenObject") ? setup_.local_path(param_of(request, "FileName")).string() : "";

  json reply = {{"accepted", true}, {"process", process}};
  std::optional<fs::path> start_agent;
  bool stop_engine = false;
  bool repour = false;
  const std::optional<json> refused = store_.with([&](State& s) -> std::optional<json> {
    Instance& inst = s.instances[target.index];
    // An instance that ended meanwhile: the second process asks again.
    if (!inst.running || inst.holder.pid != target.pid) return json{{"accepted", false}, {"retry", true}};
    const Window* main = desktop::window(s, inst.main_hwnd);
    if (!main || main->hung || !main->enabled) return json{{"accepted", false}, {"retry", true}};
    const auto pid = static_cast<std::uint32_t>(inst.holder.pid);
    s.forwarded.push_back({{"commandLine", command_line}, {"exe", exe}, {"params", request["params"]},
                           {"pid", pid}, {"process", process}});
    reply["pid"] = pid;
    if (run_script) {
      const bool halted = !s.parked_script.empty();
      if (script_running || halted) {
        DialogSpec box;
        box.pid = pid;
        box.title = "Warning";
        box.body = "Another script executing now";
        desktop::raise_dialog(s, box);
        reply["outcome"] = "another script executing";
      } else if (!project_exists) {
        DialogSpec picker;
        picker.pid = pid;
        picker.title = "Select item to run";
        picker.buttons = {"OK", "Cancel"};
        desktop::raise_dialog(s, picker);
        reply["outcome"] = "no such script project";
      } else {
        reply["outcome"] = "ran";
        reply["procedure"] = procedure;
        start_agent = agent_script;
      }
    } else if (run_text) {
      if (text_error) {
        DialogSpec box = script_engine::error_box(*text_error);
        box.pid = pid;
        desktop::raise_dialog(s, box);
        reply["outcome"] = "script does not compile";
      } else {
        reply["outcome"] = "ran";
      }
    } else if (iequals_ascii(process, "EditScript:Stop")) {
      stop_engine = !s.parked_script.empty();
      s.parked_script.clear();
      s.parked_instance = -1;
      reply["outcome"] = stop_engine ? "engine freed" : "no script halted";
    } else if (iequals_ascii(process, "WorkspaceManager:OpenObject")) {
      desktop::open_document(s, target.index, file_name);
      reply["outcome"] = "opened";
    } else if (iequals_ascii(process, "PCB:ChangeObject") && param_of(request, "Action") == "RepourAllPolygons") {
      repour = true;
      reply["outcome"] = "repoured";
    } else if (iequals_ascii(process, "PCB:Export")) {
      reply["outcome"] = exports::open_entry(s, target.index, pid, param_of(request, "Index"));
    } else if (iequals_ascii(process, "Client:CustomizeResources") &&
               param_of(request, "ID") == "Zeziru.Edp.ComponentSearch.Plugin") {
      components::open_panel(s, target.index);
      reply["outcome"] = "panel shown";
    } else if (iequals_ascii(process, "ImporterManager:RunImporterManagerDialog")) {
      wizard::open(s, pid);
      reply["outcome"] = "import wizard shown";
    } else if (iequals_ascii(process, "Client:QuitFromEDAClient")) {
      desktop::close_main(s, static_cast<int>(target.index));
      reply["outcome"] = "quit asked";
    } else {
      reply["outcome"] = "unknown process";
    }
    return std::nullopt;
  });
  if (refused) return *refused;
  if (stop_engine) agent_.stop();
  // Repour All outside the script engine fills the current board's pours.
  if (repour) reply["repour"] = commands::repour_all(*this);
  if (start_agent) reply["agent"] = run_agent_script(*start_agent);
  return reply;
}

json Machine::extension_request(const std::string& command, const std::string& request_path) {
  const bool silent = store_.with([](State& s) { return s.extension_silent; });
  // Without its DLL the process is unknown to Zeziru, which drops it.
  if (!extension_installed(setup_.folder)) return {{"accepted", true}, {"outcome", "unknown process"}};
  if (silent) return {{"accepted", false}, {"retry", true}};
  const fs::path request_file = disk_path(setup_, request_path);
  const std::string request = read_text(request_file);
  json result = {{"command", command}, {"ok", true}};
  if (command == "Ping") {
    result["msg"] = request_value(request, "Msg");
  } else if (command == "ExportStep") {
    const std::string board_path = request_value(request, "PcbDoc");
    const auto board = commands::board_at(*this, board_path);
    if (board) {
      const fs::path out = disk_path(setup_, request_value(request, "Out"));
      write_text(out, commands::step_file(*board, fs::path(disk_path(setup_, board_path)).stem().string()));
      result["out"] = out.string();
    } else {
      result = {{"command", command}, {"error", "cannot open " + board_path}, {"ok", false}};
    }
  } else if (command == "ImportKiCad") {
    const fs::path source = disk_path(setup_, request_value(request, "File"));
    std::error_code ec;
    const std::string ext = eda_checks::text::ascii_lower(source.extension().string());
    const std::string kind = ext == ".kicad_pcb" ? ".PcbDoc" : ext == ".kicad_sym" ? ".SchLib" : ".SchDoc";
    if (fs::is_regular_file(source, ec)) {
      const fs::path folder = source.parent_path() / ("Imported " + source.stem().string());
      write_text(folder / (source.stem().string() + kind), "imported from " + source.filename().string() + "\n");
      result["folder"] = folder.string();
      result["mode"] = request_value(request, "Mode");
    } else {
      result = {{"command", command}, {"error", "no such file " + source.string()}, {"ok", false}};
    }
  } else {
    result = {{"command", command}, {"error", "unknown command"}, {"ok", false}};
  }
  write_text(request_file.parent_path() / ("ovixbridge_" + eda_checks::text::ascii_lower(command) + ".txt"), result.dump());
  store_.with([&](State& s) { s.forwarded.push_back({{"process", "OvixBridge:" + command}, {"request", request}}); });
  return {{"accepted", true}, {"outcome", "answered"}, {"process", "OvixBridge:" + command}};
}

json Machine::park_engine(const fs::path& script) {
  // The script halts in the debugger at its next wait, until EditScript:Stop.
  // The control answers once it stands there, so that a beat the script was
  // writing meanwhile is not written after the caller's next step.
  if (const auto loop = agent_.current()) {
    loop->park();
    (void)loop->wait_parked(std::chrono::seconds(5));
  }
  return store_.with([&](State& s) -> json {
    for (std::size_t i = 0; i < s.instances.size(); ++i) {
      if (!s.instances[i].running) continue;
      s.parked_script = script.string();
      s.parked_instance = static_cast<int>(i);
      desktop::open_document(s, i, s.parked_script);
      const Window* main = desktop::window(s, s.instances[i].main_hwnd);
      return {{"ok", true}, {"title", main ? main->title : std::string()}};
    }
    return {{"error", "no running instance"}, {"ok", false}};
  });
}

json Machine::forwarded() {
  return store_.with([](State& s) { return s.forwarded; });
}

int run_as_second_instance(int argc, char** argv) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) self = fs::absolute(argv[0], ec);
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  std::string address = read_text(self.parent_path() / kAddressFile);
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  if (address.empty()) return 3;
  httplib::Client client(address);
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(std::chrono::seconds(30));
  const std::string body =
      eda_checks::jsonio::dump(json{{"commandLine", command_line}, {"exe", self.string()}});
  // The running instance takes the request when it can; until then this
  // process waits, as a second Zeziru does (whoever started it may end it).
  for (;;) {
    const auto result = client.Post("/standin/forward", body, "application/json");
    if (!result || result->status != 200) return 3;
    const json answer = json::parse(result->body, nullptr, false);
    if (answer.is_object() && answer.value("accepted", false)) return 0;
    if (!answer.is_object() || !answer.value("retry", false)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

namespace {

fs::path self_program() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

std::string standin_address(const fs::path& self) {
  std::string address = read_text(self.parent_path() / kAddressFile);
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  return address;
}

}  // namespace

bool is_install_program() {
  const fs::path self = self_program();
  return !self.empty() && !standin_address(self).empty();
}

bool is_updater_program() {
  const fs::path self = self_program();
  return eda_checks::text::iequals_ascii(self.filename().string(), "ZeziruInstaller.exe") && !standin_address(self).empty();
}

int run_as_updater(int argc, char** argv) {
  const fs::path self = self_program();
  const std::string address = standin_address(self);
  if (address.empty()) return 3;
  httplib::Client client(address);
  client.set_connection_timeout(std::chrono::seconds(2));
  json arguments = json::array();
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  const auto r = client.Post("/desktop/start", eda_checks::jsonio::dump(json{{"arguments", arguments}, {"path", self.string()}}),
                             "application/json");
  return r && r->status == 200 ? 0 : 3;
}

int run_as_launched_instance() {
  const fs::path self = self_program();
  const std::string address = standin_address(self);
  if (address.empty()) return 3;
  httplib::Client client(address);
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(std::chrono::seconds(10));
  const std::string pid = std::to_string(::getpid());
  const auto registered = client.Post(
      "/standin/launch", eda_checks::jsonio::dump(json{{"exe", self.string()}, {"pid", ::getpid()}}), "application/json");
  if (!registered || registered->status != 200) return 3;
  const json answer = json::parse(registered->body, nullptr, false);
  if (!answer.is_object() || !answer.value("accepted", false)) return 1;
  // The stand-in ends this process with its instance; should it go away
  // first, the process notices and ends too.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto alive = client.Get("/standin/launched?pid=" + pid);
    if (!alive || alive->status != 200) return 0;
    const json state = json::parse(alive->body, nullptr, false);
    if (!state.is_object() || !state.value("running", false)) return 0;
  }
}

}  // namespace standin
