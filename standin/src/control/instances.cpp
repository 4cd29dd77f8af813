// The instances' lives: wedged shutdowns, the launch delay, X2.exe helpers
// left behind, their workspaces, and the "-R" requests they took over.
#include "control/table.hpp"
#include "fields.hpp"

namespace standin::control {

namespace {

using nlohmann::json;

json wedge_shutdown(Machine& m, const json& request) {
  const auto pid = int_of(request, "pid");
  return done(pid && m.wedge_shutdown(static_cast<std::uint32_t>(*pid), bool_of(request, "wedge", true)));
}

json set_launch_delay(Machine& m, const json& request) {
  const auto delay = std::chrono::milliseconds(int_of(request, "ms").value_or(0));
  m.store().with([delay](State& s) { s.launch_delay = delay; });
  return done(true);
}

json leave_helper(Machine& m, const json& request) { return m.leave_helper(text_of(request, "argument")); }

json workspace_state(Machine& m, const json&) { return m.workspace_state(); }

json forwarded(Machine& m, const json&) { return {{"forwarded", m.forwarded()}, {"ok", true}}; }

constexpr Row<Handler> kRows[] = {
    {"wedge_shutdown", wedge_shutdown},
    {"set_launch_delay", set_launch_delay},
    {"leave_helper", leave_helper},
    {"workspace_state", workspace_state},
    {"forwarded", forwarded},
};

}  // namespace

Rows instance_actions() { return kRows; }

}  // namespace standin::control
