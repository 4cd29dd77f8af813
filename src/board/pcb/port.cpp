// A board command's round trip through a handler's port.
#include <nlohmann/json.hpp>

#include "board/pcb/pcb.hpp"
#include "zeziru/zeziru/port.hpp"

namespace pcb {

nlohmann::json call_agent(zeziru::Port& port, const AgentCommand& c) {
  return port.call_agent(agent::AgentRequest{c.command, c.params, c.payload, c.timeout, c.read_response});
}

}  // namespace pcb
