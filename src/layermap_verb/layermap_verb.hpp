// The layer-map files (the user's, and one per library folder) and the map
// in effect for one footprint build or edit: the call's own layerMap and
// template first, then the library folder's file, then the user's file.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "layermap/layermap.hpp"

namespace layermap_verb {

// "layer-map.json" in the bridge cache folder.
std::filesystem::path user_layer_map_path();
// "ovix-layer-map.json" in the library's folder (the path itself when it
// names a folder); none when the path has no folder.
std::optional<std::filesystem::path> library_layer_map_path(std::string_view library_path);
// The parsed file; none when it is missing, unreadable, not UTF-8 or not JSON.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);
// The value with a relative template.libraryPath joined to the file's folder.
std::optional<nlohmann::json> template_library_path(std::optional<nlohmann::json> value,
                                                    const std::filesystem::path& file);
// The call's `layerMap` and `template` (each only when an object); none without either.
std::optional<nlohmann::json> normalise_layer_map(const nlohmann::json& args);
// The map in effect: call, library folder's file, user's file.
layermap::MergedLayerMap resolve_layer_map(const nlohmann::json& args, const std::optional<std::string>& library_path);

}  // namespace layermap_verb
