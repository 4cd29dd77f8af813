// The command front: every /command call passes here once, on its request thread.
#include <nlohmann/json.hpp>

#include "verbs.hpp"

namespace verbs {

nlohmann::json run_command_front(std::string_view command, const nlohmann::json& args) {
  return dispatch_verb(command, args);
}

}  // namespace verbs
