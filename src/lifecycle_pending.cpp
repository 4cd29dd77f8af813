// Life-cycle operations this build does not carry yet: each answers that it is
// not available, so callers reply with a failure instead of acting.
#include <nlohmann/json.hpp>

#include "lifecycle.hpp"

namespace lifecycle {

using nlohmann::json;

namespace {
json unavailable(std::string_view what) {
  return {{"success", false}, {"error", std::string(what) + " is not part of this bridge build"}};
}
}  // namespace

json agent_start(std::chrono::seconds) { return unavailable("starting the agent loop"); }
json agent_recover(std::string_view, bool) {
  json reply = unavailable("agent recovery");
  reply["steps"] = json::array();
  return reply;
}
json agent_recover_jump_a(std::string_view reason) { return agent_recover(reason, false); }
json agent_recover_jump_b(std::string_view reason) { return agent_recover(reason, true); }

}  // namespace lifecycle
