// The plan verbs answered from the checks engine, with the board seams given:
// the engine input assembled from the open board, the engine's plan, and with
// `apply` true the plan carried out as one undo step.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "design/design.hpp"

namespace routing {
struct BoardIo;
}  // namespace routing

namespace verbs {

// The `data` of the agent's read_rules answer; null when it has none (a
// failed read is no failure here: the engine then works without rules).
nlohmann::json read_rules_data(const routing::BoardIo& io);
// The board seam's agent round trip as the design helpers call it.
design::AgentCall agent_call_of(const routing::BoardIo& io);

// plan_fanout after the board preflight: board, layer stack and rules to the
// engine; apply routes every call of a clean plan in one edit script.
nlohmann::json plan_fanout(const nlohmann::json& args, const routing::BoardIo& io);
// place_decoupling after the board preflight: board and 3D bodies to the
// engine; apply sends the plan's moveArgs to move_parts.
nlohmann::json place_decoupling(const nlohmann::json& args, const routing::BoardIo& io);

}  // namespace verbs
