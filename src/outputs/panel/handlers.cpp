// The handler of panelize: a production panel of the board, written through
// the design files' seams over the port.
#include <nlohmann/json.hpp>

#include "board/pcb/pcb.hpp"
#include "outputs/panel/internal.hpp"
#include "zeziru/zeziru/port.hpp"

namespace panel {

nlohmann::json panelize(const zeziru::Call& call, zeziru::Port& port) {
  return panelize(call.args, {port, [&port] { return port.require_ready(); }});
}

}  // namespace panel
