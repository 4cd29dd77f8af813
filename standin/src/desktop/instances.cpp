// Played Zeziru instances: their main and hidden windows, the main window's
// title and children, opening documents, closes that a dialog or a halted
// script holds back, and ends.
#include <fmt/format.h>

#include <algorithm>

#include "desktop/model.hpp"
#include "fields.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::desktop {

using nlohmann::json;

// Rebuilds the title and the whole child list from the instance, so call it after changing
// documents, focus or panels. A title set on the instance wins, then the focused document's name
// before the program name, then the program name alone. It does nothing once the main window is
// gone.
void refresh_main(State& s, std::size_t index) {
  Instance& inst = s.instances[index];
  Window* main = window(s, inst.main_hwnd);
  if (!main) return;
  std::string base = "Zeziru Designer";
  if (!inst.edition.empty()) base += " " + inst.edition;
  if (!inst.version.empty()) base += " (" + inst.version + ")";
  if (inst.title) {
    main->title = *inst.title;
  } else if (inst.focused < inst.documents.size()) {
    main->title = inst.documents[inst.focused].name + " - " + base;
  } else {
    main->title = base;
  }
  // Children are laid out from the restored place, so a minimised window does not drag them to its
  // parking position.
  const Rect r = main->minimized ? main->restored : main->rect;
  const auto keep_hwnd = [&](std::size_t i) {
    return i < main->children.size() ? main->children[i].hwnd : next_hwnd(s);
  };
  std::vector<ChildWindow> children;
  children.push_back({keep_hwnd(0), "TStatusBar", "Ready", Rect{r.left, r.bottom - 24, r.right, r.bottom}, true, {}});
  for (std::size_t i = 0; i < inst.documents.size(); ++i) {
    const auto& doc = inst.documents[i];
    const std::int64_t x = r.left + 8 + static_cast<std::int64_t>(i) * 160;
    children.push_back({keep_hwnd(i + 1), "TDocumentTab", doc.name + (doc.dirty ? " *" : ""),
                        Rect{x, r.top + 60, x + 150, r.top + 84}, true, {}});
  }
  // The docked panels' tabs along the bottom of the left dock; one is in front.
  for (std::size_t i = 0; i < inst.panels.size(); ++i) {
    const std::int64_t x = r.left + 8 + static_cast<std::int64_t>(i) * 100;
    children.push_back({keep_hwnd(children.size()), "TDockTab", inst.panels[i],
                        Rect{x, r.bottom - 52, x + 96, r.bottom - 30}, true, {}, inst.panels[i] == inst.front_panel});
  }
  // The current sheet's graphical view, and the Components panel once opened
  // (a docked TXPPanel whose content is a WPF host window).
  const bool on_sheet = inst.focused < inst.documents.size() && !inst.documents[inst.focused].sheet.empty();
  if (on_sheet) {
    // The handle is made on first use and kept on the instance, so the view has the same one when
    // the focus leaves a sheet and comes back.
    if (inst.sheet_view_hwnd == 0) inst.sheet_view_hwnd = next_hwnd(s);
    children.push_back({inst.sheet_view_hwnd, "TSCHView_GraphicalForm", inst.documents[inst.focused].name,
                        sheet_view_rect(r), true, {}});
  }
  if (inst.components.open) {
    const Rect panel = components_panel_rect(r);
    ChildWindow host{inst.components.host_hwnd, "HwndWrapper[X2.exe;;5c4a7e1b-0d2f-4f0e-9a57-31c2b0a1e6d4]", "", panel, true, {}};
    children.push_back({inst.components.panel_hwnd, "TXPPanel", "Components", panel, true, {std::move(host)}});
  }
  // The old list is replaced only at the end, since keep_hwnd reads its handles while the new one
  // is built.
  main->children = std::move(children);
}

// For kDefaultMain this gives 108, 150, 1290, 900, and the Components panel gets 1300, 150, 1692,
// 900: side by side with a gap of 10.
Rect sheet_view_rect(const Rect& main) { return {main.left + 8, main.top + 90, main.right - 410, main.bottom - 60}; }
Rect components_panel_rect(const Rect& main) { return {main.right - 400, main.top + 90, main.right - 8, main.bottom - 60}; }

// The instance's holder must already have its pid, since both windows copy it. The two windows
// join at the bottom of the Z order, main above hidden.
void create_windows(State& s, std::size_t index, const json& fields) {
  Instance& inst = s.instances[index];
  const auto pid = static_cast<std::uint32_t>(inst.holder.pid);
  Window main;
  main.hwnd = next_hwnd(s);
  main.pid = pid;
  main.thread_id = pid;  // the main thread of a process has the process's id
  main.class_name = "TDocumentForm";
  main.rect = rect_of(fields, "rect", kDefaultMain);
  main.restored = main.rect;
  main.role = Role::main;
  main.instance = static_cast<int>(index);
  main.hung = bool_of(fields, "hung", false);
  inst.main_hwnd = main.hwnd;

  Window app;  // the application's hidden window, as every program of its kind has
  app.hwnd = next_hwnd(s);
  app.pid = pid;
  app.thread_id = pid;
  app.class_name = "TApplication";
  app.title = "Zeziru Designer";
  app.visible = false;
  app.role = Role::hidden;
  app.instance = main.instance;

  const bool in_front = bool_of(fields, "foreground", false);
  const bool minimised = bool_of(fields, "minimized", false);
  const std::int64_t main_hwnd = main.hwnd;
  s.windows.push_back(std::move(main));
  s.windows.push_back(std::move(app));
  // This has to follow the push_back, because refresh_main finds the window by its handle in
  // s.windows.
  refresh_main(s, index);
  // Looked up again because main was moved into the list. Minimising comes before raising, and
  // raising with activation restores, so a request with both flags ends up in front and not
  // minimised.
  if (minimised) minimize(s, *window(s, main_hwnd));
  if (in_front) raise(s, main_hwnd, true);
}

