// What the processes a script runs do, played: the processes the played
// engine runs for a script (RunProcess with the parameters set before it), as
// the application does them on its documents. Each is recorded; saving the
// focused document saves it; the editors' view commands change what the
// focused document shows (nothing on a document of another editor); the board
// tools open their dialogs; the batch design rule check (PCB:DesignRuleCheck)
// holds the script in its modal dialog until its run button is pressed; the
// comparison with the project's sheets holds it in the change order's window;
// the simulator's run (SimView:RunSimulation) is simulator.cpp's; the output
// job manager generates a medium of the OutJob in focus.
// Running a script text (ScriptingSystem:RunScriptText) is the application's
// own (script_host.cpp). Its kinds are numbered from first_kind(kProcessFamily).
#include <thread>

#include "changeorder.hpp"
#include "commands/board.hpp"
#include "commands/outputs.hpp"
#include "commands/table.hpp"
#include "desktop/model.hpp"
#include "fields.hpp"
#include "script_model/model.hpp"
#include "simulator.hpp"
#include "eda_base/text_ascii.hpp"
#include "tools.hpp"

namespace standin::script_host {

namespace {

using namespace std::chrono_literals;

// How long a dialog of the check waits for its answer before it goes.
constexpr auto kDialogPatience = 600s;

// The parameters as the process line writes them: Name=Value, '|' between.
std::string process_line(const std::vector<std::pair<std::string, std::string>>& parameters) {
  std::string line;
  for (const auto& [name, value] : parameters) {
    if (!line.empty()) line += '|';
    line += name.empty() ? value : name + "=" + value;
  }
  return line;
}

std::string parameter(const std::vector<std::pair<std::string, std::string>>& parameters, std::string_view name) {
  for (const auto& [key, value] : parameters) {
    if (eda_checks::text::ascii_lower(key) == eda_checks::text::ascii_lower(std::string(name))) return value;
  }
  return {};
}

bool is_board(const Document& doc) {
  const std::string lower = eda_checks::text::ascii_lower(doc.name);
  return lower.ends_with(".pcbdoc") || lower.ends_with(".pcblib");
}
bool is_sheet(const Document& doc) {
  const std::string lower = eda_checks::text::ascii_lower(doc.name);
  return lower.ends_with(".schdoc") || lower.ends_with(".schlib");
}

// The view change a process makes on the focused document; what the
// application would say when the document is not of the process's editor.
std::optional<std::string> apply_view(Document& doc, const std::string& process,
                                      const std::vector<std::pair<std::string, std::string>>& parameters) {
  const std::string action = parameter(parameters, "Action");
  if (process.starts_with("PCB:")) {
    if (!is_board(doc)) return process + " needs a PCB document or footprint library in focus, not " + doc.name;
    if (process == "PCB:SwitchTo2D") doc.view["mode"] = "2D";
    if (process == "PCB:SwitchTo3D") doc.view["mode"] = "3D";
    if (process == "PCB:Zoom") doc.view["zoom"] = action;
    if (process == "PCB:ResetCamera" || process == "PCB:SetCamera") doc.view["camera"] = parameter(parameters, "To");
    if (process == "PCB:FlipBoard") doc.view["flipped"] = !doc.view.value("flipped", false);
    return std::nullopt;
  }
  if (process.starts_with("Sch:")) {
    if (!is_sheet(doc)) return process + " needs a schematic sheet or symbol library in focus, not " + doc.name;
    if (process == "Sch:Zoom") {
      const std::string level = parameter(parameters, "ZoomLevel");
      doc.view["zoom"] = action.empty() && !level.empty() ? "ZoomLevel=" + level : action;
    }
    // Undo takes back the sheet's last undo step (one edit command each).
    if (process == "Sch:Undo" && eda_checks::text::ascii_lower(doc.name).ends_with(".schdoc") && !doc.sheet_undo.empty()) {
      doc.sheet_data = std::move(doc.sheet_undo.back());
      doc.sheet_undo.pop_back();
    }
  }
  return std::nullopt;
}

json polygon_count(const AgentCall&, json& board, std::string_view, bool&) {
  const json& state = board["routing_state"];
  const auto polys = state.find("polys");
  return {{"ok", true}, {"polygons", polys != state.end() && polys->is_array() ? polys->size() : 0}};
}

// PCB:DesignRuleCheck on the focused board: the Design Rule Checker dialog
// holds the process (the agent loop does not beat meanwhile) until a button
// is pressed; on "Run Design Rule Check" a board with polygons asks first
// whether to repour them, then the check runs. Without a board in focus the
// process does nothing.
void design_rule_check(Machine& m, const std::string& process, const std::string& line) {
  const auto board = commands::in_instance(m, [&](standin::State& s, Instance& inst, std::size_t) {
    s.agent_processes.push_back({{"process", process}, {"params", line}});
    return inst.focused < inst.documents.size() &&
           eda_checks::text::ascii_lower(inst.documents[inst.focused].name).ends_with(".pcbdoc");
  });
  if (!board || !*board) return;
  DialogSpec checker;
  checker.title = "Design Rule Checker [mm]";
  checker.class_name = "TDRCSetupForm";
  checker.body = "Rules To Check";
  checker.buttons = {"Run Design Rule Check", "Close"};
  if (commands::await_answer(m, checker, kDialogPatience) != "run design rule check") return;
  static const std::string command = "PCB:DesignRuleCheck";
  static const json no_params = json::object();
  static const std::optional<std::string> no_payload;
  const json polygons = commands::on_board(m, AgentCall{command, no_params, no_payload},
                                           &commands::with_routing_state<polygon_count>);
  if (polygons.value("polygons", 0) > 0) {
    DialogSpec prompt;
    prompt.title = "Design Rule Check";
    prompt.class_name = "TMessageForm";
    prompt.body = "Polygons on the board may be out of date. Repour them before the check?";
    prompt.buttons = {"Repour Polygons and Run DRC", "Run DRC", "Cancel"};
    if (commands::await_answer(m, prompt, kDialogPatience) == "repour polygons and run drc") commands::repour_all(m);
  }
}

// WorkspaceManager:GenerateReport with Action=Run and ObjectKind=OutputBatch:
// the output job manager generates the medium OutputMedium of the OutJob in
// focus (commands/outputs.hpp), holding the script while the project's
// health check waits for its answer. With no OutJob in focus, or another
// action, it does nothing.
void generate_report(Machine& m, const std::string& process, const std::vector<std::pair<std::string, std::string>>& parameters) {
  const std::string line = process_line(parameters);
  const auto outjob = commands::in_instance(m, [&](standin::State& s, Instance& inst, std::size_t) {
    s.agent_processes.push_back({{"process", process}, {"params", line}});
    if (inst.focused >= inst.documents.size()) return std::string();
    const Document& doc = inst.documents[inst.focused];
    return eda_checks::text::ascii_lower(doc.name).ends_with(".outjob") ? doc.path : std::string();
  });
  if (!outjob || outjob->empty()) return;
  if (eda_checks::text::ascii_lower(parameter(parameters, "Action")) != "run" ||
      eda_checks::text::ascii_lower(parameter(parameters, "ObjectKind")) != "outputbatch") {
    return;
  }
  (void)commands::generate_outputs(m, *outjob, parameter(parameters, "OutputMedium"));
}

}  // namespace

bool run_process(Call& c, const std::string& process, const std::vector<std::pair<std::string, std::string>>& parameters) {
  Machine& m = c.state.machine;
  const std::string line = process_line(parameters);
  if (library_process(c, process, parameters)) return true;
  if (tools::open(m, process)) return true;
  if (process == "SimView:RunSimulation") {
    simulator::run_simulation(m, process, line);
    return true;
  }
  if (process == "PCB:DesignRuleCheck") {
    design_rule_check(m, process, line);
    return true;
  }
  if (process == "WorkspaceManager:GenerateReport") {
    generate_report(m, process, parameters);
    return true;
  }
  if (process == "WorkspaceManager:Compare" && line == "ObjectKind=Project|Action=UpdateMe") {
    m.store().with([&](standin::State& s) { s.agent_processes.push_back({{"process", process}, {"params", line}}); });
    changeorder::compare(m, process);
    return true;
  }
  symbol_library_process(c, process, parameters);
  std::optional<std::string> refused;
  const auto save = commands::in_instance(m, [&](standin::State& s, Instance& inst, std::size_t index) -> std::optional<commands::Save> {
    s.agent_processes.push_back({{"process", process}, {"params", line}});
    if (inst.focused >= inst.documents.size()) return std::nullopt;
    Document& doc = inst.documents[inst.focused];
    if (process == "WorkspaceManager:SaveObject" && line == "ObjectKind=FocusedDocument") {
      commands::Save saving = commands::begin_save(index, doc);
      if (saving.answer) return std::nullopt;
      return saving;
    }
    refused = apply_view(doc, process, parameters);
    if (refused) return std::nullopt;
    // The gloss joins the selected tracks of the board in focus.
    if (process == "PCB:Gloss" && doc.board_data.is_object() && commands::gloss_selection(doc.board_data) > 0 && !doc.dirty) {
      doc.dirty = true;
      desktop::refresh_main(s, index);
    }
    return std::nullopt;
  });
  if (!save) throw Fault{"there is no Zeziru to run " + process};
  // A process of another editor than the focused document's does nothing
  // there: no error reaches the script.
  (void)refused;
  if (*save) commands::end_save(m, **save);
  // Repour All from inside the script engine fills every pour again.
  if (process == "PCB:ChangeObject" && line.find("Action=RepourAllPolygons") != std::string::npos) commands::repour_all(m);
  return true;
}

void process_family(Call& c) { c.not_played(); }

std::span<const std::string_view> process_commands_served() {
  // The agent's eval runs its payload as a script text. The rule commands
  // and the routing check work on the board's rules and the DRC markers of
  // the board editor's family.
  static constexpr auto kServed =
      std::to_array<std::string_view>({"eval", "set_rule", "add_rule", "routing_drc", "run_process"});
  return kServed;
}

}  // namespace standin::script_host
