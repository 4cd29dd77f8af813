// Layer naming for footprints and the finishing of a footprint dump.
#include "board/fplayers/fplayers.hpp"

#include <nlohmann/json.hpp>

#include <array>

#include "files/layermap/layermap.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"

namespace fplayers {
namespace {

using nlohmann::json;

// Names footprint layers and adds those names to an agent reply. The agent's layer list is parsed
// into entries first, and kicad_layer_name then resolves a number through the fixed names, the
// list and the board's naming in turn. name_footprint_layers uses both to label the primitives in
// place and to build a summary of each listed layer.
std::optional<std::string_view> fixed_name(std::int64_t number) {
  switch (number) {
    case 1: return "F.Cu";
    case 32: return "B.Cu";
    case 33: return "F.SilkS";
    case 34: return "B.SilkS";
    case 35: return "F.Paste";
    case 36: return "B.Paste";
    case 37: return "F.Mask";
    case 38: return "B.Mask";
    case 74: return "*.Cu";
    default: return std::nullopt;
  }
}

bool is_pad(const json& primitive) {
  const auto it = primitive.find("kind");
  return it != primitive.end() && it->is_string() && it->get_ref<const std::string&>() == "pad";
}

}  // namespace

std::optional<std::string_view> mechanical_kind_name(std::int64_t kind) { return layermap::mechanical_kind_name(kind); }

// Only the number is required: [57] yields an entry with an empty name and no kind, while ["57x",
// "Top"] should not be relied on to give one. Order and duplicates are kept.
LayerList parse_layer_list(const json& layers) {
  LayerList out;
  if (!layers.is_array()) return out;
  for (const json& element : layers) {
    if (!element.is_array() || element.empty()) continue;
    const auto number = support::int_value(element[0]);
    if (!number) continue;
    LayerListEntry entry;
    entry.number = *number;
    if (element.size() > 1 && element[1].is_string()) entry.zeziru_name = element[1].get<std::string>();
    if (element.size() > 2) {
      if (const auto kind = support::int_value(element[2])) entry.kind = mechanical_kind_name(*kind);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// The fixed names win over the list, so number 1 is "F.Cu" even if the list calls it "Top". Among
// duplicate numbers the first entry with a non-empty name counts.
std::string kicad_layer_name(std::int64_t number, const LayerList& layers) {
  if (const auto fixed = fixed_name(number)) return std::string(*fixed);
  for (const LayerListEntry& e : layers) {
    if (e.number == number && !e.zeziru_name.empty()) return e.zeziru_name;
  }
  return pcb::layer_name(number);
}

void name_footprint_layers(json& reply) {
  if (!reply.is_object()) return;
  const auto data_it = reply.find("data");
  if (data_it == reply.end() || !data_it->is_object()) return;
  json& data = *data_it;
  const auto layers_it = data.find("layers");
  const LayerList layers = layers_it != data.end() ? parse_layer_list(*layers_it) : LayerList{};

  json* primitives = nullptr;
  if (const auto it = data.find("primitives"); it != data.end() && it->is_array()) primitives = &*it;
  if (primitives != nullptr) {
    for (json& p : *primitives) {
      if (!p.is_object()) continue;
      const auto id = p.find("layerId");
      if (id == p.end()) continue;
      // A layerId that does not read as an integer leaves the primitive without a new layer name.
      if (const auto number = support::int_value(*id)) p["layer"] = kicad_layer_name(*number, layers);
    }
  }

  json details = json::array();
  for (const LayerListEntry& e : layers) {
    std::int64_t graphics = 0;
    if (primitives != nullptr) {
      for (const json& p : *primitives) {
        // Pads are left out of the count, so a layer holding two tracks and three pads reports 2
        // graphics.
        if (!p.is_object() || is_pad(p)) continue;
        const auto id = p.find("layerId");
        if (id != p.end() && support::int_value(*id) == e.number) ++graphics;
      }
    }
    json detail = {{"id", e.number},
                   {"name", kicad_layer_name(e.number, layers)},
                   {"zeziruName", e.zeziru_name},
                   {"graphics", graphics}};
    if (e.kind) detail["kind"] = std::string(*e.kind);
    details.push_back(std::move(detail));
  }
  // Written even when the list is missing or empty, so a reply with a data object ends up with an
  // array here, replacing an earlier value.
  data["layerDetails"] = std::move(details);
}

}  // namespace fplayers
