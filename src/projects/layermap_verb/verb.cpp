// The layer_map verb: the map in effect and a library's layer census (get),
// a stored map written or merged (set) and removed (clear), a map proposed
// from a template footprint (from_template), and the template library
// Zeziru's preferences name found in its cache (find_template).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "eda_base/jsonio.hpp"
#include "projects/layermap_verb/layermap_verb.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

namespace layermap_verb {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// set_layer_map puts this text into each map it writes, replacing any earlier note.
constexpr std::string_view kNote =
    "Read by ferrolink for every footprint it builds in this scope (zeziru_layer_map). Keys: overlay, fab, courtyard, "
    "body3d, comment, balls, centroid, designator, outline, dimensions.";

json bad_args(std::string error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", std::move(error)}}; }
json write_failed(std::string error) {
  return {{"success", false}, {"errorCode", "write_failed"}, {"error", std::move(error)}};
}

// An empty argument counts as not given, so callers test only for presence and "" never reaches
// the path functions.
std::optional<std::string> given_text(const json& args, std::string_view key) {
  auto text = support::arg_text(args, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Anything but a regular file, a folder of that name included, is shown as not existing, and so is
// a path that cannot be examined.
json file_state(const fs::path& path) {
  std::error_code ec;
  return {{"path", support::path_text(path)}, {"exists", fs::is_regular_file(path, ec)}};
}

// Only `text` is lowered, so `tail` has to be passed in lower case.
bool ends_with_nocase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && eda_checks::text::ascii_lower(text.substr(text.size() - tail.size())) == tail;
}

// A file that is missing, cannot be parsed or holds something other than an object counts as an
// empty object, so callers can edit the result without further checks.
json object_file(const fs::path& path) {
  auto value = read_json_file(path);
  return value && value->is_object() ? *value : json::object();
}

// The reply for get, also used by set_layer_map after a write. Without libraryPath it covers only
// the call and the user's file; a layerMap in the arguments takes part in the merge, so a map can
// be previewed without storing it.
json layer_map_reply(const json& args) {
  const auto library = given_text(args, "libraryPath");
  json files = {{"user", file_state(user_layer_map_path())}};
  if (library) {
    if (const auto file = library_layer_map_path(*library)) files["library"] = file_state(*file);
  }
  // No build has run here, so the map is described against an empty list of used layers.
  json reply = {{"success", true},
                {"files", std::move(files)},
                {"layerMap", layermap::describe_layers_used(resolve_layer_map(args, library), json::array())}};
  // Only library and board files are scanned for layer records; for a folder or another file type
  // the reply has no libraryLayers.
  if (library && (ends_with_nocase(*library, ".pcblib") || ends_with_nocase(*library, ".pcbdoc"))) {
    // An unreadable file only leaves the census out. The map itself is still reported with success
    // true.
    if (const auto bytes = support::read_caller_bytes(*library)) {
      const LayerCensus census = layer_census(eda_checks::jsonio::lossy_utf8(*bytes));
      reply["libraryLayers"] = {
          {"layerRecords", census.layer_records},
          {"mechanicalLayers", census.mechanical},
          {"mechanicalLayersOn", census.mechanical_on},
          {"bloated", census.bloated()},
          {"_hint", census.mechanical >= 1000
                        ? "This file defines all 1024 mechanical layers (left by ferrolink 0.2.118 and earlier, #44). A "
                          "library: copy its footprints into a fresh one with zeziru_xcopy_footprint. A board: it still "
                          "works, only larger."
                        : "Counted from the saved file: save the library first for its current state."}};
    }
  }
  reply["_hint"] =
      "Each key shows the layer asked for and where it comes from: the call, the library's ovix-layer-map.json, your "
      "default, or the built-in layer. A typed layer (CourtyardTop) the library lacks is made, as a top/bottom pair, the "
      "first time a footprint uses it.";
  return reply;
}

// Checks the call, lays it over the stored file or an empty object, writes the result and then
// answers with the map now in effect.
json set_layer_map(const json& args) {
  auto path = layer_map_path_for_scope(args);
  if (!path) return path.error();
  const json call = normalise_layer_map(args).value_or(json::object());
  // The call is merged alone, only to collect its refusals. Doing this before the file is read or
  // written means that one bad key stops the whole call and leaves the stored map as it was.
  const layermap::MergedLayerMap merged = layermap::merge_layer_maps(call, std::nullopt, std::nullopt);
  if (!merged.refusals.empty()) {
    return {{"success", false}, {"errorCode", "bad_layer_map"}, {"error", "nothing was written"}, {"refused", merged.refusals}};
  }
  if (call.empty()) return bad_args("set takes layerMap ({key: layer}) and/or template ({libraryPath, footprint})");
  const json* replace = support::member(args, "replace");
  // Only a boolean true starts from scratch; a text such as "true" does not count. Otherwise the
  // stored file is the base and its other members survive.
  json base = replace && replace->is_boolean() && replace->get<bool>() ? json::object() : object_file(*path);
  if (const auto map = call.find("layerMap"); map != call.end()) {
    // The stored layerMap may be absent or of another type, and keys can only be set on an object.
    if (!base.contains("layerMap") || !base["layerMap"].is_object()) base["layerMap"] = json::object();
    // Keys are merged one by one: a stored {fab: A, overlay: B} with a call of {fab: C} becomes
    // {fab: C, overlay: B}, while with replace:true only fab: C remains.
    for (const auto& [key, value] : map->items()) base["layerMap"][key] = value;
  }
  // The template is replaced whole, because its libraryPath and footprint belong together.
  if (const auto t = call.find("template"); t != call.end()) base["template"] = *t;
  base["note"] = kNote;
  if (auto error = write_json_file(*path, base)) return write_failed(*error);
  // Built after the write, so the files are read again and the reply shows what is stored now.
  json reply = layer_map_reply(args);
  reply["written"] = support::path_text(*path);
  reply["_hint"] =
      "Written. Footprints built from now on use it; ones already built keep their layers. zeziru_layer_map "
      "{action:'get'} shows the map in effect.";
  return reply;
}

json clear_layer_map(const json& args) {
  auto path = layer_map_path_for_scope(args);
  if (!path) return path.error();
  const std::string shown = support::path_text(*path);
  std::error_code ec;
  // Clearing a scope that has no map is a success with cleared false, so the call can be repeated
  // without harm.
  if (!fs::is_regular_file(*path, ec)) {
    return {{"success", true}, {"cleared", false}, {"path", shown}, {"_hint", "There was no map in this scope."}};
  }
  std::vector<std::string> keys;
  // Entries that are not text are skipped. When no key is left, control goes on to the removal of
  // the whole file below.
  if (const json* list = support::member(args, "keys"); list && list->is_array()) {
    for (const auto& key : *list) {
      if (key.is_string()) keys.push_back(key.get<std::string>());
    }
  }
  if (!keys.empty()) {
    json file = object_file(*path);
    for (const std::string& key : keys) {
      // "template" names the member beside layerMap; any other key is looked for inside layerMap.
      // A key that is not stored is no error, and the reply lists the keys asked for, not those
      // found.
      if (key == "template") {
        file.erase("template");
      } else if (file.contains("layerMap") && file["layerMap"].is_object()) {
        file["layerMap"].erase(key);
      }
    }
    // The file stays in place even when its last key has gone; only the call without keys deletes
    // it.
    if (auto error = write_json_file(*path, file)) return write_failed(*error);
    return {{"success", true}, {"cleared", keys}, {"path", shown}};
  }
  // remove returns false without an error code when the file vanished after the check above, hence
  // the separate "not removed" text.
  if (!fs::remove(*path, ec) || ec) return write_failed(shown + ": " + (ec ? ec.message() : std::string("not removed")));
  return {{"success", true},
          {"cleared", true},
          {"path", shown},
          {"_hint", "The map in this scope is gone; the next scope down (or the built-in layers) applies."}};
}

// Reads one footprint, derives a map from the layers it uses and returns it as a proposal; nothing
// is stored unless `save` names a scope.
json from_template(const json& args, const LayerMapIo& io) {
  const auto library = given_text(args, "libraryPath");
  const auto footprint = given_text(args, "footprint");
  if (!library || !footprint) return bad_args("libraryPath and footprint (the template footprint) are required");
  const json read = io.read_footprint({{"libraryPath", *library}, {"name", *footprint}});
  // A failed read is handed back as it came, so the caller sees the reader's own error.
  if (!support::true_member(read, "success")) return read;
  const json* details = support::member(read, "layerDetails");
  const json layers = details && details->is_array() ? *details : json::array();
  // Layer kind on the left, map key on the right. The kind itself becomes the proposed value: a
  // layer of kind "CourtyardTop" gives courtyard: "CourtyardTop". Kinds are compared exactly, and
  // only these seven are looked for.
  static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
      {"AssemblyTop", "fab"},          {"CourtyardTop", "courtyard"}, {"ComponentOutlineTop", "outline"},
      {"ComponentCenterTop", "centroid"}, {"DesignatorTop", "designator"}, {"DimensionsTop", "dimensions"},
      {"3DBodyTop", "body3d"}};
  json proposed = json::object();
  for (const auto& [kind, key] : kKinds) {
    const bool present = std::ranges::any_of(layers, [&](const json& l) {
      const json* k = l.is_object() ? support::member(l, "kind") : nullptr;
      return k && k->is_string() && k->get_ref<const std::string&>() == kind;
    });
    if (present) proposed[std::string(key)] = kind;
  }
  // A missing id or one that is not an integer gives nullopt, which compares unequal to 33 and is
  // skipped in the loop below.
  const auto id_of = [](const json& l) -> std::optional<std::int64_t> {
    const json* id = l.is_object() ? support::member(l, "id") : nullptr;
    return id ? support::int_value(*id) : std::nullopt;
  };
  // The overlay is recognised by its id instead of its kind, so it is added apart from the table.
  if (std::ranges::any_of(layers, [&](const json& l) { return id_of(l) == 33; })) proposed["overlay"] = "Top Overlay";
  json notes = json::array();
  for (const auto& l : layers) {
    if (!l.is_object() || l.contains("kind")) continue;
    const auto id = id_of(l);
    // Both ends of each range are included: 16 ids in the first and 1024 in the second. Other
    // layers without a kind are passed over without a note.
    if (!id || !((*id >= 57 && *id <= 72) || (*id >= 67108865 && *id <= 67109888))) continue;
    const json* name = support::member(l, "zeziruName");
    notes.push_back((name && name->is_string() ? name->get<std::string>() : std::string("?")) +
                    " has no layer type: map a key to it by name if the template means it");
  }
  if (!proposed.contains("body3d")) {
    notes.push_back("the template has no 3D body layer in use: body3d keeps Mechanical 1 unless you set it");
  }
  json special = json::array();
  if (const json* texts = support::member(read, "texts"); texts && texts->is_array()) {
    for (const auto& t : *texts) {
      const json* text = t.is_object() ? support::member(t, "text") : nullptr;
      // A text counts as a special string when it starts with a dot: ".Designator" is listed, "R1"
      // is not. The whole text record is passed on, not just its characters.
      if (text && text->is_string() && text->get_ref<const std::string&>().starts_with('.')) special.push_back(t);
    }
  }
  const json tpl = {{"libraryPath", *library}, {"footprint", *footprint}};
  // centroidLayer is null when the template uses no ComponentCenterTop layer, since the proposal
  // then has no centroid key.
  json reply = {{"success", true},
                {"proposal", {{"layerMap", proposed}, {"template", tpl}}},
                {"notes", notes},
                {"templateLayers", layers},
                {"templateCopy",
                 {{"keeps", {{"specialStrings", special}, {"centroidLayer", proposed.value("centroid", json(nullptr))}}},
                  {"leavesOut",
                   "pads, the example outline, courtyard, assembly and silkscreen graphics, dimensions, and texts that "
                   "are not special strings"}}}};
  // The value of `save` is the scope. The write goes through set_layer_map, so its checks apply,
  // and since `replace` is not passed the proposal is merged into a map already stored there. The
  // library scope uses the folder of saveTo, or that of the template library when saveTo is
  // absent.
  if (const auto scope = support::arg_text(args, "save")) {
    const json saved = set_layer_map({{"layerMap", proposed},
                                      {"template", tpl},
                                      {"scope", *scope},
                                      {"libraryPath", given_text(args, "saveTo").value_or(*library)}});
    // If the write is refused, its error is returned in place of the proposal.
    if (!support::true_member(saved, "success")) return saved;
    reply["written"] = saved["written"];
  }
  reply["_hint"] = reply.contains("written")
                       ? "Saved: footprints built in that scope now use these layers and start from the template."
                       : "A proposal only: zeziru_layer_map {action:'set', scope:'library'|'user', layerMap, template} "
                         "keeps it (or call again with save).";
  return reply;
}

}  // namespace

// A plain text scan for the mark, with no parsing of the records around it. LAYER_V8_3NAME= found
// twice and LAYER_V8_3MECHENABLED=TRUE found once give layer_records 1, mechanical 1 and
// mechanical_on 1.
LayerCensus layer_census(std::string_view text) {
  LayerCensus census;
  std::vector<std::int64_t> named;
  constexpr std::string_view kMark = "LAYER_V8_";
  for (auto at = text.find(kMark); at != std::string_view::npos; at = text.find(kMark, at + 1)) {
    std::size_t i = at + kMark.size();
    std::int64_t number = 0;
    // At most 18 digits are read, which keeps the number below the 64-bit limit. A longer run
    // leaves a digit in front of the field name, so it matches neither field.
    const std::size_t digits_from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - digits_from < 18) number = number * 10 + (text[i++] - '0');
    if (i == digits_from) continue;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("NAME=")) {
      // Numbers are collected instead of counted because the same layer's record can occur more
      // than once. The mechanical counters below count each occurrence.
      named.push_back(number);
    } else if (rest.starts_with("MECHENABLED=")) {
      ++census.mechanical;
      // 12 is the length of "MECHENABLED="; only an upper-case TRUE counts as on.
      if (rest.substr(12).starts_with("TRUE")) ++census.mechanical_on;
    }
  }
  // unique drops only neighbouring duplicates, so the sort has to come first: 3, 1, 3 becomes 1,
  // 3, 3 and counts as 2. The range unique returns begins where the distinct numbers end.
  std::ranges::sort(named);
  census.layer_records = static_cast<std::int64_t>(std::ranges::distance(named.begin(), std::ranges::unique(named).begin()));
  return census;
}

