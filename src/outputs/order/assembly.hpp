// JLCPCB's assembly tiers for a board: the engine's assembly check fed with
// what it cannot read itself (the BOM's LCSC numbers, each part's 3D body
// size, the layer stack and the caller's panel size).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace order {

// What the assembly check does outside this module, given by the caller.
// The board model comes whole, so that the check is tested on a model as it stands.
struct AssemblyIo {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<std::optional<nlohmann::json>(const std::string& path, std::uint64_t timeout_secs)> open;
  // The model of the current board (pcb::routing_state), or its failure.
  std::function<nlohmann::json()> routing_state;
  // An agent command without parameters ("bodies", "layer_stack").
  std::function<nlohmann::json(std::string_view command, std::uint64_t timeout_secs)> call_agent;
  // The bom verb (bom::bom) with the arguments given.
  std::function<nlohmann::json(const nlohmann::json& args)> bom;
};

// The LCSC numbers of the purchased BOM lines: trimmed, not empty, sorted by
// bytes, each once.
nlohmann::json lcsc_numbers(const nlohmann::json& lines);
// Each designator's body footprint seen from above, [longer, shorter] in mm
// (3 decimals, both above 0), from the body boxes (sizes win over extents).
nlohmann::json body_sizes(const nlohmann::json& boxes);
// Every "(panelize" inside any string of the value, at any depth, becomes
// "(zeziru_panelize"; keys stay.
void name_panelize_verb(nlohmann::json& value);

// zeziru_assembly_check: the engine's assembly tiers, touched up.
nlohmann::json assembly_check(const nlohmann::json& args, const AssemblyIo& io);

}  // namespace order
