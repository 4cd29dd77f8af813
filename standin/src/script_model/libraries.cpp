// Libraries, played: footprint and symbol libraries and the integrated
// library manager. Its kinds are numbered from first_kind(kLibraryFamily).
//
// A footprint library is the library data of an open .PcbLib document
// (commands/library_model.hpp; a library handle keeps naming its document
// while another is in front): its footprints are its items, in order, each
// with its pads (`name`, `offset` and `size` in mm, `shape`, `layer` "top",
// "bottom" or "multi", `drill` in mm, `plated`, `rotation` in degrees), its 3D
// bodies (`model`, `offset` in mm, `layer`; a drawn box keeps `box` [width,
// length, height, standoff] in mm) and its other graphics: a count per layer
// name under `graphics`, of which those drawn here are kept with their
// geometry under `shapes` ({`kind` "track", "arc", "text" or "fill", `layer`,
// lengths in mm, angles in degrees}); the others are shapes the played
// library does not know, which answer only their kind. The library's typed
// layers are its `layers` ([id, name, kind]). A footprint its file keeps in
// Zeziru's positional form (`libFp`) or the silkscreen check's (`fpGeometry`)
// is read into these members on first use. The integrated library
// processes (a package compiled, an integrated library extracted) are played
// here too.
#include <array>
#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "commands/board_ascii.hpp"
#include "commands/documents.hpp"
#include "commands/library_model.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "machine.hpp"
#include "script_model/model.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::script_host {
namespace {

enum LibraryKind : std::uint64_t {
  kLibraryManager = first_kind(kLibraryFamily),  // the instance's Installed Libraries
  kPcbLibrary,     // an open footprint library, by its interned path
  kFootprint,      // one of its footprints: a FootprintRef
  kFpPrimitive,    // a primitive of one: its footprint << 24 | its sort << 20 | its position
  kLibIterator,    // a walk over the library's footprints or over a footprint's primitives
  kLibBoard,       // the board the library editor shows its current footprint on, by its library
  kLibStack,       // that board's layer stack, by its library
  kLibLayer,       // one of its layers: its library << 32 | the layer number
};

// The object kinds, layers and pad shapes as the model unit numbers them.
constexpr std::int64_t eArcObject = 101, ePadObject = 102, eTrackObject = 104, eTextObject = 105, eFillObject = 106,
                       eComponentBodyObject = 116;
constexpr std::int64_t eDimensionObject = 110;
constexpr std::int64_t eTopLayer = 1, eBottomLayer = 32, eMultiLayer = 74;
constexpr std::int64_t eRounded = 211, eRectangular = 212, eOctagonal = 213, eRoundedRectangular = 214;
// Mechanical layers beyond the sixteen of the old stack are numbered from here.
constexpr std::int64_t kMechanicalV7 = 67108864;

// Zeziru's name of a layer number ("" for none it knows).
std::string layer_name(std::int64_t id) {
  static const std::map<std::int64_t, std::string_view> fixed = {
      {1, "Top Layer"},       {32, "Bottom Layer"},  {33, "Top Overlay"},  {34, "Bottom Overlay"},
      {35, "Top Paste"},      {36, "Bottom Paste"},  {37, "Top Solder"},   {38, "Bottom Solder"},
      {55, "Drill Guide"},    {56, "Keep-Out Layer"}, {73, "Drill Drawing"}, {74, "Multi-Layer"}};
  if (const auto it = fixed.find(id); it != fixed.end()) return std::string(it->second);
  if (id >= 2 && id <= 31) return "Mid-Layer " + std::to_string(id - 1);
  if (id >= 39 && id <= 54) return "Internal Plane " + std::to_string(id - 38);
  if (id >= 57 && id <= 72) return "Mechanical " + std::to_string(id - 56);
  if (id > kMechanicalV7 && id <= kMechanicalV7 + 1024) return "Mechanical " + std::to_string(id - kMechanicalV7);
  return {};
}

// The layer number of one of Zeziru's layer names, in any case; 0 for none.
std::int64_t layer_of_name(const std::string& name) {
  for (std::int64_t id = 1; id <= 74; ++id) {
    if (eda_checks::text::iequals_ascii(layer_name(id), name)) return id;
  }
  if (name.size() > 11 && eda_checks::text::iequals_ascii(name.substr(0, 11), "Mechanical ")) {
    const std::string n = name.substr(11);
    if (!n.empty() && n.size() <= 4 && std::ranges::all_of(n, [](char ch) { return ch >= '0' && ch <= '9'; })) {
      const std::int64_t v = std::stoll(n);
      if (v >= 1 && v <= 16) return 56 + v;
      if (v <= 1024) return kMechanicalV7 + v;
    }
  }
  return 0;
}

// A library's own layers (its typed mechanical layers): [id, name, kind]
// under `layers`, the others by Zeziru's names.
const json* library_layer(const json& library, std::int64_t id) {
  if (!library.is_object() || !library.contains("layers") || !library["layers"].is_array()) return nullptr;
  for (const json& l : library["layers"]) {
    if (l.is_array() && !l.empty() && l[0] == id) return &l;
  }
  return nullptr;
}
std::string layer_name_in(const json& library, std::int64_t id) {
  if (const json* l = library_layer(library, id); l && l->size() > 1 && (*l)[1].is_string()) return (*l)[1].get<std::string>();
  return layer_name(id);
}
std::int64_t layer_in(const json& library, const std::string& name) {
  if (library.is_object() && library.contains("layers") && library["layers"].is_array()) {
    for (const json& l : library["layers"]) {
      if (l.is_array() && l.size() > 1 && l[1] == name && l[0].is_number_integer()) return l[0].get<std::int64_t>();
    }
  }
  return layer_of_name(name);
}
std::int64_t layer_kind_in(const json& library, std::int64_t id) {
  const json* l = library_layer(library, id);
  return l && l->size() > 2 && (*l)[2].is_number_integer() ? (*l)[2].get<std::int64_t>() : 0;
}

std::string pad_layer_word(std::int64_t layer) {
  return layer == eMultiLayer ? "multi" : layer == eBottomLayer ? "bottom" : "top";
}
std::int64_t pad_layer_of(const std::string& word) {
  return word == "multi" ? eMultiLayer : word == "bottom" ? eBottomLayer : eTopLayer;
}
std::string pad_shape_word(std::int64_t shape) {
  switch (shape) {
    case eRounded: return "round";
    case eOctagonal: return "octagonal";
    case eRoundedRectangular: return "roundrect";
    default: return "rect";
  }
}
std::int64_t pad_shape_of(const std::string& word) {
  if (word == "round" || word == "oval") return eRounded;
  if (word == "octagonal") return eOctagonal;
  if (word == "roundrect") return eRoundedRectangular;
  return eRectangular;
}

// Board coordinates (1/10000 mil) of a length in mm.
constexpr double kCoordsPerMm = 10000.0 / 0.0254;
std::int64_t coords_of(double mm) { return std::llround(mm * kCoordsPerMm); }
double mm_of(std::int64_t coords) { return static_cast<double>(coords) / kCoordsPerMm; }

// A footprint: the position of an item of a library (by its interned path),
// or one the script made (Replicate, CreatePCBLibComp), by its id.
struct FootprintRef {
  bool made = false;
  std::size_t lib = 0;
  std::size_t index = 0;
  std::uint64_t bits() const {
    return (made ? std::uint64_t(1) << 23 : 0) | (std::uint64_t(lib & 0xff) << 15) | (index & 0x7fff);
  }
  static FootprintRef of(std::uint64_t bits) {
    return {((bits >> 23) & 1) != 0, static_cast<std::size_t>((bits >> 15) & 0xff), static_cast<std::size_t>(bits & 0x7fff)};
  }
};

// A footprint's primitives: its pads, its bodies, its graphics drawn with
// their geometry (`shapes`) and those counted only (by position among them).
// Its dimensions (`dimensions`) are kept as the record text a board file
// has for them, lengths in mils from the footprint's origin.
enum PrimitiveSort : std::uint64_t { kPadSort, kBodySort, kGraphicSort, kShapeSort, kDimensionSort };

struct Walk {
  bool group = false;         // a footprint's primitives, else the library's footprints
  std::uint64_t owner = 0;    // the footprint's bits
  std::size_t lib = 0;        // the library whose footprints it walks
  std::bitset<256> kinds;
  std::vector<std::uint64_t> items;
  std::size_t next = 0;
};

struct LibraryState : FamilyState {
  std::map<std::size_t, nlohmann::json> made;  // footprints the script made, by id
  std::size_t next_made = 0;
  // The made footprints registered with a library: the library and their items' positions.
  std::map<std::size_t, std::pair<std::size_t, std::size_t>> registered;
  // The libraries the script holds, by the path of their document.
  std::vector<std::string> libraries;
  std::size_t intern(const std::string& path) {
    const auto at = std::ranges::find(libraries, path);
    if (at != libraries.end()) return static_cast<std::size_t>(at - libraries.begin());
    if (libraries.size() >= 0xff) throw Fault{"too many footprint libraries open"};
    libraries.push_back(path);
    return libraries.size() - 1;
  }
  std::map<std::size_t, Walk> walks;
  std::size_t next_walk = 1;
  // The primitives the script removed inside a PreProcess/PostProcess pair:
  // they leave their footprints at the outermost PostProcess, so that the
  // handles the script still holds keep naming what they named.
  std::set<std::uint64_t> doomed;
};

LibraryState& own(Call& c) { return c.state.own<LibraryState>(kLibraryFamily); }

// Runs `work` on the agent's instance's installed libraries, in registration
// order, under the machine's lock.
template <class F>
auto on_installed(Call& c, F&& work) {
  auto answer = commands::in_instance(c.state.machine, [&](standin::State&, Instance& inst, std::size_t) {
    return work(inst.libraries);
  });
  if (!answer) throw Fault{"Access violation: Zeziru's library manager is gone with its instance"};
  return *answer;
}

// The library manager keeps each path once: installing one it holds (spelt
// with either separator) leaves the list as it is.
void library_manager_member(Call& c) {
  const Setup& setup = c.state.machine.setup();
  if (c.get("installedlibrarycount")) {
    return c.answer_int(
        on_installed(c, [](std::vector<std::string>& libs) { return static_cast<std::int64_t>(libs.size()); }));
  }
  if (c.call("installedlibrarypath")) {
    const std::int64_t at = c.int_arg(0);
    return c.answer_text(on_installed(c, [&](std::vector<std::string>& libs) {
      return at >= 0 && static_cast<std::size_t>(at) < libs.size() ? libs[static_cast<std::size_t>(at)] : std::string();
    }));
  }
  const auto held = [&](const std::string& path) {
    return [&setup, path](const std::string& lib) { return commands::same_path(setup, lib, path); };
  };
  if (c.call("installlibrary")) {
    const std::string path = c.text_arg(0);
    on_installed(c, [&](std::vector<std::string>& libs) {
      if (!path.empty() && std::ranges::none_of(libs, held(path))) libs.push_back(path);
      return 0;
    });
    return;
  }
  if (c.call("uninstalllibrary")) {
    const std::string path = c.text_arg(0);
    on_installed(c, [&](std::vector<std::string>& libs) { return std::erase_if(libs, held(path)); });
    return;
  }
  c.not_played();
}

// ---------------------------------------------------------------------------
// The footprint library in front.

json& items_of(json& library) {
  if (!library["items"].is_array()) library["items"] = json::array();
  return library["items"];
}

json& list_of(json& item, const char* key) {
  if (!item.is_object()) item = json::object();
  if (!item[key].is_array()) item[key] = json::array();
  return item[key];
}

// A footprint the library file keeps in Zeziru's positional form (`libFp`:
// lengths in board units; pads [name, x, y, w, h, hole, layer, shape code,
// rotation in 1/1000 degree, plated]; layers [id, name, kind]; other
// graphics [object kind, layer, box..., text]; bodies) read into the
// library's items: its pads, graphics with their geometry, bodies (a model
// named without a folder lies beside the library) and height, its layers the
// library's.
void read_positional(json& library, json& item, const std::string& library_path) {
  json form = std::move(item["libFp"]);
  item.erase("libFp");
  const auto n = [](const json& a, std::size_t i) { return a.is_array() && i < a.size() && a[i].is_number() ? a[i].get<double>() : 0.0; };
  const auto mm = [&](const json& a, std::size_t i) { return mm_of(std::llround(n(a, i))); };
  json& layers = library["layers"];
  if (!layers.is_array()) layers = json::array();
  for (const json& l : form.contains("layers") && form["layers"].is_array() ? form["layers"] : json::array()) {
    if (!l.is_array() || l.empty() || library_layer(library, l[0].is_number_integer() ? l[0].get<std::int64_t>() : 0)) continue;
    layers.push_back({l[0], l.size() > 1 ? l[1] : json(layer_name(l[0].get<std::int64_t>())), l.size() > 2 ? l[2] : json(0)});
  }
  static constexpr std::pair<std::int64_t, const char*> kShapes[] = {{1, "round"}, {2, "rect"}, {3, "octagonal"}, {9, "roundrect"}};
  json pads = json::array();
  for (const json& p : form.contains("pads") && form["pads"].is_array() ? form["pads"] : json::array()) {
    std::string shape = "rect";
    for (const auto& [code, word] : kShapes) {
      if (n(p, 7) == static_cast<double>(code)) shape = word;
    }
    json pad = {{"name", p.is_array() && !p.empty() && p[0].is_string() ? p[0] : json(p.is_array() && !p.empty() ? p[0].dump() : "")},
                {"offset", {mm(p, 1), mm(p, 2)}}, {"size", {mm(p, 3), mm(p, 4)}}, {"shape", shape},
                {"layer", pad_layer_word(std::llround(n(p, 6)))}, {"drill", mm(p, 5)}};
    if (n(p, 8) != 0.0) pad["rotation"] = n(p, 8) / 1000.0;
    if (p.is_array() && p.size() > 9 && p[9] == false) pad["plated"] = false;
    pads.push_back(std::move(pad));
  }
  item["pads"] = std::move(pads);
  json shapes = json::array(), graphics = json::object();
  for (const json& g : form.contains("other") && form["other"].is_array() ? form["other"] : json::array()) {
    const std::string layer = layer_name_in(library, std::llround(n(g, 1)));
    if (g.is_array() && g.size() > 6 && g[6].is_string()) {
      shapes.push_back({{"kind", "text"}, {"layer", layer}, {"x", mm(g, 2)}, {"y", mm(g, 3)}, {"height", mm(g, 5) - mm(g, 3)},
                        {"box", {mm(g, 2), mm(g, 3), mm(g, 4), mm(g, 5)}}, {"text", g[6]}});
    } else {
      shapes.push_back({{"kind", "track"}, {"layer", layer}, {"x1", mm(g, 2)}, {"y1", mm(g, 3)}, {"x2", mm(g, 4)}, {"y2", mm(g, 5)},
                        {"width", 0.0}});
    }
    graphics[layer] = graphics.value(layer, std::size_t{0}) + 1;
  }
  item["shapes"] = std::move(shapes);
  item["graphics"] = std::move(graphics);
  const std::string folder = library_path.substr(0, library_path.find_last_of("\\/") + 1);
  json bodies = json::array();
  for (const json& b : form.contains("bodies") && form["bodies"].is_array() ? form["bodies"] : json::array()) {
    std::string model = text_of(b, "model");
    if (!model.empty() && model.find_first_of("\\/:") == std::string::npos) model = folder + model;
    bodies.push_back({{"model", model}, {"offset", {0.0, 0.0}},
                      {"layer", layer_name_in(library, b.contains("layer") && b["layer"].is_number() ? b["layer"].get<std::int64_t>() : 57)},
                      {"overallHeight", mm_of(b.contains("overallHeight") && b["overallHeight"].is_number() ? b["overallHeight"].get<std::int64_t>() : 0)},
                      {"standoff", mm_of(b.contains("standoff") && b["standoff"].is_number() ? b["standoff"].get<std::int64_t>() : 0)}});
  }
  item["bodies"] = std::move(bodies);
  item["height"] = mm_of(std::llround(n(json::array({form.value("height", json(0))}), 0)));
}

// A footprint its file keeps in the silkscreen check's form (`fpGeometry`:
// board units; tracks [layer, x1, y1, x2, y2, width], arcs [layer, cx, cy,
// radius, start, end, width] with angles in 1/1000 degree, texts [layer,
// left, bottom, right, top, text], fills [layer, x1, y1, x2, y2, rotation],
// pads [name, x, y, rotation, layer, shape, width, height, ...]) read into
// the library's items as well.
void read_geometry(json& library, json& item) {
  json form = std::move(item["fpGeometry"]);
  item.erase("fpGeometry");
  const auto n = [](const json& a, std::size_t i) { return a.is_array() && i < a.size() && a[i].is_number() ? a[i].get<double>() : 0.0; };
  const auto mm = [&](const json& a, std::size_t i) { return mm_of(std::llround(n(a, i))); };
  const auto list = [&](const char* key) { return form.contains(key) && form[key].is_array() ? form[key] : json::array(); };
  json shapes = json::array(), graphics = json::object();
  const auto add = [&](json shape) {
    const std::string layer = text_of(shape, "layer");
    shapes.push_back(std::move(shape));
    graphics[layer] = graphics.value(layer, std::size_t{0}) + 1;
  };
  for (const json& t : list("tracks")) {
    add({{"kind", "track"}, {"layer", layer_name_in(library, std::llround(n(t, 0)))}, {"x1", mm(t, 1)}, {"y1", mm(t, 2)},
         {"x2", mm(t, 3)}, {"y2", mm(t, 4)}, {"width", mm(t, 5)}});
  }
  for (const json& a : list("arcs")) {
    add({{"kind", "arc"}, {"layer", layer_name_in(library, std::llround(n(a, 0)))}, {"cx", mm(a, 1)}, {"cy", mm(a, 2)},
         {"radius", mm(a, 3)}, {"start", n(a, 4) / 1000.0}, {"end", n(a, 5) / 1000.0}, {"width", mm(a, 6)}});
  }
  for (const json& t : list("texts")) {
    add({{"kind", "text"}, {"layer", layer_name_in(library, std::llround(n(t, 0)))}, {"x", mm(t, 1)}, {"y", mm(t, 2)},
         {"height", mm(t, 4) - mm(t, 2)}, {"box", {mm(t, 1), mm(t, 2), mm(t, 3), mm(t, 4)}},
         {"text", t.is_array() && t.size() > 5 ? t[5] : json("")}});
  }
  for (const json& f : list("fills")) {
    add({{"kind", "fill"}, {"layer", layer_name_in(library, std::llround(n(f, 0)))}, {"x1", mm(f, 1)}, {"y1", mm(f, 2)},
         {"x2", mm(f, 3)}, {"y2", mm(f, 4)}, {"rotation", n(f, 5) / 1000.0}});
  }
  item["shapes"] = std::move(shapes);
  item["graphics"] = std::move(graphics);
  if (!list("pads").empty()) {
    static constexpr std::pair<std::int64_t, const char*> kShapes[] = {{1, "round"}, {2, "rect"}, {3, "octagonal"}, {9, "roundrect"}};
    json pads = json::array();
    for (const json& p : list("pads")) {
      std::string shape = "rect";
      for (const auto& [code, word] : kShapes) {
        if (n(p, 5) == static_cast<double>(code)) shape = word;
      }
      json pad = {{"name", p.is_array() && !p.empty() && p[0].is_string() ? p[0] : json("")}, {"offset", {mm(p, 1), mm(p, 2)}},
                  {"size", {mm(p, 6), mm(p, 7)}}, {"shape", shape}, {"layer", pad_layer_word(std::llround(n(p, 4)))},
                  {"drill", mm(p, 13)}};
      if (n(p, 3) != 0.0) pad["rotation"] = n(p, 3) / 1000.0;
      pads.push_back(std::move(pad));
    }
    item["pads"] = std::move(pads);
  }
}

// No library: what an object that belongs to none (a footprint the script
// made and registered nowhere) is answered with.
constexpr std::size_t kNoLibrary = 0xff;

// The library an object belongs to.
std::size_t library_of_ref(Call& c, FootprintRef ref) {
  if (!ref.made) return ref.lib;
  const auto placed = own(c).registered.find(ref.index);
  return placed == own(c).registered.end() ? kNoLibrary : placed->second.first;
}

// The library with that id and its document, for `work`, under the
// machine's lock; a fault when it is no longer open. An object of no library
// works on a scratch one.
void on_library(Call& c, std::size_t lib, const std::function<void(json& library, Document& doc)>& work) {
  if (lib == kNoLibrary) {
    json scratch = {{"items", json::array()}};
    Document none;
    return work(scratch, none);
  }
  LibraryState& s = own(c);
  if (lib >= s.libraries.size()) throw Fault{"Access violation: the library was freed"};
  std::optional<Fault> fault;
  const bool open = commands::on_library_document(c.state.machine, s.libraries[lib], [&](json& library, Document& doc) {
    try {
      for (json& item : items_of(library)) {
        if (item.is_object() && item.contains("libFp") && item["libFp"].is_object()) read_positional(library, item, s.libraries[lib]);
        if (item.is_object() && item.contains("fpGeometry") && item["fpGeometry"].is_object()) read_geometry(library, item);
      }
      work(library, doc);
    } catch (Fault& f) {
      fault = std::move(f);
    }
  });
  if (fault) throw *fault;
  if (!open) throw Fault{"Access violation: the footprint library of this object is no longer open"};
}

// The footprint a reference names; a fault when it is gone.
json& footprint(Call& c, json& library, FootprintRef ref) {
  json& items = items_of(library);
  if (ref.made) {
    LibraryState& s = own(c);
    const auto placed = s.registered.find(ref.index);
    if (placed == s.registered.end()) {
      const auto it = s.made.find(ref.index);
      if (it == s.made.end()) throw Fault{"the footprint is no longer in the library"};
      return it->second;
    }
    ref = {false, placed->second.first, placed->second.second};
  }
  if (ref.index >= items.size() || !items[ref.index].is_object()) throw Fault{"the footprint is no longer in the library"};
  return items[ref.index];
}

std::uint64_t footprint_handle(FootprintRef ref) { return handle(kFootprint, ref.bits()); }

std::optional<std::size_t> footprint_named(json& library, const std::string& name) {
  json& items = items_of(library);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (eda_checks::text::iequals_ascii(text_of(items[i], "name"), name)) return i;
  }
  return std::nullopt;
}

