// The handlers of find_space and replicate_layout, after the board preflight
// their rows name.
#include <nlohmann/json.hpp>

#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "zeziru/zeziru/port.hpp"

namespace design {

using nlohmann::json;

json find_space(const zeziru::Call& call, zeziru::Port& port) { return find_space(call.args, port); }
json replicate_layout(const zeziru::Call& call, zeziru::Port& port) {
  return replicate_layout(call.args, port);
}

}  // namespace design
