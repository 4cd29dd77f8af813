// What a verb's handler receives and everything it reaches outside itself.
// Every handler has one signature, json(const Call&, Port&): the dispatcher
// applies the verb's readiness guard (named by its manifest row) and then calls
// the handler with the live port; a test calls it with its fake port.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "zeziru/zeziru/call.hpp"

namespace project {
enum class ChangeState;
}  // namespace project

namespace zeziru {

// The world beyond a handler: the selected Zeziru, its agent, its documents,
// the other verbs and the clock.
class Port {
 public:
  virtual ~Port() = default;

  // The readiness guard (zeziru::require_zeziru_ready): none when Zeziru is
  // ready, else the reply to answer unchanged. For a handler that looks at its
  // arguments before it guards; the dispatcher guards the others.
  virtual std::optional<nlohmann::json> require_ready() = 0;
  // One round trip to the selected Zeziru's agent.
  virtual nlohmann::json call_agent(const agent::AgentRequest& request) = 0;
  // Opens a document in Zeziru: none when it opened, else the failure reply.
  virtual std::optional<nlohmann::json> open_document(const std::string& path, std::chrono::seconds timeout) = 0;
  // The save verb's work on these arguments (no readiness guard of its own).
  virtual nlohmann::json save(const nlohmann::json& args) = 0;
  // Another verb run through the dispatcher, as a caller would run it.
  virtual nlohmann::json run_verb(std::string_view verb, const nlohmann::json& args) = 0;
  // Whether an open document has changes that are not on disk.
  virtual project::ChangeState change_state(const std::string& path) = 0;
  // The document in front in Zeziru (project::document_info).
  virtual nlohmann::json document_info() = 0;
  // The version text of the first Zeziru install; none without one.
  virtual std::optional<std::string> install_version() = 0;
  // Monotonic time and a sleep, through the one clock (clocks::now, clocks::sleep_for).
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// One named read command of the agent: the readiness guard first, then the
// command with `params`, no payload and `timeout_secs` (at most a day); a reply
// whose agent data says no board or no sheet is current gains a `_hint`.
nlohmann::json agent_read(Port& port, const agent::Command& command,
                          std::vector<std::pair<std::string, std::string>> params, std::uint64_t timeout_secs);
// The `_hint` step of agent_read on an agent reply, changed in place.
void add_no_document_hint(nlohmann::json& reply);

}  // namespace zeziru
