// Wires the seams through which a lower layer calls back up, before main runs:
// the agent's round trip starts and recovers its loop through the life cycle.
// This file is linked as an object into every program that links
// ferrolink_core (see src/CMakeLists.txt), so no program runs without it.
#include "agent/agent.hpp"
#include "lifecycle/lifecycle.hpp"

namespace service {
namespace {

struct Wiring {
  Wiring() { agent::set_healing({&lifecycle::agent_start, &lifecycle::agent_recover_jump_b}); }
};
[[maybe_unused]] const Wiring g_wiring;

}  // namespace
}  // namespace service
