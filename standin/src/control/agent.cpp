// The scripting engine and its resident agent: running the installed agent
// script, halting the engine inside a script, the loop's settings and
// misbehaviour, and what the agent was asked to run.
#include "control/table.hpp"
#include "fields.hpp"

namespace standin::control {

namespace {

using nlohmann::json;

json run_agent_script(Machine& m, const json& request) { return m.run_agent_script(text_of(request, "script")); }

json agent_state(Machine& m, const json&) { return m.agent_state(); }

json park_engine(Machine& m, const json& request) { return m.park_engine(text_of(request, "script")); }

json agent_settings(Machine& m, const json& request) {
  if (request.contains("idleExitSec") && request["idleExitSec"].is_number() && request["idleExitSec"] >= 0) {
    const auto idle = std::chrono::milliseconds(static_cast<std::int64_t>(request["idleExitSec"].get<double>() * 1000));
    m.store().with([idle](State& s) { s.agent_idle_exit = idle; });
  }
  return {{"ok", true}};
}

json agent_misbehave(Machine& m, const json& request) {
  const auto loop = m.agent().current();
  if (!loop) return {{"error", "no agent loop runs"}, {"ok", false}};
  loop->misbehave(request);
  return {{"ok", true}, {"agent", loop->state()}};
}

json agent_abandon(Machine& m, const json&) {
  const auto loop = m.agent().current();
  if (!loop || !loop->running()) return {{"error", "no agent loop runs"}, {"ok", false}};
  loop->abandon();
  return {{"ok", true}};
}

json agent_processes(Machine& m, const json&) { return {{"ok", true}, {"processes", m.agent_processes()}}; }

constexpr Row<Handler> kRows[] = {
    {"run_agent_script", run_agent_script},
    {"agent_state", agent_state},
    {"park_engine", park_engine},
    {"agent_settings", agent_settings},
    {"agent_misbehave", agent_misbehave},
    {"agent_abandon", agent_abandon},
    {"agent_processes", agent_processes},
};

}  // namespace

Rows agent_actions() { return kRows; }

}  // namespace standin::control
