// The tool update verb's handler: it reads the installs afresh, since it
// watches or starts an installer, and closes Zeziru through the close verb.
#include <nlohmann/json.hpp>

#include "desktop/installs/installs.hpp"
#include "libraries/toolupdate/toolupdate.hpp"
#include "zeziru/zeziru/port.hpp"

namespace toolupdate {

nlohmann::json tool_update(const zeziru::Call& call, zeziru::Port& port) {
  installs::forget_zeziru_installs();
  Machine machine = live_machine();
  machine.close = [&port] { return port.run_verb("close", nlohmann::json::object()); };
  return tool_update(call.args, machine);
}

}  // namespace toolupdate
