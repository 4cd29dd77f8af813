// The installed-library verbs: the listing, and the removal of registered
// libraries matched by path or file stem.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string_view>

#include "agent/agent.hpp"

namespace verbs::installed_libraries {

struct Ports {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
};

nlohmann::json uninstall_library(const Ports& ports, const nlohmann::json& args);

}  // namespace verbs::installed_libraries
