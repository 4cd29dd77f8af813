// The board seams a handler's port fills.
#include <nlohmann/json.hpp>

#include "projects/project/project.hpp"
#include "board/pcb/pcb.hpp"
#include "zeziru/zeziru/port.hpp"

namespace pcb {

BoardIo board_io(zeziru::Port& port) {
  return BoardIo{
      [&port](const AgentCommand& c) {
        return port.call_agent(agent::AgentRequest{c.command, c.params, c.payload, c.timeout, c.read_response});
      },
      [&port](const std::string& path, std::chrono::seconds timeout) { return port.open_document(path, timeout); }};
}

ProjectIo project_io(zeziru::Port& port) {
  return ProjectIo{board_io(port), [&port](const nlohmann::json& args) { return port.save(args); },
                   [&port](const std::string& path) { return port.change_state(path); }};
}

}  // namespace pcb
