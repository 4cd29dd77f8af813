// The setters of the agent records, for the round trip only (and tests).
#pragma once

#include <optional>

#include "agent/agent.hpp"

namespace agent::records {

// The in-flight record of one inbox.
std::optional<InFlight> in_flight_of(const std::filesystem::path& inbox);
// The records of one inbox (none: cleared).
void set_in_flight(const std::filesystem::path& inbox, std::optional<InFlight> value);
void set_pending(const std::filesystem::path& inbox, std::optional<PendingRequest> value);

}  // namespace agent::records
