// The played desktop's windows: the Z order (top first), the foreground, and
// the records the desktop and the relay report of them.
#include <algorithm>

#include "desktop/model.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::desktop {

using nlohmann::json;

// The pointer refers to the element inside s.windows, so look the window up again after windows
// are added, removed or reordered. It is null for an unknown handle.
Window* window(State& s, std::int64_t hwnd) {
  const auto it = std::ranges::find(s.windows, hwnd, &Window::hwnd);
  return it == s.windows.end() ? nullptr : &*it;
}

std::int64_t next_hwnd(State& s) {
  // The counter moves on before it is returned, so each call gives a new handle, 18 above the
  // last.
  s.hwnd_counter += 0x12;
  return s.hwnd_counter;
}

void remove_window(State& s, std::int64_t hwnd) {
  std::erase_if(s.windows, [hwnd](const Window& w) { return w.hwnd == hwnd; });
  // Picked after the erase, so the removed window cannot be chosen again.
  if (s.foreground == hwnd) pick_foreground(s);
}

// Without activate only the order changes: a minimised window stays minimised and the foreground
// stays where it is.
void raise(State& s, std::int64_t hwnd, bool activate) {
  const auto it = std::ranges::find(s.windows, hwnd, &Window::hwnd);
  if (it == s.windows.end()) return;
  Window w = std::move(*it);
  s.windows.erase(it);
  if (activate && w.minimized) restore(w);
  s.windows.insert(s.windows.begin(), std::move(w));
  if (activate) s.foreground = hwnd;
}

void to_bottom(State& s, std::int64_t hwnd) {
  const auto it = std::ranges::find(s.windows, hwnd, &Window::hwnd);
  if (it == s.windows.end()) return;
  Window w = std::move(*it);
  s.windows.erase(it);
  // Like SetWindowPos to the bottom: the order changes, the activation does not.
  s.windows.push_back(std::move(w));
}

void restore(Window& w) {
  if (!w.minimized) return;
  w.minimized = false;
  w.rect = w.restored;
}

void minimize(State& s, Window& w) {
  // A second minimise must stop here, or it would save the parking place as the restored
  // rectangle.
  if (w.minimized) return;
  w.restored = w.rect;
  w.rect = kMinimised;
  w.minimized = true;
  // The minimized flag is already set, so pick_foreground passes over this window.
  if (s.foreground == w.hwnd) pick_foreground(s);
}

// Relies on s.windows being ordered top first. The foreground is 0 when no window qualifies; a
// disabled window still does.
void pick_foreground(State& s) {
  s.foreground = 0;
  for (const auto& w : s.windows) {
    if (w.visible && !w.minimized) {
      s.foreground = w.hwnd;
      return;
    }
  }
}

json rect_json(const Rect& r) { return {{"bottom", r.bottom}, {"left", r.left}, {"right", r.right}, {"top", r.top}}; }

json window_record(const Window& w) {
  return {{"className", w.class_name}, {"enabled", w.enabled}, {"hwnd", w.hwnd},     {"pid", w.pid},
          {"rect", rect_json(w.rect)}, {"title", w.title},     {"visible", w.visible}};
}

json child_json(const ChildWindow& c) {
  json children = json::array();
  for (const auto& cc : c.children) children.push_back(child_json(cc));
  return {{"children", std::move(children)}, {"className", c.class_name}, {"hwnd", c.hwnd},
          {"rect", rect_json(c.rect)},       {"text", c.text},            {"visible", c.visible}};
}

// Each "&" is dropped wherever it stands, so "&Yes" and "YES" both become "yes".
std::string plain_label(std::string_view label) {
  std::string out;
  for (const char c : label) {
    if (c != '&') out += c;
  }
  return eda_checks::text::ascii_lower(out);
}

}  // namespace standin::desktop
