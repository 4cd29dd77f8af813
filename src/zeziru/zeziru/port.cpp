// The parts of the handler port that are the same for every port: the call's
// time-out and the agent read with its readiness guard and its hint.
#include "zeziru/zeziru/port.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "base/support/support.hpp"

namespace zeziru {

// The floor is applied first and the upper limit last, so the limit wins even over a larger floor.
// A time-out of 5 with a floor of 30 gives 30. Clamping while the value is still unsigned keeps a
// huge one from turning negative in the signed cast.
std::chrono::seconds Call::timeout(std::uint64_t floor_secs) const {
  const auto max = static_cast<std::uint64_t>(support::kMaxTimeout.count());
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(std::max(timeout_secs, floor_secs), max)));
}

void add_no_document_hint(nlohmann::json& reply) {
  if (!reply.is_object()) return;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return;
  const auto error = data->find("error");
  // get_ref below throws when the value is not a string, so the type is settled here; replies of
  // another shape stay untouched.
  if (error == data->end() || !error->is_string()) return;
  const std::string& text = error->get_ref<const std::string&>();
  if (text.find("no current PCB board") != std::string::npos) {
    reply["_hint"] = "Open a .PcbDoc first (zeziru_activate_document {path}), then retry.";
  } else if (text.find("no current schematic") != std::string::npos) {
    reply["_hint"] = "Open a .SchDoc first (zeziru_activate_document {path}), then retry.";
  }
}

nlohmann::json agent_read(Port& port, const agent::Command& command,
                          std::vector<std::pair<std::string, std::string>> params, std::uint64_t timeout_secs) {
  // A refusal goes back as it is: nothing is sent to the agent and no hint is added.
  if (auto refused = port.require_ready()) return std::move(*refused);
  nlohmann::json reply = port.call_agent(agent::AgentRequest{
      std::string(command.name), std::move(params), std::nullopt,
      std::chrono::seconds(static_cast<std::int64_t>(std::min(timeout_secs, static_cast<std::uint64_t>(
                                                                                support::kMaxTimeout.count()))))});
  // Any reply may be passed in, since the hint step ignores those without an error text in data.
  add_no_document_hint(reply);
  return reply;
}

}  // namespace zeziru
