// Layer specs: one layer as a caller writes it (a layer number, a familiar
// name, a mechanical-layer kind, "Mechanical 13", or an object) resolved to
// the coded form the agent reads, the kinds of mechanical layers, and the
// merge of the layer maps of a call, a library and the user.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace layermap {

// The name of mechanical-layer kind 1 to 30 (AssemblyTop ... BoardShape), else none.
std::optional<std::string_view> mechanical_kind_name(std::int64_t kind);

// One layer as a caller names it, turned into a layer code: "i" and a layer number, "m" and a mechanical
// layer number 1 to 1024, "k" and a mechanical-layer kind, "n" and a layer
// name; or the text saying why it names no layer.
std::expected<std::string, std::string> resolve_layer_spec(const nlohmann::json& layer);

// The ten keys of a layer map, in the order the refusals list them.
inline constexpr std::string_view kLayerMapKeys[] = {"overlay",  "fab",        "courtyard",  "body3d",  "comment",
                                                     "balls",    "centroid",   "designator", "outline", "dimensions"};

// Where a key's layer comes from, in precedence order.
enum class LayerMapSource { call, library, user };
std::string_view source_name(LayerMapSource source);

struct LayerMapEntry {
  std::string key;
  std::string code;
  nlohmann::json value;
  LayerMapSource source = LayerMapSource::call;
};
struct LayerMapTemplate {
  std::string library_path;
  std::string footprint;
  LayerMapSource source = LayerMapSource::call;
};
// The map in effect: entries by source (call, library, user), each source's
// keys in byte order; the refusals in the order met; the first whole template.
struct MergedLayerMap {
  std::vector<LayerMapEntry> entries;
  std::vector<std::string> refusals;
  std::optional<LayerMapTemplate> template_footprint;
};
// Merges the three sources (absent ones skipped): per key the first source
// that maps it validly wins; a refused value claims no key.
MergedLayerMap merge_layer_maps(const std::optional<nlohmann::json>& call, const std::optional<nlohmann::json>& library,
                                const std::optional<nlohmann::json>& user);

// The built-in layer of a key that no source maps, as the agent applies it.
std::string_view built_in_layer(std::string_view key);
// The map described key by key against the layers a build used (the agent's
// [key, layer, layerId, kind] arrays): `keys` (each with `asked`, `source`
// and, when used, `layer`, `layerId`, `kind`), `template`, `refused`.
nlohmann::json describe_layers_used(const MergedLayerMap& merged, const nlohmann::json& layers_used);

}  // namespace layermap
