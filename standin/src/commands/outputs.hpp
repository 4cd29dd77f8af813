// Zeziru's output job manager, played: one medium of an OutJob generated as
// the application does it (outputs.cpp).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "machine.hpp"

namespace standin::commands {

// Generates the medium named `medium` of the OutJob at `outjob` (a path of
// the played disk) into its project's output folder: what was generated
// {"ok", "generated": [output types], "files": [paths relative to the
// folder]}, or {"ok": false, "error"} when nothing could be.
// It may wait on the project's health-check dialog.
nlohmann::json generate_outputs(Machine& m, const std::string& outjob, const std::string& medium);

}  // namespace standin::commands