// The footprint an argument holds (one of the library's or one made).
FootprintRef footprint_arg(const Call& c, int i) {
  const zs_value& v = c.arg(i);
  if (v.kind != kObjectValue || std::uint64_t(kind_of(v.obj)) != kFootprint) throw Fault{"that is not a footprint"};
  return FootprintRef::of(index_of(v.obj));
}

std::uint64_t walk_handle(LibraryState& s, Walk walk) {
  const std::size_t id = s.next_walk++;
  s.walks[id] = std::move(walk);
  return handle(kLibIterator, id);
}

void answer_footprint_or_none(Call& c, std::size_t lib, std::optional<std::size_t> at) {
  c.answer_object(at ? footprint_handle({false, lib, *at}) : 0, "IPCB_Primitive");
}

void library_member(Call& c, std::size_t lib, json& library, Document& doc) {
  LibraryState& s = own(c);
  json& items = items_of(library);
  if (c.get("componentcount")) return c.answer_int(static_cast<std::int64_t>(items.size()));
  if (c.call("getcomponentbyname")) return answer_footprint_or_none(c, lib, footprint_named(library, c.text_arg(0)));
  if (c.call("getcomponent")) {
    const std::int64_t at = c.int_arg(0);
    return answer_footprint_or_none(
        c, lib, at >= 0 && static_cast<std::size_t>(at) < items.size() ? std::optional<std::size_t>(at) : std::nullopt);
  }
  if (c.get("currentcomponent")) {
    // The editor shows the first footprint until another is made current.
    std::optional<std::size_t> at = footprint_named(library, doc.library_current);
    if (!at && !items.empty()) at = 0;
    return answer_footprint_or_none(c, lib, at);
  }
  if (c.is("currentcomponent", kSet)) {
    doc.library_current = text_of(footprint(c, library, footprint_arg(c, 0)), "name");
    return;
  }
  if (c.get("libraryiterator_create")) {
    Walk walk;
    walk.lib = lib;
    return c.answer_object(walk_handle(s, std::move(walk)), "IPCB_LibraryIterator");
  }
  if (c.call("libraryiterator_destroy")) {
    s.walks.erase(index_of(c.arg(0).obj));
    return;
  }
  if (c.call("registercomponent")) {
    const FootprintRef ref = footprint_arg(c, 0);
    if (!ref.made || s.registered.contains(ref.index)) return;  // already the library's
    items.push_back(footprint(c, library, ref));
    s.made.erase(ref.index);
    s.registered[ref.index] = {lib, items.size() - 1};
    doc.dirty = true;
    return;
  }
  if (c.call("removecomponent")) {
    const FootprintRef ref = footprint_arg(c, 0);
    if (library_of_ref(c, ref) != lib) return;  // not this library's
    const std::size_t at = ref.made ? s.registered[ref.index].second : ref.index;
    if (at >= items.size()) return;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
    // The footprints the script registered keep naming themselves.
    for (auto it = s.registered.begin(); it != s.registered.end();) {
      if (it->second.first == lib && it->second.second == at) {
        it = s.registered.erase(it);
        continue;
      }
      if (it->second.first == lib && it->second.second > at) --it->second.second;
      ++it;
    }
    doc.dirty = true;
    return;
  }
  if (c.get("board")) return c.answer_object(handle(kLibBoard, lib), "IPCB_Board");
  c.not_played();
}

