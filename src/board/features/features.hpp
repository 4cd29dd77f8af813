// Board features placed as one board edit: mounting holes, fiducials,
// keepouts and a field of stitching vias planned here, and the vias that the
// engine's via fence and thermal via checks plan. Each is planned in
// millimetres first, checked against the board model, turned into edit lines
// and handed to the board edit submitter at once; with dryRun only the plan
// is answered.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "board/pcb/pcb.hpp"

namespace features {

// A member read as a number: a JSON number, or a text that parses whole as a
// decimal floating-point number; anything else (also a holder that is not an
// object) gives the default.
double number_arg(const nlohmann::json& obj, std::string_view key, double fallback);
// The entry's `drill` as a number argument, default 0.
double drill_arg(const nlohmann::json& entry);

// A net name as an edit line field: without '|', carriage returns and line
// feeds, which would shift the fields or add lines.
std::string edit_net_field(std::string_view net);

// The most candidate sites a stitching grid may have.
inline constexpr double kMaxStitchCandidates = 1'000'000;

// The verb after the readiness guard: `filePath` (else `expectPath`) opened
// through the seam, the revision guard, the plan, then one edit (or the plan
// alone with dryRun true).
nlohmann::json board_features(const nlohmann::json& args, zeziru::Port& io);

// The seams of the planned vias: the port, and the checks engine run by
// check name on its input. The engine is not on the port: its runner is this seam's own.
struct PlanIo {
  zeziru::Port& port;
  std::function<nlohmann::json(std::string_view check, const nlohmann::json& input)> run_engine;
};
// The "V" edit line of a planned via {net, x, y, size, drill} in mm.
std::string planned_via_line(const nlohmann::json& via);
// The verbs via_fence and thermal_vias after the readiness guard: the engine
// check `check` plans on the board and its rules; the plan is answered
// (dryRun) or placed in one edit, with `hint` as the reply's hint.
nlohmann::json place_planned_vias(std::string_view check, const nlohmann::json& args, std::string_view hint,
                                  const PlanIo& io);

}  // namespace features
