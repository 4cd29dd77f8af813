// The desktop's top-level windows through the relay: lists, the foreground,
// raising, window states and the taskbar button's overlay, progress and flash.
#include <fmt/format.h>

#include <algorithm>

#include "desktop/model.hpp"
#include "fields.hpp"
#include "relay/table.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::relay {

namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;

OpResult enum_windows(Machine& m, const json& args) {
  std::vector<std::int64_t> pids;
  // Without a `pids` array every window is listed, hidden ones included. An array that is empty or
  // holds no integer still counts as a filter, and then no window matches.
  const bool filtered = args.is_object() && args.contains("pids") && args["pids"].is_array();
  if (filtered) {
    for (const auto& p : args["pids"]) {
      if (p.is_number_integer()) pids.push_back(p.get<std::int64_t>());
    }
  }
  return m.store().with([&](State& s) {
    json list = json::array();
    for (const auto& w : s.windows) {
      // The pid is widened to the element type of `pids`, since the search compares like with
      // like.
      if (!filtered || std::ranges::find(pids, static_cast<std::int64_t>(w.pid)) != pids.end()) {
        list.push_back(desktop::window_record(w));
      }
    }
    return ok({{"windows", std::move(list)}});
  });
}

// The visible windows whose title holds `wanted` (ASCII case aside).
OpResult visible_windows(Machine& m, const std::string& wanted) {
  // Only the title is lowered here, so `wanted` must already be in lower case: "Board" would match
  // nothing, while "board" finds "Main Board".
  return m.store().with([&](State& s) {
    json list = json::array();
    for (const auto& w : s.windows) {
      if (!w.visible || ascii_lower(w.title).find(wanted) == std::string::npos) continue;
      list.push_back({{"className", w.class_name}, {"hwnd", w.hwnd}, {"pid", w.pid}, {"title", w.title}});
    }
    return ok({{"windows", std::move(list)}});
  });
}

// Empty text is found at the start of any title, so this lists every visible window, untitled ones
// too.
OpResult list_windows(Machine& m, const json&) { return visible_windows(m, ""); }

OpResult find_window(Machine& m, const json& args) {
  return visible_windows(m, ascii_lower(text_of(args, "titleContains")));
}

OpResult get_foreground(Machine& m, const json&) {
  return m.store().with([](State& s) {
    const Window* w = desktop::window(s, s.foreground);
    // Having no foreground window is an answer rather than a failure: the handle and pid are 0 and
    // the title is empty.
    if (!w) return ok({{"hwnd", 0}, {"pid", 0}, {"title", ""}});
    return ok({{"hwnd", w->hwnd}, {"pid", w->pid}, {"title", w->title}});
  });
}

OpResult set_window_state(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  const std::string state = text_of(args, "state");
  return m.store().with([&](State& s) {
    Window* w = hwnd ? desktop::window(s, *hwnd) : nullptr;
    if (!w) return no_window(hwnd);
    if (state == "restore") {
      // Restoring a window activates it, as ShowWindow does.
      desktop::raise(s, *hwnd, true);
    } else if (state == "minimize") {
      desktop::minimize(s, *w);
    } else if (state == "maximize") {
      // Restoring comes first, so that nothing it does to the rectangle can replace the maximized
      // one set below.
      desktop::restore(*w);
      const Rect& screen = desktop::kScreen;
      // The window covers the screen except for the lowest 40 units: with a screen bottom of 1080
      // it would end at 1040.
      w->rect = Rect{screen.left, screen.top, screen.right, screen.bottom - 40};
      desktop::raise(s, *hwnd, true);
    } else if (state == "bottom") {
      desktop::to_bottom(s, *hwnd);
    } else if (state == "top") {
      // Passes false where restore and maximize pass true, so the window is raised without asking
      // for activation.
      desktop::raise(s, *hwnd, false);
    } else {
      // An unknown state is refused before anything about the window has changed.
      return failure("bad_state", fmt::format("unknown window state '{}'", state));
    }
    return ok({{"hwnd", *hwnd}, {"state", state}});
  });
}

OpResult raise_window(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  return m.store().with([&](State& s) {
    // The handle is tested first, because the lookup dereferences it.
    if (!hwnd || !desktop::window(s, *hwnd)) return no_window(hwnd);
    desktop::raise(s, *hwnd, true);
    return ok({{"hwnd", *hwnd}, {"raised", true}});
  });
}

OpResult taskbar(Machine& m, const json& args) {
  const auto hwnd = int_of(args, "hwnd");
  return m.store().with([&](State& s) {
    Window* w = hwnd ? desktop::window(s, *hwnd) : nullptr;
    if (!w) return no_window(hwnd);
    // Each key is handled on its own, and one that is absent keeps its earlier value. An overlay
    // that is not an object is ignored; the badge "none" removes the stored overlay.
    if (args.contains("overlay") && args["overlay"].is_object()) {
      if (text_of(args["overlay"], "badge") == "none") {
        w->taskbar.erase("overlay");
      } else {
        w->taskbar["overlay"] = args["overlay"];
      }
    }
    // Progress and flash are stored just as given, so a null is kept as a value and does not erase
    // the key.
    if (args.contains("progress")) w->taskbar["progress"] = args["progress"];
    if (args.contains("flash")) w->taskbar["flash"] = args["flash"];
    return ok({{"message", "Taskbar updated"}});
  });
}

// Raising and bringing to front share one handler, so both names give the same effect and the same
// answer.
constexpr Row<Handler> kRows[] = {
    {"desktop_enum_windows", enum_windows},
    {"desktop_list_windows", list_windows},
    {"desktop_find_window", find_window},
    {"desktop_get_foreground", get_foreground},
    {"desktop_set_window_state", set_window_state},
    {"desktop_raise_window", raise_window},
    {"desktop_bring_to_front", raise_window},
    {"desktop_taskbar", taskbar},
};

}  // namespace

Rows window_operations() { return kRows; }

}  // namespace standin::relay
