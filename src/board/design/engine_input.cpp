// The reads that feed the checks engine: the board model, the layer stack and
// the argument copy without the keys the engine must not see.
#include <nlohmann/json.hpp>

#include "zeziru/agent/commands.hpp"
#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"

namespace design {

using nlohmann::json;

BoardRead read_board_model(zeziru::Port& io) {
  json reply = pcb::routing_state(json::object(), io);
  const auto ok = reply.is_object() ? reply.find("success") : reply.end();
  const bool succeeded = reply.is_object() && ok != reply.end() && ok->is_boolean() && ok->get<bool>();
  return {!succeeded, std::move(reply)};
}

AgentCall agent_call_of(zeziru::Port& io) {
  return [&io](std::string_view command, const std::vector<std::pair<std::string, std::string>>& params,
               std::chrono::seconds timeout) {
    return pcb::call_agent(io, pcb::AgentCommand{std::string(command), params, std::nullopt, timeout, {}});
  };
}

json read_layer_stack(const AgentCall& call) {
  const json reply = call(agent::cmd::layer_stack.name, {}, agent::cmd::layer_stack.timeout);
  const auto data = reply.is_object() ? reply.find("data") : reply.end();
  json stack = data != reply.end() ? *data : json();
  pcb::layer_stack_reply(stack);
  return stack;
}

json args_without_keys(const json& args, std::span<const std::string_view> keys) {
  json copy = args;
  if (copy.is_object()) {
    for (const std::string_view key : keys) copy.erase(std::string(key));
  }
  return copy;
}

}  // namespace design
