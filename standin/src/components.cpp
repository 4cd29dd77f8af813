// The Components panel: its layout on the main window, the search, and the
// placement of a workspace part on the current sheet.
#include "components.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <cmath>

#include "changeorder.hpp"
#include "commands/sheet.hpp"
#include "desktop/model.hpp"
#include "fields.hpp"
#include "relay/table.hpp"
#include "eda_base/text_ascii.hpp"
#include "wizard.hpp"

namespace standin::components {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;

// Plays the panel as a small state machine held in each instance's ComponentsPanel. A click in the
// search box gives it focus, typing fills its text, and Enter turns that text into the query and
// sets the time from which results show. A double-click on a shown row arms a part, a click in the
// sheet view records the drop point, and Escape then places the part or, without a drop, disarms
// it. The UI tree and the hit tests share one layout, so reported rectangles match the clickable
// ones. Clicks and keys that neither the wizard nor the panel takes go on to changeorder.
constexpr std::int64_t kRowTop = 74, kRowPitch = 28, kRowHeight = 26;

struct Layout {
  Rect panel, search, results, grid;
  // The grid starts 70 below the panel's top, so row 0 starts at kRowTop. For a panel top of 100,
  // row 0 spans 174 to 200 and row 1 spans 202 to 228; the two pixels between belong to no row.
  Rect row(std::size_t i) const {
    const std::int64_t top = grid.top + 4 + static_cast<std::int64_t>(i) * kRowPitch;
    return {grid.left + 2, top, grid.right - 2, top + kRowHeight};
  }
};

// A minimized window is laid out from its restored rectangle, so the panel keeps usable
// coordinates meanwhile.
Layout layout_of(const Window& main) {
  const Rect p = desktop::components_panel_rect(main.minimized ? main.restored : main.rect);
  return {p,
          {p.left + 10, p.top + 10, p.right - 10, p.top + 34},
          {p.left + 10, p.top + 40, p.right - 10, p.top + 60},
          {p.left + 10, p.top + kRowTop - 4, p.right - 10, p.bottom - 10}};
}

// The right and bottom edges are outside, so rectangles that share an edge never both claim a
// point.
bool inside(const Rect& r, std::int64_t x, std::int64_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

json node_rect(const Rect& r) {
  return {{"x", r.left}, {"y", r.top}, {"w", r.width()}, {"h", r.height()},
          {"centerX", r.left + r.width() / 2}, {"centerY", r.top + r.height() / 2}};
}

// The instance whose main window this is; none for any other window.
Instance* instance_of_main(State& s, std::int64_t hwnd, Window** main = nullptr) {
  Window* w = desktop::window(s, hwnd);
  // `main` is written only on success. Both pointers go into the State, so callers use them inside
  // the same store callback.
  if (w == nullptr || w->role != Role::main || w->instance < 0) return nullptr;
  if (main != nullptr) *main = w;
  return &s.instances[static_cast<std::size_t>(w->instance)];
}

// The parts a search finds: each blank-separated word of the query, letter
// case aside, somewhere in the part's name, description or footprint.
std::vector<std::size_t> matches(const Instance& inst, const std::string& query) {
  std::vector<std::string> words;
  std::string word;
  // The added blank ends the last word, so nothing is left to flush after the loop.
  for (const char c : ascii_lower(query) + " ") {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word += c;
    }
  }
  std::vector<std::size_t> found;
  // Without this, all_of over no words would be true and a blank query would find every part.
  if (words.empty()) return found;
  for (std::size_t i = 0; i < inst.workspace_parts.size(); ++i) {
    const json& part = inst.workspace_parts[i];
    // The blanks between the fields keep a word from matching across two of them, since a word
    // holds no blank.
    const std::string text =
        ascii_lower(text_of(part, "name") + " " + text_of(part, "description") + " " + text_of(part, "footprint"));
    if (std::ranges::all_of(words, [&](const std::string& w) { return text.find(w) != std::string::npos; })) found.push_back(i);
  }
  return found;
}

// The rows the panel shows now: none before a search's delay has passed.
std::optional<std::vector<std::size_t>> shown_rows(const Instance& inst) {
  const ComponentsPanel& panel = inst.components;
  // No value means that no results are due yet, while an empty list means a finished search
  // without hits. Rows follow `query`, not the text being typed, so they change only after Enter.
  if (!panel.query || std::chrono::steady_clock::now() < panel.results_due) return std::nullopt;
  return matches(inst, *panel.query);
}

std::string key_of(const json& args) {
  std::string key = text_of(args, "key");
  if (key.empty() && args.is_object() && args.contains("keys") && args["keys"].is_array() && !args["keys"].empty() &&
      args["keys"][0].is_string()) {
    key = args["keys"][0].get<std::string>();
  }
  return key;
}

// The part picked and dropped goes on the focused sheet at the drop point
// (10 mil a pixel from the view's bottom left corner, on the 100 mil grid).
void place(State& s, Instance& inst, const Window& main) {
  // Both `armed` and `drop` must be set; press_key checks this before calling.
  ComponentsPanel& panel = inst.components;
  const std::size_t index = *panel.armed;
  const auto [px, py] = *panel.drop;
  // Cleared before the early returns, so the placement is over even when there is no sheet to take
  // the part.
  panel.armed.reset();
  panel.drop.reset();
  if (index >= inst.workspace_parts.size() || inst.focused >= inst.documents.size()) return;
  Document& doc = inst.documents[inst.focused];
  if (doc.sheet.empty() || !doc.sheet_data.is_object()) return;
  const json& part = inst.workspace_parts[index];
  const Rect view = desktop::sheet_view_rect(main.rect);
  // Rounds to the nearest 100 with halves away from zero: 1249 gives 1200, 1250 gives 1300.
  const auto snap = [](std::int64_t mil) { return static_cast<std::int64_t>(std::llround(static_cast<double>(mil) / 100.0)) * 100; };
  // Screen y grows downwards and sheet y upwards, hence the subtraction from the bottom. A drop
  // 123 pixels right of the left edge and 123 above the bottom is 1230 mil each way, snapped to
  // 1200.
  const std::int64_t x_mil = snap((px - view.left) * 10), y_mil = snap((view.bottom - py) * 10);
  const json& k = doc.sheet_data["k"];
  // `k` is units per inch, so the default 10,000,000 gives 10,000 units per mil and 1200 mil
  // become 12,000,000.
  const double per_mil = (k.is_number() && k.get<double>() > 0 ? k.get<double>() : 10000000.0) / 1000.0;
  const auto units = [&](std::int64_t mil) { return static_cast<std::int64_t>(std::llround(static_cast<double>(mil) * per_mil)); };
  const std::int64_t x = units(x_mil), y = units(y_mil);
  // Raised before use, so a counter at 0 yields "WSPL0001" first.
  ++panel.placed;
  json placed = {{"ref", text_of(part, "designator", "U?")},
                 {"lib", text_of(part, "libReference", text_of(part, "name"))},
                 {"libPath", text_of(part, "sourceLibrary")},
                 {"x", x}, {"y", y}, {"rot", 0}, {"mirror", false},
                 {"comment", text_of(part, "comment", text_of(part, "name"))},
                 {"footprint", text_of(part, "footprint")},
                 {"uniqueId", fmt::format("WSPL{:04d}", panel.placed)},
                 {"itemGuid", text_of(part, "itemGuid")},
                 {"sourceLibrary", text_of(part, "sourceLibrary")},
                 {"des", {x, y + units(200), 0, 0}}, {"cmt", {x, y - units(200), 0, 0}},
                 {"box", {x, y - units(100), x + units(400), y + units(100)}}};
  if (part.contains("params") && part["params"].is_object()) placed["params"] = part["params"];
  if (!doc.sheet_data.contains("parts") || !doc.sheet_data["parts"].is_array()) doc.sheet_data["parts"] = json::array();
  doc.sheet_data["parts"].push_back(std::move(placed));
  doc.dirty = true;
  desktop::refresh_main(s, static_cast<std::size_t>(main.instance));
}

}  // namespace

