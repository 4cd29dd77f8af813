// The helper that runs one agent read command by name for the read verbs.
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "base/support/support.hpp"
#include "verbs/verbs.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs {

// Looks for the error text inside the reply's data member; a reply of another shape, or one whose
// error is elsewhere, passes unchanged. The phrase match is case-sensitive, and the PCB phrase is
// tried first, so a text holding both gets the .PcbDoc hint.
void add_no_document_hint(nlohmann::json& reply) {
  if (!reply.is_object()) return;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return;
  const auto error = data->find("error");
  if (error == data->end() || !error->is_string()) return;
  const std::string& text = error->get_ref<const std::string&>();
  if (text.find("no current PCB board") != std::string::npos) {
    reply["_hint"] = "Open a .PcbDoc first (zeziru_activate_document {path}), then retry.";
  } else if (text.find("no current schematic") != std::string::npos) {
    reply["_hint"] = "Open a .SchDoc first (zeziru_activate_document {path}), then retry.";
  }
}

nlohmann::json agent_read_op(const agent::Command& command, AgentParams params, std::uint64_t timeout_secs) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  // The cap is applied while the value is still unsigned. Cast first, 18446744073709551615 would
  // become -1 second and win the minimum; capped first, it becomes kMaxTimeout. The nullopt means
  // that no payload is sent.
  nlohmann::json reply = agent::call_agent(agent::AgentRequest{
      command, std::move(params), std::nullopt,
      std::chrono::seconds(static_cast<std::int64_t>(std::min(timeout_secs, static_cast<std::uint64_t>(
                                                                                support::kMaxTimeout.count()))))});
  add_no_document_hint(reply);
  return reply;
}

}  // namespace verbs
