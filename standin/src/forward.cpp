// Zeziru started again with a "-R" argument: the second X2.exe hands the
// request to the running instance and exits. The running instance takes a
// request only while it can (not hung, no modal dialog up); until then the
// second process waits. What the instance does with it:
//   ScriptingSystem:RunScript(ProjectName=...|ProcName=...)  runs the script
//     project's procedure; StartAgent of an installed agent project starts the
//     resident agent loop; while a script runs or the engine is halted inside
//     one, the "Another script executing now" box comes up instead;
//   EditScript:Stop            frees an engine halted inside a script;
//   WorkspaceManager:OpenObject(ObjectKind=Document|FileName=...)  opens or
//     brings forward a document;
//   Client:QuitFromEDAClient   closes the instance as WM_CLOSE does.
// Parameters are split at "|" and their values lose the surrounding double
// quotes, as Zeziru reads them.
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "forward.hpp"
#include "jsonio.hpp"
#include "machine.hpp"
#include "text_ascii.hpp"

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

void Machine::publish_address(const std::string& base_url) {
  std::lock_guard lock(mutex_);
  for (const auto& install : installs_) {
    if (!install.has_exe) continue;
    std::ofstream(install.folder / kAddressFile, std::ios::binary | std::ios::trunc) << base_url << "\n";
  }
}

int Machine::forward_target_locked(const std::string& exe) {
  std::error_code ec;
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    if (instances_[i].running && fs::equivalent(instances_[i].program, fs::path(exe), ec)) return static_cast<int>(i);
  }
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    if (instances_[i].running) return static_cast<int>(i);
  }
  return -1;
}

void Machine::open_document_locked(std::size_t index, const std::string& path) {
  Instance& inst = instances_[index];
  const auto cut = path.find_last_of("\\/");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  auto open = std::ranges::find_if(inst.documents, [&](const Document& d) { return iequals_ascii(d.name, name); });
  if (open == inst.documents.end()) {
    inst.documents.push_back(Document{name, path, false, {}});
    open = inst.documents.end() - 1;
  }
  inst.focused = static_cast<std::size_t>(open - inst.documents.begin());
  refresh_main(index);
}

json Machine::forward(const std::string& exe, const std::string& command_line) {
  const json request = parse_r_request(command_line);
  const std::string process = request["process"].get<std::string>();
  bool script_running = false;
  {
    std::lock_guard agent_lock(agent_mutex_);
    script_running = agent_ && agent_->running();
  }
  json reply = {{"accepted", true}, {"process", process}};
  std::optional<fs::path> start_agent;
  bool stop_engine = false;
  {
    std::lock_guard lock(mutex_);
    const int target = forward_target_locked(exe);
    if (target < 0) return {{"accepted", false}, {"error", "no running Zeziru instance"}};
    Instance& inst = instances_[static_cast<std::size_t>(target)];
    const Window* main = find(inst.main_hwnd);
    if (!main || main->hung || !main->enabled) return {{"accepted", false}, {"retry", true}};
    const auto pid = static_cast<std::uint32_t>(inst.holder.pid);
    forwarded_.push_back({{"commandLine", command_line}, {"exe", exe}, {"params", request["params"]},
                          {"pid", pid}, {"process", process}});
    reply["pid"] = pid;
    if (iequals_ascii(process, "ScriptingSystem:RunScript")) {
      const bool halted = !parked_script_.empty();
      const fs::path project = local_path(param_of(request, "ProjectName"));
      const std::string procedure = param_of(request, "ProcName");
      std::error_code ec;
      if (script_running || halted) {
        DialogSpec box;
        box.pid = pid;
        box.title = "Warning";
        box.body = "Another script executing now";
        raise_dialog_locked(box);
        reply["outcome"] = "another script executing";
      } else if (!fs::is_regular_file(project, ec)) {
        DialogSpec picker;
        picker.pid = pid;
        picker.title = "Select item to run";
        picker.buttons = {"OK", "Cancel"};
        raise_dialog_locked(picker);
        reply["outcome"] = "no such script project";
      } else {
        reply["outcome"] = "ran";
        reply["procedure"] = procedure;
        if (procedure == "StartAgent") {
          for (const auto& doc : project_documents(project)) {
            if (read_agent_script(doc)) {
              start_agent = doc;
              break;
            }
          }
        }
      }
    } else if (iequals_ascii(process, "EditScript:Stop")) {
      stop_engine = !parked_script_.empty();
      parked_script_.clear();
      parked_instance_ = -1;
      reply["outcome"] = stop_engine ? "engine freed" : "no script halted";
    } else if (iequals_ascii(process, "WorkspaceManager:OpenObject")) {
      open_document_locked(static_cast<std::size_t>(target), local_path(param_of(request, "FileName")).string());
      reply["outcome"] = "opened";
    } else if (iequals_ascii(process, "Client:QuitFromEDAClient")) {
      close_main_locked(target);
      reply["outcome"] = "quit asked";
    } else {
      reply["outcome"] = "unknown process";
    }
  }
  if (stop_engine) {
    std::lock_guard agent_lock(agent_mutex_);
    agent_.reset();
  }
  if (start_agent) reply["agent"] = run_agent_script(*start_agent);
  return reply;
}

json Machine::park_engine(const fs::path& script) {
  {
    std::lock_guard agent_lock(agent_mutex_);
    if (agent_) agent_->misbehave({{"beat", false}, {"takeRequests", false}});
  }
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < instances_.size(); ++i) {
    if (!instances_[i].running) continue;
    parked_script_ = script.string();
    parked_instance_ = static_cast<int>(i);
    open_document_locked(i, parked_script_);
    const Window* main = find(instances_[i].main_hwnd);
    return {{"ok", true}, {"title", main ? main->title : std::string()}};
  }
  return {{"error", "no running instance"}, {"ok", false}};
}

json Machine::forwarded() {
  std::lock_guard lock(mutex_);
  return forwarded_;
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
