// The agent's simulator (sim_run, sim_collect) and how its runs behave.
#pragma once

#include <cstdint>

#include "commands/table.hpp"
#include "control/table.hpp"
#include "machine.hpp"

namespace standin::commands {

// How the machine's later runs behave (the control action "sim_behaviour").
struct SimBehaviour {
  std::int64_t delay_ms = 300;  // after ngspice, before the results file appears
  bool dialog = false;          // a modal dialog raised as the run starts
  bool empty_netlist = false;   // the netlist is written without element lines
  bool no_results = false;      // no results file is ever written
};
void set_sim_behaviour(Machine& m, const SimBehaviour& behaviour);

Rows simulator_commands();

}  // namespace standin::commands

namespace standin::control {
Rows simulator_actions();
}  // namespace standin::control
