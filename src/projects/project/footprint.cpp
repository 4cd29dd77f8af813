// Reading one footprint of a footprint library through the agent's "lib_fp"
// command, and the footprint model every footprint verb of the service reads:
// pads, layers, the courtyard extent, graphics counted per layer, texts, layer
// details, mounting, properties and 3D models, lengths in mm from the origin.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>

#include "base/support/agent_path.hpp"
#include "zeziru/agent/agent.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "base/support/support.hpp"
#include "eda_base/rounding.hpp"

namespace project {
namespace {

using nlohmann::json;

// Length units per inch, used when the agent's data has no positive "k".
constexpr double kDefaultPerInch = 10000000.0;

// Part of each model built here, so it also reaches callers that start from raw data and not from
// read_footprint.
constexpr const char* kReadHint =
    "Positions from the footprint's origin, mm. Graphics are counted per layer by the name Zeziru shows (typed layers "
    "of AD 24+ as Top Courtyard, Top Assembly); layerDetails gives each layer's id and kind, texts the strings (the "
    ".Designator). courtyardMm is the extent of the courtyard layer's graphics, else of all graphics. "
    "zeziru_footprint_primitives reads a placed part.";

// The agent sends pads and graphics as arrays read by position. An index past the end gives a
// shared null, which the readers below turn into 0, "other" or an absent value, so short records
// need no checks of their own. Being static, the null can be returned by reference.
const json& at(const json& array, std::size_t i) {
  static const json null_value;
  return array.is_array() && i < array.size() ? array[i] : null_value;
}

// A missing member and one of the wrong type both read as an empty array, so callers can loop
// without testing.
const json& array_member(const json& obj, std::string_view key) {
  static const json empty = json::array();
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_array() ? *v : empty;
}

// A value that is no integer becomes 0, the same as a real layer 0. Where the difference matters,
// footprint_model tests the value itself.
std::int64_t layer_id_of(const json& value) { return value.is_number_integer() ? value.get<std::int64_t>() : 0; }

// Codes 7 and 9 share one name, so the code cannot be recovered from the text.
std::string_view shape_name(const json& code) {
  if (!code.is_number_integer()) return "other";
  switch (code.get<std::int64_t>()) {
    case 1: return "round";
    case 2: return "rect";
    case 3: return "octagonal";
    case 4: return "circle";
    case 7: return "roundrect";
    case 8: return "rotated-rect";
    case 9: return "roundrect";
    default: return "other";
  }
}

// Names of layer ids asked for many times: each id is named once.
class NameCache {
 public:
  // Keeps a reference to the function, not a copy, so the function must outlive the cache. In
  // footprint_model the layers object is declared before both caches for that reason.
  explicit NameCache(const std::function<std::string(std::int64_t)>& name) : name_(name) {}
  // The returned reference stays valid while more names are added, since an unordered_map does not
  // move its elements on a rehash. With no naming function the id itself is the name: 71 gives
  // "71".
  const std::string& operator()(std::int64_t id) {
    auto it = names_.find(id);
    if (it == names_.end()) it = names_.emplace(id, name_ ? name_(id) : std::to_string(id)).first;
    return it->second;
  }

 private:
  const std::function<std::string(std::int64_t)>& name_;
  std::unordered_map<std::int64_t, std::string> names_;
};

// The courtyard layer ids: typed top, typed bottom, Mechanical 15 (71), or
// the layers named like a courtyard; the first rule with an id decides.
std::vector<std::int64_t> courtyard_layers(const std::vector<FootprintLayerRecord>& records) {
  std::vector<std::int64_t> ids;
  // Top and bottom are never mixed: the return after the inner loop means that bottom layers are
  // looked at only when no record is typed as top.
  for (const char* kind : {"CourtyardTop", "CourtyardBottom"}) {
    for (const auto& r : records) {
      if (r.kind && *r.kind == kind) ids.push_back(r.id);
    }
    if (!ids.empty()) return ids;
  }
  // An empty record list also gives 71, so a model built without a layer reader still has a
  // courtyard layer to try. The search by name runs only when there are records, none of them
  // typed as courtyard and none with id 71.
  if (records.empty() || std::ranges::any_of(records, [](const auto& r) { return r.id == 71; })) return {71};
  for (const auto& r : records) {
    // Several layers may match, for example "Top Courtyard" and "Bottom Courtyard", and then all
    // are taken. With no match the list is empty and footprint_model falls back to the extent of
    // all graphics.
    std::string lower = r.name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.find("courtyard") != std::string::npos) ids.push_back(r.id);
  }
  return ids;
}

json mm_array(std::array<double, 4> v) { return json::array({v[0], v[1], v[2], v[3]}); }

}  // namespace

// Divides by the units per inch and multiplies by 25.4: at 10000000 units, a value of 500000 is
// 0.05 inch, or 1.27 mm. Anything but a number gives 0. per_inch must not be zero; footprint_model
// passes only positive values.
double agent_length_mm(const json& value, double per_inch) {
  if (!value.is_number()) return 0.0;
  return eda_checks::round3(value.get<double>() * 25.4 / per_inch);
}

