// The board tools' dialogs and their runs. A dialog's controls live in the
// state beside its window; the relay reads and sets them, and the run button
// closes the dialog, has the tool change the focused board through the board
// commands' own access to it, and keeps the agent busy for the time the
// control action "tool_dialogs" set.
#include "tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <vector>

#include "commands/board.hpp"
#include "desktop/model.hpp"
#include "fields.hpp"
#include "relay/table.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::tools {
namespace {

using nlohmann::json;

// Holds a table of tool dialogs and plays each from raising its window to changing the board. open
// copies a table entry's controls into the state under the new window's handle, and the ui_
// functions then work on that copy inside the store. ui_click turns the copy into a settings
// object, drops the dialog and only then passes the settings to run_on_board through on_board.
// autoroute_board and teardrop_board work on plain JSON and read pads and tracks as rows by column
// number, so a change of row layout must reach them both.
constexpr std::string_view kAutoroute = "PCB:Autoroute";
constexpr std::string_view kTeardrops = "PCB:TearDropSelectedPads";
constexpr std::string_view kSilkPrep = "PCB:ClipSilkScreen";
// Layer ids as they stand in column 7 of a pad row and column 5 of a track row. A pad with id 74
// counts as a through pad in teardrop_board.
constexpr std::int64_t kMultiLayer = 74, kTopLayer = 1, kBottomLayer = 32;
// Coordinates and sizes on the board count 10000 units to the mil, so 10 mil is 100000.
constexpr std::int64_t kRoutedWidth = 100000;  // 10 mil

// One entry of the dialog table, found by `process`. Entries stay constant: open copies the
// controls, so what the relay sets in one dialog does not carry over to the next opening.
struct Tool {
  std::string_view process;
  std::string_view title;
  // The names given to the window when it is raised. ui_click knows the run button by run_button
  // and the other one by the literal name "Cancel", so a renamed button has to change there too.
  std::vector<std::string> buttons;
  std::string_view run_button;     // its name
  std::string_view run_automation;  // its automation id ("" when none)
  std::vector<ToolControl> controls;
};

ToolControl box(std::string name, bool on) { return {"checkbox", std::move(name), "", on, ""}; }
// The group name goes into the field that an edit box uses for its automation id. ui_select clears
// by role and that field, so choosing "Remove" in "mode" turns "Add" off and leaves "All" in
// "objects" alone.
ToolControl radio(std::string name, std::string group, bool on) { return {"radiobutton", std::move(name), std::move(group), on, ""}; }
ToolControl item(std::string name, bool on) { return {"listitem", std::move(name), "", on, ""}; }

// The dialogs as Zeziru shows them the first time, checkboxes in mixed states.
const std::vector<Tool>& tools() {
  // Built on first use and kept, so pointers from tool_of stay valid. Labels must be unique within
  // a dialog, even across roles, because settings_of keys its result by label alone.
  // teardrop_board looks some of these labels up by their exact text.
  static const std::vector<Tool> kTools = {
      {kAutoroute,
       "Situs Routing Strategies",
       {"Route All", "Cancel"},
       "Route All",
       "",
       {item("Cleanup", false), item("Default 2 Layer Board", true), item("Default 2 Layer With Edge Connectors", false),
        item("Default Multi Layer Board", false), item("General Orthogonal", false), item("Via Miser", false),
        box("Lock All Pre-routes", false), box("Rip-up Violations After Routing", true)}},
      {kTeardrops,
       "Teardrops",
       {"OK", "Cancel"},
       "OK",
       "Ok",
       {radio("Add", "mode", true), radio("Remove", "mode", false), radio("All", "objects", true),
        radio("Selected only", "objects", false), box("Via/TH Pad", true), box("SMD Pad", true), box("Tracks", false),
        box("T-Junction", true), box("Force teardrops", false), box("Generate report", true)}},
      {kSilkPrep,
       "Silkscreen Preparation",
       {"OK", "Cancel"},
       "OK",
       "",
       {item("All", true), item("Selected", false), {"edit", "Minimum Remaining Length", "RemainingLength", false, "10mil"},
        box("Use Design Rules", false), box("Move Text", true), box("Delete Silksreen Outside Board Shape", true),
        box("Clip Locked Components and Primitives", false)}},
  };
  return kTools;
}

// Null for a process outside the table, which is how open tells that the request is not for a
// tool.
const Tool* tool_of(std::string_view process) {
  const auto it = std::ranges::find(tools(), process, &Tool::process);
  return it == tools().end() ? nullptr : &*it;
}

// The open tool dialog `hwnd`, forgotten when its window went another way.
ToolDialog* dialog_of(State& s, std::int64_t hwnd) {
  const auto it = s.tool_dialogs.find(hwnd);
  if (it == s.tool_dialogs.end()) return nullptr;
  // The window can be closed without passing through ui_click, and the entry would then outlive
  // it. Checking at each lookup removes such an entry, so a pointer returned from here belongs to
  // a window that is still up.
  if (desktop::window(s, hwnd) == nullptr) {
    s.tool_dialogs.erase(it);
    return nullptr;
  }
  return &it->second;
}

// Role and name must both match exactly, with roles in lower case as in the table. The pointer
// leads into the dialog's own list, so writing through it changes the state.
ToolControl* control(ToolDialog& d, std::string_view role, std::string_view name) {
  const auto it = std::ranges::find_if(d.controls, [&](const ToolControl& c) { return c.role == role && c.name == name; });
  return it == d.controls.end() ? nullptr : &*it;
}

// {label: state} of the dialog's controls: bools, an edit box's text.
json settings_of(const ToolDialog& d) {
  json settings = json::object();
  for (const ToolControl& c : d.controls) settings[c.name] = c.role == "edit" ? json(c.value) : json(c.on);
  return settings;
}

// A label that the dialog lacks reads as off, so the tools need no check for missing settings.
bool setting(const json& settings, const char* label) { return bool_of(settings, label, false); }

// A missing column, a value that is not a number or a row that is not an array gives 0, so short
// rows do not throw.
double num(const json& item, std::size_t i) {
  return item.is_array() && i < item.size() && item[i].is_number() ? item[i].get<double>() : 0.0;
}

// A point within a pad's square reach.
bool on_pad(const json& pad, double x, double y) {
  // Half of the longer side is used in both directions. A pad of 472441 by 157480 reaches 236220.5
  // from its centre in x and in y, whatever its rotation.
  const double reach = std::max(num(pad, 4), num(pad, 5)) / 2;
  return std::abs(x - num(pad, 2)) <= reach && std::abs(y - num(pad, 3)) <= reach;
}

// Only the two ends count. A track that passes over a pad without ending on it does not touch it.
bool track_touches(const json& track, const json& pad) {
  return on_pad(pad, num(track, 0), num(track, 1)) || on_pad(pad, num(track, 2), num(track, 3));
}

// Component and pad name joined by a dot, such as "U1.3". The board's teardrops list stores these
// keys, so changing the form would orphan the entries already there.
std::string pad_key(const json& pad) { return commands::text_at(pad, 0) + "." + commands::text_at(pad, 1); }

// Union-find lookup: follows parents up to the entry that is its own parent, and shortens the path
// on the way by pointing each visited entry at its grandparent.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// The work of the run button, on the focused board.
json run_on_board(const AgentCall& call, json& board, std::string_view, bool& edited) {
  // The settings come from ui_click, which puts both members in. The params are const here, so
  // "settings" must be present: a const lookup of an absent key does not create it.
  const std::string process = text_of(call.params, "process");
  const json& settings = call.params["settings"];
  json changed = process == kAutoroute ? autoroute_board(board)
                 : process == kTeardrops ? teardrop_board(board, settings)
                                         : commands::clip_silkscreen(board, settings);
  // Set even when the tool changed nothing, so a run with a count of 0 still reports the board as
  // edited.
  edited = true;
  return changed;
}

}  // namespace