// The board the library editor shows: the library's file, its origin at 0,
// the layers by their names; the played library keeps no typed layers.
void library_board_member(Call& c, std::size_t lib, const json& library, Document& doc) {
  if (c.get("filename")) return c.answer_text(doc.path.empty() ? doc.name : doc.path);
  if (c.get("xorigin") || c.get("yorigin")) return c.answer_int(0);
  if (c.call("viewmanager_fullupdate") || c.call("graphicallyinvalidate")) return;
  if (c.get("layerstack_v7") || c.get("layerstack")) return c.answer_object(handle(kLibStack, lib), "IPCB_LayerStack");
  if (c.call("layername")) {
    const std::string name = layer_name_in(library, c.int_arg(0));
    return c.answer_text(name.empty() ? "Layer " + std::to_string(c.int_arg(0)) : name);
  }
  c.not_played();
}

void library_layer_member(Call& c, const json& library) {
  const auto id = static_cast<std::int64_t>(index_of(c.object) & 0xffffffff);
  if (c.get("kind")) return c.answer_int(layer_kind_in(library, id));
  if (c.get("name")) return c.answer_text(layer_name_in(library, id));
  if (c.get("layerid") || c.get("v6_layerid")) return c.answer_int(id);
  c.not_played();
}

// The layer of each graphic a footprint only counts, in order: on each layer
// those beyond the ones drawn with their geometry.
std::vector<std::string> counted_only(json& fp) {
  std::map<std::string, std::size_t> drawn;
  for (const json& shape : list_of(fp, "shapes")) ++drawn[text_of(shape, "layer")];
  std::vector<std::string> out;
  if (!fp.contains("graphics") || !fp["graphics"].is_object()) return out;
  for (const auto& [layer, count] : fp["graphics"].items()) {
    const std::size_t n = count.is_number_unsigned() ? count.get<std::size_t>() : 0;
    for (std::size_t i = drawn[layer]; i < n; ++i) out.push_back(layer);
  }
  return out;
}

