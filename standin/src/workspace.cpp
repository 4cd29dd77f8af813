// The played Zeziru's design workspace: a ".DsnWrk" file that lists the
// instance's projects, its change flag, the agent's script project joining it
// when the agent loop starts, and the agent's keep file that clears the flag
// again when the loop ends. Also the X2.exe helpers left behind for tests.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "machine.hpp"
#include "text_ascii.hpp"

namespace standin {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The suffix is compared on the lower-cased name, so "Board.PRJPCB" counts as a project while a
// schematic or board document does not.
bool is_project_name(const std::string& name) {
  const std::string lower = eda_checks::text::ascii_lower(name);
  return lower.ends_with(".prjpcb") || lower.ends_with(".prjscr") || lower.ends_with(".libpkg");
}

// A file that cannot be opened reads as empty text, which agent_loop_ended takes as nothing to
// keep.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

void Machine::create_workspace_locked(Instance& inst, const json& fields, const Install& install) {
  // Only a literal false opts out: a missing key, null or fields that are no object still get a
  // workspace.
  if (fields.is_object() && fields.contains("workspace") && fields["workspace"] == false) return;
  inst.workspace = install.documents_folder / "Workspace1.DsnWrk";
  std::string text = "[Design]\r\nVersion=1.0\r\n";
  int n = 0;
  for (const auto& doc : inst.documents) {
    // Skipping before ++n keeps the section numbers free of gaps: a schematic, a project, a
    // project without a path and another project give [Project1] and [Project2].
    if (!is_project_name(doc.name) || doc.path.empty()) continue;
    text += "\r\n[Project" + std::to_string(++n) + "]\r\nProjectPath=" + doc.path + "\r\n";
  }
  std::error_code ec;
  fs::create_directories(inst.workspace.parent_path(), ec);
  std::ofstream(inst.workspace, std::ios::binary | std::ios::trunc) << text;
}

json Machine::open_projects_locked(const Instance& inst) const {
  json projects = json::array();
  for (const auto& doc : inst.documents) {
    // A project without a path is listed by its name here, though the workspace file leaves it
    // out.
    if (is_project_name(doc.name)) projects.push_back(doc.path.empty() ? doc.name : doc.path);
  }
  if (!inst.agent_project.empty()) projects.push_back(inst.agent_project);
  return projects;
}

// Takes mutex_ itself, after the file has been read, so slow disk access does not hold up other
// callers.
void Machine::agent_loop_ended(const fs::path& inbox) {
  std::string keep = read_text(inbox / "keep_ws.txt");
  // A UTF-8 byte order mark would otherwise stay in the first line and keep it from equalling any
  // workspace path.
  if (keep.starts_with("\xEF\xBB\xBF")) keep.erase(0, 3);
  const std::string first = keep.substr(0, keep.find_first_of("\r\n"));
  if (first.empty()) return;
  std::lock_guard lock(mutex_);
  for (auto& inst : instances_) {
    // The match is on the exact text, so a path differing in case or slashes leaves the flag set.
    if (inst.running && !inst.workspace.empty() && inst.workspace.string() == first) inst.workspace_modified = false;
  }
}

json Machine::workspace_state() {
  std::lock_guard lock(mutex_);
  json list = json::array();
  for (const auto& inst : instances_) {
    if (!inst.running) continue;
    list.push_back({{"modified", inst.workspace_modified},
                    {"path", inst.workspace.string()},
                    {"pid", inst.holder.pid},
                    {"projects", open_projects_locked(inst)}});
  }
  return {{"ok", true}, {"workspaces", list}};
}

json Machine::leave_helper(const std::string& argument) {
  std::lock_guard lock(mutex_);
  const auto inst = std::ranges::find_if(instances_, &Instance::running);
  if (inst == instances_.end()) return {{"ok", false}, {"error", "no running instance"}};
  std::string error;
  // The helper runs the program of the first running instance and joins helpers_ only once
  // started, where end_helper_locked finds it by pid.
  auto helper = spawn_holder(inst->program, &error, argument);
  if (!helper) return {{"ok", false}, {"error", error}};
  helpers_.push_back(*helper);
  return {{"ok", true}, {"pid", helper->pid}};
}

bool Machine::end_helper_locked(std::int64_t pid) {
  const auto it = std::ranges::find_if(helpers_, [pid](const Holder& h) { return h.pid == pid; });
  if (it == helpers_.end()) return false;
  // The holder is ended before the erase, which invalidates the iterator.
  end_holder(*it);
  helpers_.erase(it);
  return true;
}

}  // namespace standin
