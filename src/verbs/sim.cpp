// Simulation: a run of a sheet in Zeziru's mixed-signal simulator and the
// SPICE netlist it leaves.
#include <nlohmann/json.hpp>

#include <array>

#include "sim/sim.hpp"
#include "verbs/branches.hpp"

namespace verbs {
namespace {

nlohmann::json simulate(const Call& call) { return sim::simulate(call.args); }
nlohmann::json export_spice(const Call& call) { return sim::export_spice(call.args); }

constexpr std::array kBranches = {Branch{"simulate", &simulate}, Branch{"export_spice", &export_spice}};

}  // namespace

namespace families {
std::span<const Branch> sim() { return kBranches; }
}  // namespace families

}  // namespace verbs
