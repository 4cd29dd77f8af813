// The silkscreen verbs' handlers: the silkscreen check, SVG artwork and the
// designators' placement, each guarding itself through its seams.
#include <nlohmann/json.hpp>

#include "board/pcb/pcb.hpp"
#include "board/silk/silkcheck.hpp"
#include "board/silk/silkplace.hpp"
#include "board/silk/svgart.hpp"
#include "zeziru/zeziru/port.hpp"

namespace silk {

using nlohmann::json;

json check_silkscreen(const zeziru::Call& call, zeziru::Port& port) {
  return check_silkscreen(call.args, port);
}

json import_svg(const zeziru::Call& call, zeziru::Port& port) {
  return import_svg(call.args, port, [&port] { return port.require_ready(); });
}

json silk_designators(const zeziru::Call& call, zeziru::Port& port) {
  return silk_designators(call.args, port, [&port] { return port.require_ready(); });
}

}  // namespace silk
