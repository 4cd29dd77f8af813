// Layer naming for footprints: the board layer names (F.Cu, B.SilkS, ...) of
// Zeziru layer numbers, the layer lists the agent returns with a footprint, the
// kinds of mechanical layers, and the finishing of a footprint dump.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fplayers {

// One layer of a footprint's layer list as the agent reports it.
struct LayerListEntry {
  std::string zeziru_name;
  std::int64_t number = 0;
  std::optional<std::string_view> kind;  // the mechanical-layer kind, when known
};
using LayerList = std::vector<LayerListEntry>;

// The name of mechanical-layer kind 1 to 30, else none.
std::optional<std::string_view> mechanical_kind_name(std::int64_t kind);
// The entries of the agent's `layers` value: each element an array
// [number, name, kind] whose first member is an integer; others skipped.
LayerList parse_layer_list(const nlohmann::json& layers);
// The board layer name of a layer number: the fixed names first, then the
// list's own name for it, then the board's naming (pcb::layer_name).
std::string kicad_layer_name(std::int64_t number, const LayerList& layers);

// Finishes a "footprint_primitives" reply in place: each primitive with an
// integer `layerId` gets its `layer` name, and `data.layerDetails` describes
// every listed layer. A reply without `data` stays as it is.
void name_footprint_layers(nlohmann::json& reply);

}  // namespace fplayers

#include "projects/project/project.hpp"

namespace fplayers {

// The layers of a footprint read: parse_layer_list's records, graphics named
// by kicad_layer_name with them, pads by the board's naming alone.
project::FootprintLayers footprint_layers(const nlohmann::json& layers);
// Reading a footprint from the running Zeziru: the readiness guard, the
// library opened (60 s) and the agent's "lib_fp" (60 s).
project::FootprintReadIo live_footprint_read_io();
// project::read_footprint over the live reader: what every footprint verb calls.
nlohmann::json read_footprint(const nlohmann::json& args);

}  // namespace fplayers