// The instance keeps its slot in s.instances with running false, so the indexes that other windows
// hold in their instance field stay right.
void end_instance(State& s, std::size_t index) {
  Instance& inst = s.instances[index];
  const int i = static_cast<int>(index);
  std::erase_if(s.windows, [i](const Window& w) { return w.instance == i; });
  if (inst.launched) {
    // Not a child of the stand-in: it is told to end and reaped by its starter.
    if (inst.holder.pid > 0) s.to_terminate.push_back(inst.holder.pid);
  } else {
    s.retired.push_back(inst.holder);
  }
  // The holder is cleared only after its pid or a copy of it was handed over above; clearing it
  // first would lose the process.
  inst.holder = Holder{};
  inst.running = false;
  // A new foreground is picked only when the current one no longer exists, so ending a background
  // instance does not move it.
  if (!window(s, s.foreground)) pick_foreground(s);
}

// Asks nothing about modal dialogs or unsaved documents; close_main and press_button settle those
// before they call it.
void finish_close(State& s, std::size_t index) {
  Instance& inst = s.instances[index];
  if (!inst.wedge_shutdown) {
    end_instance(s, index);
    return;
  }
  // The shutdown hangs half-way: the windows are gone, the process is not.
  const int i = static_cast<int>(index);
  std::erase_if(s.windows, [i](const Window& w) { return w.instance == i; });
  // running and the holder stay as they are, so first_running still finds the instance, but it has
  // no main window left to close.
  inst.main_hwnd = 0;
  if (!window(s, s.foreground)) pick_foreground(s);
}

// The checks run in order: a missing or hung window ignores the close, then an open modal dialog
// or a halted script holds it back, then a dirty document raises a prompt. Only when none applies
// does the instance close at once.
void close_main(State& s, int owner) {
  if (owner < 0) return;
  auto& inst = s.instances[static_cast<std::size_t>(owner)];
  Window* w = window(s, inst.main_hwnd);
  if (!w || w->hung) return;
  const bool modal_open =
      std::ranges::any_of(s.windows, [owner](const Window& x) { return x.instance == owner && x.modal; });
  if (modal_open) return;  // the modal loop holds the close back
  if (!s.parked_script.empty() && s.parked_instance == owner) return;  // a halted script holds it back too
  const auto dirty = std::ranges::find_if(inst.documents, &Document::dirty);
  if (dirty != inst.documents.end()) {
    DialogSpec prompt;
    // The pid makes raise_dialog choose this instance instead of the first running one.
    prompt.pid = w->pid;
    prompt.title = "Confirm";
    prompt.body = fmt::format("Save changes to {}?", dirty->name);
    prompt.buttons = {"&Yes", "&No", "Cancel"};
    // The save_prompt mark is what lets press_button go on to finish_close; without it an answer
    // would only close the dialog.
    if (const auto h = raise_dialog(s, prompt)) window(s, *h)->save_prompt = true;
  } else {
    finish_close(s, static_cast<std::size_t>(owner));
  }
}

// A document is recognised by its file name alone, ignoring ASCII case: after "C:\a\Main.SchDoc",
// opening "D:\b\main.schdoc" focuses the first one and keeps its path.
void open_document(State& s, std::size_t index, const std::string& path) {
  Instance& inst = s.instances[index];
  const auto cut = path.find_last_of("\\/");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  auto open = std::ranges::find_if(inst.documents,
                                   [&](const Document& d) { return eda_checks::text::iequals_ascii(d.name, name); });
  if (open == inst.documents.end()) {
    inst.documents.push_back(Document{name, path, false, {}});
    // push_back can invalidate iterators, so open is taken afresh before the focus index is worked
    // out from it.
    open = inst.documents.end() - 1;
  }
  inst.focused = static_cast<std::size_t>(open - inst.documents.begin());
  refresh_main(s, index);
}

Instance* first_running(State& s) {
  const auto it = std::ranges::find_if(s.instances, &Instance::running);
  return it == s.instances.end() ? nullptr : &*it;
}

// The running test keeps out ended instances, whose holder has been reset.
Instance* instance_of_pid(State& s, std::int64_t pid) {
  const auto it = std::ranges::find_if(s.instances, [pid](const Instance& inst) {
    return inst.running && inst.holder.pid == pid;
  });
  return it == s.instances.end() ? nullptr : &*it;
}

bool end_helper(State& s, std::int64_t pid) {
  const auto it = std::ranges::find_if(s.helpers, [pid](const Holder& h) { return h.pid == pid; });
  if (it == s.helpers.end()) return false;
  // The holder is copied to s.retired before the erase invalidates the iterator.
  s.retired.push_back(*it);
  s.helpers.erase(it);
  return true;
}

bool is_project_name(const std::string& name) {
  // The suffixes below are in lower case, so the name has to be lowered first: "Main.PrjPcb"
  // counts as a project.
  const std::string lower = eda_checks::text::ascii_lower(name);
  return lower.ends_with(".prjpcb") || lower.ends_with(".prjscr") || lower.ends_with(".libpkg");
}

json open_projects(const Instance& inst) {
  json projects = json::array();
  for (const auto& doc : inst.documents) {
    // A project document without a path is listed by its name.
    if (is_project_name(doc.name)) projects.push_back(doc.path.empty() ? doc.name : doc.path);
  }
  if (!inst.agent_project.empty()) projects.push_back(inst.agent_project);
  return projects;
}

}  // namespace standin::desktop
