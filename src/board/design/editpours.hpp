// Existing pours changed in place: net, layer, hatching, widths, dead copper,
// islands, necks, pour-over, order and thermal connection as one agent edit,
// a clearance per pour as a design rule scoped to the polygon, then a repour
// and the edited pours' state before and after.
#pragma once

#include <nlohmann/json.hpp>

#include <vector>

#include "board/pcb/pcb.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace design {

// The pour list of a pour_state reply: its zones, then its unfilled zones,
// each pour (by its id) once.
std::vector<nlohmann::json> unfilled_zones(const nlohmann::json& reply);

// The verb after the readiness guard: the board through the port, whose
// add_rule verb sets the clearances, and the repour through `helper`.
nlohmann::json edit_pours(const nlohmann::json& args, zeziru::Port& port, const pcb::HelperIo& helper);

}  // namespace design
