/*
 * Looks for a running Zeziru in the process and window lists, asks whether its agent is alive, and
 * turns the two answers into one reply. The wording depends on those two flags alone.
 */
#include "zeziru/zeziru/health.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "base/trace/trace.hpp"
#include "desktop/win32/win32.hpp"

namespace zeziru {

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
  // A listing that fails counts as an empty one, so the reply then says not running.
  const auto windows = win32::top_level_windows().value_or(std::vector<win32::TopLevelWindow>{});
  const auto pids = win32::x2_process_ids().value_or(std::vector<std::uint32_t>{});
  bool running = false;
  for (const std::uint32_t pid : pids) {
    if (lifecycle::has_document_form(pid, windows)) {
      running = true;
      break;
    }
  }
  // The agent is asked about only once some process has a document form; without one the reply has
  // both flags false.
  return health_reply_for(running, running && agent::agent_alive());
}

}  // namespace zeziru