std::optional<std::string> write_json_file(const fs::path& path, const json& value) {
  // The map file is this verb's own and is replaced as it is edited, but never
  // a folder, FIFO, device or link in its place.
  if (auto refused = support::output_path(support::path_text(path), {.overwrite = true, .formats = {".json"}});
      !refused) {
    return support::text_member(refused.error(), "error");
  }
  std::error_code ec;
  // The error code is not looked at here; the outcome is decided by the write that follows.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  std::string text = eda_checks::jsonio::dump_indented(value, 2);
  if (!text.ends_with('\n')) text += '\n';
  if (auto written = support::write_file_atomic(path, text); !written) {
    return support::path_text(path) + ": " + written.error();
  }
  return std::nullopt;
}

// There is no default scope: set and clear must name one, so leaving it out cannot change the
// wrong map.
std::expected<fs::path, json> layer_map_path_for_scope(const json& args) {
  const auto scope = support::arg_text(args, "scope");
  if (scope && *scope == "user") return user_layer_map_path();
  if (scope && *scope == "library") {
    if (const auto library = given_text(args, "libraryPath")) {
      if (auto path = library_layer_map_path(*library)) return *path;
    }
    return std::unexpected(bad_args("scope library needs libraryPath (the library, or its folder)"));
  }
  return std::unexpected(
      bad_args("scope is user (your default) or library (ovix-layer-map.json beside libraryPath: everyone using that folder)"));
}

// Only the two template actions use `io`; the others work from the arguments and the files alone.
json layer_map(const json& args, const LayerMapIo& io) {
  const std::string action = support::arg_text(args, "action").value_or("get");
  if (action == "get") return layer_map_reply(args);
  if (action == "set") return set_layer_map(args);
  if (action == "clear") return clear_layer_map(args);
  if (action == "from_template") return from_template(args, io);
  if (action == "find_template") return find_template(args, io);
  return bad_args("unknown action " + action + ": get, set, clear, from_template or find_template");
}

}  // namespace layermap_verb