std::int64_t shape_object_id(const json& shape) {
  const std::string kind = text_of(shape, "kind");
  if (kind == "arc") return eArcObject;
  if (kind == "text") return eTextObject;
  if (kind == "fill") return eFillObject;
  return eTrackObject;
}

// The primitives of a footprint a walk with these kinds yields.
std::vector<std::uint64_t> primitives_of(json& fp, std::uint64_t owner, const std::bitset<256>& kinds,
                                         const std::set<std::uint64_t>& doomed) {
  std::vector<std::uint64_t> out;
  const auto add = [&](PrimitiveSort sort, std::size_t i) {
    const std::uint64_t h = handle(kFpPrimitive, owner << 24 | std::uint64_t(sort) << 20 | i);
    if (!doomed.contains(h)) out.push_back(h);
  };
  if (kinds.test(ePadObject)) {
    for (std::size_t i = 0; i < list_of(fp, "pads").size(); ++i) add(kPadSort, i);
  }
  if (kinds.test(eComponentBodyObject)) {
    for (std::size_t i = 0; i < list_of(fp, "bodies").size(); ++i) add(kBodySort, i);
  }
  json& shapes = list_of(fp, "shapes");
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (kinds.test(static_cast<std::size_t>(shape_object_id(shapes[i])))) add(kShapeSort, i);
  }
  if (kinds.test(eTrackObject)) {
    const std::size_t n = counted_only(fp).size();
    for (std::size_t i = 0; i < n; ++i) add(kGraphicSort, i);
  }
  if (kinds.test(eDimensionObject)) {
    for (std::size_t i = 0; i < list_of(fp, "dimensions").size(); ++i) add(kDimensionSort, i);
  }
  return out;
}

// One fewer graphic counted on a layer.
void uncount(json& fp, const std::string& layer) {
  if (!fp.contains("graphics") || !fp["graphics"].is_object() || !fp["graphics"].contains(layer)) return;
  json& count = fp["graphics"][layer];
  const std::size_t n = count.is_number_unsigned() ? count.get<std::size_t>() : 0;
  if (n <= 1) fp["graphics"].erase(layer);
  else count = n - 1;
}

