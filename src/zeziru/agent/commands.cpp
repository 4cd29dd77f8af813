// What a failed agent command answers at a verb's boundary.
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "base/support/support.hpp"

namespace agent {

using nlohmann::json;

// Marks a reply in place only when both its own success and its data's ok are boolean false; a
// missing or differently typed member leaves it untouched.
void name_command_failure(json& reply) {
  if (!reply.is_object()) return;
  const auto success = reply.find("success");
  if (success == reply.end() || !success->is_boolean() || success->get<bool>()) return;
  // A code already present wins; a null one counts as absent and is overwritten below.
  if (const auto code = reply.find("errorCode"); code != reply.end() && !code->is_null()) return;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_object()) return;
  const auto ok = data->find("ok");
  if (ok == data->end() || !ok->is_boolean() || ok->get<bool>()) return;
  reply["errorCode"] = "agent_command_failed";
  // The code is already set here, so a reply with its own error text keeps that text.
  if (!support::text_member(reply, "error").empty()) return;
  // The iterator survives the insertion above because json keeps object members in a std::map.
  std::string error = support::text_member(*data, "error");
  if (error.empty()) {
    const std::string command = support::text_member(reply, "command");
    error = "the agent answered that '" + (command.empty() ? std::string("(unnamed)") : command) +
            "' failed, without saying why";
  }
  reply["error"] = std::move(error);
}

}  // namespace agent
