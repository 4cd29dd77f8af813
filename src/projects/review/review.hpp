// The board review: 14 named checks over what the agent reads of the open
// board and, when asked, of a schematic sheet (placeholder comments, one-pad
// nets, unused mechanical layers, parts off the grid, used twice, outside or
// near the outline, missing vendor numbers and datasheets, disabled, missing
// or tied design rules, parts without a footprint name), and the verb that
// reads both and answers one ordered list of findings.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace agent {
struct AgentRequest;
}  // namespace agent

namespace review {

// A text in double quotes with backslash escapes for quotes, backslashes and
// control characters.
std::string quoted(std::string_view text);

// What the review sends to the agent.
struct Io {
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
};
Io live_io();

// Makes a document current for the review: none on success, else the failure
// object (the document-kind reply, or {"error"} from the agent's open).
std::optional<nlohmann::json> make_current(const std::string& path, std::chrono::nanoseconds timeout, const Io& io);

// zeziru_review_board after the readiness guard.
nlohmann::json review_board(const nlohmann::json& args, const Io& io);

}  // namespace review
