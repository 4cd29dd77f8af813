/*
 * Joins the seven families' rows into one lookup from action name to handler, and builds the short
 * success or failure reply that handlers share.
 */
#include "simulator.hpp"
#include "control/table.hpp"

namespace standin::control {

// The static table is built on the first call and shared by later ones.
const Registry<Handler>& actions() {
  static const Registry<Handler> table{dialog_actions(), window_actions(), document_actions(),
                                    instance_actions(), user_actions(),   agent_actions(),
                                    simulator_actions()};
  return table;
}

nlohmann::json done(bool acted) {
  return acted ? nlohmann::json{{"ok", true}} : nlohmann::json{{"error", "nothing to act on"}, {"ok", false}};
}

}  // namespace standin::control
