// The length verbs' handlers: the nets' routed lengths and the length tuning
// after the board preflight their rows name, the pair routed on the open
// board (no filePath is opened) after the readiness guard.
#include <nlohmann/json.hpp>

#include "board/pcb/pcb.hpp"
#include "board/tuning/lengths.hpp"
#include "board/tuning/lengthtune.hpp"
#include "board/tuning/pairroute.hpp"
#include "zeziru/zeziru/port.hpp"

namespace tuning {

using nlohmann::json;

json net_lengths(const zeziru::Call& call, zeziru::Port& port) { return net_lengths(call.args, port); }
json length_tune(const zeziru::Call& call, zeziru::Port& port) { return length_tune(call.args, port); }
json route_pair(const zeziru::Call& call, zeziru::Port& port) { return route_pair(call.args, port); }

}  // namespace tuning
