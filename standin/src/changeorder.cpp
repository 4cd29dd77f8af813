// The stand-in's engineering change order. The comparison reads the focused
// board (its routing state, net classes and rules) and the sheets of the
// board's project that are open in the instance: parts on the sheets and not
// on the board are added with the footprint and library of their
// implementation, their pins joined to the nets of the sheet (and nets new to
// the board added), board parts on no sheet are removed with their pins'
// net links and the nets only they use, and the board's own net classes and
// the rules scoped to them are removed. The window lists one group row per
// kind of change and one change row per change, whose value begins "True "
// or "False " (its tick); twenty rows show at a time.
#include "changeorder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "commands/board.hpp"
#include "commands/sheet.hpp"
#include "desktop/model.hpp"
#include "fields.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::changeorder {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;
using namespace std::chrono_literals;

constexpr std::int64_t kRowHeight = 20;
constexpr std::int64_t kVisibleRows = 20;
// PageDown moves on by 20 - 5 = 15 rows, so the last five rows of one page are the first five of
// the next.
constexpr std::int64_t kPageOverlap = 5;
constexpr std::int64_t kListWidth = 900;
constexpr Rect kWindowRect{200, 100, 1400, 800};
constexpr std::int64_t kListLeft = kWindowRect.left + 10;
constexpr std::int64_t kListTop = kWindowRect.top + 60;
// The tick box column of a row, from its left edge.
constexpr std::int64_t kTickFrom = 50, kTickTo = 90;
// Board coordinates are whole numbers in this unit: 200 mil are 2,000,000.
constexpr double kUnitsPerMil = 10000.0;
// Bounds each wait for a window, so a box that nobody answers does not hold the calling thread
// forever.
constexpr auto kLongestWait = 10min;

constexpr auto& member = eda_checks::jsonio::member_or_null_ref;

// Lets callers loop without checking first. The result refers into `obj` or to the static empty
// array, so `obj` must outlive the loop.
const json& list_of(const json& obj, std::string_view key) {
  static const json empty = json::array();
  const json& v = member(obj, key);
  return v.is_array() ? v : empty;
}

// Board and pin entries are arrays read by position. A short entry or a value of another type
// gives "", which callers treat as not set.
std::string text_at(const json& item, std::size_t i) {
  return item.is_array() && i < item.size() && item[i].is_string() ? item[i].get<std::string>() : std::string();
}

std::int64_t int_at(const json& item, std::size_t i) {
  return item.is_array() && i < item.size() && item[i].is_number() ? item[i].get<std::int64_t>() : 0;
}

// Only the text is lowered, so the tail must be given in lower case.
bool ends_with_nocase(std::string_view text, std::string_view tail) { return ascii_lower(text).ends_with(tail); }

// The instance's focused document when it is a board whose data is read.
Document* focused_board(Instance& inst) {
  // The index may lie past the end, for example when no document is open.
  if (inst.focused >= inst.documents.size()) return nullptr;
  Document& doc = inst.documents[inst.focused];
  if (!ends_with_nocase(doc.name, ".pcbdoc") || !member(doc.board_data, "routing_state").is_object()) return nullptr;
  return &doc;
}

// A change starts out ticked. `act` selects the branch in execute(), and `fields` carries what
// that branch reads, such as the designator or the pin.
json change_row(std::string text, std::string act, json fields = json::object()) {
  fields["text"] = std::move(text);
  fields["act"] = std::move(act);
  fields["ticked"] = true;
  return fields;
}

// A kind without changes gets no heading either. The heading counts its rows, as in "Add Nets(2)".
void add_group(json& rows, std::string_view name, json changes) {
  if (changes.empty()) return;
  rows.push_back({{"group", true}, {"text", fmt::format("{}({})", name, changes.size())}});
  for (json& c : changes) rows.push_back(std::move(c));
}

