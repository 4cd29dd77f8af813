// The sheet verbs' handlers: the page and title block, the hierarchy, sheet
// symbols, new sheets, sheet pins and the project netlist. None has a
// readiness guard: each answers a stopped Zeziru itself.
#include <nlohmann/json.hpp>

#include "board/hier/hier.hpp"
#include "board/pcb/pcb.hpp"
#include "zeziru/zeziru/port.hpp"

namespace hier {

using nlohmann::json;

json sch_page(const zeziru::Call& call, zeziru::Port&) { return sch_page(call.args); }
json sch_hierarchy(const zeziru::Call& call, zeziru::Port&) { return sch_hierarchy(call.args, live_hierarchy_io()); }
json sch_sheet_symbol(const zeziru::Call& call, zeziru::Port& port) {
  return sch_sheet_symbol(call.args, port);
}
json sch_create(const zeziru::Call& call, zeziru::Port& port) { return sch_create(call.args, port); }
json sch_sheet_pins(const zeziru::Call& call, zeziru::Port&) { return sch_sheet_pins(call.args); }
json netlist(const zeziru::Call& call, zeziru::Port&) { return netlist(call.args); }

}  // namespace hier