// Takes a primitive out of its footprint (its sort and position).
void remove_primitive(json& fp, PrimitiveSort sort, std::size_t at) {
  const auto erase = [&](const char* key) {
    json& list = list_of(fp, key);
    if (at < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
  };
  switch (sort) {
    case kPadSort: return erase("pads");
    case kBodySort: return erase("bodies");
    case kDimensionSort: return erase("dimensions");
    case kShapeSort: {
      json& shapes = list_of(fp, "shapes");
      if (at >= shapes.size()) return;
      const std::string layer = text_of(shapes[at], "layer");
      erase("shapes");
      return uncount(fp, layer);
    }
    case kGraphicSort: {
      const std::vector<std::string> layers = counted_only(fp);
      if (at < layers.size()) uncount(fp, layers[at]);
      return;
    }
  }
}

void walk_member(Call& c, json& library) {
  LibraryState& s = own(c);
  const auto it = s.walks.find(index_of(c.object));
  if (it == s.walks.end()) throw Fault{"the iterator was destroyed"};
  Walk& walk = it->second;
  if (c.call("setstate_filterall")) {
    walk.kinds.set();
  } else if (c.call("addfilter_objectset")) {
    // The set as the unit passes it: 256 bits in four words.
    for (std::size_t bit = 0; bit < 256; ++bit) walk.kinds[bit] = ((static_cast<std::uint64_t>(c.arg(0).i[bit / 64]) >> (bit % 64)) & 1) != 0;
  } else if (c.get("firstpcbobject")) {
    walk.items.clear();
    if (walk.group) {
      walk.items = primitives_of(footprint(c, library, FootprintRef::of(walk.owner)), walk.owner, walk.kinds, s.doomed);
    } else {
      for (std::size_t i = 0; i < items_of(library).size(); ++i) walk.items.push_back(footprint_handle({false, walk.lib, i}));
    }
    walk.next = 0;
    c.answer_object(walk.items.empty() ? 0 : walk.items[walk.next++], "IPCB_Primitive");
  } else if (c.get("nextpcbobject")) {
    c.answer_object(walk.next < walk.items.size() ? walk.items[walk.next++] : 0, "IPCB_Primitive");
  } else {
    c.not_played();
  }
}

// What the script set on an object the factory made, as a number (a
// coordinate, a layer, an angle) or a text.
double made_number(const State::NewObject& o, std::string_view key, double fallback = 0.0) {
  const auto it = o.props.find(key);
  if (it == o.props.end()) return fallback;
  if (it->second.is_boolean()) return it->second.get<bool>() ? 1.0 : 0.0;
  return it->second.is_number() ? it->second.get<double>() : fallback;
}
std::int64_t made_coord(const State::NewObject& o, std::string_view key) { return std::llround(made_number(o, key)); }
std::string made_words(const State::NewObject& o, std::string_view key) {
  const auto it = o.props.find(key);
  return it != o.props.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}

// Counts one more graphic on a layer.
void count_graphic(json& fp, const std::string& layer) {
  if (!fp.contains("graphics") || !fp["graphics"].is_object()) fp["graphics"] = json::object();
  json& count = fp["graphics"][layer];
  count = (count.is_number_unsigned() ? count.get<std::size_t>() : 0) + 1;
}

// A footprint's AddPCBObject: the object the factory made, in the
// footprint's own terms (lengths from the library origin in mm).
void add_to_footprint(Call& c, const json& library, json& fp) {
  const zs_value& v = c.arg(0);
  if (v.kind != kObjectValue || kind_of(v.obj) != kNew) throw Fault{"the object is not one the factory made"};
  const auto found = c.state.made.find(index_of(v.obj));
  if (found == c.state.made.end()) throw Fault{"Access violation: the object was freed"};
  State::NewObject& o = found->second;
  if (o.added) return;
  const auto mm = [&](std::string_view key) { return mm_of(made_coord(o, key)); };
  const std::string layer = layer_name_in(library, made_coord(o, "layer"));
  switch (o.object_id) {
    case ePadObject: {
      json pad = {{"name", made_words(o, "name")},
                  {"offset", {mm("x"), mm("y")}},
                  {"size", {mm("topxsize"), mm("topysize")}},
                  {"shape", pad_shape_word(made_coord(o, "topshape"))},
                  {"layer", pad_layer_word(made_coord(o, "layer"))},
                  {"drill", mm("holesize")}};
      if (o.props.contains("plated") && made_number(o, "plated") == 0.0) pad["plated"] = false;
      if (const double turn = made_number(o, "rotation"); turn != 0.0) pad["rotation"] = turn;
      list_of(fp, "pads").push_back(std::move(pad));
      break;
    }
    case eTrackObject:
      list_of(fp, "shapes").push_back({{"kind", "track"}, {"layer", layer}, {"x1", mm("x1")}, {"y1", mm("y1")},
                                       {"x2", mm("x2")}, {"y2", mm("y2")}, {"width", mm("width")}});
      count_graphic(fp, layer);
      break;
    case eArcObject:
      list_of(fp, "shapes").push_back({{"kind", "arc"}, {"layer", layer}, {"cx", mm("xcenter")}, {"cy", mm("ycenter")},
                                       {"radius", mm("radius")}, {"start", made_number(o, "startangle")},
                                       {"end", made_number(o, "endangle")}, {"width", mm("linewidth")}});
      count_graphic(fp, layer);
      break;
    case eTextObject:
      list_of(fp, "shapes").push_back({{"kind", "text"}, {"layer", layer}, {"x", mm("xlocation")}, {"y", mm("ylocation")},
                                       {"height", mm("size")}, {"text", made_words(o, "text")}});
      count_graphic(fp, layer);
      break;
    case eFillObject:
      list_of(fp, "shapes").push_back({{"kind", "fill"}, {"layer", layer}, {"x1", mm("x1location")},
                                       {"y1", mm("y1location")}, {"x2", mm("x2location")}, {"y2", mm("y2location")},
                                       {"rotation", made_number(o, "rotation")}});
      count_graphic(fp, layer);
      break;
    case eDimensionObject: {
      const std::string record = made_words(o, "record");
      if (record.empty()) throw Fault{"the played footprint holds dimensions copied from a board or a footprint only"};
      list_of(fp, "dimensions").push_back(record);
      break;
    }
    case eComponentBodyObject: {
      // A body made from a model is that model; one drawn from an outline is
      // a box of the outline's extent.
      const std::string model = made_words(o, "modelname");
      const double overall = mm("overallheight"), standoff = mm("standoffheight");
      json body = {{"model", model.empty() ? std::string("box") : model},
                   {"offset", {mm("x"), mm("y")}},
                   {"layer", layer.empty() ? std::string("Mechanical 1") : layer},
                   {"overallHeight", overall},
                   {"standoff", standoff}};
      if (model.empty() && !o.points.empty()) {
        std::int64_t x0 = o.points[0][0], y0 = o.points[0][1], x1 = x0, y1 = y0;
        for (const auto& [x, y] : o.points) {
          x0 = std::min(x0, x);
          y0 = std::min(y0, y);
          x1 = std::max(x1, x);
          y1 = std::max(y1, y);
        }
        body["box"] = {mm_of(x1 - x0), mm_of(y1 - y0), overall - standoff, standoff};
      }
      list_of(fp, "bodies").push_back(std::move(body));
      break;
    }
    default: throw Fault{"a footprint does not hold objects of kind " + std::to_string(o.object_id)};
  }
  o.added = true;
}

void footprint_member(Call& c, json& library, Document& doc) {
  const FootprintRef ref = FootprintRef::of(index_of(c.object));
  json& fp = footprint(c, library, ref);
  LibraryState& s = own(c);
  if (c.get("name")) return c.answer_text(text_of(fp, "name"));
  if (c.is("name", kSet)) {
    const std::string was = text_of(fp, "name");
    fp["name"] = c.text_arg(0);
    if (!ref.made) {
      if (doc.library_current == was) doc.library_current = c.text_arg(0);
      doc.dirty = true;
    }
    return;
  }
  if (c.get("description")) return c.answer_text(text_of(fp, "description"));
  const auto edited = [&] {
    if (!ref.made) doc.dirty = true;
  };
  if (c.is("description", kSet)) {
    fp["description"] = c.text_arg(0);
    return edited();
  }
  if (c.get("height")) return c.answer_int(coords_of(fp.contains("height") && fp["height"].is_number() ? fp["height"].get<double>() : 0.0));
  if (c.call("addpcbobject")) {
    add_to_footprint(c, library, fp);
    return edited();
  }
  if (c.call("removepcbobject")) {
    const zs_value& v = c.arg(0);
    if (v.kind != kObjectValue || std::uint64_t(kind_of(v.obj)) != kFpPrimitive || (index_of(v.obj) >> 24) != ref.bits()) {
      throw Fault{"the object is not one of this footprint's"};
    }
    if (s.doomed.contains(v.obj)) return;
    if (c.state.processes > 0) {
      s.doomed.insert(v.obj);
    } else {
      remove_primitive(fp, static_cast<PrimitiveSort>((index_of(v.obj) >> 20) & 0xf), index_of(v.obj) & 0xfffff);
    }
    return edited();
  }
  if (c.get("groupiterator_create")) {
    Walk walk;
    walk.group = true;
    walk.owner = ref.bits();
    return c.answer_object(walk_handle(s, std::move(walk)), "IPCB_GroupIterator");
  }
  if (c.call("groupiterator_destroy")) {
    s.walks.erase(index_of(c.arg(0).obj));
    return;
  }
  if (c.get("replicate") || c.call("replicate")) {
    const std::size_t id = s.next_made++;
    s.made[id] = fp;
    return c.answer_object(footprint_handle({true, 0, id}), "IPCB_Primitive");
  }
  c.not_played();
}

double at_or_zero(const json& list, std::size_t i) {
  return list.is_array() && i < list.size() && list[i].is_number() ? list[i].get<double>() : 0.0;
}

// The extent of a footprint's pads (board units from its origin): where the
// graphics it only counts are answered to lie.
std::array<std::int64_t, 4> pad_extent(json& fp) {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (const json& pad : list_of(fp, "pads")) {
    const json& o = pad.contains("offset") ? pad["offset"] : json();
    const json& z = pad.contains("size") ? pad["size"] : json();
    const std::int64_t x = coords_of(at_or_zero(o, 0)), y = coords_of(at_or_zero(o, 1));
    const std::int64_t hw = coords_of(at_or_zero(z, 0)) / 2, hh = coords_of(at_or_zero(z, 1)) / 2;
    x0 = std::min(x0, x - hw), y0 = std::min(y0, y - hh), x1 = std::max(x1, x + hw), y1 = std::max(y1, y + hh);
  }
  return {x0, y0, x1, y1};
}

// A dimension of a footprint, from its record: it validates when each of its
// two references still names a pad whose centre, or a line one of whose
// ends, lies on the reference's point; its size is its length along its
// angle; its style members are the record's, in board units.
void dimension_member(Call& c, json& fp, std::size_t at) {
  json& dims = list_of(fp, "dimensions");
  if (at >= dims.size() || !dims[at].is_string()) throw Fault{"the primitive is no longer in the footprint"};
  const std::string record = dims[at].get<std::string>();
  const auto units = [&](std::string_view key) { return std::llround(commands::ascii_mils(record, key) * 10000.0); };
  if (c.get("objectid")) return c.answer_int(eDimensionObject);
  if (c.get("layer")) return c.answer_int(commands::ascii_dimension_layer(record));
  if (c.call("validate") || c.get("validate")) {
    constexpr double kNear = 0.02;  // mils
    const auto near = [](double ax, double ay, double bx, double by) { return std::abs(ax - bx) < kNear && std::abs(ay - by) < kNear; };
    const double mil_per_mm = 1000.0 / 25.4;
    bool valid = commands::ascii_field(record, "REFERENCES_COUNT") == "2";
    for (int n = 0; n < 2 && valid; ++n) {
      const std::string ref = "REFERENCE" + std::to_string(n);
      const double x = commands::ascii_mils(record, ref + "POINTX"), y = commands::ascii_mils(record, ref + "POINTY");
      const std::string kind = commands::ascii_field(record, ref + "OBJECTSTRING");
      bool found = false;
      if (kind == "Pad") {
        for (const json& pad : list_of(fp, "pads")) {
          const json& o = pad.contains("offset") ? pad["offset"] : json();
          found = found || near(at_or_zero(o, 0) * mil_per_mm, at_or_zero(o, 1) * mil_per_mm, x, y);
        }
      } else if (kind == "Track") {
        for (const json& shape : list_of(fp, "shapes")) {
          if (text_of(shape, "kind") != "track") continue;
          const auto v = [&](const char* key) { return shape.contains(key) && shape[key].is_number() ? shape[key].get<double>() * mil_per_mm : 0.0; };
          found = found || near(v("x1"), v("y1"), x, y) || near(v("x2"), v("y2"), x, y);
        }
      }
      valid = found;
    }
    return c.answer_bool(valid);
  }
  if (c.get("size")) {
    const double angle = commands::ascii_mils(record, "ANGLE") * std::acos(-1.0) / 180.0;
    const double dx = commands::ascii_mils(record, "X2") - commands::ascii_mils(record, "X1");
    const double dy = commands::ascii_mils(record, "Y2") - commands::ascii_mils(record, "Y1");
    return c.answer_int(std::llround(std::abs(dx * std::cos(angle) + dy * std::sin(angle)) * 10000.0));
  }
  static constexpr std::pair<std::string_view, std::string_view> kStyle[] = {
      {"textheight", "TEXTHEIGHT"}, {"textlinewidth", "TEXTLINEWIDTH"}, {"linewidth", "LINEWIDTH"},
      {"arrowsize", "ARROWSIZE"},   {"arrowlength", "ARROWLENGTH"},     {"extensionoffset", "EXTENSIONOFFSET"},
      {"textgap", "TEXTGAP"},       {"textwidth", "TEXTWIDTH"},         {"arrowlinewidth", "ARROWLINEWIDTH"},
      {"extensionlinewidth", "EXTENSIONLINEWIDTH"}, {"extensionpickgap", "EXTENSIONPICKGAP"}};
  for (const auto& [member, key] : kStyle) {
    if (c.get(member)) return c.answer_int(units(key));
  }
  if (c.get("textprecision")) return c.answer_int(std::atoll(commands::ascii_field(record, "TEXTPRECISION").c_str()));
  c.not_played();
}

// Replicate of a footprint's primitive: a copy the factory made, with the
// members the primitive has, lengths in board units from the footprint's
// origin (it joins a board or a footprint with AddPCBObject).
std::uint64_t replica_of(Call& c, json& library, json& fp, PrimitiveSort sort, std::size_t at) {
  State& s = c.state;
  const auto made = [&](std::int64_t object_id, std::initializer_list<std::pair<const char*, json>> props) {
    const std::uint64_t h = s.make(object_id);
    for (const auto& [key, value] : props) s.made[index_of(h)].props[key] = value;
    return h;
  };
  const auto item = [&](const char* key) -> json& {
    json& list = list_of(fp, key);
    if (at >= list.size() || list[at].is_null()) throw Fault{"the primitive is no longer in the footprint"};
    return list[at];
  };
  const auto coord = [](const json& o, const char* key) {
    return coords_of(o.contains(key) && o[key].is_number() ? o[key].get<double>() : 0.0);
  };
  const auto number = [](const json& o, const char* key) { return o.contains(key) && o[key].is_number() ? o[key].get<double>() : 0.0; };
  switch (sort) {
    case kPadSort: {
      const json& p = item("pads");
      const json& o = p.contains("offset") ? p["offset"] : json();
      const json& z = p.contains("size") ? p["size"] : json();
      return made(ePadObject, {{"name", text_of(p, "name")}, {"x", coords_of(at_or_zero(o, 0))}, {"y", coords_of(at_or_zero(o, 1))},
                               {"topxsize", coords_of(at_or_zero(z, 0))}, {"topysize", coords_of(at_or_zero(z, 1))},
                               {"topshape", pad_shape_of(text_of(p, "shape"))}, {"layer", pad_layer_of(text_of(p, "layer"))},
                               {"holesize", coord(p, "drill")}, {"rotation", number(p, "rotation")},
                               {"plated", !p.contains("plated") || p["plated"] != false}});
    }
    case kShapeSort: {
      const json& g = item("shapes");
      const std::int64_t layer = layer_in(library, text_of(g, "layer"));
      const std::string kind = text_of(g, "kind");
      if (kind == "arc") {
        return made(eArcObject, {{"xcenter", coord(g, "cx")}, {"ycenter", coord(g, "cy")}, {"radius", coord(g, "radius")},
                                 {"startangle", number(g, "start")}, {"endangle", number(g, "end")},
                                 {"linewidth", coord(g, "width")}, {"layer", layer}});
      }
      if (kind == "text") {
        return made(eTextObject, {{"xlocation", coord(g, "x")}, {"ylocation", coord(g, "y")}, {"size", coord(g, "height")},
                                  {"text", text_of(g, "text")}, {"layer", layer}});
      }
      if (kind == "fill") {
        return made(eFillObject, {{"x1location", coord(g, "x1")}, {"y1location", coord(g, "y1")}, {"x2location", coord(g, "x2")},
                                  {"y2location", coord(g, "y2")}, {"rotation", number(g, "rotation")}, {"layer", layer}});
      }
      return made(eTrackObject, {{"x1", coord(g, "x1")}, {"y1", coord(g, "y1")}, {"x2", coord(g, "x2")}, {"y2", coord(g, "y2")},
                                 {"width", coord(g, "width")}, {"layer", layer}});
    }
    case kGraphicSort: {
      const std::vector<std::string> layers = counted_only(fp);
      if (at >= layers.size()) throw Fault{"the primitive is no longer in the footprint"};
      const auto [x0, y0, x1, y1] = pad_extent(fp);
      return made(eTrackObject, {{"x1", x0}, {"y1", y0}, {"x2", x1}, {"y2", y1}, {"width", 0}, {"layer", layer_in(library, layers[at])}});
    }
    case kBodySort: {
      const json& b = item("bodies");
      const json& o = b.contains("offset") ? b["offset"] : json();
      const json& box = b.contains("box") ? b["box"] : json();
      const std::int64_t hw = coords_of(at_or_zero(box, 0)) / 2, hl = coords_of(at_or_zero(box, 1)) / 2;
      const std::string model = text_of(b, "model");
      const std::int64_t layer = layer_in(library, text_of(b, "layer"));
      return made(eComponentBodyObject, {{"x", coords_of(at_or_zero(o, 0))}, {"y", coords_of(at_or_zero(o, 1))},
                                         {"box", json::array({-hw, -hl, hw, hl})}, {"modelname", model == "box" ? "" : model},
                                         {"overallheight", coord(b, "overallHeight")}, {"standoffheight", coord(b, "standoff")},
                                         {"layer", layer == 0 ? 57 : layer}});
    }
    case kDimensionSort: {
      const json& d = item("dimensions");
      const std::string record = d.is_string() ? d.get<std::string>() : std::string();
      return made(eDimensionObject, {{"record", record}, {"layer", commands::ascii_dimension_layer(record)}});
    }
  }
  c.not_played();
}

void primitive_member(Call& c, json& library, Document& doc) {
  const std::uint64_t bits = index_of(c.object);
  const auto owner = bits >> 24;
  const auto sort = static_cast<PrimitiveSort>((bits >> 20) & 0xf);
  const std::size_t at = bits & 0xfffff;
  json& fp = footprint(c, library, FootprintRef::of(owner));
  const bool made = FootprintRef::of(owner).made;
  const auto edited = [&] {
    if (!made) doc.dirty = true;
  };
  if (own(c).doomed.contains(c.object)) throw Fault{"the object is no longer in the footprint"};
  if (c.get("replicate") || c.call("replicate")) return c.answer_object(replica_of(c, library, fp, sort, at), "IPCB_Primitive");
  if (sort == kDimensionSort) return dimension_member(c, fp, at);
  if (sort == kGraphicSort) {
    // A graphic the played library knows only by its layer: a line across
    // the extent of the footprint's pads.
    const std::vector<std::string> layers = counted_only(fp);
    if (at >= layers.size()) throw Fault{"the primitive is no longer in the footprint"};
    if (c.get("objectid")) return c.answer_int(eTrackObject);
    if (c.get("layer")) return c.answer_int(layer_in(library, layers[at]));
    if (c.get("boundingrectangle") || c.get("x1") || c.get("y1") || c.get("x2") || c.get("y2") || c.get("width")) {
      const auto [x0, y0, x1, y1] = pad_extent(fp);
      if (c.name == "boundingrectangle") return c.answer_rect(x0, y0, x1, y1);
      if (c.name == "width") return c.answer_int(0);
      return c.answer_int(c.name == "x1" ? x0 : c.name == "y1" ? y0 : c.name == "x2" ? x1 : y1);
    }
    c.not_played();
  }
  if (sort == kShapeSort) {
    json& shapes = list_of(fp, "shapes");
    if (at >= shapes.size() || !shapes[at].is_object()) throw Fault{"the primitive is no longer in the footprint"};
    const json& shape = shapes[at];
    const auto coord = [&](const char* key) {
      return coords_of(shape.contains(key) && shape[key].is_number() ? shape[key].get<double>() : 0.0);
    };
    const auto number = [&](const char* key) { return shape.contains(key) && shape[key].is_number() ? shape[key].get<double>() : 0.0; };
    const std::string kind = text_of(shape, "kind");
    if (c.get("objectid")) return c.answer_int(shape_object_id(shape));
    if (c.get("layer")) return c.answer_int(layer_in(library, text_of(shape, "layer")));
    // Its members by its kind, lengths in board units from the library origin.
    static constexpr std::pair<std::string_view, const char*> kLengths[] = {
        {"x1", "x1"}, {"y1", "y1"}, {"x2", "x2"}, {"y2", "y2"}, {"width", "width"}, {"xcenter", "cx"}, {"ycenter", "cy"},
        {"radius", "radius"}, {"linewidth", "width"}, {"x1location", "x1"}, {"y1location", "y1"}, {"x2location", "x2"},
        {"y2location", "y2"}, {"xlocation", "x"}, {"ylocation", "y"}, {"size", "height"}};
    for (const auto& [member, key] : kLengths) {
      if (c.get(member)) return c.answer_int(coord(key));
    }
    if (c.get("startangle")) return c.answer_float(number("start"));
    if (c.get("endangle")) return c.answer_float(number("end"));
    if (c.get("rotation")) return c.answer_float(number("rotation"));
    if (c.get("text")) return c.answer_text(text_of(shape, "text"));
    if (c.get("boundingrectangle")) {
      if (kind == "text") {
        const json& box = shape.contains("box") ? shape["box"] : json();
        if (box.is_array()) return c.answer_rect(coords_of(at_or_zero(box, 0)), coords_of(at_or_zero(box, 1)), coords_of(at_or_zero(box, 2)), coords_of(at_or_zero(box, 3)));
        return c.answer_rect(coord("x"), coord("y"), coord("x"), coord("y") + coord("height"));
      }
      if (kind == "arc") {
        const std::int64_t r = coord("radius");
        return c.answer_rect(coord("cx") - r, coord("cy") - r, coord("cx") + r, coord("cy") + r);
      }
      return c.answer_rect(std::min(coord("x1"), coord("x2")), std::min(coord("y1"), coord("y2")), std::max(coord("x1"), coord("x2")),
                           std::max(coord("y1"), coord("y2")));
    }
    c.not_played();
  }
  json& list = list_of(fp, sort == kPadSort ? "pads" : "bodies");
  if (at >= list.size() || !list[at].is_object()) throw Fault{"the primitive is no longer in the footprint"};
  json& prim = list[at];
  const json& offset = prim.contains("offset") ? prim["offset"] : json();
  if (sort == kPadSort) {
    if (c.get("objectid")) return c.answer_int(ePadObject);
    if (c.get("name")) return c.answer_text(text_of(prim, "name"));
    if (c.get("x")) return c.answer_int(coords_of(at_or_zero(offset, 0)));
    if (c.get("y")) return c.answer_int(coords_of(at_or_zero(offset, 1)));
    if (c.get("holesize")) {
      return c.answer_int(prim.contains("drill") && prim["drill"].is_number() ? coords_of(prim["drill"].get<double>()) : 0);
    }
    if (c.get("plated")) return c.answer_bool(!prim.contains("plated") || prim["plated"] != false);
    const json& size = prim.contains("size") ? prim["size"] : json();
    if (c.get("topxsize") || c.get("botxsize")) return c.answer_int(coords_of(at_or_zero(size, 0)));
    if (c.get("topysize") || c.get("botysize")) return c.answer_int(coords_of(at_or_zero(size, 1)));
    if (c.get("topshape") || c.get("botshape")) return c.answer_int(pad_shape_of(text_of(prim, "shape")));
    if (c.get("layer")) return c.answer_int(pad_layer_of(text_of(prim, "layer")));
    if (c.get("rotation")) return c.answer_float(prim.contains("rotation") && prim["rotation"].is_number() ? prim["rotation"].get<double>() : 0.0);
    // Its rounded corners, in percent of the shorter side, and its solder
    // mask, which the played library keeps at the rules' own expansion.
    if (c.call("crpercentage") || c.get("crpercentage")) return c.answer_int(text_of(prim, "shape") == "roundrect" ? 50 : 0);
    if (c.get("soldermaskexpansion")) return c.answer_int(0);
    if (c.get("soldermaskexpansionfromholeedge")) return c.answer_bool(false);
    if (c.get("soldermaskexpansionmode")) return c.answer_int(0);
    if (c.op == kSet) {
      const auto mm = [&] { return mm_of(c.int_arg(0)); };
      if (c.name == "plated") prim["plated"] = c.arg(0).i[0] != 0;
      else if (c.name == "name") prim["name"] = c.text_arg(0);
      else if (c.name == "x") prim["offset"] = json::array({mm(), at_or_zero(offset, 1)});
      else if (c.name == "y") prim["offset"] = json::array({at_or_zero(offset, 0), mm()});
      else if (c.name == "topxsize") prim["size"] = json::array({mm(), at_or_zero(size, 1)});
      else if (c.name == "topysize") prim["size"] = json::array({at_or_zero(size, 0), mm()});
      else if (c.name == "topshape") prim["shape"] = pad_shape_word(c.int_arg(0));
      else if (c.name == "holesize") prim["drill"] = mm();
      else if (c.name == "layer") prim["layer"] = pad_layer_word(c.int_arg(0));
      else if (c.name == "rotation") prim["rotation"] = c.arg(0).kind == kFloatValue ? c.arg(0).f[0] : static_cast<double>(c.int_arg(0));
      else c.not_played();
      return edited();
    }
    c.not_played();
  }
  if (c.get("objectid")) return c.answer_int(eComponentBodyObject);
  if (c.get("identifier")) {
    // A drawn box names no model; a model named without a folder lies beside the library.
    const std::string model = text_of(prim, "model");
    if (model == "box" && prim.contains("box")) return c.answer_text("");
    if (model.empty() || model.find_first_of("\\/:") != std::string::npos) return c.answer_text(model);
    return c.answer_text(doc.path.substr(0, doc.path.find_last_of("\\/") + 1) + model);
  }
  if (c.get("layer")) {
    const std::int64_t layer = layer_in(library, text_of(prim, "layer"));
    return c.answer_int(layer == 0 ? 57 : layer);
  }
  if (c.get("overallheight") || c.get("standoffheight")) {
    const char* key = c.name == "overallheight" ? "overallHeight" : "standoff";
    return c.answer_int(coords_of(prim.contains(key) && prim[key].is_number() ? prim[key].get<double>() : 0.0));
  }
  if (c.get("boundingrectangle")) {
    // The played body keeps where its model lies, not the model's extent.
    const std::int64_t x = coords_of(at_or_zero(offset, 0)), y = coords_of(at_or_zero(offset, 1));
    return c.answer_rect(x, y, x, y);
  }
  if (c.call("movebyxy")) {
    const std::int64_t x = coords_of(at_or_zero(offset, 0)) + c.int_arg(0), y = coords_of(at_or_zero(offset, 1)) + c.int_arg(1);
    prim["offset"] = json::array({mm_of(x), mm_of(y)});
    return edited();
  }
  c.not_played();
}

}  // namespace

