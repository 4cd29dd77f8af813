// Liveness of the resident agent loop. The agent file protocol and its inboxes
// are not part of this build yet: no loop is ever started, so none is alive.
#include "agent.hpp"

namespace agent {

bool agent_alive() { return false; }

}  // namespace agent
