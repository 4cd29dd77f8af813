// The commands of the stand-in's resident agent, answered from the played
// instance's documents: what the real script would do inside Zeziru.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "commands/board.hpp"
#include "machine.hpp"
#include "text_ascii.hpp"

namespace standin {

using eda_checks::text::ascii_lower;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string param(const json& params, const char* key) {
  const auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool ends_with_any(const std::string& lower, std::initializer_list<std::string_view> tails) {
  return std::ranges::any_of(tails, [&](std::string_view t) { return lower.ends_with(t); });
}

std::string file_name(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Projects and workspaces open without becoming a shown document.
bool is_project(const std::string& lower) {
  return ends_with_any(lower, {".prjpcb", ".prjscr", ".dsnwrk", ".libpkg", ".prjfpg", ".prjemb", ".prjmbd"});
}

}  // namespace

fs::path Machine::local_path(std::string_view text) const {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (text.size() > 2 && letter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) {
    std::string rest(text.substr(3));
    std::ranges::replace(rest, '\\', '/');
    return folder_ / (std::string("drive_") + static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])))) / rest;
  }
  return fs::path(std::string(text));
}

Instance* Machine::agent_instance() {
  for (auto& inst : instances_) {
    if (inst.running) return &inst;
  }
  return nullptr;
}

json Machine::run_agent_script(const fs::path& script) {
  auto read = read_agent_script(script);
  if (!read) return {{"error", read.error()}, {"ok", false}};
  json state;
  {
    std::lock_guard agent_lock(agent_mutex_);
    agent_.reset();
    agent_ = std::make_unique<AgentLoop>(
        std::move(*read),
        [this](const std::string& command, const json& params, const std::optional<std::string>& payload) {
          return agent_command(command, params, payload);
        },
        [this](const std::string& command, const std::stop_token& stop) { return agent_error_box(command, stop); },
        agent_idle_exit_,
        [this](const fs::path& inbox) { agent_loop_ended(inbox); });
    state = agent_->state();
  }
  // Running the script opens its project, which joins the open workspace and
  // so changes it.
  fs::path project = script;
  project.replace_extension(".PrjScr");
  {
    std::lock_guard lock(mutex_);
    if (Instance* inst = agent_instance(); inst && !inst->workspace.empty()) {
      if (inst->agent_project != project.string()) inst->workspace_modified = true;
      inst->agent_project = project.string();
    }
  }
  return {{"ok", true}, {"agent", state}};
}

json Machine::agent_state() {
  std::lock_guard agent_lock(agent_mutex_);
  if (!agent_) return {{"ok", true}, {"running", false}};
  json state = agent_->state();
  state["ok"] = true;
  return state;
}

json Machine::agent_processes() {
  std::lock_guard lock(mutex_);
  return agent_processes_;
}

bool Machine::agent_error_box(const std::string& command, const std::stop_token& stop) {
  DialogSpec box;
  box.title = "X2";
  box.body = "Runtime error in '" + command + "'. Continue execution?";
  box.buttons = {"OK", "Cancel"};
  const auto hwnd = raise_dialog(box);
  if (!hwnd) return true;
  // The script waits until the box is answered, as Zeziru's engine does.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!find(*hwnd)) {
        const auto it = pressed_.find(*hwnd);
        return it != pressed_.end() && it->second == "ok";
      }
    }
    if (wait_unless_stopped(stop, 10ms)) {
      // The loop ends with the box unanswered: the script has gone, and its box with it.
      std::lock_guard lock(mutex_);
      close_dialog(*hwnd);
      return false;
    }
  }
}