// The rows of the change order between the open sheets of the board's
// project and the board.
json compare_rows(Instance& inst, const Document& board) {
  // The project's names are compared with the lowered name as they stand, so they have to be
  // stored in lower case. The first project that lists the board is used. When none does, `listed`
  // stays null, no sheet is read, and every part of the board becomes a removal.
  const std::string board_name = ascii_lower(board.name);
  const std::vector<std::string>* listed = nullptr;
  for (const auto& [path, names] : inst.projects) {
    if (std::ranges::find(names, board_name) != names.end()) {
      listed = &names;
      break;
    }
  }
  // Ordered containers, so the rows come out sorted by designator and not in the order of the
  // sheets.
  std::set<std::string> sheet_refs;
  std::map<std::string, std::string> sheet_ids;  // the first unique id of each designator
  std::map<std::string, std::vector<std::string>> sheet_pins;
  std::map<std::string, std::pair<std::string, std::string>> sheet_footprints;  // ref -> footprint, its library
  std::map<std::string, std::string> pin_nets;                                  // "ref.pin" -> net
  for (const Document& doc : inst.documents) {
    if (!listed || !ends_with_nocase(doc.name, ".schdoc") || !doc.sheet_data.is_object()) continue;
    if (std::ranges::find(*listed, ascii_lower(doc.name)) == listed->end()) continue;
    for (const json& part : list_of(doc.sheet_data, "parts")) {
      const std::string ref = text_of(part, "ref");
      const json& kind = member(part, "kind");
      // Parts that take no part in the comparison: those without a designator, those not yet
      // numbered such as "R?", and those whose kind is the integer 2.
      if (ref.empty() || ref.find('?') != std::string::npos || (kind.is_number_integer() && kind == 2)) continue;
      sheet_refs.insert(ref);
      // Several entries may share one designator; the first one's id and footprint are kept.
      sheet_ids.try_emplace(ref, text_of(part, "uniqueId"));
      sheet_footprints.try_emplace(ref, text_of(part, "footprint"), text_of(part, "footprintLibrary"));
    }
    // Pins of skipped parts are collected as well, but do no harm: the lists are only looked up
    // for designators in sheet_refs.
    for (const json& pin : list_of(doc.sheet_data, "pins")) sheet_pins[text_at(pin, 0)].push_back(text_at(pin, 1));
    // The nets the sheet's wiring makes, as its compile joins them. The nets
    // are held here: a range over the items of the returned temporary would
    // outlive it.
    const json sheet_nets = commands::sheet_model_nets(doc.sheet_data);
    for (const auto& [net, members] : sheet_nets.items()) {
      for (const json& pin : members) {
        // The first net found for a pin is kept when another sheet names the same pin again.
        if (pin.is_string()) pin_nets.try_emplace(pin.get<std::string>(), net);
      }
    }
  }
  const json& state = member(board.board_data, "routing_state");
  std::set<std::string> board_refs, board_nets;
  std::map<std::string, std::string> board_libraries;  // footprint -> the library its board parts came from
  for (const json& c : list_of(state, "comps")) {
    board_refs.insert(text_at(c, 0));
    // Positions 5 and 7 are the footprint and its library, the same places that execute() fills
    // when it adds a part.
    if (!text_at(c, 7).empty()) board_libraries.try_emplace(text_at(c, 5), text_at(c, 7));
  }
  for (const json& pad : list_of(state, "pads")) {
    // The board's nets are known only through its pads, at position 9; a pad without a net holds
    // "" there.
    if (!text_at(pad, 9).empty()) board_nets.insert(text_at(pad, 9));
  }

  json add = json::array(), remove = json::array(), pins = json::array(), nets = json::array();
  json add_nets = json::array(), add_pins = json::array();
  std::set<std::string> new_nets;
  for (const std::string& ref : sheet_refs) {
    // Parts are matched by designator alone. One found on both sides gets no row, even if its
    // footprint or nets differ.
    if (board_refs.contains(ref)) continue;
    // The part's implementation: its footprint, from the library the sheet
    // names, else the one the board's parts of that footprint came from.
    auto [footprint, library] = sheet_footprints[ref];
    if (library.empty() && board_libraries.contains(footprint)) library = board_libraries[footprint];
    add.push_back(change_row("Add " + ref, "add",
                             {{"ref", ref}, {"pins", sheet_pins[ref]}, {"uniqueId", sheet_ids[ref]},
                              {"footprint", footprint}, {"library", library}}));
    for (const std::string& pin : sheet_pins[ref]) {
      const auto net = pin_nets.find(ref + "." + pin);
      // A pin that the sheet leaves unconnected is still listed in its part's "add" row, but needs
      // no net.
      if (net == pin_nets.end()) continue;
      // The insert succeeds once per net, so two new pins on the same new net give one "Add" row
      // for the net and two pin rows.
      if (!board_nets.contains(net->second) && new_nets.insert(net->second).second) {
        add_nets.push_back(change_row(fmt::format("Add {} To {}", net->second, board.name), "addnet", {{"net", net->second}}));
      }
      add_pins.push_back(change_row(fmt::format("Add {}-{} To {}", ref, pin, net->second), "pin",
                                    {{"ref", ref}, {"pin", pin}, {"net", net->second}}));
    }
  }
  // The nets were found in the order of the parts, so they need a sort of their own.
  std::sort(add_nets.begin(), add_nets.end(),
            [](const json& a, const json& b) { return a.value("net", "") < b.value("net", ""); });
  std::set<std::string> removed;
  for (const std::string& ref : board_refs) {
    if (sheet_refs.contains(ref)) continue;
    removed.insert(ref);
    remove.push_back(change_row("Remove " + ref, "remove", {{"ref", ref}}));
  }
  // A single pad of a staying part keeps the net. With R1 removed and R2 staying on the same net,
  // the value becomes true whichever pad comes first.
  std::map<std::string, bool> net_kept;  // net -> used by a part that stays
  for (const json& pad : list_of(state, "pads")) {
    const std::string ref = text_at(pad, 0), name = text_at(pad, 1), net = text_at(pad, 9);
    if (net.empty()) continue;
    // Only designators from the board's part list can be in `removed`, so a pad that belongs to no
    // listed part counts as staying.
    const bool gone = removed.contains(ref);
    net_kept[net] = net_kept[net] || !gone;
    if (gone) {
      pins.push_back(change_row(fmt::format("Remove {}-{} From {}", ref, name, net), "unpin", {{"ref", ref}, {"pin", name}}));
    }
  }
  for (const auto& [net, kept] : net_kept) {
    if (!kept) nets.push_back(change_row(fmt::format("Remove {} From {}", net, board.name), "net", {{"net", net}}));
  }
  json classes = json::array(), rules = json::array();
  for (const json& c : list_of(board.board_data, "net_classes")) {
    const std::string name = text_of(c, "name");
    classes.push_back(change_row("Remove " + name, "class", {{"name", name}}));
  }
  for (const json& r : list_of(board.board_data, "rules")) {
    // Both scopes are joined so that one search covers them; a rule goes when either of them names
    // a net class.
    const std::string scope = text_of(r, "scope1") + " " + text_of(r, "scope2");
    if (scope.find("InNetClass(") == std::string::npos) continue;
    const std::string name = text_of(r, "name");
    rules.push_back(change_row("Remove " + name, "rule", {{"name", name}}));
  }

  // execute() works through the rows in this order. Components have to come before their pins,
  // because a "pin" row looks for the pad that the "add" row created.
  json rows = json::array();
  add_group(rows, "Add Components", std::move(add));
  add_group(rows, "Add Nets", std::move(add_nets));
  add_group(rows, "Add Pins To Nets", std::move(add_pins));
  add_group(rows, "Remove Components", std::move(remove));
  add_group(rows, "Remove Pins From Nets", std::move(pins));
  add_group(rows, "Remove Nets", std::move(nets));
  add_group(rows, "Remove Net Classes", std::move(classes));
  add_group(rows, "Remove Rules", std::move(rules));
  return rows;
}