std::optional<json> library_footprint(Machine& machine, const std::string& library, const std::string& name) {
  json lib = commands::library_at(machine, library);
  const auto at = footprint_named(lib, name);
  if (!at) return std::nullopt;
  return items_of(lib)[*at];
}

// A folder and a name joined as the folder's own kind of path writes them.
std::string joined(const std::string& folder, const std::string& name) {
  const bool posix = folder.starts_with('/') && folder.find('\\') == std::string::npos;
  return folder + (posix ? "/" : "\\") + name;
}

std::string stem_of(const std::string& path) {
  const std::string name = commands::file_name(path);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool write_text(const std::filesystem::path& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

bool library_process(Call& c, const std::string& process, const std::vector<std::pair<std::string, std::string>>& parameters) {
  Machine& m = c.state.machine;
  const auto parameter = [&](std::string_view name) {
    for (const auto& [key, value] : parameters) {
      if (eda_checks::text::iequals_ascii(key, name)) return value;
    }
    return std::string();
  };
  if (process == "WorkspaceManager:Compile" && parameter("ObjectKind") == "Project") {
    // A library package compiles into its integrated library, in its output
    // folder: the sources it lists that are on disk, as the library editor
    // holds them.
    const std::string package = commands::in_instance(m, [](standin::State&, Instance& inst, std::size_t) {
                                  return commands::focused_project(inst);
                                }).value_or("");
    if (!eda_checks::text::ascii_lower(package).ends_with(".libpkg")) return false;
    json sources = json::array();
    std::error_code ec;
    for (const std::string& source : commands::project_documents(m.setup(), package)) {
      if (!std::filesystem::is_regular_file(m.setup().local_path(source), ec)) continue;
      json lib = commands::library_at(m, source);
      sources.push_back({{"name", commands::file_name(source)}, {"items", items_of(lib)}});
    }
    const std::string folder = package.substr(0, package.find_last_of("\\/") + 1) + "Project Outputs for " + stem_of(package);
    if (!write_text(m.setup().local_path(joined(folder, stem_of(package) + ".IntLib")), json{{"sources", sources}}.dump(1))) {
      throw Fault{"cannot write the integrated library of " + package};
    }
    return true;
  }
  if (process == "IntegratedLibrary:ExtractSources") {
    // The sources go into a folder named after the integrated library, beside
    // it, and open.
    const std::string intlib = parameter("FileName");
    std::ifstream in(m.setup().local_path(intlib), std::ios::binary);
    const json parsed = json::parse(in, nullptr, false);
    // A file that is not one extracts nothing: Zeziru says so in its own window.
    if (!parsed.is_object() || !parsed.contains("sources") || !parsed["sources"].is_array()) return true;
    const auto cut = intlib.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? stem_of(intlib) : joined(intlib.substr(0, cut), stem_of(intlib));
    for (const json& source : parsed["sources"]) {
      const std::string name = commands::file_name(text_of(source, "name"));
      if (name.empty()) continue;
      const std::string target = joined(folder, name);
      const json items = source.contains("items") && source["items"].is_array() ? source["items"] : json::array();
      if (!write_text(m.setup().local_path(target), json{{"items", items}}.dump(1))) throw Fault{"cannot write " + target};
      commands::open_document(m, target);
    }
    return true;
  }
  return false;
}

bool library_application_member(Call& c) {
  if (c.call("integratedlibrarymanager")) return c.answer_object(handle(kLibraryManager), "IIntegratedLibraryManager"), true;
  if (c.call("layer2string")) return c.answer_text(layer_name(c.int_arg(0))), true;
  if (c.call("string2layer")) return c.answer_int(layer_of_name(c.text_arg(0))), true;
  if (c.call("copyfile")) {
    // Windows' CopyFile on the played disk: false when the source is not a
    // file or the target is there and may not be overwritten.
    const Setup& setup = c.state.machine.setup();
    std::error_code ec;
    const auto from = setup.local_path(c.text_arg(0)), to = setup.local_path(c.text_arg(1));
    if (!std::filesystem::is_regular_file(from, ec) || (c.arg(2).i[0] != 0 && std::filesystem::exists(to, ec))) return c.answer_bool(false), true;
    std::filesystem::create_directories(to.parent_path(), ec);
    return c.answer_bool(std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec)), true;
  }
  return false;
}

bool library_pcb_server_member(Call& c) {
  if (c.get("createpcblibcomp") || c.call("createpcblibcomp")) {
    LibraryState& s = own(c);
    const std::size_t id = s.next_made++;
    s.made[id] = {{"name", ""}, {"description", ""}, {"pads", json::array()}, {"bodies", json::array()}};
    c.answer_object(footprint_handle({true, 0, id}), "IPCB_Primitive");
    return true;
  }
  if (c.call("postprocess")) {
    // The outermost PostProcess takes the removed primitives out, the last
    // of each list first; the board editor then does its own part.
    LibraryState& s = own(c);
    if (c.state.processes == 1 && !s.doomed.empty()) {
      const std::set<std::uint64_t> doomed = std::exchange(s.doomed, {});
      std::map<std::size_t, std::vector<std::uint64_t>> by_library;
      for (const std::uint64_t h : doomed) by_library[library_of_ref(c, FootprintRef::of(index_of(h) >> 24))].push_back(h);
      for (auto& [lib, gone] : by_library) {
        try {
          on_library(c, lib, [&](json& library, Document&) {
            for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
              const std::uint64_t bits = index_of(*it);
              try {
                remove_primitive(footprint(c, library, FootprintRef::of(bits >> 24)),
                                 static_cast<PrimitiveSort>((bits >> 20) & 0xf), bits & 0xfffff);
              } catch (const Fault&) {
                // Its footprint went before it.
              }
            }
          });
        } catch (const Fault&) {
          // Its library was closed.
        }
      }
    }
    return false;
  }
  if (!c.get("getcurrentpcblibrary")) return false;
  std::string path;
  const bool open = commands::on_focused_library(c.state.machine, true, [&](json&, Document& doc) {
    path = doc.path.empty() ? doc.name : doc.path;
  });
  c.answer_object(open ? handle(kPcbLibrary, own(c).intern(path)) : 0, "IPCB_Library");
  return true;
}

