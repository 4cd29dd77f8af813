// The handler of review_board, after the readiness guard its row names: the
// review's agent reads through the port.
#include <nlohmann/json.hpp>

#include "projects/review/review.hpp"
#include "zeziru/zeziru/port.hpp"

namespace review {

nlohmann::json review_board(const zeziru::Call& call, zeziru::Port& port) {
  return review_board(call.args, Io{[&port](const agent::AgentRequest& request) { return port.call_agent(request); }});
}

}  // namespace review
