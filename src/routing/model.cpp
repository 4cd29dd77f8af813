// The board model: the agent's positional "routing_state" answer converted
// item by item into millimetres, degrees and board layer names, with track
// ids, the revision, counts, the pad net list, keep-outs and connectivity.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "jsonio.hpp"
#include "routing/routing.hpp"
#include "support/support.hpp"

namespace routing {
namespace {

using nlohmann::json;

// Objects are filled key by key: far fewer allocations than nested
// initializer lists, which matters on boards of thousands of items.
class Obj {
 public:
  Obj() : value_(json::value_t::object), map_(value_.get_ref<json::object_t&>()) {}
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;
  // A repeated key keeps its first value, because emplace does not overwrite.
  Obj& add(const char* key, json v) {
    map_.emplace(key, std::move(v));
    return *this;
  }
  // Ends the chain: the object moves out with its storage, so map_ no longer refers to anything
  // this builder owns and no add may follow.
  json take() { return std::move(value_); }

 private:
  json value_;
  // Must stay declared after value_, since members are initialised in declaration order and this
  // reference is taken from value_.
  json::object_t& map_;
};

double mm_at(const json& item, std::size_t i) { return coord_to_mm_value(item_at(item, i)); }
double deg_at(const json& item, std::size_t i) { return angle_to_degrees_value(item_at(item, i)); }
geom::Point point_mm(const json& item, std::size_t i) { return {mm_at(item, i), mm_at(item, i + 1)}; }
json xy(geom::Point p) { return Obj().add("x", p.x).add("y", p.y).take(); }
json pair_of(geom::Point p) {
  json out(json::value_t::array);
  auto& arr = out.get_ref<json::array_t&>();
  arr.reserve(2);
  arr.emplace_back(p.x);
  arr.emplace_back(p.y);
  return out;
}
std::string layer_of(const json& item, std::size_t i) { return layer_name(json_int(item_at(item, i))); }
// Gives a view into the JSON string, valid only while that value lives; a net that is not a string
// becomes the empty name.
std::string_view net_text(const json& net) {
  return net.is_string() ? std::string_view(net.get_ref<const std::string&>()) : std::string_view();
}

// Each converter writes the model object of one agent item and hands the
// same values to the copper analysis.

json convert_track(const json& t, std::string id, CopperNets& copper) {
  const geom::Point start = point_mm(t, 0), end = point_mm(t, 2);
  const double width = mm_at(t, 4);
  std::string layer = layer_of(t, 5);
  // The copper node is built before the object below, which moves layer out.
  copper.add(net_text(item_at(t, 6)), track_node(start, end, width, layer));
  return Obj()
      .add("id", std::move(id))
      .add("start", xy(start))
      .add("end", xy(end))
      .add("width", width)
      .add("layer", std::move(layer))
      .add("layerId", item_at(t, 5))
      .add("net", item_at(t, 6))
      .take();
}

json convert_arc(const json& a, CopperNets& copper) {
  const geom::Point centre = point_mm(a, 0);
  const double radius = mm_at(a, 2), start = deg_at(a, 3), end = deg_at(a, 4), width = mm_at(a, 5);
  std::string layer = layer_of(a, 6);
  copper.add(net_text(item_at(a, 7)), arc_node(centre, radius, start, end, width, layer));
  return Obj()
      .add("center", xy(centre))
      .add("radius", radius)
      .add("startAngle", start)
      .add("endAngle", end)
      .add("width", width)
      .add("layer", std::move(layer))
      .add("layerId", item_at(a, 6))
      .add("net", item_at(a, 7))
      .take();
}

json convert_via(const json& v, CopperNets& copper) {
  const geom::Point position = point_mm(v, 0);
  const double size = mm_at(v, 2);
  copper.add(net_text(item_at(v, 6)), via_node(position, size));
  json layers(json::value_t::array);
  layers.push_back(layer_of(v, 4));
  layers.push_back(layer_of(v, 5));
  return Obj()
      .add("position", xy(position))
      .add("size", size)
      .add("drill", mm_at(v, 3))
      .add("layers", std::move(layers))
      .add("net", item_at(v, 6))
      .take();
}

const char* pad_shape(std::int64_t code) {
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

json convert_pad(const json& p, CopperNets& copper) {
  const geom::Point centre = point_mm(p, 2);
  const double size_x = mm_at(p, 4), size_y = mm_at(p, 5), rotation = deg_at(p, 6);
  const char* shape = pad_shape(json_int(item_at(p, 10)));
  std::string layer = layer_of(p, 7);
  copper.add(net_text(item_at(p, 9)), pad_node(centre, size_x, size_y, rotation, shape, layer));
  return Obj()
      .add("ref", item_at(p, 0))
      .add("name", item_at(p, 1))
      .add("x", centre.x)
      .add("y", centre.y)
      .add("sizeX", size_x)
      .add("sizeY", size_y)
      .add("rotation", rotation)
      .add("layer", std::move(layer))
      .add("layerId", item_at(p, 7))
      .add("drill", mm_at(p, 8))
      .add("net", item_at(p, 9))
      .add("shape", shape)
      .take();
}

// Components add no copper; the unnamed parameter is there so that the signature fits the function
// pointer convert_all takes.
json convert_component(const json& c, CopperNets&) {
  const std::size_t n = c.is_array() ? c.size() : 0;
  const json& bodies = item_at(c, 6);
  // Three states: null when the item has fewer than seven fields or field 6 is no integer,
  // otherwise whether the count is above zero. A count of 2 gives true, 0 gives false.
  json has3d = nullptr;
  if (n >= 7 && bodies.is_number_integer()) {
    // is_number_integer accepts both signed and unsigned storage, so each is read as its own type;
    // a huge unsigned count read as signed would turn negative.
    has3d = bodies.is_number_unsigned() ? bodies.get_ref<const std::uint64_t&>() > 0
                                        : bodies.get_ref<const std::int64_t&>() > 0;
  }
  return Obj()
      .add("ref", item_at(c, 0))
      .add("x", mm_at(c, 1))
      .add("y", mm_at(c, 2))
      .add("rotation", deg_at(c, 3))
      .add("side", json_int(item_at(c, 4)) == 32 ? "bottom" : "top")
      .add("pattern", item_at(c, 5))
      .add("bodies", bodies)
      .add("has3d", std::move(has3d))
      .add("library", item_at(c, 7))
      .take();
}

// An outline that is not an array leaves points empty, and the polygon is still written with an
// empty list, so the model's polygons stay in step with the agent's.
json convert_polygon(const json& p, CopperNets& copper) {
  const json& outline = item_at(p, 2);
  std::vector<geom::Point> points;
  if (outline.is_array()) {
    const auto& arr = outline.get_ref<const json::array_t&>();
    points = pour_points({arr.data(), arr.size()});
  }
  json pts(json::value_t::array);
  pts.get_ref<json::array_t&>().reserve(points.size());
  // The points are copied out here because the pour_node call below moves the vector away.
  for (const geom::Point q : points) pts.get_ref<json::array_t&>().push_back(pair_of(q));
  std::string layer = layer_of(p, 1);
  copper.add(net_text(item_at(p, 0)), pour_node(std::move(points), layer));
  return Obj()
      .add("net", item_at(p, 0))
      .add("layer", std::move(layer))
      .add("layerId", item_at(p, 1))
      .add("points", std::move(pts))
      .take();
}

// Output item i comes from input item i, none skipped. Copper is added in the same order, so the
// order of the calls in build_board_model sets the node order.
json convert_all(std::span<const json> items, json (*convert)(const json&, CopperNets&), CopperNets& copper) {
  json out(json::value_t::array);
  auto& arr = out.get_ref<json::array_t&>();
  arr.reserve(items.size());
  for (const json& item : items) arr.push_back(convert(item, copper));
  return out;
}

// The compact text of each agent track: hashed for its id, and joined into the
// text of the whole `tracks` array for the revision.
std::vector<std::string> item_texts(std::span<const json> items) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const json& item : items) texts.push_back(eda_checks::jsonio::dump(item));
  return texts;
}

// The id depends on the track's text alone, not its place in the list: reordering keeps ids, a
// changed field changes the hashed text, and two identical tracks share one id.
std::string track_id_of_text(std::string_view text) { return "track-" + support::fnv1a_hex(text).substr(0, 10); }

// The revision, with the `tracks` text given as the texts of its items when
// the member is an array (its compact text is exactly those joined by ",").
std::string revision_of(const json& data, const std::vector<std::string>* track_texts) {
  // One running hash is threaded through every piece, so the result equals hashing the joined
  // text. A board with only tracks [1,2] hashes as [1,2]|||||| followed by the layer table text.
  std::uint64_t h = support::kFnvOffsetBasis;
  for (const char* key : {"tracks", "arcs", "vias", "comps", "polys", "outline"}) {
    // The separator goes in even when the key is absent, so the same content under a different key
    // sits between different bars and gives other text to hash.
    if (key != std::string_view("tracks")) h = support::fnv1a64("|", h);
    if (!data.is_object()) continue;
    const auto it = data.find(key);
    if (it == data.end()) continue;
    // Both branches must feed the same bytes: board_revision passes no texts and dumps the array
    // whole, build_board_model passes the texts, and the two revisions have to agree for one
    // board.
    if (track_texts != nullptr && key == std::string_view("tracks") && it->is_array()) {
      h = support::fnv1a64("[", h);
      for (std::size_t i = 0; i < track_texts->size(); ++i) {
        if (i > 0) h = support::fnv1a64(",", h);
        h = support::fnv1a64((*track_texts)[i], h);
      }
      h = support::fnv1a64("]", h);
    } else {
      h = support::fnv1a64(eda_checks::jsonio::dump(*it), h);
    }
  }
  h = support::fnv1a64("|", h);
  // The layer table is part of the hash, so a different table changes the hashed text even for an
  // unchanged board.
  h = support::fnv1a64(layer_table_text(), h);
  return support::hex16(h);
}

void convert_outline(std::span<const json> vertices, json& outline, json& edges) {
  outline = json::array();
  edges = json::array();
  const std::size_t n = vertices.size();
  // All corners are stored first, because each edge looks up its end in outline, which must not
  // grow while next refers into it.
  for (const json& v : vertices) outline.push_back(pair_of(point_mm(v, 0)));
  for (std::size_t i = 0; i < n; ++i) {
    const json& v = vertices[i];
    // The modulo closes the outline: with four corners, the edge from corner 3 ends at corner 0.
    // With no corners the loop body does not run, so n is not zero here.
    const json& next = outline[(i + 1) % n];
    if (json_int(item_at(v, 2)) == 1) {
      edges.push_back(Obj()
                          .add("kind", "arc")
                          .add("start", outline[i])
                          .add("end", next)
                          .add("center", pair_of(point_mm(v, 3)))
                          .add("radius", mm_at(v, 5))
                          .add("angle1", deg_at(v, 6))
                          .add("angle2", deg_at(v, 7))
                          .take());
    } else {
      edges.push_back(Obj().add("kind", "line").add("start", outline[i]).add("end", next).take());
    }
  }
}

// Lists only nets that some pad carries; a net found just on tracks or pours is left out. Pads on
// VCC, GND, an empty net and GND give GND, VCC.
json pad_nets(const json& pads) {
  std::vector<std::string> nets;
  for (const json& pad : pads) {
    const auto it = pad.find("net");
    if (it != pad.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      nets.push_back(it->get_ref<const std::string&>());
    }
  }
  std::sort(nets.begin(), nets.end());
  // unique drops only neighbouring repeats, hence the sort before it.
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

// Dumps the raw agent item just as item_texts does, so the id matches the one build_board_model
// writes for the same track.
std::string track_id(const json& agent_track) { return track_id_of_text(eda_checks::jsonio::dump(agent_track)); }

std::string board_revision(const json& agent_board) { return revision_of(agent_board, nullptr); }

// Fills the model lists and copper side by side, then derives nets, counts and connectivity from
// them, so those steps must stay after the conversions.
json build_board_model(const json& agent_board) {
  const json empty_object = json::object();
  // An answer that is not an object is read as an empty one, which leads to the defaults below,
  // such as a null file and a zeziruRatsnest of 0.
  const json& data = agent_board.is_object() ? agent_board : empty_object;
  json model = json::object();
  // Pads first, then tracks, arcs, vias and pours: the node order within a net.
  CopperNets copper;
  copper.reserve(json_array(data, "pads").size() + json_array(data, "tracks").size() +
                 json_array(data, "arcs").size() + json_array(data, "vias").size() + json_array(data, "polys").size());
  model["pads"] = convert_all(json_array(data, "pads"), convert_pad, copper);
  const auto agent_tracks = json_array(data, "tracks");
  const std::vector<std::string> track_texts = item_texts(agent_tracks);
  json tracks(json::value_t::array);
  tracks.get_ref<json::array_t&>().reserve(agent_tracks.size());
  // Tracks need their own loop: convert_track also takes an id, which the function pointer of
  // convert_all has no room for. track_texts[i] belongs to agent_tracks[i].
  for (std::size_t i = 0; i < agent_tracks.size(); ++i) {
    tracks.get_ref<json::array_t&>().push_back(
        convert_track(agent_tracks[i], track_id_of_text(track_texts[i]), copper));
  }
  model["tracks"] = std::move(tracks);
  model["arcs"] = convert_all(json_array(data, "arcs"), convert_arc, copper);
  model["vias"] = convert_all(json_array(data, "vias"), convert_via, copper);
  model["polygons"] = convert_all(json_array(data, "polys"), convert_polygon, copper);
  model["components"] = convert_all(json_array(data, "comps"), convert_component, copper);
  // Both arguments are references into model; inserting the second key leaves the first valid
  // because these json objects are std::map based.
  convert_outline(json_array(data, "outline"), model["outline"], model["outlineEdges"]);
  model["nets"] = pad_nets(model["pads"]);
  model["revision"] = revision_of(data, &track_texts);
  model["counts"] = Obj()
                        .add("tracks", model["tracks"].size())
                        .add("arcs", model["arcs"].size())
                        .add("vias", model["vias"].size())
                        .add("pads", model["pads"].size())
                        .add("components", model["components"].size())
                        .add("polygons", model["polygons"].size())
                        .add("nets", model["nets"].size())
                        .take();
  model["units"] = "mm";
  const auto file = data.find("file");
  model["file"] = file != data.end() ? *file : json();
  model["boardId"] = model["file"];
  const auto unrouted = data.find("unrouted");
  model["zeziruRatsnest"] = unrouted != data.end() ? *unrouted : json(0);
  model["keepouts"] = keepouts_from_agent(json_array(data, "keepouts"));
  // Runs after the last converter, since copper added later would not be in the result.
  const Connectivity c = copper.analyse();
  model["unconnected"] = c.unconnected;
  model["splitNets"] = split_nets_json(c.split_nets);
  model["isolatedCopper"] = isolated_json(c.isolated_copper);
  return model;
}

}  // namespace routing