// The tick is part of the text, since the list shows it in no other way. A heading has no tick and
// so no prefix.
std::string row_value(const json& row) {
  if (row.value("group", false)) return row.value("text", "");
  return std::string(row.value("ticked", false) ? "True " : "False ") + row.value("text", "");
}

// The centre is given along with the corner, rounded down for odd sizes, so a caller has a point
// to click.
json rect_json(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
  return {{"x", x}, {"y", y}, {"w", w}, {"h", h}, {"centerX", x + w / 2}, {"centerY", y + h / 2}};
}

// The open change order of window `hwnd`; null when it is not the one.
json* open_order(State& s, std::int64_t hwnd) {
  // The record stays in the state after its window has closed, so both the handle and the window's
  // existence are checked. The pointer leads into the state and holds only under its lock.
  if (!s.change_order.is_object() || s.change_order.value("hwnd", std::int64_t{0}) != hwnd) return nullptr;
  if (!desktop::window(s, hwnd)) return nullptr;
  return &s.change_order;
}

// Runs the ticked rows on the board the change order was opened for.
void execute(State& s, json& order) {
  // The board is found by the positions saved when the window opened, not by the focus, so a
  // change of focus meanwhile does not redirect the changes. The positions are checked because the
  // lists may have become shorter.
  const auto instance = order.value("instance", std::size_t{0});
  const auto document = order.value("document", std::size_t{0});
  if (instance >= s.instances.size() || document >= s.instances[instance].documents.size()) return;
  Document& doc = s.instances[instance].documents[document];
  json& state = doc.board_data["routing_state"];
  if (!state.is_object()) return;
  json& comps = state["comps"];
  json& pads = state["pads"];
  if (!comps.is_array()) comps = json::array();
  if (!pads.is_array()) pads = json::array();
  // The right edge of the board is the largest x of its outline points. It starts at 0, so a
  // missing outline also gives a usable place.
  std::int64_t right = 0;
  for (const json& p : list_of(state, "outline")) right = std::max(right, int_at(p, 0));
  std::int64_t placed = 0;
  // Rebuilds the list from the items that stay, in their old order; erasing inside the loop would
  // disturb the iteration.
  const auto drop = [](json& list, auto&& gone) {
    json kept = json::array();
    for (json& item : list) {
      if (!gone(item)) kept.push_back(std::move(item));
    }
    list = std::move(kept);
  };
  for (const json& row : order["rows"]) {
    if (row.value("group", false) || !row.value("ticked", false)) continue;
    // The acts "addnet" and "net" have no branch below. A net exists only as a name on pads, so it
    // appears and disappears with the changes to them.
    const std::string act = row.value("act", "");
    const std::string ref = row.value("ref", "");
    if (act == "add") {
      // New parts land beside the board outline, one above the other.
      const std::int64_t x = right + static_cast<std::int64_t>(200 * kUnitsPerMil);
      // Each added part is 200 mil above the one before: the first lies at y 0, the third at
      // 4,000,000.
      const std::int64_t y = placed++ * static_cast<std::int64_t>(200 * kUnitsPerMil);
      // The order of the entries is fixed, because compare_rows() reads the designator at 0, the
      // footprint at 5 and the library at 7.
      comps.push_back(json::array({ref, x, y, 0, 1, row.value("footprint", ""), 1, row.value("library", "")}));
      // The part keeps the path of the symbol it came from, as Zeziru's update does.
      if (const std::string id = row.value("uniqueId", ""); !id.empty()) {
        json& parts = doc.board_data["parts"];
        if (!parts.is_object()) parts = json::object();
        json& part = parts[ref];
        // An existing record keeps its other values and only its source id is overwritten; a new
        // one gets these defaults first.
        if (!part.is_object()) part = {{"comment", ""}, {"locked", false}, {"kind", "0"}};
        part["sourceUniqueId"] = "\\" + id;
      }
      std::int64_t k = 0;
      for (const json& pin : list_of(row, "pins")) {
        // The pads stand in a row 50 mil apart, so the third pin lies 1,000,000 units right of the
        // part's origin.
        const std::int64_t dx = k++ * static_cast<std::int64_t>(50 * kUnitsPerMil);
        // The net at position 9 stays empty until a ticked "pin" row fills it, so a part can be
        // added without being connected.
        pads.push_back(json::array({ref, pin, x + dx, y, 472441, 157480, 0, 1, 0, "", 2}));
      }
    } else if (act == "remove") {
      drop(comps, [&](const json& c) { return text_at(c, 0) == ref; });
      // The pads go with their part. The "unpin" rows that follow then find nothing; they matter
      // when the part's own "remove" row was unticked.
      drop(pads, [&](const json& p) { return text_at(p, 0) == ref; });
    } else if (act == "pin") {
      for (json& p : pads) {
        // The size is checked before position 9 is written, so entries that are too short are left
        // alone.
        if (text_at(p, 0) == ref && text_at(p, 1) == row.value("pin", "") && p.is_array() && p.size() > 9) p[9] = row.value("net", "");
      }
    } else if (act == "unpin") {
      for (json& p : pads) {
        // The pad itself stays and only loses its net.
        if (text_at(p, 0) == ref && text_at(p, 1) == row.value("pin", "") && p.is_array() && p.size() > 9) p[9] = "";
      }
    } else if (act == "class" || act == "rule") {
      json& list = doc.board_data[act == "class" ? "net_classes" : "rules"];
      // Removal is by name, so all entries with that name go.
      if (list.is_array()) drop(list, [&](const json& item) { return text_of(item, "name") == row.value("name", ""); });
    }
  }
  doc.dirty = true;
  // From here on ui_tree() may add the row that shows work still going on.
  order["executed"] = true;
}

