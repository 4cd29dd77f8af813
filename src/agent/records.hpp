// The setters of the agent records, for the round trip only (and tests).
#pragma once

#include <optional>

#include "agent/agent.hpp"

namespace agent::records {

void set_in_flight(std::optional<InFlight> value);
void set_pending(std::optional<PendingRequest> value);

}  // namespace agent::records
