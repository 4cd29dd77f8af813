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

// What the application and its disk do to the running agent script (the
// names say what the agent is then seen to do: takeRequests, answer,
// partialFirst, errorBox; AgentLoop::misbehave); `generation`: the engine
// runs the script of an older install, of that generation, in its place.
json agent_misbehave(Machine& m, const json& request) {
  if (request.contains("generation") && request["generation"].is_string()) {
    const json ran = m.run_agent_generation(request["generation"].get<std::string>());
    if (ran.value("ok", false) != true) return ran;
  }
  const auto loop = m.agent().current();
  if (!loop) return {{"error", "no agent loop runs"}, {"ok", false}};
  loop->misbehave(request);
  return {{"ok", true}, {"agent", loop->state()}};
}

// Zeziru's misbehaviour over sheets: the object `refuseAdd` (from 1) that the
// next batch of changes places on the sheet is refused; the parts in
// `paramsSkipped` take it longer than any parameter budget, until the action
// is sent again.
json sheet_misbehave(Machine& m, const json& request) {
  std::optional<std::size_t> line;
  if (const auto v = int_of(request, "refuseAdd"); v && *v > 0) line = static_cast<std::size_t>(*v);
  std::vector<std::string> skipped;
  if (request.contains("paramsSkipped") && request["paramsSkipped"].is_array()) {
    for (const json& d : request["paramsSkipped"]) {
      if (d.is_string()) skipped.push_back(d.get<std::string>());
    }
  }
  m.store().with([&](State& s) {
    s.sheet_refuse_add = line;
    s.sheet_params_skipped = std::move(skipped);
  });
  return {{"ok", true}};
}

json agent_abandon(Machine& m, const json&) {
  const auto loop = m.agent().current();
  if (!loop || !loop->running()) return {{"error", "no agent loop runs"}, {"ok", false}};
  loop->abandon();
  return {{"ok", true}};
}

json agent_processes(Machine& m, const json&) { return {{"ok", true}, {"processes", m.agent_processes()}}; }

// The extension's misbehaviour: with `answer` false its helpers wait for ever
// and never write a result.
json extension_misbehave(Machine& m, const json& request) {
  const bool answer = bool_of(request, "answer", true);
  m.store().with([&](State& s) { s.extension_silent = !answer; });
  return {{"ok", true}};
}

constexpr Row<Handler> kRows[] = {
    {"run_agent_script", run_agent_script},
    {"agent_state", agent_state},
    {"park_engine", park_engine},
    {"agent_settings", agent_settings},
    {"agent_misbehave", agent_misbehave},
    {"sheet_misbehave", sheet_misbehave},
    {"agent_abandon", agent_abandon},
    {"agent_processes", agent_processes},
    {"extension_misbehave", extension_misbehave},
};

}  // namespace

Rows agent_actions() { return kRows; }

}  // namespace standin::control
