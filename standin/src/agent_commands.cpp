// The commands of the stand-in's resident agent, answered from the played
// instance's documents: what the real script would do inside Zeziru.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "machine.hpp"
#include "text_ascii.hpp"

namespace standin {

using eda_checks::text::ascii_lower;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A missing key and a value that is not a string both read as "", so callers need to test only for
// emptiness.
std::string param(const json& params, const char* key) {
  const auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The comparison is case-sensitive and the tails are written in lower case, so the caller must
// lower the text first.
bool ends_with_any(const std::string& lower, std::initializer_list<std::string_view> tails) {
  return std::ranges::any_of(tails, [&](std::string_view t) { return lower.ends_with(t); });
}

// Both separators count, so "C:\a/b.PcbDoc" gives "b.PcbDoc"; a path without one is returned
// whole.
std::string file_name(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Projects and workspaces open without becoming a shown document.
bool is_project(const std::string& lower) {
  return ends_with_any(lower, {".prjpcb", ".prjscr", ".dsnwrk", ".libpkg", ".prjfpg", ".prjemb", ".prjmbd"});
}

}  // namespace

// Maps a Windows drive path into the machine's folder: "C:\Work\a.SchDoc" becomes
// drive_c/Work/a.SchDoc below folder_. Text without a drive letter, colon and separator is taken
// as a path of the host and stays unchanged.
fs::path Machine::local_path(std::string_view text) const {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (text.size() > 2 && letter(text[0]) && text[1] == ':' && (text[2] == '\\' || text[2] == '/')) {
    // The separator after the colon is cut off too, because joining a path that begins with "/"
    // would discard folder_.
    std::string rest(text.substr(3));
    std::ranges::replace(rest, '\\', '/');
    return folder_ / (std::string("drive_") + static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])))) / rest;
  }
  return fs::path(std::string(text));
}

// The first running instance is the one the agent works in. The pointer leads into instances_, so
// callers hold mutex_ for as long as they use it.
Instance* Machine::agent_instance() {
  for (auto& inst : instances_) {
    if (inst.running) return &inst;
  }
  return nullptr;
}

// The script is read before the current agent is touched, so an unreadable one leaves that agent
// running. The two mutexes are taken one after the other: ending the old loop waits for its
// thread, and a command on that thread needs mutex_ to finish.
json Machine::run_agent_script(const fs::path& script) {
  auto read = read_agent_script(script);
  if (!read) return {{"error", read.error()}, {"ok", false}};
  json state;
  {
    std::lock_guard agent_lock(agent_mutex_);
    // The assignment alone would build the new loop before destroying the old one, and both would
    // run for a moment.
    agent_.reset();
    agent_ = std::make_unique<AgentLoop>(
        std::move(*read),
        [this](const std::string& command, const json& params, const std::optional<std::string>& payload) {
          return agent_command(command, params, payload);
        },
        [this](const std::string& command) { return agent_error_box(command); }, agent_idle_exit_,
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
      // Running the same project again leaves the flag as it was; only a project that was not yet
      // joined changes the workspace.
      if (inst->agent_project != project.string()) inst->workspace_modified = true;
      inst->agent_project = project.string();
    }
  }
  return {{"ok", true}, {"agent", state}};
}

// Before the first script has run there is no loop to ask, so the answer holds only "running":
// false.
json Machine::agent_state() {
  std::lock_guard agent_lock(agent_mutex_);
  if (!agent_) return {{"ok", true}, {"running", false}};
  json state = agent_->state();
  state["ok"] = true;
  return state;
}

// Returns a copy taken under the lock, in the order in which run_process recorded the calls.
json Machine::agent_processes() {
  std::lock_guard lock(mutex_);
  return agent_processes_;
}

// True means that the script goes on. That is also the answer when no box could be raised, since
// nobody could press a button then.
bool Machine::agent_error_box(const std::string& command) {
  DialogSpec spec;
  spec.title = "X2";
  spec.body = "Runtime error in '" + command + "'. Continue execution?";
  spec.buttons = {"OK", "Cancel"};
  const auto hwnd = raise_dialog(spec);
  if (!hwnd) return true;
  // The script waits until the box is answered, as Zeziru's engine does.
  for (;;) {
    {
      // The lock is held for one look only and released before the sleep, so that whoever answers
      // the box can get it.
      std::lock_guard lock(mutex_);
      if (!find(*hwnd)) {
        // A box that vanished without a recorded button counts as Cancel.
        const auto it = pressed_.find(*hwnd);
        return it != pressed_.end() && it->second == "ok";
      }
    }
    std::this_thread::sleep_for(10ms);
  }
}

