// The layer-map files and the map in effect for one build.
#include "projects/layermap_verb/layermap_verb.hpp"

#include <algorithm>
#include <system_error>

#include "zeziru/agent/agent.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/jsonbound.hpp"

namespace layermap_verb {

using nlohmann::json;
namespace fs = std::filesystem;

fs::path user_layer_map_path() { return agent::bridge_cache_dir() / "layer-map.json"; }

std::optional<fs::path> library_layer_map_path(std::string_view library_path) {
  const auto host = support::host_path(library_path, true);
  if (!host) return std::nullopt;
  std::error_code ec;
  // A path that does not exist or cannot be examined is no directory here, so it is treated as a
  // library file: libs/a.PcbLib gives libs/ovix-layer-map.json even before the library is saved.
  if (fs::is_directory(*host, ec)) return *host / "ovix-layer-map.json";
  // A bare file name has no parent, and a root is its own parent; neither gives a folder to put
  // the map beside.
  if (!host->has_parent_path() || host->parent_path() == *host) return std::nullopt;
  return host->parent_path() / "ovix-layer-map.json";
}

std::optional<json> read_json_file(const fs::path& path) {
  const auto bytes = support::read_caller_bytes(support::path_text(path));
  if (!bytes) return std::nullopt;
  json value = eda_checks::jsonio::parse_bounded(*bytes);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<json> template_library_path(std::optional<json> value, const fs::path& file) {
  // An absent value, or one without a text template.libraryPath, passes through unchanged, so the
  // result of read_json_file can be handed straight in.
  if (!value || !value->is_object()) return value;
  const auto t = value->find("template");
  if (t == value->end() || !t->is_object()) return value;
  const auto lib = t->find("libraryPath");
  if (lib == t->end() || !lib->is_string()) return value;
  const std::string text = lib->get<std::string>();
  // A colon anywhere also rules out joining, which covers drive forms such as "C:t.PcbLib".
  // Otherwise "t/a.PcbLib" in /m/ovix-layer-map.json becomes /m/t/a.PcbLib.
  if (support::is_absolute_path_text(text) || text.find(':') != std::string::npos) return value;
  (*t)["libraryPath"] = support::path_text(file.parent_path() / support::utf8_path(text));
  return value;
}

std::optional<json> normalise_layer_map(const json& args) {
  if (!args.is_object()) return std::nullopt;
  json out = json::object();
  // A member of the wrong type is dropped without an error, and other arguments are not carried
  // over. set_layer_map relies on the empty result to notice that nothing usable was given.
  for (const char* key : {"layerMap", "template"}) {
    if (const auto it = args.find(key); it != args.end() && it->is_object()) out[key] = *it;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

layermap::MergedLayerMap resolve_layer_map(const json& args, const std::optional<std::string>& library_path) {
  std::optional<json> library;
  if (library_path) {
    // Relative template paths are resolved before the merge, while it is still known which file
    // they came from. A template given in the call itself is not resolved this way.
    if (const auto file = library_layer_map_path(*library_path)) library = template_library_path(read_json_file(*file), *file);
  }
  const fs::path user_file = user_layer_map_path();
  const std::optional<json> user = template_library_path(read_json_file(user_file), user_file);
  return layermap::merge_layer_maps(normalise_layer_map(args), library, user);
}

LayerMapAgentParams layer_map_agent_params(const json& args, const std::optional<std::string>& library_path) {
  LayerMapAgentParams out{{}, resolve_layer_map(args, library_path)};
  if (!out.merged.entries.empty()) {
    // The leading ";" puts each entry between two semicolons: keys a and b with codes 1 and 2 give
    // ";a>1;b>2;". With no entries the parameter is left out altogether.
    std::string lmap = ";";
    for (const auto& entry : out.merged.entries) lmap += entry.key + ">" + entry.code + ";";
    out.params.emplace_back("lmap", std::move(lmap));
  }
  if (const auto& t = out.merged.template_footprint) {
    // Works on a copy, so the merged map returned beside the parameters keeps the path as it was
    // written.
    std::string lib = t->library_path;
    std::ranges::replace(lib, '/', '\\');
    out.params.emplace_back("tplLib", std::move(lib));
    out.params.emplace_back("tplFp", t->footprint);
  }
  return out;
}

json add_layer_map_to_reply(json reply, const layermap::MergedLayerMap& merged) {
  if (!reply.is_object()) return reply;
  const auto data_it = reply.find("data");
  // `data` refers into `reply`, and may be `reply` itself, so the description is finished before
  // the layerMap member is added below.
  const json& data = data_it != reply.end() ? *data_it : reply;
  const auto used = data.is_object() ? data.find("layersUsed") : data.end();
  json description = layermap::describe_layers_used(merged, data.is_object() && used != data.end() ? *used : json::array());
  if (data.is_object()) {
    if (const auto t = data.find("template"); t != data.end() && t->is_object()) {
      const auto lib = t->find("library");
      // An empty library text counts as no copy made, and templateCopy is then left out.
      if (lib != t->end() && lib->is_string() && !lib->get_ref<const std::string&>().empty()) description["templateCopy"] = *t;
    }
  }
  reply["layerMap"] = std::move(description);
  return reply;
}

}  // namespace layermap_verb