// Elements 2 to 5 of a graphic are its box: low x, low y, high x, high y. Boxes (0, 0, 1, 1) and
// (-1, 0.5, 2, 3) give (-1, 0, 2, 3). The result is empty when no graphic has a box, which lets
// the caller try another source.
std::optional<std::array<double, 4>> graphics_extent(std::span<const json* const> graphics, double per_inch) {
  std::optional<std::array<double, 4>> box;
  for (const json* g : graphics) {
    // Element 5 is the last one read, so at least six are needed; shorter records are left out
    // instead of pulling the extent to 0.
    if (g == nullptr || !g->is_array() || g->size() <= 5) continue;
    const double x1 = agent_length_mm((*g)[2], per_inch), y1 = agent_length_mm((*g)[3], per_inch);
    const double x2 = agent_length_mm((*g)[4], per_inch), y2 = agent_length_mm((*g)[5], per_inch);
    if (!box) {
      box = std::array<double, 4>{x1, y1, x2, y2};
      continue;
    }
    (*box)[0] = std::min((*box)[0], x1);
    (*box)[1] = std::min((*box)[1], y1);
    (*box)[2] = std::max((*box)[2], x2);
    (*box)[3] = std::max((*box)[3], y2);
  }
  // A box whose left edge lies right of its right edge spans nothing and is reported as no extent.
  if (box && (*box)[0] > (*box)[2]) return std::nullopt;
  return box;
}

