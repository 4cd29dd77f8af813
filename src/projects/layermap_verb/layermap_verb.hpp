// The layer-map files (the user's, and one per library folder) and the map
// in effect for one footprint build or edit: the call's own layerMap and
// template first, then the library folder's file, then the user's file.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/layermap/layermap.hpp"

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

// The agent parameters that carry the map in effect, in order and each only
// when it has a value: `lmap` (";key>code;" per entry), `tplLib` (with "\"
// separators) and `tplFp`; with the merged map they were made from.
struct LayerMapAgentParams {
  std::vector<std::pair<std::string, std::string>> params;
  layermap::MergedLayerMap merged;
};
LayerMapAgentParams layer_map_agent_params(const nlohmann::json& args, const std::optional<std::string>& library_path);
// The build's reply with `layerMap` set to the map described against the
// `layersUsed` of its `data` (or of the reply itself when it has no `data`),
// with `templateCopy` when the agent copied from a template library.
nlohmann::json add_layer_map_to_reply(nlohmann::json reply, const layermap::MergedLayerMap& merged);

// Writes the value pretty-printed (two-space indent, keys in byte order, one
// final line feed), its folder made first; the error text on failure.
std::optional<std::string> write_json_file(const std::filesystem::path& path, const nlohmann::json& value);
// The file of the scope the arguments name (`scope` "user", or "library" with
// `libraryPath`), or the bad_args reply.
std::expected<std::filesystem::path, nlohmann::json> layer_map_path_for_scope(const nlohmann::json& args);

// The layer records of a saved library or board text ("LAYER_V8_<n>NAME=" and
// "LAYER_V8_<n>MECHENABLED=").
struct LayerCensus {
  std::int64_t layer_records = 0;  // distinct layers with a NAME= record
  std::int64_t mechanical = 0;
  std::int64_t mechanical_on = 0;
  bool bloated() const { return mechanical >= 1000 && mechanical_on < mechanical / 2; }
};
LayerCensus layer_census(std::string_view text);

// One entry of Zeziru's Template Files preference ("kind=value" pieces).
struct TemplateFileEntry {
  std::string kind;
  std::string value;
  std::optional<std::string> item_guid;
};
std::vector<TemplateFileEntry> template_file_entries(std::string_view text);

// What layer_map reaches outside its files; tests put their own in.
struct LayerMapIo {
  std::function<nlohmann::json(const nlohmann::json& args)> read_footprint;  // {libraryPath, name}
  std::function<nlohmann::json(const nlohmann::json& args)> preferences;     // {under, edition}
};
// The layer_map verb: get (default), set, clear, from_template, find_template.
nlohmann::json layer_map(const nlohmann::json& args, const LayerMapIo& io);
nlohmann::json find_template(const nlohmann::json& args, const LayerMapIo& io);

}  // namespace layermap_verb
