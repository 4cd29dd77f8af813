// Processes the agent runs in Zeziru: each is recorded; saving the focused
// document saves it, and the editors' view commands change what the focused
// document shows (refused on a document of another editor). The batch design
// rule check (PCB:DesignRuleCheck) holds the command in its modal dialog until
// its run button is pressed.
#include <thread>

#include "changeorder.hpp"
#include "commands/board.hpp"
#include "commands/table.hpp"
#include "desktop/model.hpp"
#include "fields.hpp"
#include "played/played.hpp"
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

using namespace std::chrono_literals;

// How long a dialog of the check waits for its answer before it goes.
constexpr auto kDialogPatience = 600s;

json polygon_count(const AgentCall&, json& board, std::string_view, bool&) {
  const json& state = board["routing_state"];
  const auto polys = state.find("polys");
  return {{"ok", true}, {"polygons", polys != state.end() && polys->is_array() ? polys->size() : 0}};
}

// PCB:DesignRuleCheck on the focused board: the Design Rule Checker dialog
// holds the command (the agent loop does not beat meanwhile) until a button
// is pressed; on "Run Design Rule Check" a board with polygons asks first
// whether to repour them, then the check runs and the command answers.
json design_rule_check(Machine& m, const AgentCall& call, const std::string& process, const std::string& params) {
  const auto refused = in_instance(m, [&](State& s, Instance& inst, std::size_t) -> std::optional<json> {
    s.agent_processes.push_back({{"process", process}, {"params", params}});
    const bool board = inst.focused < inst.documents.size() &&
                       eda_checks::text::ascii_lower(inst.documents[inst.focused].name).ends_with(".pcbdoc");
    if (board) return std::nullopt;
    return json{{"ok", false}, {"error", process + " needs a PCB document in focus"}, {"process", process}};
  });
  if (!refused) return no_instance();
  if (*refused) return **refused;
  DialogSpec checker;
  checker.title = "Design Rule Checker [mm]";
  checker.class_name = "TDRCSetupForm";
  checker.body = "Rules To Check";
  checker.buttons = {"Run Design Rule Check", "Close"};
  if (await_answer(m, checker, kDialogPatience) != "run design rule check") {
    return {{"ok", true}, {"process", process}, {"ran", false}};
  }
  const json polygons = on_board(m, call, &with_routing_state<polygon_count>);
  if (int_of(polygons, "polygons").value_or(0) > 0) {
    DialogSpec prompt;
    prompt.title = "Design Rule Check";
    prompt.class_name = "TMessageForm";
    prompt.body = "Polygons on the board may be out of date. Repour them before the check?";
    prompt.buttons = {"Repour Polygons and Run DRC", "Run DRC", "Cancel"};
    const auto answer = await_answer(m, prompt, kDialogPatience);
    if (answer == "cancel" || !answer) return {{"ok", true}, {"process", process}, {"ran", false}};
    if (answer == "repour polygons and run drc") repour_all(m);
  }
  return {{"ok", true}, {"process", process}, {"ran", true}};
}

json run_process(Machine& m, const AgentCall& call) {
  std::string process = text_of(call.params, "process");
  if (process.empty()) process = text_of(call.params, "command");
  const std::string params = text_of(call.params, "params");
  if (auto opened = tools::open(m, process)) return std::move(*opened);
  if (process == "PCB:DesignRuleCheck") return design_rule_check(m, call, process, params);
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
      Document& doc = inst.documents[inst.focused];
      if (auto refused = apply_view(doc, process, params)) {
        return {json{{"ok", false}, {"error", *refused}, {"process", process}}};
      }
      // The gloss joins the selected tracks of the board in focus.
      if (process == "PCB:Gloss" && doc.board_data.is_object() && gloss_selection(doc.board_data) > 0 && !doc.dirty) {
        doc.dirty = true;
        desktop::refresh_main(s, index);
      }
    }
    return {json{{"ok", true}, {"process", process}}};
  });
  if (!save) return no_instance();
  // Repour All from inside the script engine fills every pour again.
  if (process == "PCB:ChangeObject" && params.find("Action=RepourAllPolygons") != std::string::npos &&
      save->answer && (*save->answer).value("ok", false)) {
    const json rebuilt = repour_all(m);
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

std::optional<std::string> await_answer(Machine& m, const DialogSpec& box, std::chrono::milliseconds patience) {
  const auto hwnd = m.raise_dialog(box);
  if (!hwnd) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const auto answer = m.store().with([&](State& s) -> std::optional<std::string> {
      if (desktop::window(s, *hwnd)) return std::nullopt;
      const auto it = s.pressed.find(*hwnd);
      return it != s.pressed.end() ? it->second : std::string();
    });
    if (answer) return answer->empty() ? std::nullopt : answer;
    if (std::chrono::steady_clock::now() > deadline) {
      m.store().with([&](State& s) { desktop::close_dialog(s, *hwnd); });
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
}

Rows process_commands() { return kRows; }

}  // namespace standin::commands
