// Wires the seams through which a lower layer calls back up, before main runs:
// the agent's round trip starts and recovers its loop through the life cycle,
// and the schematic verbs save their sheet through the save verb.
// This file is linked as an object into every program that links
// ferrolink_core (see src/CMakeLists.txt), so no program runs without it.
#include "agent/agent.hpp"
#include "lifecycle/lifecycle.hpp"
#include "sch/sch.hpp"
#include "surfaces/surfaces.hpp"

namespace service {
namespace {

struct Wiring {
  Wiring() {
    agent::set_healing({&lifecycle::agent_start, &lifecycle::agent_recover_jump_b});
    sch::set_saver(&surfaces::save);
  }
};
[[maybe_unused]] const Wiring g_wiring;

}  // namespace
}  // namespace service
