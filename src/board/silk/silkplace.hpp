// The verb silk_designators: every chosen part's designator moved to a clear
// spot beside its own part, one text height, upright or turned beside it,
// clear of every pad by a clearance, of the other parts' bodies and of the
// other designators, inside the board; parts without such a spot are
// reported, never forced onto pads. The plan is made in memory, through one
// uniform grid per side for pads, bodies and labels, and applied through
// apply_silkscreen; the result is checked again with Zeziru's own text boxes.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <optional>
#include <span>

namespace zeziru {
class Port;
}  // namespace zeziru

namespace silk {

struct PlanArgs {
  double size = 1.0;
  double floor = 1.0;  // the smallest height tried: min(size, minSize)
  double gap = 0.2;
  double pad_clearance = 0.15;
};

struct Plan {
  nlohmann::json planned = nlohmann::json::array();
  nlohmann::json unplaced = nlohmann::json::array();
  nlohmann::json on_pads_before = nlohmann::json::array();
};

// The plan over the overlay state's components (`targets` the ones to place,
// in their order), the board model's pads and the outline's bounds
// (minX, minY, maxX, maxY).
Plan plan_designators(std::span<const nlohmann::json> pads, std::span<const nlohmann::json> components,
                      std::span<const nlohmann::json> targets, const std::array<double, 4>& bounds,
                      const PlanArgs& args);

// For each component whose designator is shown and has a box, the first pad
// (board order) on its side whose box grown by pad_clearance - 0.01 overlaps
// the designator: {ref, pad: "<pad ref>.<pad name>"}.
nlohmann::json pad_hits(std::span<const nlohmann::json> pads, std::span<const nlohmann::json> components,
                        double pad_clearance);

// `ready` is the readiness guard (none when Zeziru is ready).
nlohmann::json silk_designators(const nlohmann::json& args, zeziru::Port& io,
                                const std::function<std::optional<nlohmann::json>()>& ready);

}  // namespace silk
