// Existing pours changed in place: net, layer, hatching, widths, dead copper,
// islands, necks, pour-over, order and thermal connection as one agent edit,
// a clearance per pour as a design rule scoped to the polygon, then a repour
// and the edited pours' state before and after.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>

#include "board/pcb/pcb.hpp"

namespace design {

// The seams of a pour edit: the board's agent and open, the repour's helper
// process, and the rule verb (run through the dispatcher in the service).
struct PourEditIo {
  pcb::BoardIo board;
  pcb::HelperIo helper;
  std::function<nlohmann::json(const nlohmann::json& args)> add_rule;
};

// The pour list of a pour_state reply: its zones, then its unfilled zones,
// each pour (by its id) once.
std::vector<nlohmann::json> unfilled_zones(const nlohmann::json& reply);

// The verb after the readiness guard.
nlohmann::json edit_pours(const nlohmann::json& args, const PourEditIo& io);

}  // namespace design
