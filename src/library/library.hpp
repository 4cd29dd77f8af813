// Zeziru's libraries: the libraries registered in its Installed Libraries list.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace library {

// The list_installed_libraries verb: {success, count, libraries, _hint} from
// the agent, or the agent's reply when it could not list them.
nlohmann::json list_installed_libraries(const nlohmann::json& args);

}  // namespace library