// Waits (without the lock) until the window is gone; the button that closed it.
std::optional<std::string> wait_gone(Machine& m, std::int64_t hwnd) {
  // There are three results: the recorded button, "" when the window went without one, and none
  // when the time ran out. The lock is taken anew for each look, since the calls that close the
  // window need it too.
  const auto until = std::chrono::steady_clock::now() + kLongestWait;
  while (std::chrono::steady_clock::now() < until) {
    const auto gone = m.store().with([&](State& s) -> std::optional<std::string> {
      if (desktop::window(s, hwnd)) return std::nullopt;
      const auto it = s.pressed.find(hwnd);
      return it != s.pressed.end() ? it->second : std::string();
    });
    if (gone) return gone;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// None when the window could not be raised; the callers then skip the wait and carry on.
std::optional<std::int64_t> raise(Machine& m, std::string title, std::string class_name, std::string body,
                                  std::vector<std::string> buttons) {
  DialogSpec box;
  box.title = std::move(title);
  box.class_name = std::move(class_name);
  box.body = std::move(body);
  box.buttons = std::move(buttons);
  return m.raise_dialog(box);
}

}  // namespace

// Blocks the caller until the change order is closed, as the played process does. The answer is
// the same after a cancelled question, an empty comparison or executed changes, so it does not
// tell whether the board changed.
json compare(Machine& m, std::string_view process) {
  const json done = {{"ok", true}, {"process", process}};
  // The board's data is read from its file on the first board command.
  static const json no_params = json::object();
  static const std::optional<std::string> no_payload;
  static const std::string command = "compare";
  // Has to come before the comparison, because focused_board() accepts only a board whose routing
  // state is loaded. The handler itself does nothing.
  commands::on_board(m, AgentCall{command, no_params, no_payload},
                     [](const AgentCall&, json&, std::string_view, bool&) { return json{{"ok", true}}; });
  // A copy, so that the waits below run without the lock.
  const json setup = m.store().with([](State& s) { return s.change_order_setup; });
  const std::string before = ascii_lower(text_of(setup, "before"));
  if (before == "component links") {
    const auto box = raise(m, "Component Links", "TComponentLinksForm",
                           "Zeziru can match the parts of the sheets and the board by their designators.",
                           {"Automatically Create Component Links", "Manual Component Links", "Cancel"});
    // Running out of time counts as Cancel; either of the two link buttons goes on to the
    // comparison.
    if (box && wait_gone(m, *box).value_or("cancel") == "cancel") return done;
  } else if (before == "information") {
    const auto box = raise(m, "Information", "TMessageForm", "Some documents of the project were changed outside Zeziru.", {"OK"});
    if (box) wait_gone(m, *box);
  } else if (before == "confirm") {
    // A question Zeziru paints itself: its text cannot be read.
    const auto box = raise(m, "Confirm", "TMessageForm", "", {"Yes", "No"});
    // Only Yes goes on. No, a window that vanished without a button and running out of time all
    // end here.
    if (box && wait_gone(m, *box).value_or("no") != "yes") return done;
  }
  if (bool_of(setup, "noChangeOrder", false)) return done;

  // The result has three meanings: none when there is no board or no window could be raised, 0
  // when nothing differs, otherwise the handle of the window. Rows, window and record are made
  // under one lock, so no click or tree read finds the window without its rows.
  const auto opened = m.store().with([&](State& s) -> std::optional<std::int64_t> {
    Instance* inst = desktop::first_running(s);
    Document* board = inst ? focused_board(*inst) : nullptr;
    if (!board) return std::nullopt;
    json rows = compare_rows(*inst, *board);
    if (rows.empty()) return std::int64_t{0};
    DialogSpec box;
    box.title = "Engineering Change Order For Project " + board->name;
    box.class_name = "TEngineeringChangeOrderForm";
    box.buttons = {"Validate Changes", "Execute Changes", "Close"};
    const auto hwnd = desktop::raise_dialog(s, box);
    if (!hwnd) return std::nullopt;
    // The reported place must agree with the constants from which ui_tree() and click() compute
    // their positions.
    if (Window* w = desktop::window(s, *hwnd)) w->rect = kWindowRect;
    // "top" is the index of the first row on show, "selected" stays null until a row is clicked,
    // and "reads" counts the tree reads after the execution.
    s.change_order = {{"hwnd", *hwnd},
                      {"instance", static_cast<std::size_t>(inst - s.instances.data())},
                      {"document", inst->focused},
                      {"rows", std::move(rows)},
                      {"top", 0},
                      {"selected", nullptr},
                      {"executed", false},
                      {"reads", 0}};
    return *hwnd;
  });
  if (!opened) return {{"ok", false}, {"error", "no board in focus to compare"}, {"process", process}};
  if (*opened == 0) {
    if (const auto box = raise(m, "Information", "TMessageForm", "No differences between the documents were found.", {"OK"})) {
      wait_gone(m, *box);
    }
    return done;
  }
  // The work happens meanwhile through ui_tree(), ui_click(), click() and press_key(), which other
  // callers run on the same record. Which button closed the window makes no difference.
  wait_gone(m, *opened);
  return done;
}

// None means that the window is not the open change order, which differs from an answer with an
// empty tree.
std::optional<OpResult> ui_tree(State& s, std::int64_t hwnd, const json& args) {
  json* order = open_order(s, hwnd);
  if (!order) return std::nullopt;
  std::vector<std::string> roles;
  for (const json& r : list_of(args, "roleFilter")) {
    if (r.is_string()) roles.push_back(ascii_lower(r.get<std::string>()));
  }
  // The filter was lowered, so roles are asked for in lower case here. An absent or empty filter
  // lets all of them through.
  const auto wanted = [&](std::string_view role) { return roles.empty() || std::ranges::find(roles, role) != roles.end(); };
  json children = json::array();
  if (wanted("listitem")) {
    const json& rows = (*order)["rows"];
    const auto top = order->value("top", std::int64_t{0});
    json items = json::array();
    // Only the rows on show are listed, so a caller has to page to see the rest: with top 15 and
    // 40 rows these are rows 15 to 34.
    for (std::int64_t i = 0; i < kVisibleRows && top + i < static_cast<std::int64_t>(rows.size()); ++i) {
      items.push_back({{"role", "ListItem"},
                       {"name", ""},
                       {"value", row_value(rows[static_cast<std::size_t>(top + i)])},
                       {"rect", rect_json(kListLeft, kListTop + i * kRowHeight, kListWidth, kRowHeight)},
                       {"children", json::array()}});
    }
    if (order->value("executed", false) && bool_of(s.change_order_setup, "unsettled", false)) {
      // Zeziru still working through the changes: a status row that keeps changing.
      const auto reads = order->value("reads", std::int64_t{0}) + 1;
      (*order)["reads"] = reads;
      items.push_back({{"role", "ListItem"},
                       {"name", ""},
                       {"value", fmt::format("Executing change {}", reads)},
                       {"rect", rect_json(kListLeft, kListTop + kVisibleRows * kRowHeight, kListWidth, kRowHeight)},
                       {"children", json::array()}});
    }
    children.push_back({{"role", "List"}, {"name", "Modifications"}, {"children", std::move(items)}});
  }
  if (wanted("button")) {
    // The buttons are 120 wide and start 700, 830 and 960 right of the window's edge. click()
    // tests for Close with the range 960 to 1080, so both places have to change together.
    std::int64_t x = kWindowRect.left + 700;
    for (const char* label : {"Validate Changes", "Execute Changes", "Close"}) {
      children.push_back({{"role", "button"},
                          {"name", label},
                          {"rect", rect_json(x, kWindowRect.bottom - 40, 120, 25)},
                          {"children", json::array()}});
      x += 130;
    }
  }
  OpResult r;
  // The window is known to exist, because open_order() has just found it under the same lock.
  r.output = {{"root", {{"name", desktop::window(s, hwnd)->title}, {"role", "window"}, {"children", std::move(children)}}}};
  return r;
}

std::optional<OpResult> ui_click(State& s, std::int64_t hwnd, std::string_view label) {
  json* order = open_order(s, hwnd);
  if (!order) return std::nullopt;
  const std::string wanted = ascii_lower(label);
  OpResult r;
  // Part of a caption is enough, so "execute" works. An empty label is excluded because it would
  // be found in any text. "changes" fits two buttons and means Execute, which is tested first.
  if (std::string("execute changes").find(wanted) != std::string::npos && !wanted.empty()) {
    execute(s, *order);
    r.output = {{"clicked", "Execute Changes"}};
  } else if (wanted == "close") {
    // wait_gone() reads the button from here once the window is gone.
    s.pressed[hwnd] = "close";
    desktop::close_dialog(s, hwnd);
    r.output = {{"clicked", "Close"}};
  } else if (std::string("validate changes").find(wanted) != std::string::npos && !wanted.empty()) {
    // Validating is acknowledged but changes neither the rows nor the board.
    r.output = {{"clicked", "Validate Changes"}};
  } else {
    r.success = false;
    r.error_code = "control_not_found";
    r.error = fmt::format("no button \"{}\" on window {}", label, hwnd);
    r.output = {{"error", r.error}};
  }
  return r;
}

// Works by position alone: first the Close button, then the rows of the list. A click elsewhere in
// the window succeeds without an effect.
OpResult click(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd").value_or(0);
  const auto x = int_of(args, "x").value_or(0), y = int_of(args, "y").value_or(0);
  return m.store().with([&](State& s) {
    OpResult r;
    json* order = open_order(s, hwnd);
    if (!order) {
      // Anywhere else a click lands on what lies there; the stand-in's
      // other windows have nothing a click changes.
      if (!hwnd || !desktop::window(s, hwnd)) {
        r.success = false;
        r.error_code = "window_not_found";
        r.error = fmt::format("no window {}", hwnd);
        r.output = {{"error", r.error}};
        return r;
      }
      r.output = {{"clicked", true}, {"x", x}, {"y", y}};
      return r;
    }
    // The Close button.
    if (y >= kWindowRect.bottom - 40 && y < kWindowRect.bottom - 15 && x >= kWindowRect.left + 960 &&
        x < kWindowRect.left + 1080) {
      s.pressed[hwnd] = "close";
      desktop::close_dialog(s, hwnd);
      r.output = {{"clicked", "Close"}};
      return r;
    }
    // A click 45 below the top of the list gives index 2, which is row 17 when top is 15. Division
    // rounds towards zero, so a click up to 19 above the list also gives 0; that is why y is
    // compared with kListTop separately below.
    const std::int64_t index = (y - kListTop) / kRowHeight;
    json& rows = (*order)["rows"];
    const std::int64_t row = order->value("top", std::int64_t{0}) + index;
    if (y < kListTop || index >= kVisibleRows || x < kListLeft || x >= kListLeft + kListWidth ||
        row >= static_cast<std::int64_t>(rows.size())) {
      r.output = {{"clicked", true}, {"x", x}, {"y", y}};
      return r;
    }
    json& target = rows[static_cast<std::size_t>(row)];
    const std::int64_t dx = x - kListLeft;
    // A heading has nothing to tick, so a click in its tick column only selects it, like a click
    // elsewhere in the row.
    if (dx >= kTickFrom && dx < kTickTo && !target.value("group", false)) {
      // The simulated failure returns before anything is changed, so neither the tick nor the
      // selection moves.
      if (bool_of(s.change_order_setup, "untickFails", false)) {
        r.success = false;
        r.error_code = "click_failed";
        r.error = "the click did not reach the row";
        r.output = {{"error", r.error}};
        return r;
      }
      // A click toggles, so a second one on the same box restores the tick.
      target["ticked"] = !target.value("ticked", false);
      (*order)["selected"] = row;
      r.output = {{"clicked", true}, {"toggled", target.value("text", "")}, {"ticked", target["ticked"]}};
      return r;
    }
    (*order)["selected"] = row;
    r.output = {{"clicked", true}, {"selected", target.value("text", "")}};
    return r;
  });
}

OpResult press_key(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd").value_or(0);
  const std::string key = text_of(args, "key");
  return m.store().with([&](State& s) {
    OpResult r;
    // Paging needs a selected row, so a caller has to click one first. Other keys, and keys sent
    // to other windows, are answered as pressed without an effect.
    if (json* order = open_order(s, hwnd); order && key == "PageDown" && !(*order)["selected"].is_null()) {
      const auto rows = static_cast<std::int64_t>((*order)["rows"].size());
      // With 50 rows the top goes 0, 15, 30 and then stays, since 30 is the last position that
      // fills the page. With fewer than 20 rows the limit is negative and the outer max holds the
      // top at 0.
      const auto top = order->value("top", std::int64_t{0});
      (*order)["top"] = std::max<std::int64_t>(0, std::min(top + kVisibleRows - kPageOverlap, rows - kVisibleRows));
    }
    r.output = {{"pressed", key}};
    return r;
  });
}

// Replaces the whole setup, so a key left out returns to its default and an empty request clears
// everything. Unknown keys are dropped. "unsettled" and "untickFails" are read at the time of use
// and so also affect a window that is already open.
json setup(Machine& m, const json& request) {
  json wanted = json::object();
  for (const char* key : {"before", "noChangeOrder", "unsettled", "untickFails"}) {
    if (request.contains(key)) wanted[key] = request[key];
  }
  m.store().with([&](State& s) { s.change_order_setup = wanted; });
  return {{"ok", true}, {"changeOrder", wanted}};
}

}  // namespace standin::changeorder
