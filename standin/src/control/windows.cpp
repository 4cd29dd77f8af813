// Windows changed from outside (minimised, hung, in front, added) and the
// whole desktop's state.
#include "control/table.hpp"
#include "fields.hpp"

namespace standin::control {

namespace {

using nlohmann::json;

json set_minimized(Machine& m, const json& request) {
  const auto hwnd = int_of(request, "hwnd");
  // Without an hwnd the && stops before *hwnd is read, so the reply is done(false), the same as
  // when the machine reports no change.
  return done(hwnd && m.set_minimized(*hwnd, bool_of(request, "minimized", true)));
}

// "hung" defaults to true, so a request with just an hwnd hangs the window; send false to undo it.
json set_hung(Machine& m, const json& request) {
  const auto hwnd = int_of(request, "hwnd");
  return done(hwnd && m.set_hung(*hwnd, bool_of(request, "hung", true)));
}

json set_foreground(Machine& m, const json& request) {
  const auto hwnd = int_of(request, "hwnd");
  return done(hwnd && m.set_foreground(*hwnd));
}

json add_window(Machine& m, const json& request) {
  // The reply has an hwnd in either case: when nothing was added it is 0 and "ok" is false.
  const auto added = m.add_window(request);
  return {{"hwnd", added.value_or(0)}, {"ok", added.has_value()}};
}

json state(Machine& m, const json&) {
  json pids = json::array();
  for (const auto pid : m.instance_pids()) pids.push_back(pid);
  return {{"foreground", m.foreground()}, {"instances", pids}, {"ok", true}, {"windows", m.desktop_windows()["windows"]}};
}

constexpr Row<Handler> kRows[] = {
    {"set_minimized", set_minimized},
    {"set_hung", set_hung},
    {"set_foreground", set_foreground},
    {"add_window", add_window},
    {"state", state},
};

}  // namespace

Rows window_actions() { return kRows; }

}  // namespace standin::control
