// The setters of the agent records, for the round trip only (and tests).
#pragma once

#include <chrono>
#include <optional>

#include "zeziru/agent/agent.hpp"

namespace agent::records {

// The in-flight record of one inbox.
std::optional<InFlight> in_flight_of(const std::filesystem::path& inbox);
// The records of one inbox (none: cleared).
void set_in_flight(const std::filesystem::path& inbox, std::optional<InFlight> value);
void set_pending(const std::filesystem::path& inbox, std::optional<PendingRequest> value);
// The agent of `inbox` still runs a command whose wait was ended at `since`:
// a heartbeat written before then is no sign that its loop serves again.
void set_busy_since(const std::filesystem::path& inbox, std::chrono::system_clock::time_point since);

}  // namespace agent::records
