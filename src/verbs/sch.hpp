// The testable parts of the schematic verbs: the pin listing on a sheet
// already read, what schematic_data sends and how it completes the agent's
// answer from the saved sheet.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

#include "verbs/verbs.hpp"

namespace schwire {
struct SheetDump;
}  // namespace schwire

namespace verbs {

// The reply of sch_pins on a sheet already read: each pin with its outer end
// and, unless `connections` is false, what touches it, its peer pins and nets.
nlohmann::json sch_pins_reply(const schwire::SheetDump& sheet, const nlohmann::json& args);

// The agent parameters of "schematic_data" for the verb's arguments, and the
// parameter budget in seconds (clamped to 0..100, 60 when not a number).
struct SchematicDataPlan {
  AgentParams params;
  double budget = 60;
};
SchematicDataPlan schematic_data_plan(const nlohmann::json& args);

// The verb's reply from the agent's: parts whose parameters were skipped get
// those of the saved sheet at `path` (paramsFromFile); a read that timed out
// answers the saved sheet itself (fromFile) when a path was given.
nlohmann::json schematic_data_reply(nlohmann::json live, const std::optional<std::string>& path,
                                    const SchematicDataPlan& plan);

}  // namespace verbs
