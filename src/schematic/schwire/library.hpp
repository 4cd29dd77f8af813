// The sheet verbs that read placed parts' symbols from library files on disk.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>

#include "schematic/schwire/schwire.hpp"

namespace schwire {

// zeziru_sch_reset_fields: designator and comment fields of placed parts
// moved back to where their library symbol has them ("F" op lines).
nlohmann::json sch_reset_fields(const nlohmann::json& args);
nlohmann::json sch_reset_fields_reply(const SheetDump& sheet, const nlohmann::json& args, const OpRunner& run);

// zeziru_sch_update_from_library: placed symbols compared with their library
// symbols by pin number and the changed ones re-placed through the part swap.
using PartSwapper = std::function<nlohmann::json(const nlohmann::json& args)>;
nlohmann::json sch_update_from_library(const nlohmann::json& args);
nlohmann::json sch_update_from_library_reply(const SheetDump& sheet, const nlohmann::json& args,
                                             const PartSwapper& swap);

}  // namespace schwire
