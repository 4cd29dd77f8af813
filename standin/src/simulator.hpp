// Zeziru's mixed-signal simulator as the stand-in plays it: the process
// SimView:RunSimulation on the focused sheet netlists it and runs ngspice in
// batch mode in the background, which leaves the results file (.sdf) beside
// the project; the control action "sim_behaviour" sets how later runs behave.
#pragma once

#include <cstdint>
#include <string>

#include "control/table.hpp"
#include "machine.hpp"

namespace standin::simulator {

// How the machine's later runs behave (the control action "sim_behaviour").
struct Behaviour {
  std::int64_t delay_ms = 300;  // after ngspice, before the results file appears
  bool dialog = false;          // a modal dialog raised as the run starts
  bool empty_netlist = false;   // the netlist is written without element lines
  bool no_results = false;      // no results file is ever written
};
void set_behaviour(Machine& m, const Behaviour& behaviour);

// The process SimView:RunSimulation with its parameter line, run on the
// focused document: recorded, then the run starts; what Zeziru would not run
// (no sheet in focus, a sheet no project lists) raises its error box.
void run_simulation(Machine& m, const std::string& process, const std::string& line);

}  // namespace standin::simulator

namespace standin::control {
Rows simulator_actions();
}  // namespace standin::control
