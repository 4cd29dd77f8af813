// The command front with its one call of the dispatcher passed in, so that the
// front's own steps can run around verbs whose handlers stand in for real ones.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string_view>

namespace verbs {

// Called once per verb with the command text as the request gave it and the arguments.
using FrontDispatcher = std::function<nlohmann::json(std::string_view command, const nlohmann::json& args)>;

// run_command_front, answering through `dispatch` instead of dispatch_verb.
nlohmann::json run_command_front_with(std::string_view command, const nlohmann::json& args,
                                      const FrontDispatcher& dispatch);

}  // namespace verbs
