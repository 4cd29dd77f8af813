// The agent's session: liveness and housekeeping commands that need no
// instance, and the Messages panel.
#include "commands/table.hpp"

namespace standin::commands {

namespace {

using nlohmann::json;

json acknowledge(Machine&, const AgentCall&) { return {{"ok", true}}; }

json close_old_agents(Machine&, const AgentCall&) { return {{"ok", true}, {"closed", 0}}; }

// This engine raises catchable exceptions, so the agent's handler answers.
json selftest_halt(Machine&, const AgentCall&) {
  return {{"ok", false}, {"error", "exception in agent: deliberate selftest error"}};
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
    {"messages", messages},
};

}  // namespace

Rows session_commands() { return kRows; }

}  // namespace standin::commands
