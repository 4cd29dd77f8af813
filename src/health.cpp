#include "health.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "trace.hpp"

namespace health {

nlohmann::json health_reply_for(bool running, bool agent_alive) {
  const char* summary = !running      ? "Zeziru not running"
                        : agent_alive ? "Zeziru + agent ready"
                                      : "Zeziru running (agent idle)";
  return {{"bridgeVersion", trace::kBridgeVersion},
          {"engine", kEngine},
          {"led", running ? "green" : "yellow"},
          {"running", running},
          {"status", "ok"},
          {"summary", summary},
          {"tooltip", fmt::format("ferrolink {} - {}", trace::kBridgeVersion, summary)}};
}

nlohmann::json health_reply() {
  // Zeziru's windows and processes are not looked at yet: until the desktop
  // helpers are in place the service reports Zeziru as not running.
  return health_reply_for(false, false);
}

}  // namespace health
