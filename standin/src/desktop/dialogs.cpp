// Dialogs of the played instances: a modal one disables its instance's main
// window until it closes; pressing a button closes it, and the button of a
// save prompt decides how the close it held back goes on.
#include <algorithm>

#include "desktop/model.hpp"

namespace standin::desktop {

// The owner is the first running instance, or the first running one with box.pid when that is set.
// With no match nothing in the state changes and the result is empty.
std::optional<std::int64_t> raise_dialog(State& s, const DialogSpec& box) {
  int owner = -1;
  for (std::size_t i = 0; i < s.instances.size(); ++i) {
    if (!s.instances[i].running) continue;
    if (!box.pid || static_cast<std::uint32_t>(s.instances[i].holder.pid) == *box.pid) {
      owner = static_cast<int>(i);
      break;
    }
  }
  if (owner < 0) return std::nullopt;
  const Instance& inst = s.instances[static_cast<std::size_t>(owner)];
  Window* main = window(s, inst.main_hwnd);
  // A minimised main window's rect is only its parking place, so the dialog is centred on the
  // restored one. For kDefaultMain the centre is (900, 510), which puts the dialog at 690, 420,
  // 1110, 600.
  const Rect around = main ? (main->minimized ? main->restored : main->rect) : kDefaultMain;
  const std::int64_t cx = (around.left + around.right) / 2;
  const std::int64_t cy = (around.top + around.bottom) / 2;
  Window d;
  d.hwnd = next_hwnd(s);
  d.pid = static_cast<std::uint32_t>(inst.holder.pid);
  d.thread_id = d.pid;
  d.class_name = box.class_name;
  d.title = box.title;
  d.rect = Rect{cx - 210, cy - 90, cx + 210, cy + 90};
  d.role = Role::dialog;
  d.instance = owner;
  d.modal = box.modal;
  d.buttons = box.buttons;
  const bool standard = box.class_name == "#32770";
  d.children.push_back({next_hwnd(s), standard ? "Static" : "TStaticText", box.body,
                        Rect{d.rect.left + 16, d.rect.top + 40, d.rect.right - 16, d.rect.top + 110}, true, {}});
  for (std::size_t i = 0; i < box.buttons.size(); ++i) {
    // Buttons fill up towards the right edge in their given order. With two buttons and a right
    // edge of 1110, x is 914 and then 1004; each is 80 wide with a gap of 10.
    const std::int64_t x = d.rect.right - 16 - static_cast<std::int64_t>(box.buttons.size() - i) * 90;
    d.children.push_back({next_hwnd(s), standard ? "Button" : "TButton", box.buttons[i],
                          Rect{x, d.rect.bottom - 40, x + 80, d.rect.bottom - 14}, true, {}});
  }
  // close_dialog undoes this once the instance's last modal dialog is gone.
  if (box.modal && main) main->enabled = false;
  // A program's new dialog appears above its own windows; it does not take the foreground.
  const auto at = std::ranges::find_if(s.windows, [owner](const Window& w) { return w.instance == owner; });
  const std::int64_t hwnd = d.hwnd;
  s.windows.insert(at, std::move(d));
  return hwnd;
}

// Labels are compared through plain_label, so "yes" presses "&Yes". An unknown label leaves the
// dialog open.
bool press_button(State& s, std::int64_t hwnd, std::string_view button) {
  Window* w = window(s, hwnd);
  if (!w || w->role != Role::dialog) return false;
  const std::string wanted = plain_label(button);
  const auto label = std::ranges::find_if(w->buttons, [&](const std::string& b) { return plain_label(b) == wanted; });
  if (label == w->buttons.end()) return false;
  // Both values are copied now because close_dialog removes the window that w points at.
  const bool save_prompt = w->save_prompt;
  const int owner = w->instance;
  s.pressed[hwnd] = wanted;
  close_dialog(s, hwnd);
  // "cancel" drops the held-back close. "yes" marks every document of the instance as saved, not
  // just the one the prompt named, while another answer closes with the dirty flags as they are.
  if (save_prompt && owner >= 0 && wanted != "cancel") {
    auto& inst = s.instances[static_cast<std::size_t>(owner)];
    if (wanted == "yes") {
      for (auto& doc : inst.documents) doc.dirty = false;
    }
    finish_close(s, static_cast<std::size_t>(owner));
  }
  return true;
}

// The dialog is removed before the modal check, otherwise it would count itself and the main
// window would stay disabled.
void close_dialog(State& s, std::int64_t hwnd) {
  Window* w = window(s, hwnd);
  if (!w || w->role != Role::dialog) return;
  const int owner = w->instance;
  remove_window(s, hwnd);
  if (owner < 0) return;
  const bool still_modal =
      std::ranges::any_of(s.windows, [owner](const Window& x) { return x.instance == owner && x.modal; });
  if (Window* main = window(s, s.instances[static_cast<std::size_t>(owner)].main_hwnd); main && !still_modal) {
    main->enabled = true;
  }
}

}  // namespace standin::desktop