// Joins the pads of each net with straight tracks, without looking at obstacles or clearances.
// Pads that existing tracks connect are grouped first, so a second run over the same board finds
// each net joined and adds nothing.
json autoroute_board(json& board) {
  json& state = board["routing_state"];
  const json& pads = commands::array_member(state, "pads");
  json& tracks = commands::array_member(state, "tracks");
  std::map<std::string, std::vector<std::size_t>> by_net;
  for (std::size_t i = 0; i < pads.size(); ++i) {
    const std::string net = commands::text_at(pads[i], 9);
    // Pads without a net are left out; grouped under the empty name they would be wired to each
    // other. The pad's index is kept rather than the row, to read its position later.
    if (!net.empty()) by_net[net].push_back(i);
  }
  std::int64_t added = 0;
  for (const auto& [net, members] : by_net) {
    // Pads joined already by a track of the net belong together.
    std::vector<std::size_t> parent(members.size());
    // Each pad starts as its own group. The numbers are positions in `members`, not in `pads`, so
    // reading a pad takes the extra step through members[k].
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    for (const json& t : tracks) {
      if (commands::text_at(t, 6) != net) continue;
      std::optional<std::size_t> first;
      for (std::size_t k = 0; k < members.size(); ++k) {
        if (!track_touches(t, pads[members[k]])) continue;
        // The first pad this track touches becomes the anchor, and each further one is merged into
        // the anchor's group. A track that touches a single pad merges nothing.
        if (!first) first = k;
        else parent[find_root(parent, k)] = find_root(parent, *first);
      }
    }
    // Each group not yet joined to the first pad's gets one straight track.
    for (std::size_t k = 1; k < members.size(); ++k) {
      // With three pads and a track between the first two, pad 1 already shares the root of pad 0
      // and is skipped, and pad 2 gets the one new track. Merging after each track keeps the rest
      // of a joined group from getting tracks of their own.
      if (find_root(parent, k) == find_root(parent, 0)) continue;
      const json& a = pads[members[0]];
      const json& b = pads[members[k]];
      // The pad being joined decides the layer: 32 stays on the bottom, and anything else, 74
      // included, goes to the top.
      const std::int64_t layer = commands::int_at(b, 7) == kBottomLayer ? kBottomLayer : kTopLayer;
      // Column order is start x and y, end x and y, width, layer, net. track_touches reads columns
      // 0 to 3 and the net test above reads column 6.
      tracks.push_back({commands::int_at(a, 2), commands::int_at(a, 3), commands::int_at(b, 2), commands::int_at(b, 3),
                        kRoutedWidth, layer, net});
      parent[find_root(parent, k)] = find_root(parent, 0);
      ++added;
    }
  }
  // After the loop the pads of each net form one group, so no connection is left to count.
  state["unrouted"] = 0;
  return {{"ok", true}, {"tracksAdded", added}};
}

