// The cross-probe verb's handler, named by its manifest row: the board's parts
// come from the agent (at most 2000), the symbols from the saved sheets; the
// matched parts are selected through the selection verb's own read, whose
// reply is not needed. It guards itself after reading its arguments.
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "projects/project/project.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/zeziru/port.hpp"

namespace design {

using nlohmann::json;

json cross_probe(const zeziru::Call& call, zeziru::Port& port) {
  return project::cross_probe(
      call.args, port,
      {[&port] { return pcb::routing_state(json::object(), port); },
       [&port](const json& refs) { selection(json{{"select", refs}}, port); }});
}

}  // namespace design
