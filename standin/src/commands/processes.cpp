// Processes the agent runs in Zeziru: each is recorded; saving the focused
// document saves it, and the editors' view commands change what the focused
// document shows (refused on a document of another editor).
#include "changeorder.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "text_ascii.hpp"
#include "tools.hpp"

namespace standin::commands {

namespace {

using nlohmann::json;

// The view change a process command makes on the focused document, or the
// error when the document is not of the command's editor.
std::optional<std::string> apply_view(Document& doc, const std::string& process, const std::string& params) {
  const std::string lower = eda_checks::text::ascii_lower(doc.name);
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
    // Undo takes back the sheet's last undo step (one edit command each).
    if (process == "Sch:Undo" && lower.ends_with(".schdoc") && !doc.sheet_undo.empty()) {
      doc.sheet_data = std::move(doc.sheet_undo.back());
      doc.sheet_undo.pop_back();
    }
  }
  return std::nullopt;
}

json run_process(Machine& m, const AgentCall& call) {
  std::string process = text_of(call.params, "process");
  if (process.empty()) process = text_of(call.params, "command");
  const std::string params = text_of(call.params, "params");
  if (auto opened = tools::open(m, process)) return std::move(*opened);
  if (process == "WorkspaceManager:Compare" && params == "ObjectKind=Project|Action=UpdateMe") {
    m.store().with([&](State& s) { s.agent_processes.push_back({{"process", process}, {"params", params}}); });
    return changeorder::compare(m, process);
  }
  const auto save = in_instance(m, [&](State& s, Instance& inst, std::size_t index) -> Save {
    s.agent_processes.push_back({{"process", process}, {"params", params}});
    if (process == "WorkspaceManager:SaveObject" && params == "ObjectKind=FocusedDocument" &&
        inst.focused < inst.documents.size()) {
      Save saving = begin_save(index, inst.documents[inst.focused]);
      if (saving.answer) (*saving.answer)["process"] = process;
      return saving;
    }
    if (inst.focused < inst.documents.size()) {
      if (auto refused = apply_view(inst.documents[inst.focused], process, params)) {
        return {json{{"ok", false}, {"error", *refused}, {"process", process}}};
      }
    }
    return {json{{"ok", true}, {"process", process}}};
  });
  if (!save) return no_instance();
  // Repour All from inside the script engine fills every pour again.
  if (process == "PCB:ChangeObject" && params.find("Action=RepourAllPolygons") != std::string::npos &&
      save->answer && (*save->answer).value("ok", false)) {
    const json rebuilt = m.agent_command("rebuild_pours", json::object(), std::nullopt);
    if (!rebuilt.value("ok", false)) return {{"ok", false}, {"error", text_of(rebuilt, "error")}, {"process", process}};
  }
  if (save->answer) return *save->answer;
  json saved = end_save(m, *save);
  saved["process"] = process;
  return saved;
}

constexpr Row<Handler> kRows[] = {
    {"run_process", run_process},
};

}  // namespace

Rows process_commands() { return kRows; }

}  // namespace standin::commands
