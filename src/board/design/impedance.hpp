// Controlled-impedance widths of the open board: the agent's layer stack read
// as copper layers with their dielectrics, the width (and pair width and gap)
// each layer needs for an impedance target, and optionally one width or
// differential-pair rule per layer. The models are the checks engine's.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eda_checks/impedance.hpp"  // the engine's stack types and models

namespace zeziru {
class Port;
}  // namespace zeziru

namespace design {

// One copper layer in stack order with the dielectrics above and below it.
using StackLayer = eda_checks::impedance::ImpedanceLayer;

// The copper layers of a "layer_stack" data object, one per entry of its
// `layers` (none when that is no array).
std::vector<StackLayer> stack_layers(const nlohmann::json& stack);
// One layer result per layer, in order, for the targets (ohm) and the gap (mm).
nlohmann::json solve_layer_widths(const std::vector<StackLayer>& layers, std::optional<double> z0,
                                  std::optional<double> diff, std::optional<double> gap_mm);
// The name lower-cased equals one of the texts.
bool name_in_set(std::string_view name, const std::vector<std::string>& set);
// The differential impedance of a layer at a width.
double differential_z0(const eda_checks::impedance::LineModel& model, double width, std::optional<double> gap_mm);

// The whole operation after the readiness guard and the open of `filePath`:
// the stack read through the seam, the widths, warnings and (with `apply`)
// the rules written.
nlohmann::json impedance_widths_steps(const nlohmann::json& args, zeziru::Port& io);
// The same with the readiness guard and `filePath` first, on the live agent.
nlohmann::json impedance_widths(const nlohmann::json& args, zeziru::Port& io);

}  // namespace design
