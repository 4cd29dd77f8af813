// Simulation: a run of a sheet in Zeziru's mixed-signal simulator, the
// SPICE netlist it leaves, SPICE models put on library symbols and the
// simulation copy of a project.
#include <nlohmann/json.hpp>

#include <array>

#include "base/clocks/clocks.hpp"
#include "board/hier/hier.hpp"
#include "projects/project/project.hpp"
#include "board/pcb/pcb.hpp"
#include "schematic/sch/parts.hpp"
#include "schematic/sch/sch.hpp"
#include "schematic/schwire/schwire.hpp"
#include "simulation/sim/sim.hpp"
#include "simulation/simcopy/simcopy.hpp"
#include "simulation/simmodel/simmodel.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "verbs/port.hpp"
#include "verbs/branches.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs {
namespace {

nlohmann::json simulate(const Call& call) { return sim::simulate(call.args); }
nlohmann::json export_spice(const Call& call) { return sim::export_spice(call.args); }
nlohmann::json add_sim_model(const Call& call) { return simmodel::add_sim_model(call.args); }

// The simulation copy's work outside its module: the readiness guard, the
// project documents' close, the agent, the schematic edit verbs, the project
// netlist and the save.
simcopy::CopyIo live_copy_io() {
  return {[] { return zeziru::require_zeziru_ready(); },
          [](const std::string& path) { return project::open_documents(path); },
          [](const std::string& project) {
            const pcb::ProjectIo io = live_project_io();
            const auto documents = pcb::open_project_documents(project, io);
            pcb::close_document(project, documents.open, io);
          },
          [](const agent::AgentRequest& request) { return agent::call_agent(request); },
          [](const std::string& path) { return zeziru::open_or_error_reply(path, 60); },
          [](const std::string& path) { (void)sch::save_if_asked(nlohmann::json::object(), path); },
          [](const nlohmann::json& args) { return schwire::sch_items(args); },
          [](const nlohmann::json& args) { return sch::sch_connect(args); },
          [](const nlohmann::json& args) { return hier::netlist(args); },
          [](const nlohmann::json& args) { return surfaces::save(args); },
          [] { return static_cast<std::int64_t>(clocks::unix_secs()); }};
}

nlohmann::json sim_copy(const Call& call) { return simcopy::sim_copy(call.args, live_copy_io()); }

constexpr std::array kBranches = {Branch{"simulate", &simulate}, Branch{"export_spice", &export_spice},
                                   Branch{"add_sim_model", &add_sim_model}, Branch{"sim_copy", &sim_copy}};

}  // namespace

namespace families {
std::span<const Branch> sim() { return kBranches; }
}  // namespace families

}  // namespace verbs
