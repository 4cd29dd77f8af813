// The agent's session: liveness and housekeeping commands that need no
// instance, the script evaluation, and the Messages panel.
#include "agent_loop.hpp"
#include "commands/table.hpp"
#include "script_engine.hpp"

namespace standin::commands {

namespace {

using nlohmann::json;

json acknowledge(Machine&, const AgentCall&) { return {{"ok", true}}; }

json close_old_agents(Machine&, const AgentCall&) { return {{"ok", true}, {"closed", 0}}; }

// This engine raises catchable exceptions, so the agent's handler answers.
json selftest_halt(Machine&, const AgentCall&) {
  return {{"ok", false}, {"error", "exception in agent: deliberate selftest error"}};
}

// The played engine compiles the script (ScriptingSystem:RunScriptText): one
// that does not compile raises Zeziru's script-error box, which the loop
// waits on. A script that compiles runs without effect on the documents.
json eval(Machine& m, const AgentCall& call) {
  json answer = on_instance(m, [&](State&, Instance&, std::size_t) -> json {
    return {{"ok", true}, {"bytes", call.payload ? call.payload->size() : 0}};
  });
  if (answer["ok"] == true && call.payload) {
    if (const auto error = script_engine::compile_text(*call.payload)) {
      answer[AgentLoop::kScriptErrorBox] = error->box_text();
    }
  }
  return answer;
}

json messages(Machine& m, const AgentCall&) {
  return on_instance(m, [](State&, Instance& inst, std::size_t) -> json {
    return {{"ok", true}, {"messages", inst.messages}};
  });
}

constexpr Row<Handler> kRows[] = {
    {"ping", acknowledge},
    {"tx_clear", acknowledge},
    {"pcb_postprocess", acknowledge},
    {"close_old_agents", close_old_agents},
    {"selftest_halt", selftest_halt},
    {"eval", eval},
    {"messages", messages},
};

}  // namespace

Rows session_commands() { return kRows; }

}  // namespace standin::commands
