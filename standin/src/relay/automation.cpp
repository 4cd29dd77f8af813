// UI Automation over a window's child controls: finding them, reading their
// texts, clicking buttons, selecting dock tabs and expanding the main
// window's workspace menu item.
#include <fmt/format.h>

#include <algorithm>

#include "changeorder.hpp"
#include "components.hpp"
#include "desktop/model.hpp"
#include "exports.hpp"
#include "fields.hpp"
#include "relay/table.hpp"
#include "eda_base/text_ascii.hpp"
#include "tools.hpp"
#include "wizard.hpp"

namespace standin::relay {

namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;

// The UI Automation role of a child control, by its window class.
std::string control_role(const ChildWindow& c) {
  if (c.class_name == "TButton") return "button";
  if (c.class_name == "TStaticText") return "text";
  if (c.class_name == "TDockTab") return "tab item";
  return "pane";
}

OpResult find_controls(Machine& m, const json& args) {
  if (auto exported = exports::find_controls(m, args)) return std::move(*exported);
  const auto hwnd = int_of(args, "hwnd");
  const std::string role = text_of(args, "role");
  const std::string name = ascii_lower(text_of(args, "name"));
  const auto max = int_of(args, "maxResults");
  return m.store().with([&](State& s) {
    if (auto wizard = hwnd ? wizard::find_controls(s, *hwnd, args) : std::nullopt) return std::move(*wizard);
    const Window* w = hwnd ? desktop::window(s, *hwnd) : nullptr;
    if (!w) return no_window(hwnd);
    json matches = json::array();
    for (const auto& c : w->children) {
      const std::string r = control_role(c);
      if (!role.empty() && r != role) continue;
      if (!name.empty() && ascii_lower(desktop::plain_label(c.text)).find(name) == std::string::npos) continue;
      if (max && static_cast<std::int64_t>(matches.size()) >= *max) break;
      json match = {{"automationId", ""}, {"enabled", w->enabled}, {"name", c.text}, {"rect", desktop::rect_json(c.rect)},
                    {"role", r}};
      if (c.selected) match["selected"] = *c.selected;
      matches.push_back(std::move(match));
    }
    return ok({{"matches", std::move(matches)}});
  });
}

// Selects a dock tab by its caption through its selection pattern, which
// brings the panel to the front of its dock without raising the window. The
// relay gates it behind the shell approval grant.
OpResult ui_select(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const std::string name = text_of(args, "name");
  return m.store().with([&](State& s) {
    if (!s.approved) {
      return failure("needs_approval",
                     "desktop_ui_select needs the shell approval grant (SHELL commands are not approved)");
    }
    const Window* w = hwnd ? desktop::window(s, *hwnd) : nullptr;
    if (!w) return no_window(hwnd);
    if (auto tool = tools::ui_select(s, *hwnd, name, text_of(args, "role"))) return std::move(*tool);
    const auto tab =
        std::ranges::find_if(w->children, [&](const ChildWindow& c) { return c.selected && c.text == name; });
    if (tab == w->children.end()) {
      return failure("control_not_found", fmt::format("no tab \"{}\" on window {}", name, *hwnd));
    }
    for (std::size_t i = 0; i < s.instances.size(); ++i) {
      if (s.instances[i].main_hwnd != *hwnd) continue;
      s.instances[i].front_panel = name;
      desktop::refresh_main(s, i);
    }
    return ok({{"raised", false}, {"selected", name}});
  });
}

OpResult ui_text(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  return m.store().with([&](State& s) {
    const Window* w = hwnd ? desktop::window(s, *hwnd) : nullptr;
    if (!w) return no_window(hwnd);
    json texts = json::array();
    for (const auto& c : w->children) {
      if (control_role(c) == "text") texts.push_back(c.text);
    }
    return ok({{"texts", std::move(texts)}});
  });
}

// The window's controls as a UI Automation tree: the window at the root, its
// child controls below it, as deep and as many as asked, only the roles of
// `roleFilter` when it lists any.
OpResult ui_tree(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const auto max_nodes = int_of(args, "maxNodes");
  const auto max_depth = int_of(args, "maxDepth");
  std::vector<std::string> roles;
  if (args.is_object() && args.contains("roleFilter") && args["roleFilter"].is_array()) {
    for (const auto& r : args["roleFilter"]) {
      if (r.is_string()) roles.push_back(ascii_lower(r.get<std::string>()));
    }
  }
  return m.store().with([&](State& s) {
    if (auto panel = hwnd ? components::ui_tree(s, *hwnd) : std::nullopt) return std::move(*panel);
    if (auto wizard = hwnd ? wizard::ui_tree(s, *hwnd) : std::nullopt) return std::move(*wizard);
    const Window* w = hwnd ? desktop::window(s, *hwnd) : nullptr;
    if (!w) return no_window(hwnd);
    if (auto order = changeorder::ui_tree(s, *hwnd, args)) return std::move(*order);
    if (auto tool = tools::ui_tree(s, *hwnd, args)) return std::move(*tool);
    json children = json::array();
    std::int64_t nodes = 1;
    if (!max_depth || *max_depth > 0) {
      for (const auto& c : w->children) {
        const std::string role = control_role(c);
        if (!roles.empty() && std::ranges::find(roles, role) == roles.end()) continue;
        if (max_nodes && nodes >= *max_nodes) break;
        children.push_back({{"name", c.text}, {"role", role}, {"children", json::array()}});
        ++nodes;
      }
    }
    return ok({{"root", {{"name", w->title}, {"role", "window"}, {"children", std::move(children)}}}, {"nodes", nodes}});
  });
}

// Presses a button by its exact `name`, or the first button whose label holds
// `contains` (letter case aside) when no name is given; `role` names the kind
// of control pressed, and only buttons are pressed.
OpResult ui_click(Machine& m, const json& args) {
  if (auto wizard = wizard::ui_click(m, args)) return std::move(*wizard);
  if (auto tool = tools::ui_click(m, args)) return std::move(*tool);
  if (auto exported = exports::ui_click(m, args)) return std::move(*exported);
  const auto hwnd = int_of(args, "hwnd");
  std::string name = text_of(args, "name");
  const std::string contains = ascii_lower(text_of(args, "contains"));
  const std::string role = ascii_lower(text_of(args, "role", "button"));
  return m.store().with([&](State& s) {
    const Window* w = hwnd ? desktop::window(s, *hwnd) : nullptr;
    if (!w) return no_window(hwnd);
    if (role != "button") return failure("control_not_found", fmt::format("no {} to click on window {}", role, *hwnd));
    if (auto order = changeorder::ui_click(s, *hwnd, name.empty() ? contains : name)) return std::move(*order);
    if (name.empty() && !contains.empty()) {
      const auto match = std::ranges::find_if(w->buttons, [&](const std::string& b) {
        return desktop::plain_label(b).find(contains) != std::string::npos;
      });
      if (match != w->buttons.end()) name = *match;
    }
    const std::string wanted = name.empty() ? contains : name;
    if (name.empty() || !desktop::press_button(s, *hwnd, name)) {
      return failure("control_not_found", fmt::format("no button \"{}\" on window {}", wanted, *hwnd));
    }
    return ok({{"clicked", name}});
  });
}

// Expands a menu item of a main window. Its workspace menu item reads "Not
// Connected" until Zeziru is connected, and the workspace's name after;
// expanding "Not Connected" opens the workspace picker (once).
OpResult ui_expand(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const std::string name = text_of(args, "name");
  const std::string role = ascii_lower(text_of(args, "role", "menuitem"));
  return m.store().with([&](State& s) {
    const Window* w = hwnd ? desktop::window(s, *hwnd) : nullptr;
    if (!w) return no_window(hwnd);
    const Instance* inst =
        w->role == Role::main && w->instance >= 0 ? &s.instances[static_cast<std::size_t>(w->instance)] : nullptr;
    const std::string item = inst && inst->connected_workspace ? *inst->connected_workspace : "Not Connected";
    if (!inst || role != "menuitem" || ascii_lower(name) != ascii_lower(item)) {
      return failure("element_not_found", fmt::format("no menu item '{}' in window {}", name, *hwnd));
    }
    if (inst->connected_workspace) return ok({{"expanded", true}, {"name", item}});
    const int owner = w->instance;
    const bool open = std::ranges::any_of(s.windows, [owner](const Window& x) {
      return x.instance == owner && x.class_name == "TWorkspacesForm";
    });
    if (!open) {
      DialogSpec picker;
      picker.pid = w->pid;
      picker.title = "Workspaces";
      picker.class_name = "TWorkspacesForm";
      picker.body = "Zeziru 365 workspaces";
      picker.buttons = {};
      picker.modal = false;
      desktop::raise_dialog(s, picker);
    }
    return ok({{"expanded", true}, {"name", item}});
  });
}

// Sets an edit box: an export dialog's file name box, the Import Wizard's file
// name and output folder, or a board tool dialog's edit box.
OpResult ui_set(Machine& m, const json& args) {
  if (auto exported = exports::ui_set(m, args)) return std::move(*exported);
  if (auto wizard = m.store().with([&](State& s) { return wizard::ui_set(s, args); })) return std::move(*wizard);
  return tools::ui_set(m, args);
}

constexpr Row<Handler> kRows[] = {
    {"desktop_find_controls", find_controls},
    {"desktop_ui_select", ui_select},
    {"desktop_ui_text", ui_text},
    {"desktop_ui_click", ui_click},
    {"desktop_ui_tree", ui_tree},
    {"desktop_ui_expand", ui_expand},
    {"desktop_ui_toggle", tools::ui_toggle},
    {"desktop_ui_set", ui_set},
    {"desktop_click", components::click},
    {"desktop_double_click", components::double_click},
    {"desktop_type", components::type},
    {"desktop_press_key", components::press_key},
};

}  // namespace

Rows automation_operations() { return kRows; }

}  // namespace standin::relay