void open_panel(State& s, std::size_t index) {
  ComponentsPanel& panel = s.instances[index].components;
  // Opening an open panel again keeps its window handles, so a host handle already given out still
  // works in ui_tree.
  if (!panel.open) {
    panel.open = true;
    panel.panel_hwnd = desktop::next_hwnd(s);
    panel.host_hwnd = desktop::next_hwnd(s);
  }
  desktop::refresh_main(s, index);
}

std::optional<OpResult> ui_tree(State& s, std::int64_t hwnd) {
  for (const Instance& inst : s.instances) {
    if (!inst.running || !inst.components.open || inst.components.host_hwnd != hwnd) continue;
    const Window* main = desktop::window(s, inst.main_hwnd);
    if (main == nullptr) return std::nullopt;
    const Layout at = layout_of(*main);
    json children = json::array();
    children.push_back({{"name", "Search"}, {"role", "Edit"}, {"automationId", "TextBoxSearchAdv"},
                        {"value", inst.components.text}, {"rect", node_rect(at.search)}, {"children", json::array()}});
    json rows = json::array();
    // Until the results are due the "Results" text is missing and the grid has no rows, which a
    // reader of the tree can tell from "Results: 0".
    if (const auto shown = shown_rows(inst)) {
      children.push_back({{"name", fmt::format("Results: {}", shown->size())}, {"role", "Text"}, {"rect", node_rect(at.results)},
                          {"children", json::array()}});
      for (std::size_t i = 0; i < shown->size(); ++i) {
        const json& part = inst.workspace_parts[(*shown)[i]];
        const std::string name =
            text_of(part, "name") + "; " + text_of(part, "description") + "; " + text_of(part, "footprint");
        rows.push_back({{"name", name}, {"role", "DataItem"}, {"rect", node_rect(at.row(i))},
                        {"children", json::array({{{"name", text_of(part, "name")}, {"role", "Text"}}})}});
      }
    }
    children.push_back({{"name", "Components"}, {"role", "DataGrid"}, {"automationId", "ComponentsGrid"},
                        {"rect", node_rect(at.grid)}, {"children", std::move(rows)}});
    return relay::ok({{"root", {{"name", "Components"}, {"role", "Pane"}, {"rect", node_rect(at.panel)},
                                {"children", std::move(children)}}}});
  }
  return std::nullopt;
}

