// The install verb's handler: it reads the installs afresh, since it starts an
// installer, and then answers the module's reply to the caller's arguments.
#include <nlohmann/json.hpp>

#include "desktop/installs/installs.hpp"
#include "zeziru/install/install.hpp"
#include "zeziru/zeziru/port.hpp"

namespace install {

nlohmann::json install(const zeziru::Call& call, zeziru::Port&) {
  installs::forget_zeziru_installs();
  return install(call.args);
}

}  // namespace install
