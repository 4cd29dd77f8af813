// The simulation copy's handler. Its work reaches the board model (the close
// of the project's open documents) and the project netlist besides the
// schematic edits, so it is answered here, where both the simulation and the
// board modules are in reach.
#include <nlohmann/json.hpp>

#include "base/clocks/clocks.hpp"
#include "board/hier/hier.hpp"
#include "board/pcb/pcb.hpp"
#include "schematic/sch/parts.hpp"
#include "schematic/sch/sch.hpp"
#include "schematic/schwire/schwire.hpp"
#include "simulation/simcopy/simcopy.hpp"
#include "zeziru/zeziru/port.hpp"

namespace verbs {

// The copy's work outside its module: the readiness guard, the project
// documents' close, the agent, the schematic edit verbs, the project netlist
// and the save.
nlohmann::json sim_copy(const zeziru::Call& call, zeziru::Port& port) {
  const simcopy::CopyIo io{
      [&port] { return port.require_ready(); },
      [&port](const std::string& path) { return port.change_state(path); },
      [&port](const std::string& project) {
        const auto documents = pcb::open_project_documents(project, port);
        pcb::close_document(project, documents.open, port);
      },
      [&port](const agent::AgentRequest& request) { return port.call_agent(request); },
      [&port](const std::string& path) { return port.open_document(path, std::chrono::seconds(60)); },
      [](const std::string& path) { (void)sch::save_if_asked(nlohmann::json::object(), path); },
      [](const nlohmann::json& args) { return schwire::sch_items(args); },
      [](const nlohmann::json& args) { return sch::sch_connect(args); },
      [](const nlohmann::json& args) { return hier::netlist(args); },
      [&port](const nlohmann::json& args) { return port.save(args); },
      [] { return static_cast<std::int64_t>(clocks::unix_secs()); }};
  return simcopy::sim_copy(call.args, io);
}

}  // namespace verbs