OpResult click(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd").value_or(0);
  const auto x = int_of(args, "x").value_or(0), y = int_of(args, "y").value_or(0);
  // The wizard has first refusal; a click it takes changes neither the panel's focus nor its drop
  // point.
  if (auto on_wizard = m.store().with([&](State& s) { return wizard::click(s, hwnd, x, y); })) return std::move(*on_wizard);
  const bool taken = m.store().with([&](State& s) {
    Window* main = nullptr;
    Instance* inst = instance_of_main(s, hwnd, &main);
    if (inst == nullptr) return false;
    ComponentsPanel& panel = inst->components;
    if (panel.open && inside(layout_of(*main).search, x, y)) {
      panel.focused = true;
      panel.selected_all = false;
      return true;
    }
    // A click elsewhere in the main window takes the focus from the search box, whether or not it
    // also sets a drop point.
    panel.focused = false;
    if (panel.armed && inside(desktop::sheet_view_rect(main->rect), x, y)) {
      // Nothing is placed yet, so a second click before Escape just moves the drop point.
      panel.drop = std::pair{x, y};
      return true;
    }
    return false;
  });
  if (taken) return relay::ok({{"clicked", true}, {"x", x}, {"y", y}});
  return changeorder::click(m, args);
}

OpResult double_click(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd").value_or(0);
  const auto x = int_of(args, "x").value_or(0), y = int_of(args, "y").value_or(0);
  return m.store().with([&](State& s) {
    if (!desktop::window(s, hwnd)) return relay::no_window(hwnd);
    Window* main = nullptr;
    if (Instance* inst = instance_of_main(s, hwnd, &main); inst != nullptr && inst->components.open) {
      if (const auto shown = shown_rows(*inst)) {
        const Layout at = layout_of(*main);
        for (std::size_t i = 0; i < shown->size(); ++i) {
          if (!inside(at.row(i), x, y)) continue;
          // Stores the index in workspace_parts, not the row number: if the search found parts 3
          // and 8, the second row arms 8.
          inst->components.armed = (*shown)[i];
          // An older drop point must not serve the new part, or Escape would place it without a
          // fresh click.
          inst->components.drop.reset();
          return relay::ok({{"doubleClicked", true}, {"x", x}, {"y", y}});
        }
      }
    }
    // A double-click that hits no row gets the same answer but arms nothing.
    return relay::ok({{"doubleClicked", true}, {"x", x}, {"y", y}});
  });
}