json Machine::agent_command(const std::string& command, const json& params, const std::optional<std::string>& payload) {
  std::lock_guard lock(mutex_);
  Instance* inst = agent_instance();
  if (command == "ping" || command == "tx_clear" || command == "pcb_postprocess") return {{"ok", true}};
  if (command == "close_old_agents") return {{"ok", true}, {"closed", 0}};
  // This engine raises catchable exceptions, so the agent's handler answers.
  if (command == "selftest_halt") return {{"ok", false}, {"error", "exception in agent: deliberate selftest error"}};
  if (!inst) return {{"ok", false}, {"error", "no Zeziru instance runs"}};
  if (command == "messages") return {{"ok", true}, {"messages", inst->messages}};
  if (command == "state") {
    json documents = json::array();
    for (std::size_t i = 0; i < inst->documents.size(); ++i) {
      const Document& d = inst->documents[i];
      documents.push_back({{"dirty", d.dirty}, {"focused", i == inst->focused}, {"name", d.name}, {"path", d.path}});
    }
    return {{"ok", true}, {"documents", std::move(documents)}, {"edition", inst->edition}, {"version", inst->version}};
  }
  const auto index = static_cast<std::size_t>(inst - instances_.data());
  // Windows takes "/" and "\" alike in a path, and a drive path names the
  // played disk, and so does the played Zeziru.
  const auto same_path = [this](const std::string& a, const std::string& b) {
    std::string x = local_path(a).lexically_normal().string(), y = local_path(b).lexically_normal().string();
    std::ranges::replace(x, '\\', '/');
    std::ranges::replace(y, '\\', '/');
    return eda_checks::text::iequals_ascii(x, y);
  };
  const auto find_doc = [&](const std::string& path) {
    return std::ranges::find_if(inst->documents, [&](const Document& d) {
      return same_path(d.path, path) ||
             (d.path.empty() && eda_checks::text::iequals_ascii(d.name, file_name(path)));
    });
  };

  if (command == "open") {
    const std::string path = param(params, "path");
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(local_path(path), ec)) {
      return {{"ok", false}, {"shown", false}, {"error", "file not found: " + path}};
    }
    if (is_project(ascii_lower(path))) return {{"ok", true}, {"shown", false}, {"path", path}};
    auto doc = find_doc(path);
    if (doc == inst->documents.end()) {
      Document opened{file_name(path), path, false};
      // A file of the played disk brings the board or library it carries.
      if (const auto known = files_.find(local_path(path).lexically_normal().string()); known != files_.end()) {
        opened.board = known->second.board;
        opened.library = known->second.library;
      }
      inst->documents.push_back(std::move(opened));
      doc = inst->documents.end() - 1;
    } else if (doc->path.empty()) {
      doc->path = path;
    }
    inst->focused = static_cast<std::size_t>(doc - inst->documents.begin());
    refresh_main(index);
    return {{"ok", true}, {"shown", true}, {"path", path}};
  }
  const auto save = [&](Document& doc) -> json {
    if (!doc.dirty) return {{"ok", true}, {"saved", false}, {"path", doc.path}};
    // Saving writes the document's content back, which renews the file's time.
    const fs::path file = local_path(doc.path);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return {{"ok", false}, {"saved", false}, {"error", "cannot write " + doc.path}};
    doc.dirty = false;
    refresh_main(index);
    return {{"ok", true}, {"saved", true}, {"path", doc.path}};
  };
  if (command == "close_document") {
    // Closes without saving: the document's unsaved changes are dropped.
    const std::string path = param(params, "path");
    const auto doc = find_doc(path);
    if (doc == inst->documents.end()) return {{"ok", false}, {"error", "document not open: " + path}};
    const auto at = static_cast<std::size_t>(doc - inst->documents.begin());
    inst->documents.erase(doc);
    if (inst->focused > at || inst->focused >= inst->documents.size()) inst->focused = inst->focused > 0 ? inst->focused - 1 : 0;
    refresh_main(index);
    return {{"ok", true}, {"closed", path}};
  }
  if (command == "save_doc") {
    const std::string path = param(params, "path");
    const auto doc = find_doc(path);
    if (doc == inst->documents.end()) return {{"ok", false}, {"saved", false}, {"error", "document not open: " + path}};
    return save(*doc);
  }
  if (command == "run_process") {
    std::string process = param(params, "process");
    if (process.empty()) process = param(params, "command");
    const std::string process_params = param(params, "params");
    agent_processes_.push_back({{"process", process}, {"params", process_params}});
    if (process == "WorkspaceManager:SaveObject" && process_params == "ObjectKind=FocusedDocument" &&
        inst->focused < inst->documents.size()) {
      json saved = save(inst->documents[inst->focused]);
      saved["process"] = process;
      return saved;
    }
    if (inst->focused < inst->documents.size()) {
      if (auto refused = apply_view(inst->documents[inst->focused], process, process_params)) {
        return {{"ok", false}, {"error", *refused}, {"process", process}};
      }
    }
    return {{"ok", true}, {"process", process}};
  }
  if (command == "eval") {
    // The played engine has no DelphiScript interpreter: it takes the script
    // and runs it without effect on the documents.
    return {{"ok", true}, {"bytes", payload ? payload->size() : 0}};
  }
  if (command == "list_installed_libraries") {
    return {{"ok", true}, {"count", inst->libraries.size()}, {"libraries", inst->libraries}};
  }
  if (command == "uninstall_library") {
    json removed = json::array();
    const std::string paths = param(params, "paths");
    std::string_view rest = paths;
    while (!rest.empty()) {
      const auto cut = rest.find(';');
      const std::string path(rest.substr(0, cut));
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      const auto it = std::ranges::find_if(inst->libraries, [&](const std::string& lib) { return same_path(lib, path); });
      if (it == inst->libraries.end()) continue;
      removed.push_back(*it);
      inst->libraries.erase(it);
    }
    return {{"ok", true}, {"removed", removed}, {"closedDocuments", json::array()},
            {"remaining", inst->libraries.size()}};
  }
  if (command == "lib_select" || command == "lib_list") {
    // The focused document must be a library of the editor the kind names.
    const std::string kind = ascii_lower(param(params, "kind"));
    const bool pcb = kind == "pcb" || kind == "footprint" || kind == "pcblib";
    const Document* doc = inst->focused < inst->documents.size() ? &inst->documents[inst->focused] : nullptr;
    const bool open = doc != nullptr && ascii_lower(doc->name).ends_with(pcb ? ".pcblib" : ".schlib");
    std::vector<std::string> names;
    if (open && !doc->library.empty()) {
      std::ifstream in(doc->library, std::ios::binary);
      const json library = in ? json::parse(in, nullptr, false) : json();
      if (library.is_object() && library.contains("items") && library["items"].is_array()) {
        for (const auto& item : library["items"]) {
          if (item.is_object() && item.contains("name") && item["name"].is_string()) names.push_back(item["name"]);
        }
      }
    }
    if (command == "lib_list") {
      if (!open) return {{"ok", false}, {"error", "no library document is focused"}, {"names", json::array()}, {"count", 0}};
      const std::string limit_text = param(params, "limit");
      std::size_t limit = names.size();
      if (!limit_text.empty() && std::ranges::all_of(limit_text, [](unsigned char c) { return std::isdigit(c); })) {
        limit = std::min<std::size_t>(limit, std::stoull(limit_text.substr(0, 9)));
      }
      json listed = json::array();
      for (std::size_t i = 0; i < limit; ++i) listed.push_back(names[i]);
      return {{"ok", true}, {"names", listed}, {"count", names.size()}};
    }
    if (!open) return {{"ok", false}, {"selected", false}, {"error", "no library document is focused"}};
    const std::string name = param(params, "name");
    if (name.empty() && !names.empty()) return {{"ok", true}, {"selected", names.front()}};
    if (!name.empty() && std::ranges::find(names, name) != names.end()) return {{"ok", true}, {"selected", name}};
    return {{"ok", false}, {"selected", false}, {"error", "component not found: " + (name.empty() ? "(first)" : name)}};
  }
  if (is_board_command(command)) {
    // The board commands work on the current document's board, as the agent
    // works on the board that is current in Zeziru.
    Document* doc = inst->focused < inst->documents.size() ? &inst->documents[inst->focused] : nullptr;
    if (doc == nullptr || !ascii_lower(doc->name).ends_with(".pcbdoc") || doc->board.empty()) {
      return {{"ok", false}, {"error", "no current PCB board"}};
    }
    if (doc->board_data.is_null()) {
      std::ifstream in(doc->board, std::ios::binary);
      doc->board_data = in ? json::parse(in, nullptr, false) : json();
      if (!doc->board_data.is_object()) doc->board_data = nullptr;
    }
    if (doc->board_data.is_null()) return {{"ok", false}, {"error", "cannot read the board of " + doc->name}};
    bool edited = false;
    json answer = board_command(command, params, doc->board_data, doc->name, edited);
    if (edited && !doc->dirty) {
      doc->dirty = true;
      refresh_main(index);
    }
    return answer;
  }
  if (command == "workspace_info") {
    return {{"ok", true},
            {"path", inst->workspace.empty() ? std::string("Workspace1.DsnWrk") : inst->workspace.string()},
            {"modified", inst->workspace_modified},
            {"projects", open_projects_locked(*inst)}};
  }
  if (command == "workspace_set_unmodified") {
    inst->workspace_modified = false;
    return {{"ok", true}};
  }
  return {{"ok", false}, {"error", "unknown command '" + command + "'"}};
}

