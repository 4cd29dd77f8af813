// The board model: the agent's positional "routing_state" answer converted
// item by item into millimetres, degrees and board layer names, with track
// ids, the revision, counts, the pad net list, keep-outs and connectivity.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "jsonio.hpp"
#include "routing.hpp"

namespace routing {
namespace {

using nlohmann::json;

json mm(const json& item, std::size_t i) { return coord_to_mm_value(item_at(item, i)); }
json deg(const json& item, std::size_t i) { return angle_to_degrees_value(item_at(item, i)); }
json xy(const json& item, std::size_t i) { return {{"x", mm(item, i)}, {"y", mm(item, i + 1)}}; }
json pair_mm(const json& item, std::size_t i) { return json::array({mm(item, i), mm(item, i + 1)}); }
std::string layer_of(const json& item, std::size_t i) { return layer_name(json_int(item_at(item, i))); }

json convert_track(const json& t) {
  return {{"id", track_id(t)},   {"start", xy(t, 0)},        {"end", xy(t, 2)},       {"width", mm(t, 4)},
          {"layer", layer_of(t, 5)}, {"layerId", item_at(t, 5)}, {"net", item_at(t, 6)}};
}

json convert_arc(const json& a) {
  return {{"center", xy(a, 0)},        {"radius", mm(a, 2)},       {"startAngle", deg(a, 3)},
          {"endAngle", deg(a, 4)},     {"width", mm(a, 5)},        {"layer", layer_of(a, 6)},
          {"layerId", item_at(a, 6)},  {"net", item_at(a, 7)}};
}

json convert_via(const json& v) {
  return {{"position", xy(v, 0)},
          {"size", mm(v, 2)},
          {"drill", mm(v, 3)},
          {"layers", json::array({layer_of(v, 4), layer_of(v, 5)})},
          {"net", item_at(v, 6)}};
}

std::string_view pad_shape(std::int64_t code) {
  switch (code) {
    case 1: return "round";
    case 2: return "rect";
    case 3: return "octagonal";
    case 4: return "circle";
    case 7:
    case 9: return "roundrect";
    case 8: return "rotated-rect";
    default: return "other";
  }
}

json convert_pad(const json& p) {
  return {{"ref", item_at(p, 0)},      {"name", item_at(p, 1)},     {"x", mm(p, 2)},
          {"y", mm(p, 3)},             {"sizeX", mm(p, 4)},         {"sizeY", mm(p, 5)},
          {"rotation", deg(p, 6)},     {"layer", layer_of(p, 7)},   {"layerId", item_at(p, 7)},
          {"drill", mm(p, 8)},         {"net", item_at(p, 9)},      {"shape", pad_shape(json_int(item_at(p, 10)))}};
}

json convert_component(const json& c) {
  const std::size_t n = c.is_array() ? c.size() : 0;
  const json& bodies = item_at(c, 6);
  json has3d = nullptr;
  if (n >= 7 && bodies.is_number_integer()) {
    has3d = bodies.is_number_unsigned() ? bodies.get_ref<const std::uint64_t&>() > 0
                                        : bodies.get_ref<const std::int64_t&>() > 0;
  }
  return {{"ref", item_at(c, 0)},
          {"x", mm(c, 1)},
          {"y", mm(c, 2)},
          {"rotation", deg(c, 3)},
          {"side", json_int(item_at(c, 4)) == 32 ? "bottom" : "top"},
          {"pattern", item_at(c, 5)},
          {"bodies", bodies},
          {"has3d", std::move(has3d)},
          {"library", item_at(c, 7)}};
}

json convert_polygon(const json& p) {
  const json& outline = item_at(p, 2);
  json points = json::array();
  if (outline.is_array()) {
    const auto& arr = outline.get_ref<const json::array_t&>();
    points = pour_pieces({arr.data(), arr.size()});
  }
  return {{"net", item_at(p, 0)}, {"layer", layer_of(p, 1)}, {"layerId", item_at(p, 1)}, {"points", std::move(points)}};
}

json convert_all(std::span<const json> items, json (*convert)(const json&)) {
  json out = json::array();
  out.get_ref<json::array_t&>().reserve(items.size());
  for (const json& item : items) out.push_back(convert(item));
  return out;
}

void convert_outline(std::span<const json> vertices, json& outline, json& edges) {
  outline = json::array();
  edges = json::array();
  const std::size_t n = vertices.size();
  for (const json& v : vertices) outline.push_back(pair_mm(v, 0));
  for (std::size_t i = 0; i < n; ++i) {
    const json& v = vertices[i];
    const json& next = outline[(i + 1) % n];
    if (json_int(item_at(v, 2)) == 1) {
      edges.push_back({{"kind", "arc"},
                       {"start", outline[i]},
                       {"end", next},
                       {"center", pair_mm(v, 3)},
                       {"radius", mm(v, 5)},
                       {"angle1", deg(v, 6)},
                       {"angle2", deg(v, 7)}});
    } else {
      edges.push_back({{"kind", "line"}, {"start", outline[i]}, {"end", next}});
    }
  }
}

json pad_nets(const json& pads) {
  std::vector<std::string> nets;
  for (const json& pad : pads) {
    const auto it = pad.find("net");
    if (it != pad.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      nets.push_back(it->get_ref<const std::string&>());
    }
  }
  std::sort(nets.begin(), nets.end());
  nets.erase(std::unique(nets.begin(), nets.end()), nets.end());
  return nets;
}

json split_nets_json(const std::vector<SplitNet>& split) {
  json out = json::array();
  for (const SplitNet& s : split) out.push_back({{"net", s.net}, {"groups", s.groups}});
  return out;
}

json isolated_json(const std::vector<IsolatedPour>& pours) {
  json out = json::array();
  for (const IsolatedPour& p : pours) {
    out.push_back({{"net", p.net}, {"layer", p.layer}, {"at", {{"x", p.at.x}, {"y", p.at.y}}}});
  }
  return out;
}

}  // namespace

std::string track_id(const json& agent_track) {
  return "track-" + fnv1a_hex(eda_checks::jsonio::dump(agent_track)).substr(0, 10);
}

std::string board_revision(const json& agent_board) {
  std::string text;
  for (const char* key : {"tracks", "arcs", "vias", "comps", "polys", "outline"}) {
    if (agent_board.is_object()) {
      if (const auto it = agent_board.find(key); it != agent_board.end()) text += eda_checks::jsonio::dump(*it);
    }
    text += '|';
  }
  text += layer_table_text();
  return fnv1a_hex(text);
}

json build_board_model(const json& agent_board) {
  const json empty_object = json::object();
  const json& data = agent_board.is_object() ? agent_board : empty_object;
  json model = json::object();
  model["tracks"] = convert_all(json_array(data, "tracks"), convert_track);
  model["arcs"] = convert_all(json_array(data, "arcs"), convert_arc);
  model["vias"] = convert_all(json_array(data, "vias"), convert_via);
  model["pads"] = convert_all(json_array(data, "pads"), convert_pad);
  model["components"] = convert_all(json_array(data, "comps"), convert_component);
  model["polygons"] = convert_all(json_array(data, "polys"), convert_polygon);
  convert_outline(json_array(data, "outline"), model["outline"], model["outlineEdges"]);
  model["nets"] = pad_nets(model["pads"]);
  model["revision"] = board_revision(data);
  model["counts"] = {{"tracks", model["tracks"].size()},     {"arcs", model["arcs"].size()},
                     {"vias", model["vias"].size()},         {"pads", model["pads"].size()},
                     {"components", model["components"].size()}, {"polygons", model["polygons"].size()},
                     {"nets", model["nets"].size()}};
  model["units"] = "mm";
  const auto file = data.find("file");
  model["file"] = file != data.end() ? *file : json();
  model["boardId"] = model["file"];
  const auto unrouted = data.find("unrouted");
  model["zeziruRatsnest"] = unrouted != data.end() ? *unrouted : json(0);
  model["keepouts"] = keepouts_from_agent(json_array(data, "keepouts"));
  const Connectivity c = analyse_connectivity(model);
  model["unconnected"] = c.unconnected;
  model["splitNets"] = split_nets_json(c.split_nets);
  model["isolatedCopper"] = isolated_json(c.isolated_copper);
  return model;
}

}  // namespace routing