OpResult type(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd").value_or(0);
  const std::string text = text_of(args, "text");
  return m.store().with([&](State& s) {
    if (!desktop::window(s, hwnd)) return relay::no_window(hwnd);
    if (Instance* inst = instance_of_main(s, hwnd); inst != nullptr && inst->components.focused) {
      ComponentsPanel& panel = inst->components;
      // After Ctrl+A the typed text replaces the old one, otherwise it is appended: "10k" then "
      // 0603" gives "10k 0603".
      panel.text = panel.selected_all ? text : panel.text + text;
      panel.selected_all = false;
    }
    // The answer counts the bytes sent, even when the search box had no focus and took none of
    // them.
    return relay::ok({{"typed", text.size()}});
  });
}

OpResult press_key(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd").value_or(0);
  const std::string key = key_of(args);
  const std::string lower = ascii_lower(key);
  if (auto on_wizard = m.store().with([&](State& s) { return wizard::press_key(s, hwnd, key); })) return std::move(*on_wizard);
  // A placement ending needs the sheet's model, read from its file first.
  const bool placing = lower == "escape" && m.store().with([&](State& s) {
    const Instance* inst = instance_of_main(s, hwnd);
    return inst != nullptr && inst->components.armed && inst->components.drop;
  });
  if (placing) {
    const std::string command = "sch_dump";
    const json params = json::object();
    const std::optional<std::string> payload;
    commands::load_current_sheet(m, {command, params, payload});
  }
  // The instance is looked up again because the loading ran between the two store callbacks.
  const bool taken = m.store().with([&](State& s) {
    Window* main = nullptr;
    Instance* inst = instance_of_main(s, hwnd, &main);
    if (inst == nullptr) return false;
    ComponentsPanel& panel = inst->components;
    // Tested before the focus, so Escape ends a placement even though the click in the sheet view
    // took the focus away.
    if (lower == "escape" && panel.armed) {
      if (panel.drop) {
        place(s, *inst, *main);
      } else {
        panel.armed.reset();
      }
      return true;
    }
    if (!panel.focused) return false;
    if (lower == "ctrl+a") panel.selected_all = true;
    if (lower == "enter") {
      // Takes a copy, so later typing leaves the shown results alone until the next Enter.
      panel.query = panel.text;
      panel.results_due = std::chrono::steady_clock::now() + inst->search_delay;
    }
    // While the search box has focus, each remaining key counts as taken, even one without effect
    // here, and is not forwarded.
    return true;
  });
  if (taken) return relay::ok({{"pressed", key}});
  // The key goes on under "key" even if it came from "keys", and arguments that are no object are
  // replaced by an empty one.
  json forwarded = args.is_object() ? args : json::object();
  forwarded["key"] = key;
  return changeorder::press_key(m, forwarded);
}

}  // namespace standin::components