std::optional<std::string> Machine::apply_view(Document& doc, const std::string& process, const std::string& params) {
  const std::string lower = ascii_lower(doc.name);
  const auto value_after = [&](std::string_view key) {
    const auto at = params.find(key);
    return at == std::string::npos ? params : params.substr(at + key.size());
  };
  if (process.starts_with("PCB:")) {
    if (!lower.ends_with(".pcbdoc") && !lower.ends_with(".pcblib")) {
      return process + " needs a PCB document or footprint library in focus, not " + doc.name;
    }
    if (process == "PCB:SwitchTo2D") doc.view["mode"] = "2D";
    if (process == "PCB:SwitchTo3D") doc.view["mode"] = "3D";
    if (process == "PCB:Zoom") doc.view["zoom"] = value_after("Action=");
    if (process == "PCB:ResetCamera" || process == "PCB:SetCamera") doc.view["camera"] = value_after("To=");
    if (process == "PCB:FlipBoard") doc.view["flipped"] = !doc.view.value("flipped", false);
    return std::nullopt;
  }
  if (process.starts_with("Sch:")) {
    if (!lower.ends_with(".schdoc") && !lower.ends_with(".schlib")) {
      return process + " needs a schematic sheet or symbol library in focus, not " + doc.name;
    }
    if (process == "Sch:Zoom") doc.view["zoom"] = params.starts_with("ZoomLevel=") ? params : value_after("Action=");
  }
  return std::nullopt;
}

}  // namespace standin