// Turns the agent's raw data into the model without calling the agent itself; layer names come
// from the reader passed in. Missing members give empty lists, zeros or nulls, not an error, so
// success is always true here.
json footprint_model(const json& data, std::string_view library, const FootprintLayerReader& read_layers) {
  double k = kDefaultPerInch;
  // Zero or a negative number would break the division in agent_length_mm, so only a positive "k"
  // replaces the default.
  if (const json* kv = support::member(data, "k"); kv != nullptr && kv->is_number() && kv->get<double>() > 0) {
    k = kv->get<double>();
  }
  // Without a reader the records are empty and both naming functions are unset, so layers are
  // named by their ids.
  const FootprintLayers layers = read_layers ? read_layers(array_member(data, "layers")) : FootprintLayers{};
  // Pads and graphics are named by different functions, so the same id can have two names and each
  // needs its own cache.
  NameCache layer_name(layers.layer_name);
  NameCache pad_layer_name(layers.pad_layer_name);

  json pads = json::array();
  bool through_hole = false;
  std::vector<std::string> used_layers;
  // Read by position: 0 number, 1 and 2 place, 3 and 4 size, 5 drill, 6 layer, 7 shape, 8 rotation
  // in thousandths, so 90000 becomes 90, and 9 whether a drilled pad is plated.
  for (const json& p : array_member(data, "pads")) {
    const double drill = agent_length_mm(at(p, 5), k);
    std::string_view type = "smd";
    // Only an explicit false makes a drilled pad unplated; a missing flag counts as plated.
    if (drill > 0) type = at(p, 9).is_boolean() && !at(p, 9).get<bool>() ? "npth" : "pth";
    // Unplated holes do not count, so a surface-mount part with plain locating holes keeps the
    // mount "smd".
    through_hole = through_hole || type == "pth";
    const std::string& layer = pad_layer_name(layer_id_of(at(p, 6)));
    used_layers.push_back(layer);
    const json& rot = at(p, 8);
    pads.push_back({{"number", at(p, 0)},
                    {"at", {agent_length_mm(at(p, 1), k), agent_length_mm(at(p, 2), k)}},
                    {"sizeMm", {agent_length_mm(at(p, 3), k), agent_length_mm(at(p, 4), k)}},
                    {"drillMm", drill},
                    {"type", type},
                    {"shape", shape_name(at(p, 7))},
                    {"layers", json::array({layer})},
                    {"rotation", rot.is_number() ? rot.get<double>() / 1000.0 : 0.0}});
  }

  const json& other = array_member(data, "other");
  // Ids that share a name are added together here, while by_id keeps them apart.
  std::map<std::string, std::int64_t> by_name;
  std::map<std::int64_t, std::int64_t> by_id, by_integer_id;
  json texts = json::array();
  for (const json& g : other) {
    const std::int64_t id = layer_id_of(at(g, 1));
    ++by_id[id];
    // Leaves out graphics whose layer is no integer. by_id counts those under 0, and without this
    // second count a record with id 0 would be credited with them in layerDetails.
    if (at(g, 1).is_number_integer()) ++by_integer_id[id];
    ++by_name[layer_name(id)];
    // A string in element 6 marks a text; it is listed here and still counted among its layer's
    // graphics.
    if (at(g, 6).is_string()) {
      texts.push_back({{"text", at(g, 6)},
                       {"layer", layer_name(id)},
                       {"boxMm",
                        {agent_length_mm(at(g, 2), k), agent_length_mm(at(g, 3), k), agent_length_mm(at(g, 4), k),
                         agent_length_mm(at(g, 5), k)}}});
    }
  }
  json graphics = json::object();
  for (const auto& [name, n] : by_name) {
    graphics[name] = n;
    used_layers.push_back(name);
  }
  json graphics_ids = json::object();
  for (const auto& [id, n] : by_id) graphics_ids[std::to_string(id)] = n;
  // unique drops only equal neighbours, so the sort has to come first. Pads add their layer once
  // per pad, which makes repeats the normal case.
  std::ranges::sort(used_layers);
  used_layers.erase(std::unique(used_layers.begin(), used_layers.end()), used_layers.end());

  json details = json::array();
  // Every record is listed, with 0 graphics when the footprint draws nothing on that layer.
  // zeziruName keeps the record's own name beside the one from the naming function.
  for (const auto& r : layers.records) {
    const auto counted = by_integer_id.find(r.id);
    const std::int64_t n = counted == by_integer_id.end() ? 0 : counted->second;
    json d = {{"id", r.id}, {"name", layer_name(r.id)}, {"zeziruName", r.name}, {"graphics", n}};
    if (r.kind) d["kind"] = *r.kind;
    details.push_back(std::move(d));
  }

  const std::vector<std::int64_t> court = courtyard_layers(layers.records);
  // Both hold pointers into data, which outlives them, so no graphic is copied.
  std::vector<const json*> court_graphics, all_graphics;
  for (const json& g : other) {
    all_graphics.push_back(&g);
    if (at(g, 1).is_number_integer() && std::ranges::find(court, at(g, 1).get<std::int64_t>()) != court.end()) {
      court_graphics.push_back(&g);
    }
  }
  // Three sources are tried in order: courtyard graphics, all graphics, then the box sent with the
  // data. If that is missing too, the extent is four zeros.
  auto extent = graphics_extent(court_graphics, k);
  if (!extent) extent = graphics_extent(all_graphics, k);
  if (!extent) {
    const json* box = support::member(data, "box");
    // The conditional yields a temporary, and binding it to a const reference keeps it alive to
    // the end of the block.
    const json& b = box != nullptr && box->is_array() ? *box : json::array();
    extent = std::array<double, 4>{agent_length_mm(at(b, 0), k), agent_length_mm(at(b, 1), k),
                                   agent_length_mm(at(b, 2), k), agent_length_mm(at(b, 3), k)};
  }

  json models = json::array();
  for (const json& body : array_member(data, "bodies")) {
    json m = {{"path", support::member_or_null(body, "model")},
              {"heightMm", agent_length_mm(support::member_or_null(body, "overallHeight"), k)},
              {"standoffMm", agent_length_mm(support::member_or_null(body, "standoff"), k)}};
    // The layer key is left out, not set to null, when the body names no integer layer.
    if (const json* l = support::member(body, "layer"); l != nullptr && l->is_number_integer()) {
      m["layer"] = layer_name(l->get<std::int64_t>());
    }
    models.push_back(std::move(m));
  }

  // Goes into the reply twice, at the top level and under properties, so it is copied and not
  // moved.
  const json description = support::member_or_null(data, "description");
  return {{"_hint", kReadHint},
          {"attributes", {{"mount", through_hole ? "through_hole" : "smd"}}},
          {"courtyardMm", mm_array(*extent)},
          {"description", description},
          {"graphics", std::move(graphics)},
          {"graphicsLayerIds", std::move(graphics_ids)},
          {"layerDetails", std::move(details)},
          {"layers", used_layers},
          {"library", library},
          {"models", std::move(models)},
          {"name", support::member_or_null(data, "name")},
          {"pads", std::move(pads)},
          {"properties", {{"description", description}, {"heightMm", agent_length_mm(support::member_or_null(data, "height"), k)}}},
          {"success", true},
          {"texts", std::move(texts)}};
}

// Takes a finished model, not the agent's raw data. Order and repeats are kept, and a number that
// is not a string is skipped.
std::vector<std::string> pad_number_texts(const json& model) {
  std::vector<std::string> out;
  for (const json& p : array_member(model, "pads")) {
    if (const json* n = support::member(p, "number"); n != nullptr && n->is_string()) out.push_back(n->get<std::string>());
  }
  return out;
}

// Each stage can end the call with its own reply: readiness, arguments, opening the library, the
// agent's read. Only then is the model built.
json read_footprint(const json& args, const FootprintReadIo& io) {
  if (auto refusal = io.ready()) return *refusal;
  const auto library = support::arg_text(args, "libraryPath");
  const auto name = support::arg_text(args, "name");
  if (!library || !name) {
    return bad_args_reply("libraryPath (.PcbLib) and name are required (Zeziru has no library table: libId is not used)");
  }
  if (auto refused = io.open(*library)) return *refused;
  // The agent gets the path in the form agent_path_text makes, while the model reports the library
  // as the caller wrote it.
  auto data = agent::agent_reply_data(io.lib_fp(*name, support::agent_path_text(*library)));
  if (!data) return std::move(data.error());
  return footprint_model(*data, *library, io.layers);
}

}  // namespace project