// Adds or removes teardrop keys pad by pad and answers with one count, under "removed" or "added"
// depending on the mode. Only real changes count: a key already present, or already gone, adds
// nothing to the number.
json teardrop_board(json& board, const json& settings) {
  // This reference stays valid while "routing_state" is looked up below, because nlohmann::json
  // keeps object members in a std::map, whose elements do not move on insertion.
  json& drops = commands::array_member(board, "teardrops");
  std::set<std::string> present;
  for (const json& d : drops) {
    // The set drops duplicates and skips entries that are not text. As the list is rewritten from
    // it at the end, those entries leave the board too.
    if (d.is_string()) present.insert(d.get<std::string>());
  }
  const json& state = board["routing_state"];
  const json& pads = commands::array_member(board["routing_state"], "pads");
  static const json kNoTracks = json::array();
  const auto found = state.find("tracks");
  // A board without a tracks array is read as having no tracks, and none is created for it.
  const json& tracks = found != state.end() && found->is_array() ? *found : kNoTracks;
  const bool remove = setting(settings, "Remove");
  const bool all = setting(settings, "All");
  std::int64_t changed = 0;
  for (const json& pad : pads) {
    const bool through = commands::int_at(pad, 7) == kMultiLayer;
    // The pad's layer picks the checkbox that admits it, for removal as well as for adding. With
    // "All" off no pad passes, so the count stays 0.
    if (!setting(settings, through ? "Via/TH Pad" : "SMD Pad") || !all) continue;
    const std::string key = pad_key(pad);
    if (remove) {
      changed += static_cast<std::int64_t>(present.erase(key));
      continue;
    }
    const bool routed = std::ranges::any_of(tracks, [&](const json& t) { return track_touches(t, pad); });
    // A pad needs a track ending on it unless "Force teardrops" is on. insert runs last and its
    // `second` is true only for a new key, so repeated runs count 0.
    if ((routed || setting(settings, "Force teardrops")) && present.insert(key).second) ++changed;
  }
  // Written back in sorted order, including keys of pads that this run skipped or that are no
  // longer on the board.
  drops = json(std::vector<std::string>(present.begin(), present.end()));
  return {{"ok", true}, {remove ? "removed" : "added", changed}};
}

