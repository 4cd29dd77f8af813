// Board reads: the branches that read the board that is current in Zeziru
// through the agent.
#include <nlohmann/json.hpp>

#include <array>

#include "agent.hpp"
#include "branches.hpp"
#include "routing.hpp"
#include "support.hpp"

namespace verbs {
namespace {

// The board read's seams filled with the live agent round trip and Zeziru's open.
routing::BoardIo live_board_io() {
  return routing::BoardIo{
      [](const routing::AgentCommand& c) {
        return agent::call_agent(agent::AgentRequest{c.command, c.params, c.payload, c.timeout});
      },
      [](const std::string& path, std::chrono::seconds timeout) {
        return support::open_or_error_reply(path, static_cast<std::uint64_t>(timeout.count()));
      }};
}

nlohmann::json routing_state(const Call& call) {
  if (auto refused = support::require_zeziru_ready()) return std::move(*refused);
  return routing::routing_state(call.args, live_board_io());
}

constexpr std::array kBranches = {Branch{"routing_state", &routing_state}};

}  // namespace

std::span<const Branch> families::board_reads() { return kBranches; }

}  // namespace verbs