void library_family(Call& c) {
  const auto kind = std::uint64_t(kind_of(c.object));
  if (kind == kLibraryManager) return library_manager_member(c);
  // The library the object belongs to.
  const std::size_t i = index_of(c.object);
  std::size_t lib = 0;
  switch (kind) {
    case kPcbLibrary:
    case kLibBoard:
    case kLibStack: lib = i; break;
    case kLibLayer: lib = i >> 32; break;
    case kFootprint: lib = library_of_ref(c, FootprintRef::of(i)); break;
    case kFpPrimitive: lib = library_of_ref(c, FootprintRef::of(i >> 24)); break;
    case kLibIterator: {
      const auto walk = own(c).walks.find(i);
      if (walk == own(c).walks.end()) throw Fault{"the iterator was destroyed"};
      lib = walk->second.group ? library_of_ref(c, FootprintRef::of(walk->second.owner)) : walk->second.lib;
      break;
    }
    default: c.not_played();
  }
  on_library(c, lib, [&](json& library, Document& doc) {
    switch (kind) {
      case kPcbLibrary: return library_member(c, lib, library, doc);
      case kFootprint: return footprint_member(c, library, doc);
      case kFpPrimitive: return primitive_member(c, library, doc);
      case kLibIterator: return walk_member(c, library);
      case kLibBoard: return library_board_member(c, lib, library, doc);
      case kLibStack:
        if (!c.call("layerobject_v7") && !c.get("layerobject_v7") && !c.call("layerobject")) c.not_played();
        return c.answer_object(handle(kLibLayer, std::uint64_t(lib) << 32 | static_cast<std::uint32_t>(c.int_arg(0))),
                               "IPCB_LayerObject");
      case kLibLayer: return library_layer_member(c, library);
      default: c.not_played();
    }
  });
}

std::span<const std::string_view> library_commands_served() {
  static constexpr auto kServed = std::to_array<std::string_view>({
      "list_installed_libraries", "uninstall_library", "install_library", "cleanup_libs",
      "normalize_bodies", "plate_vias", "copy_footprint", "rename_footprint", "remove_footprint",
      "place_on_pcb", "swap_footprint", "replace_fp",
      "ensure_lib", "create_footprint", "build_footprint", "add_body", "xcopy_footprint", "test_board",
      "lib_fp", "fp_geometry", "edit_fp", "compile_intlib", "extract_intlib",
      "dim_work", "dim_apply", "dim_read",
  });
  return kServed;
}

}  // namespace standin::script_host