std::optional<json> open(Machine& m, std::string_view process) {
  const Tool* tool = tool_of(process);
  if (tool == nullptr) return std::nullopt;
  return m.store().with([&](State& s) -> json {
    // Recorded before the checks, so a request that is refused below still shows in the list of
    // processes.
    s.agent_processes.push_back({{"process", process}, {"params", ""}});
    Instance* inst = desktop::first_running(s);
    if (inst == nullptr) return {{"ok", false}, {"error", "Zeziru is not running"}, {"process", process}};
    // The index is tested first because `focused` may lie outside the list, for example when no
    // document is open. The name test ignores case, so "Main.PcbDoc" passes.
    const bool board = inst->focused < inst->documents.size() &&
                       eda_checks::text::ascii_lower(inst->documents[inst->focused].name).ends_with(".pcbdoc");
    if (!board) return {{"ok", false}, {"error", std::string(process) + " needs a PCB document in focus"}, {"process", process}};
    DialogSpec spec;
    spec.pid = static_cast<std::uint32_t>(inst->holder.pid);
    spec.title = std::string(tool->title);
    spec.class_name = "TToolDialog";
    spec.body = "";
    spec.buttons = tool->buttons;
    spec.modal = false;
    const auto hwnd = desktop::raise_dialog(s, spec);
    if (!hwnd) return {{"ok", false}, {"error", "Zeziru is not running"}, {"process", process}};
    // Stored only once the window exists, with the handle as key. The controls are copied, so the
    // table keeps its first-time states.
    s.tool_dialogs[*hwnd] = ToolDialog{std::string(process), tool->controls};
    return {{"ok", true}, {"process", process}};
  });
}

std::optional<OpResult> ui_tree(State& s, std::int64_t hwnd, const json& args) {
  ToolDialog* d = dialog_of(s, hwnd);
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> roles;
  if (args.contains("roleFilter") && args["roleFilter"].is_array()) {
    for (const json& r : args["roleFilter"]) {
      // Lowered to match the lower-case roles of the table, so "CheckBox" finds "checkbox". An
      // empty filter lets each control through.
      if (r.is_string()) roles.push_back(eda_checks::text::ascii_lower(r.get<std::string>()));
    }
  }
  const auto max_nodes = int_of(args, "maxNodes");
  json children = json::array();
  // The root window counts as a node. With maxNodes 3 the answer holds the root and two controls,
  // and with 1 it holds the root alone.
  std::int64_t nodes = 1;
  for (const ToolControl& c : d->controls) {
    if (!roles.empty() && std::ranges::find(roles, c.role) == roles.end()) continue;
    if (max_nodes && nodes >= *max_nodes) break;
    json node = {{"name", c.name}, {"role", c.role}, {"children", json::array()}};
    if (c.role == "checkbox") node["toggleState"] = c.on ? "On" : "Off";
    // Limited to edit boxes because a radio button keeps its group name in this field, which is no
    // automation id.
    if (!c.automation_id.empty() && c.role == "edit") node["automationId"] = c.automation_id;
    children.push_back(std::move(node));
    ++nodes;
  }
  // Not null here: dialog_of found this window a moment ago in the same store access.
  const Window* w = desktop::window(s, hwnd);
  return relay::ok({{"root", {{"name", w->title}, {"role", "window"}, {"children", std::move(children)}}}, {"nodes", nodes}});
}

std::optional<OpResult> ui_select(State& s, std::int64_t hwnd, std::string_view name, std::string_view role) {
  ToolDialog* d = dialog_of(s, hwnd);
  if (d == nullptr) return std::nullopt;
  const std::string wanted = role.empty() ? std::string("listitem") : eda_checks::text::ascii_lower(role);
  ToolControl* chosen = control(*d, wanted, name);
  if (chosen == nullptr) return relay::failure("control_not_found", fmt::format("no {} \"{}\" on window {}", wanted, name, hwnd));
  // One choice at a time in a list, and among the radio buttons of a group.
  for (ToolControl& c : d->controls) {
    // This clears the chosen control as well, so it has to run before the line that switches it
    // on.
    if (c.role == chosen->role && c.automation_id == chosen->automation_id) c.on = false;
  }
  chosen->on = true;
  return relay::ok({{"selected", std::string(name)}});
}