// mutex_ is held for the whole command, so the instance and its documents cannot change under it.
// Commands that need no instance are answered before the check for one; the payload is not used.
json Machine::agent_command(const std::string& command, const json& params, const std::optional<std::string>&) {
  std::lock_guard lock(mutex_);
  Instance* inst = agent_instance();
  if (command == "ping" || command == "tx_clear" || command == "pcb_postprocess") return {{"ok", true}};
  if (command == "messages") return {{"ok", true}, {"messages", json::array()}};
  if (command == "close_old_agents") return {{"ok", true}, {"closed", 0}};
  if (!inst) return {{"ok", false}, {"error", "no Zeziru instance runs"}};
  const auto index = static_cast<std::size_t>(inst - instances_.data());
  // Windows takes "/" and "\" alike in a path, and so does the played Zeziru.
  const auto same_path = [](std::string a, std::string b) {
    std::ranges::replace(a, '\\', '/');
    std::ranges::replace(b, '\\', '/');
    return eda_checks::text::iequals_ascii(a, b);
  };
  // A document without a path is matched by its name alone, which lets "open" find it and fill in
  // the path.
  const auto find_doc = [&](const std::string& path) {
    return std::ranges::find_if(inst->documents, [&](const Document& d) {
      return same_path(d.path, path) ||
             (d.path.empty() && eda_checks::text::iequals_ascii(d.name, file_name(path)));
    });
  };

  if (command == "open") {
    const std::string path = param(params, "path");
    std::error_code ec;
    // The check is made on the mapped host file, while the document keeps the path as the caller
    // wrote it.
    if (path.empty() || !fs::is_regular_file(local_path(path), ec)) {
      return {{"ok", false}, {"shown", false}, {"error", "file not found: " + path}};
    }
    if (is_project(ascii_lower(path))) return {{"ok", true}, {"shown", false}, {"path", path}};
    auto doc = find_doc(path);
    if (doc == inst->documents.end()) {
      // push_back may move the documents, which invalidates the old iterator, so it is taken anew
      // from the end.
      inst->documents.push_back(Document{file_name(path), path, false});
      doc = inst->documents.end() - 1;
    } else if (doc->path.empty()) {
      doc->path = path;
    }
    inst->focused = static_cast<std::size_t>(doc - inst->documents.begin());
    refresh_main(index);
    return {{"ok", true}, {"shown", true}, {"path", path}};
  }
  const auto save = [&](Document& doc) -> json {
    // A document without changes is not written, so its file keeps its time.
    if (!doc.dirty) return {{"ok", true}, {"saved", false}, {"path", doc.path}};
    // Saving writes the document's content back, which renews the file's time.
    const fs::path file = local_path(doc.path);
    std::ifstream in(file, std::ios::binary);
    // The whole content must be in memory before the file is opened for writing, because that
    // truncates it.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return {{"ok", false}, {"saved", false}, {"error", "cannot write " + doc.path}};
    doc.dirty = false;
    refresh_main(index);
    return {{"ok", true}, {"saved", true}, {"path", doc.path}};
  };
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
    // Recorded before anything is decided, so processes without an effect here show up in
    // agent_processes() as well.
    agent_processes_.push_back({{"process", process}, {"params", process_params}});
    // Saving the focused document is the one process that is carried out; others are only recorded
    // and answered with ok.
    if (process == "WorkspaceManager:SaveObject" && process_params == "ObjectKind=FocusedDocument" &&
        inst->focused < inst->documents.size()) {
      json saved = save(inst->documents[inst->focused]);
      saved["process"] = process;
      return saved;
    }
    return {{"ok", true}, {"process", process}};
  }
  if (command == "lib_select" || command == "lib_list") {
    const std::string kind = ascii_lower(param(params, "kind"));
    // Any kind other than "footprint" or "pcblib", an absent one included, means a schematic
    // library.
    const std::string_view tail = kind == "footprint" || kind == "pcblib" ? ".pcblib" : ".schlib";
    const bool open = inst->focused < inst->documents.size() &&
                      ascii_lower(inst->documents[inst->focused].name).ends_with(tail);
    // "ok" tells only whether a library of the asked kind is focused; the list of names is empty
    // either way.
    if (command == "lib_list") return {{"ok", open}, {"names", json::array()}, {"count", 0}};
    if (!open) return {{"ok", false}, {"selected", false}, {"error", "no library document is focused"}};
    return {{"ok", false}, {"selected", false}, {"error", "no item named " + param(params, "name")}};
  }
  if (command == "routing_state" || command == "layer_stack") {
    // The board reads answer from the current document's board file, as the
    // agent reads the board that is current in Zeziru.
    const Document* doc = inst->focused < inst->documents.size() ? &inst->documents[inst->focused] : nullptr;
    if (doc == nullptr || !ascii_lower(doc->name).ends_with(".pcbdoc") || doc->board.empty()) {
      return {{"ok", false}, {"error", "no current PCB board"}};
    }
    std::ifstream in(doc->board, std::ios::binary);
    // Parsing without exceptions turns bad JSON into a discarded value, and a file that does not
    // open gives null. Neither is an object, so both end in the error below.
    const json board = in ? json::parse(in, nullptr, false) : json();
    // The command's name is also the key of its answer in the board file.
    const auto part = board.is_object() ? board.find(command) : board.end();
    if (part == board.end() || !part->is_object()) {
      return {{"ok", false}, {"error", "cannot read the board of " + doc->name}};
    }
    return *part;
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
  // Reached only while an instance runs; without one, an unknown command gets the error about the
  // instance instead.
  return {{"ok", false}, {"error", "unknown command '" + command + "'"}};
}

}  // namespace standin
