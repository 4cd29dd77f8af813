// The handler of part_parameters: the project's sheets opened and read
// through the port's agent.
#include <nlohmann/json.hpp>

#include "projects/project/project.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "zeziru/zeziru/port.hpp"

namespace project {

nlohmann::json part_parameters(const zeziru::Call& call, zeziru::Port& port) {
  return part_parameters(
      call.args,
      {[&port] { return port.require_ready(); },
       [&port](const std::string& sheet) { return port.open_document(sheet, std::chrono::seconds(60)); },
       [&port](const std::vector<std::pair<std::string, std::string>>& params) {
         return port.call_agent({agent::cmd::schematic_data, params, std::nullopt, std::chrono::seconds(180)});
       }});
}

}  // namespace project