OpResult ui_toggle(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const std::string name = text_of(args, "name");
  return m.store().with([&](State& s) {
    ToolDialog* d = hwnd ? dialog_of(s, *hwnd) : nullptr;
    // Tells two failures apart: the window is up but holds no tool dialog, or there is no such
    // window or no handle was given.
    if (d == nullptr) return hwnd && desktop::window(s, *hwnd) ? relay::failure("control_not_found", "no checkbox on that window")
                                                               : relay::no_window(hwnd);
    ToolControl* c = control(*d, "checkbox", name);
    if (c == nullptr) return relay::failure("control_not_found", fmt::format("no checkbox \"{}\" on window {}", name, *hwnd));
    c->on = !c->on;
    return relay::ok({{"name", name}, {"toggleState", c->on ? "On" : "Off"}});
  });
}

OpResult ui_set(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const std::string id = text_of(args, "automationId");
  const std::string value = text_of(args, "value");
  return m.store().with([&](State& s) {
    ToolDialog* d = hwnd ? dialog_of(s, *hwnd) : nullptr;
    if (d == nullptr) return hwnd && desktop::window(s, *hwnd) ? relay::failure("control_not_found", "no edit box on that window")
                                                               : relay::no_window(hwnd);
    const auto it = std::ranges::find_if(d->controls, [&](const ToolControl& c) { return c.role == "edit" && c.automation_id == id; });
    if (it == d->controls.end()) return relay::failure("control_not_found", fmt::format("no edit box \"{}\" on window {}", id, *hwnd));
    // The text is stored as given, with no check of number or unit, and reaches the tool through
    // settings_of.
    it->value = value;
    return relay::ok({{"automationId", id}, {"value", value}});
  });
}

std::optional<OpResult> ui_click(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  if (!hwnd) return std::nullopt;
  const std::string name = text_of(args, "name");
  const std::string automation = text_of(args, "automationId");
  struct Press {
    OpResult result;
    std::optional<json> run;  // the run's call parameters when the tool runs
    std::chrono::milliseconds busy{0};
  };
  const auto press = m.store().with([&](State& s) -> std::optional<Press> {
    ToolDialog* d = dialog_of(s, *hwnd);
    if (d == nullptr) return std::nullopt;
    // Not null: only open stores dialogs, and it does so for processes it found in the table.
    const Tool* tool = tool_of(d->process);
    // Empty arguments are ruled out first, because a tool without an automation id holds "" there
    // and a click without one would otherwise match it.
    const bool run = (!name.empty() && name == tool->run_button) ||
                     (!automation.empty() && automation == tool->run_automation);
    if (!run && name != "Cancel") {
      return Press{relay::failure("control_not_found", fmt::format("no button \"{}\" on window {}", name.empty() ? automation : name, *hwnd))};
    }
    Press done{relay::ok({{"clicked", run ? std::string(tool->run_button) : name}})};
    // Taken before the erase below, which destroys the controls that `d` points to.
    if (run) done.run = json{{"process", d->process}, {"settings", settings_of(*d)}};
    done.busy = s.tool_busy;
    s.tool_dialogs.erase(*hwnd);
    desktop::close_dialog(s, *hwnd);
    return done;
  });
  if (!press) return std::nullopt;
  if (press->run) {
    static const std::string kCommand = "board_tool";
    (void)commands::on_board(m, AgentCall{kCommand, *press->run, std::nullopt}, &commands::with_routing_state<run_on_board>);
    // Comes after the board change, so the edit is made by the time the busy period starts. A
    // tool_busy of 0 skips it.
    if (const auto loop = m.agent().current(); loop && press->busy.count() > 0) loop->busy_for(press->busy);
  }
  return press->result;
}

json setup(Machine& m, const json& request) {
  const auto busy = int_of(request, "busyMs");
  return m.store().with([&](State& s) -> json {
    // Negative values become 0, which means no busy time. Without busyMs the current value stays
    // and is only reported.
    if (busy) s.tool_busy = std::chrono::milliseconds(std::max<std::int64_t>(*busy, 0));
    return {{"ok", true}, {"busyMs", s.tool_busy.count()}};
  });
}

}  // namespace standin::tools
