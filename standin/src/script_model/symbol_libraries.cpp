// Schematic symbol libraries, played: the .SchLib documents of the instance
// as the schematic server hands them to a script (ISch_Lib), their symbols
// (ISch_Component), each symbol's pins, parameters, implementations (models
// with their file links) and drawn objects, its designator and comment, its
// display modes, and the objects the schematic factory makes while a symbol
// library is in front. Its kinds are numbered from
// first_kind(kSymbolLibraryFamily).
//
// A library's data is the document's library data (commands/library_model.hpp),
// read from its file on first use: {"items": [symbol...]}, a symbol being
// {"name", "description", "designator", "comment", "modes", "mode" (the
// display mode shown), "pins": [{"number", "name", "electrical", "x", "y"
// (mils, the pin's inner end), "orientation" (quarter turns), "length"
// (mils), "part", "mode", "hidden", "hiddenNet", "side", "offset"}],
// "params": {name: text}, "hiddenParams": [name], "models": [{"type",
// "name", "description", "isCurrent", "pcblib" or "file", "fileKind",
// "entity", "links", "map", "parameters"}], "art": [{"kind": "line",
// "polyline" or "rectangle", "points": [[x, y] mils], "mode"}]}; the saved
// file keeps `comment` as the symbol's "Comment" parameter. A pin kept
// by side and offset alone (as a library file lists it) stands on that side
// of the body, `offset` mils down from its top.
//
// A handle names its object through a reference the family keeps: a symbol
// by its library document and its position (or as a copy the script made and
// has not added yet), a symbol's object by the symbol and its position among
// the objects of its sort (a parameter by its name). Removing an object
// renumbers the references after it, so that the handles a script holds keep
// naming what they named, as Zeziru's objects do.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <tuple>

#include "commands/compound_file.hpp"
#include "commands/library_model.hpp"
#include "commands/table.hpp"
#include "machine.hpp"
#include "script_model/model.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::script_host {
namespace {

namespace fs = std::filesystem;

// The model unit's schematic object kinds.
constexpr std::int64_t eSchComponent = 118, ePin = 119, eParameter = 120, eImplementation = 121, eLine = 133,
                       ePolyline = 134, eRectangle = 135, eSchLib = 137;
constexpr std::int64_t kPassive = 4;  // a pin's electrical type when the library names none
constexpr double kCoordsPerMil = 10000.0;

enum SymbolKind : std::uint64_t {
  kSchLibrary = first_kind(kSymbolLibraryFamily),  // a symbol library document: its number
  kSymbol,        // a symbol: its reference
  kChild,         // a pin, parameter, implementation or drawn object of a symbol: its reference
  kSymbolText,    // a symbol's designator (reference << 1) or comment (reference << 1 | 1)
  kDatafileLink,  // an implementation's model file link: the implementation's reference
  kSymbolWalk,    // an iterator
  kMadeChild,     // an object the factory made, until it is added to a symbol
};

enum Sort { kPinSort, kParamSort, kImplSort, kArtSort };

struct SymbolRef {
  std::size_t doc = 0;
  bool made = false;  // a copy or a new symbol the script holds: `at` numbers it in made_symbols
  std::size_t at = 0;
  bool gone = false;
};

struct ChildRef {
  std::size_t symbol = 0;
  Sort sort = kPinSort;
  std::size_t at = 0;
  std::string name;  // a parameter's
  bool gone = false;
};

struct MadeChild {
  Sort sort = kPinSort;
  json node;
  std::optional<std::size_t> placed;  // the child it became
};

struct Walk {
  std::uint64_t owner = 0;  // the library or a symbol
  std::bitset<256> kinds;
  std::vector<std::uint64_t> items;
  std::size_t next = 0;
};

struct SymbolLibraryState : FamilyState {
  std::vector<std::string> docs;  // the library documents handles name, by path
  std::vector<SymbolRef> symbols;
  std::vector<ChildRef> children;
  std::map<std::size_t, json> made_symbols;
  std::size_t next_symbol = 0;
  // Where the script moved a made symbol to (coordinates).
  std::map<std::size_t, std::pair<std::int64_t, std::int64_t>> moved_to;
  std::map<std::size_t, MadeChild> made;
  std::size_t next_made = 0;
  std::map<std::size_t, Walk> walks;
  std::size_t next_walk = 1;

  std::size_t doc_number(const std::string& path) {
    const auto it = std::ranges::find(docs, path);
    if (it != docs.end()) return static_cast<std::size_t>(it - docs.begin());
    docs.push_back(path);
    return docs.size() - 1;
  }
  // One reference per object: the live references by what they name, found
  // again when a walk meets the object once more. A change of what references
  // name (a removal renumbers, an added symbol joins its library) marks the
  // index stale; it is built again on the next look-up.
  using SymbolKey = std::tuple<std::size_t, bool, std::size_t>;
  using ChildKey = std::tuple<std::size_t, int, std::size_t, std::string>;
  std::map<SymbolKey, std::size_t> symbol_index;
  std::map<ChildKey, std::size_t> child_index;
  bool stale = false;

  void reindex() {
    if (!stale) return;
    symbol_index.clear();
    child_index.clear();
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const SymbolRef& r = symbols[i];
      if (!r.gone) symbol_index[{r.doc, r.made, r.at}] = i;
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      const ChildRef& r = children[i];
      if (!r.gone) child_index[{r.symbol, r.sort, r.at, r.name}] = i;
    }
    stale = false;
  }
  std::size_t symbol_ref(SymbolRef ref) {
    reindex();
    const auto [at, added] = symbol_index.try_emplace({ref.doc, ref.made, ref.at}, symbols.size());
    if (added) symbols.push_back(ref);
    return at->second;
  }
  std::size_t child_ref(ChildRef ref) {
    reindex();
    const auto [at, added] = child_index.try_emplace({ref.symbol, ref.sort, ref.at, ref.name}, children.size());
    if (added) children.push_back(std::move(ref));
    return at->second;
  }
};

SymbolLibraryState& own(Call& c) { return c.state.own<SymbolLibraryState>(kSymbolLibraryFamily); }

bool is_schlib(const Document& doc) { return eda_checks::text::ascii_lower(doc.name).ends_with(".schlib"); }
std::string key_of(const Document& doc) { return doc.path.empty() ? doc.name : doc.path; }

json library_of_bytes(const std::string& bytes) { return commands::library_from_file(bytes); }

// Runs work(library, document) under the machine's lock on the open symbol
// library document `path`, its library read from its file when the
// application has not read it yet; a fault when it is no longer open.
void on_document(Call& c, const std::string& path, const std::function<void(json&, Document&)>& work) {
  Machine& m = c.state.machine;
  std::optional<Fault> fault;
  const auto run = [&](Document& doc) {
    try {
      work(doc.library_data, doc);
    } catch (Fault& f) {
      fault = std::move(f);
    }
  };
  const auto file = commands::in_instance(m, [&](standin::State&, Instance& inst, std::size_t) -> std::optional<std::string> {
    const auto doc = commands::find_document(m.setup(), inst, path);
    if (doc == inst.documents.end() || !is_schlib(*doc)) throw Fault{"Access violation: the symbol library " + path + " is no longer open"};
    if (doc->library_data.is_object()) {
      run(*doc);
      return std::nullopt;
    }
    return doc->library.empty() ? m.setup().local_path(doc->path).string() : doc->library;
  });
  if (!file) throw Fault{"Access violation: Zeziru is gone"};
  if (*file) {
    std::ifstream in(**file, std::ios::binary);
    const json loaded = library_of_bytes(in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string());
    commands::in_instance(m, [&](standin::State&, Instance& inst, std::size_t) {
      const auto doc = commands::find_document(m.setup(), inst, path);
      if (doc == inst.documents.end()) throw Fault{"Access violation: the symbol library " + path + " is no longer open"};
      if (!doc->library_data.is_object()) doc->library_data = loaded;
      run(*doc);
      return 0;
    });
  }
  if (fault) throw *fault;
}

// The focused .SchLib document's path, when one is in front.
std::optional<std::string> focused_schlib(Call& c) {
  return commands::in_instance(c.state.machine, [](standin::State&, Instance& inst, std::size_t) -> std::optional<std::string> {
           if (inst.focused >= inst.documents.size() || !is_schlib(inst.documents[inst.focused])) return std::nullopt;
           return key_of(inst.documents[inst.focused]);
         })
      .value_or(std::nullopt);
}

json& list_in(json& node, const char* key) {
  if (!node.is_object()) node = json::object();
  if (!node.contains(key) || !node[key].is_array()) node[key] = json::array();
  return node[key];
}
json& params_of(json& symbol) {
  if (!symbol.contains("params") || !symbol["params"].is_object()) symbol["params"] = json::object();
  return symbol["params"];
}
std::string text_in(const json& node, const char* key) {
  const auto it = node.find(key);
  if (it == node.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->is_number() ? it->dump() : std::string();
}
double number_in(const json& node, const char* key, double fallback = 0) {
  const auto it = node.find(key);
  if (it == node.end()) return fallback;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    try {
      return std::stod(it->get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return fallback;
}
std::int64_t coords(double mils) { return std::llround(mils * kCoordsPerMil); }
double mils(std::int64_t coords) { return static_cast<double>(coords) / kCoordsPerMil; }

void answer_point(Call& c, std::int64_t x, std::int64_t y) {
  c.result.kind = kPointValue;
  c.result.i[0] = x;
  c.result.i[1] = y;
}
std::pair<double, double> point_arg_mils(const Call& c, int i) { return {mils(c.arg(i).i[0]), mils(c.arg(i).i[1])}; }

void answer_sch(Call& c, std::uint64_t h) {
  std::string_view interface_name = "ISch_GraphicalObject";
  if (kind_of(h) == static_cast<Kind>(kSchLibrary)) interface_name = "ISch_Document";
  if (kind_of(h) == static_cast<Kind>(kSymbolWalk)) interface_name = "ISch_Iterator";
  c.answer_object(h, interface_name);
}

// A symbol's drawn object kind.
std::int64_t art_kind(const json& art) {
  const std::string kind = text_in(art, "kind");
  if (kind == "polyline") return ePolyline;
  if (kind == "rectangle") return eRectangle;
  return eLine;
}

// ---------------------------------------------------------------------------
// Resolving references

// Runs work(symbol, document) on the symbol a reference names (no document
// for one the script made and has not added).
void on_symbol(Call& c, std::size_t ref, const std::function<void(json&, Document*)>& work) {
  SymbolLibraryState& st = own(c);
  if (ref >= st.symbols.size() || st.symbols[ref].gone) throw Fault{"Access violation: the symbol was removed from its library"};
  const SymbolRef s = st.symbols[ref];
  if (s.made) {
    const auto it = st.made_symbols.find(s.at);
    if (it == st.made_symbols.end()) throw Fault{"Access violation: the symbol was freed"};
    return work(it->second, nullptr);
  }
  on_document(c, st.docs.at(s.doc), [&](json& library, Document& doc) {
    json& items = list_in(library, "items");
    if (s.at >= items.size() || !items[s.at].is_object()) throw Fault{"Access violation: the symbol was removed from its library"};
    work(items[s.at], &doc);
  });
}

const char* list_key(Sort sort) {
  switch (sort) {
    case kPinSort: return "pins";
    case kImplSort: return "models";
    default: return "art";
  }
}

// A pin kept by side and offset: where it stands and which way it points,
// as the symbol editor lays such a pin out on a body 1000 mil wide.
void settle_pin(json& pin) {
  if (pin.contains("x") && pin.contains("y")) return;
  const std::string side = eda_checks::text::ascii_lower(text_in(pin, "side"));
  const double offset = number_in(pin, "offset", 100);
  // The location is the pin's outer end; its orientation points from
  // there towards the body (0 from the left side, 2 from the right, 3 from
  // the top, 1 from the bottom).
  double x = -200, y = -offset;
  int turn = 0;
  if (side == "right") x = 1200, turn = 2;
  else if (side == "top") x = offset, y = 200, turn = 3;
  else if (side == "bottom") x = offset, y = -1200, turn = 1;
  pin["x"] = x;
  pin["y"] = y;
  pin["orientation"] = turn;
  if (!pin.contains("length")) pin["length"] = 200;
}

// The side and offset of a pin drawn by location and direction.
void side_of_pin(json& pin) {
  const auto turn = static_cast<std::int64_t>(number_in(pin, "orientation"));
  constexpr const char* kSides[] = {"left", "bottom", "right", "top"};
  pin["side"] = kSides[((turn % 4) + 4) % 4];
  pin["offset"] = turn % 2 == 0 ? -number_in(pin, "y") : number_in(pin, "x");
}

// The node a child names, in its symbol; a fault when it is gone.
json& child_node(json& symbol, const ChildRef& ref) {
  if (ref.gone) throw Fault{"Access violation: the object was removed from its symbol"};
  if (ref.sort == kParamSort) {
    json& params = params_of(symbol);
    if (!params.contains(ref.name)) throw Fault{"Access violation: the parameter was removed"};
    return params[ref.name];
  }
  json& list = list_in(symbol, list_key(ref.sort));
  if (ref.at >= list.size() || !list[ref.at].is_object()) throw Fault{"Access violation: the object was removed from its symbol"};
  return list[ref.at];
}

// Takes a child off its symbol and renumbers the references after it.
void remove_child(SymbolLibraryState& st, json& symbol, std::size_t id) {
  ChildRef ref = st.children.at(id);
  if (ref.gone) return;
  st.stale = true;
  if (ref.sort == kParamSort) {
    params_of(symbol).erase(ref.name);
    json& hidden = list_in(symbol, "hiddenParams");
    const auto at = std::ranges::find(hidden, json(ref.name));
    if (at != hidden.end()) hidden.erase(at);
    for (ChildRef& other : st.children) {
      if (other.symbol == ref.symbol && other.sort == kParamSort && other.name == ref.name) other.gone = true;
    }
    return;
  }
  json& list = list_in(symbol, list_key(ref.sort));
  if (ref.at < list.size()) list.erase(ref.at);
  for (ChildRef& other : st.children) {
    if (other.gone || other.symbol != ref.symbol || other.sort != ref.sort) continue;
    if (other.at == ref.at) other.gone = true;
    else if (other.at > ref.at) --other.at;
  }
}

// ---------------------------------------------------------------------------
// Members

// A pin, parameter, implementation or drawn object: `node` as the model
// holds it (a parameter's node is its text), `name` a parameter's name.
void child_member(Call& c, Sort sort, json& node, std::string* name, json* symbol, const std::function<void()>& edited) {
  const auto set_text = [&](const char* key) {
    node[key] = c.text_arg(0);
    edited();
  };
  if (sort == kParamSort) {
    if (c.get("objectid")) return c.answer_int(eParameter);
    if (c.get("name")) return c.answer_text(*name);
    if (c.get("text")) return c.answer_text(node.is_string() ? node.get<std::string>() : node.is_null() ? "" : node.dump());
    if (c.is("text", kSet)) {
      node = c.text_arg(0);
      return edited();
    }
    const auto hidden_list = [&]() -> json& { return list_in(*symbol, "hiddenParams"); };
    if (c.get("ishidden")) {
      if (!symbol) return c.answer_bool(false);
      const json& hidden = hidden_list();
      return c.answer_bool(std::ranges::find(hidden, json(*name)) != hidden.end());
    }
    if (c.is("ishidden", kSet)) {
      if (!symbol) return;
      json& hidden = hidden_list();
      const auto at = std::ranges::find(hidden, json(*name));
      const bool hide = c.arg(0).i[0] != 0;
      if (hide && at == hidden.end()) hidden.push_back(*name);
      if (!hide && at != hidden.end()) hidden.erase(at);
      return edited();
    }
    if (c.get("ownerpartdisplaymode")) return c.answer_int(0);
    if (c.get("location")) return answer_point(c, 0, 0);
    c.not_played();
  }
  if (!node.is_object()) node = json::object();
  if (c.get("ownerpartdisplaymode")) return c.answer_int(static_cast<std::int64_t>(number_in(node, "mode")));
  if (c.is("ownerpartdisplaymode", kSet)) {
    node["mode"] = c.int_arg(0);
    return edited();
  }
  if (sort == kPinSort) {
    settle_pin(node);
    if (c.get("objectid")) return c.answer_int(ePin);
    if (c.get("designator")) return c.answer_text(text_in(node, "number"));
    if (c.is("designator", kSet)) return set_text("number");
    if (c.get("name")) return c.answer_text(text_in(node, "name"));
    if (c.is("name", kSet)) return set_text("name");
    if (c.get("electrical")) return c.answer_int(static_cast<std::int64_t>(number_in(node, "electrical", kPassive)));
    if (c.is("electrical", kSet)) {
      node["electrical"] = c.int_arg(0);
      return edited();
    }
    if (c.get("location")) return answer_point(c, coords(number_in(node, "x")), coords(number_in(node, "y")));
    if (c.is("location", kSet)) {
      const auto [x, y] = point_arg_mils(c, 0);
      node["x"] = x;
      node["y"] = y;
      side_of_pin(node);
      return edited();
    }
    if (c.get("orientation")) return c.answer_int(static_cast<std::int64_t>(number_in(node, "orientation")));
    if (c.is("orientation", kSet)) {
      node["orientation"] = ((c.int_arg(0) % 4) + 4) % 4;
      side_of_pin(node);
      return edited();
    }
    if (c.get("pinlength")) return c.answer_int(coords(number_in(node, "length", 200)));
    if (c.is("pinlength", kSet)) {
      node["length"] = mils(c.int_arg(0));
      return edited();
    }
    if (c.get("ownerpartid")) return c.answer_int(static_cast<std::int64_t>(number_in(node, "part", 1)));
    if (c.is("ownerpartid", kSet)) {
      node["part"] = std::to_string(c.int_arg(0));
      return edited();
    }
    if (c.get("ishidden")) return c.answer_bool(node.value("hidden", false) == true);
    if (c.is("ishidden", kSet)) {
      node["hidden"] = c.arg(0).i[0] != 0;
      return edited();
    }
    if (c.get("hiddennetname")) return c.answer_text(text_in(node, "hiddenNet"));
    if (c.is("hiddennetname", kSet)) return set_text("hiddenNet");
    c.not_played();
  }
  if (sort == kImplSort) {
    constexpr std::pair<std::string_view, const char*> kTexts[] = {
        {"modelname", "name"}, {"modeltype", "type"}, {"description", "description"}, {"mapasstring", "map"},
        {"parameters", "parameters"}};
    if (c.get("objectid")) return c.answer_int(eImplementation);
    for (const auto& [member, key] : kTexts) {
      if (c.get(member)) return c.answer_text(text_in(node, key));
      if (c.is(member, kSet)) return set_text(key);
    }
    if (c.get("iscurrent")) return c.answer_bool(node.value("isCurrent", false) == true);
    if (c.is("iscurrent", kSet)) {
      node["isCurrent"] = c.arg(0).i[0] != 0;
      return edited();
    }
    if (c.get("datafilelinkcount")) {
      const bool linked = !text_in(node, "pcblib").empty() || !text_in(node, "file").empty();
      return c.answer_int(static_cast<std::int64_t>(number_in(node, "links", linked ? 1 : 0)));
    }
    if (c.is("datafilelinkcount", kSet)) {
      node["links"] = c.int_arg(0);
      return edited();
    }
    c.not_played();
  }
  // A drawn object: a line from its location to its corner, a rectangle
  // between them, or a polyline through its vertices.
  json& points = list_in(node, "points");
  const auto point = [&](std::size_t i) -> json& {
    while (points.size() <= i) points.push_back({0.0, 0.0});
    return points[i];
  };
  const auto answer_at = [&](std::size_t i) {
    const json& p = point(i);
    return answer_point(c, coords(p[0].get<double>()), coords(p[1].get<double>()));
  };
  if (c.get("objectid")) return c.answer_int(art_kind(node));
  if (c.get("location")) return answer_at(0);
  if (c.get("corner")) return answer_at(1);
  if (c.is("location", kSet) || c.is("corner", kSet)) {
    const auto [x, y] = point_arg_mils(c, 0);
    point(c.name == "location" ? 0 : 1) = {x, y};
    return edited();
  }
  if (c.get("verticescount")) return c.answer_int(static_cast<std::int64_t>(points.size()));
  if (c.is("verticescount", kSet)) {
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(0, c.int_arg(0)));
    while (points.size() > n) points.erase(points.size() - 1);
    if (n > 0) point(n - 1);
    return edited();
  }
  if (c.get("vertex") || c.is("vertex", kSet)) {
    const std::int64_t i = c.int_arg(0);
    if (i < 1 || static_cast<std::size_t>(i) > points.size()) throw Fault{"List index out of bounds (" + std::to_string(i) + ")"};
    if (c.op == kGet) return answer_at(static_cast<std::size_t>(i - 1));
    const auto [x, y] = point_arg_mils(c, 1);
    points[static_cast<std::size_t>(i - 1)] = {x, y};
    return edited();
  }
  if (c.get("linewidth") || c.is("linewidth", kSet)) return c.op == kGet ? c.answer_int(0) : void();
  c.not_played();
}

// The objects of a symbol a walk with these kinds yields, as child handles.
std::vector<std::uint64_t> children_of(SymbolLibraryState& st, std::size_t ref, json& symbol, const std::bitset<256>& kinds) {
  std::vector<std::uint64_t> out;
  const auto wanted = [&](std::int64_t kind) { return kinds.none() || kinds.test(static_cast<std::size_t>(kind)); };
  const auto add = [&](Sort sort, std::size_t at, std::string name = {}) {
    out.push_back(handle(kChild, st.child_ref({ref, sort, at, std::move(name)})));
  };
  json& pins = list_in(symbol, "pins");
  for (std::size_t i = 0; wanted(ePin) && i < pins.size(); ++i) add(kPinSort, i);
  json& art = list_in(symbol, "art");
  for (std::size_t i = 0; i < art.size(); ++i) {
    if (wanted(art_kind(art[i]))) add(kArtSort, i);
  }
  if (wanted(eParameter)) {
    for (const auto& [name, value] : params_of(symbol).items()) add(kParamSort, 0, name);
  }
  json& models = list_in(symbol, "models");
  for (std::size_t i = 0; wanted(eImplementation) && i < models.size(); ++i) add(kImplSort, i);
  return out;
}

std::size_t primitive_count(json& symbol) { return list_in(symbol, "pins").size() + list_in(symbol, "art").size(); }

// Adds the made object `h` to the symbol `ref`.
void add_child(Call& c, std::size_t ref, json& symbol, std::uint64_t h, const std::function<void()>& edited) {
  SymbolLibraryState& st = own(c);
  if (static_cast<std::uint64_t>(kind_of(h)) != kMadeChild) throw Fault{"the object belongs to a symbol already"};
  const auto found = st.made.find(index_of(h));
  if (found == st.made.end()) throw Fault{"Access violation: the object was freed"};
  MadeChild& m = found->second;
  if (m.placed) return;
  if (m.sort == kParamSort) {
    const std::string name = text_in(m.node, "name");
    if (name.empty()) throw Fault{"a parameter needs a name"};
    params_of(symbol)[name] = text_in(m.node, "text");
    json& hidden = list_in(symbol, "hiddenParams");
    const auto at = std::ranges::find(hidden, json(name));
    if (m.node.value("hidden", false) == true && at == hidden.end()) hidden.push_back(name);
    if (m.node.value("hidden", false) != true && at != hidden.end()) hidden.erase(at);
    m.placed = st.child_ref({ref, kParamSort, 0, name});
  } else {
    json& list = list_in(symbol, list_key(m.sort));
    list.push_back(m.node);
    m.placed = st.child_ref({ref, m.sort, list.size() - 1, {}});
  }
  edited();
}

void symbol_member(Call& c, std::size_t ref, json& symbol, Document* doc) {
  SymbolLibraryState& st = own(c);
  const auto edited = [&] {
    if (doc) doc->dirty = true;
  };
  if (c.get("objectid")) return c.answer_int(eSchComponent);
  if (c.get("libreference")) return c.answer_text(text_in(symbol, "name"));
  if (c.is("libreference", kSet)) {
    const std::string was = text_in(symbol, "name");
    symbol["name"] = c.text_arg(0);
    if (doc && doc->library_current == was) doc->library_current = c.text_arg(0);
    return edited();
  }
  if (c.get("componentdescription")) return c.answer_text(text_in(symbol, "description"));
  if (c.is("componentdescription", kSet)) {
    symbol["description"] = c.text_arg(0);
    return edited();
  }
  if (c.get("designator")) return answer_sch(c, handle(kSymbolText, std::uint64_t(ref) << 1));
  if (c.get("comment")) return answer_sch(c, handle(kSymbolText, std::uint64_t(ref) << 1 | 1));
  const auto modes = std::max<std::int64_t>(1, static_cast<std::int64_t>(number_in(symbol, "modes", 1)));
  if (c.get("displaymodecount")) return c.answer_int(modes);
  if (c.get("displaymode")) return c.answer_int(std::clamp<std::int64_t>(static_cast<std::int64_t>(number_in(symbol, "mode")), 0, modes - 1));
  if (c.is("displaymode", kSet)) {
    if (c.int_arg(0) < 0 || c.int_arg(0) >= modes) throw Fault{"the symbol has " + std::to_string(modes) + " display modes"};
    symbol["mode"] = c.int_arg(0);
    return;
  }
  if (c.call("adddisplaymode")) {
    symbol["modes"] = modes + 1;
    return edited();
  }
  if (c.get("primitivecount")) return c.answer_int(static_cast<std::int64_t>(primitive_count(symbol)));
  if (c.get("partcount")) {
    std::int64_t parts = 1;
    for (const json& pin : list_in(symbol, "pins")) parts = std::max(parts, static_cast<std::int64_t>(number_in(pin, "part", 1)));
    return c.answer_int(parts);
  }
  if (c.get("replicate") || c.call("replicate")) {
    const std::size_t id = st.next_symbol++;
    st.made_symbols[id] = symbol;
    return answer_sch(c, handle(kSymbol, st.symbol_ref({0, true, id})));
  }
  if (c.get("schiterator_create") || c.call("schiterator_create")) {
    const std::size_t id = st.next_walk++;
    st.walks[id].owner = handle(kSymbol, ref);
    return answer_sch(c, handle(kSymbolWalk, id));
  }
  if (c.call("schiterator_destroy")) {
    st.walks.erase(index_of(c.arg(0).obj));
    return;
  }
  if (c.call("addschobject")) return add_child(c, ref, symbol, c.arg(0).obj, edited);
  if (c.call("addschimplementation")) {
    json& models = list_in(symbol, "models");
    models.push_back({{"type", ""}, {"name", ""}, {"description", ""}, {"isCurrent", false}});
    edited();
    return answer_sch(c, handle(kChild, st.child_ref({ref, kImplSort, models.size() - 1, {}})));
  }
  if (c.call("removeschobject") || c.call("removeschimplementation")) {
    std::uint64_t h = c.arg(0).obj;
    if (static_cast<std::uint64_t>(kind_of(h)) == kMadeChild) {
      const auto m = st.made.find(index_of(h));
      if (m == st.made.end() || !m->second.placed) return;  // never added: nothing to take off
      h = handle(kChild, *m->second.placed);
    }
    if (static_cast<std::uint64_t>(kind_of(h)) != kChild || st.children.at(index_of(h)).symbol != ref) {
      throw Fault{"the object is not one of this symbol's"};
    }
    remove_child(st, symbol, index_of(h));
    return edited();
  }
  if (c.call("movetoxy") && st.symbols.at(ref).made) {
    st.moved_to[st.symbols.at(ref).at] = {c.int_arg(0), c.int_arg(1)};
    return;
  }
  if (c.get("location") && st.symbols.at(ref).made) {
    const auto at = st.moved_to.find(st.symbols.at(ref).at);
    return at == st.moved_to.end() ? answer_point(c, 0, 0) : answer_point(c, at->second.first, at->second.second);
  }
  if (c.get("i_objectaddress")) return c.answer_int(static_cast<std::int64_t>(c.object));
  c.not_played();
}

void symbol_text_member(Call& c, json& symbol, bool comment, Document* doc) {
  const char* key = comment ? "comment" : "designator";
  if (c.get("text")) {
    std::string text = text_in(symbol, key);
    if (text.empty()) text = comment ? text_in(symbol, "name") : "U?";
    return c.answer_text(text);
  }
  if (c.is("text", kSet)) {
    symbol[key] = c.text_arg(0);
    if (doc) doc->dirty = true;
    return;
  }
  if (c.get("ishidden")) return c.answer_bool(false);
  c.not_played();
}

void link_member(Call& c, json& model, Document* doc) {
  const char* location = text_in(model, "type") == "PCBLIB" ? "pcblib" : "file";
  constexpr std::pair<std::string_view, const char*> kTexts[] = {{"filekind", "fileKind"}, {"entityname", "entity"}};
  if (c.get("location")) return c.answer_text(text_in(model, location));
  if (c.is("location", kSet)) {
    model[location] = c.text_arg(0);
    if (doc) doc->dirty = true;
    return;
  }
  for (const auto& [member, key] : kTexts) {
    if (c.get(member)) return c.answer_text(text_in(model, key));
    if (c.is(member, kSet)) {
      model[key] = c.text_arg(0);
      if (doc) doc->dirty = true;
      return;
    }
  }
  c.not_played();
}

// The library document in front and its members.
std::optional<std::size_t> symbol_named(json& items, const std::string& name) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (eda_checks::text::iequals_ascii(text_in(items[i], "name"), name)) return i;
  }
  return std::nullopt;
}

void library_member(Call& c, std::size_t number, json& library, Document& doc) {
  SymbolLibraryState& st = own(c);
  json& items = list_in(library, "items");
  const auto symbol_handle = [&](std::optional<std::size_t> at) -> std::uint64_t {
    return at ? handle(kSymbol, st.symbol_ref({number, false, *at})) : 0;
  };
  if (c.get("objectid")) return c.answer_int(eSchLib);
  if (c.get("documentname")) return c.answer_text(key_of(doc));
  if (c.get("schlibiterator_create") || c.get("schiterator_create") || c.call("schiterator_create")) {
    const std::size_t id = st.next_walk++;
    st.walks[id].owner = c.object;
    return answer_sch(c, handle(kSymbolWalk, id));
  }
  if (c.call("schiterator_destroy")) {
    st.walks.erase(index_of(c.arg(0).obj));
    return;
  }
  if (c.get("currentschcomponent")) {
    // The editor shows the first symbol until another is made current.
    std::optional<std::size_t> at = symbol_named(items, doc.library_current);
    if (!at && !items.empty()) at = 0;
    return answer_sch(c, symbol_handle(at));
  }
  if (c.get("componentcount")) return c.answer_int(static_cast<std::int64_t>(items.size()));
  const auto symbol_arg = [&]() -> std::size_t {
    const zs_value& v = c.arg(0);
    if (v.kind != kObjectValue || static_cast<std::uint64_t>(kind_of(v.obj)) != kSymbol) throw Fault{"that is not a symbol"};
    return index_of(v.obj);
  };
  if (c.is("currentschcomponent", kSet)) {
    const SymbolRef& s = st.symbols.at(symbol_arg());
    if (s.gone || s.made || s.doc != number || s.at >= items.size()) throw Fault{"the symbol is not one of this library's"};
    doc.library_current = text_in(items[s.at], "name");
    return;
  }
  if (c.call("addschcomponent")) {
    SymbolRef& s = st.symbols.at(symbol_arg());
    if (s.gone) throw Fault{"Access violation: the symbol was removed"};
    if (!s.made) return;  // already in a library
    items.push_back(std::move(st.made_symbols.at(s.at)));
    st.made_symbols.erase(s.at);
    s = {number, false, items.size() - 1, false};
    st.stale = true;
    doc.dirty = true;
    return;
  }
  if (c.call("removeschcomponent")) {
    const SymbolRef s = st.symbols.at(symbol_arg());
    if (s.gone || s.made || s.doc != number || s.at >= items.size()) return;
    if (text_in(items[s.at], "name") == doc.library_current) doc.library_current.clear();
    items.erase(s.at);
    st.stale = true;
    for (SymbolRef& other : st.symbols) {
      if (other.gone || other.made || other.doc != number) continue;
      if (other.at == s.at) other.gone = true;
      else if (other.at > s.at) --other.at;
    }
    doc.dirty = true;
    return;
  }
  if (c.call("graphicallyinvalidate")) return;
  if (c.get("i_objectaddress")) return c.answer_int(static_cast<std::int64_t>(c.object));
  c.not_played();
}

void walk_member(Call& c) {
  SymbolLibraryState& st = own(c);
  const auto found = st.walks.find(index_of(c.object));
  if (found == st.walks.end()) throw Fault{"Access violation: the iterator was destroyed"};
  Walk& walk = found->second;
  if (c.call("addfilter_objectset")) {
    walk.kinds = set_of(c.arg(0));
    return;
  }
  if (c.call("setstate_iterationdepth")) return;
  if (c.get("firstschobject") || c.call("firstschobject")) {
    walk.items.clear();
    walk.next = 0;
    if (static_cast<std::uint64_t>(kind_of(walk.owner)) == kSchLibrary) {
      const std::size_t number = index_of(walk.owner);
      if (walk.kinds.none() || walk.kinds.test(eSchComponent)) {
        on_document(c, st.docs.at(number), [&](json& library, Document&) {
          for (std::size_t i = 0; i < list_in(library, "items").size(); ++i) {
            walk.items.push_back(handle(kSymbol, st.symbol_ref({number, false, i})));
          }
        });
      }
    } else {
      const std::size_t ref = index_of(walk.owner);
      on_symbol(c, ref, [&](json& symbol, Document*) { walk.items = children_of(st, ref, symbol, walk.kinds); });
    }
  } else if (!c.get("nextschobject") && !c.call("nextschobject")) {
    c.not_played();
  }
  // Objects removed since the walk began are passed over.
  while (walk.next < walk.items.size()) {
    const std::uint64_t h = walk.items[walk.next++];
    const bool gone = static_cast<std::uint64_t>(kind_of(h)) == kSymbol ? st.symbols.at(index_of(h)).gone
                                                                        : st.children.at(index_of(h)).gone;
    if (!gone) return answer_sch(c, h);
  }
  answer_sch(c, 0);
}

// The factory's new object of a kind.
MadeChild made_of(std::int64_t kind) {
  switch (kind) {
    case ePin:
      return {kPinSort, {{"number", ""}, {"name", ""}, {"electrical", kPassive}, {"x", 0.0}, {"y", 0.0}, {"orientation", 0},
                         {"length", 0.0}, {"part", "1"}, {"side", "left"}, {"offset", 0.0}}, std::nullopt};
    case eParameter: return {kParamSort, {{"name", ""}, {"text", ""}, {"hidden", false}}, std::nullopt};
    case eLine: return {kArtSort, {{"kind", "line"}, {"points", {{0.0, 0.0}, {0.0, 0.0}}}}, std::nullopt};
    case ePolyline: return {kArtSort, {{"kind", "polyline"}, {"points", json::array()}}, std::nullopt};
    case eRectangle: return {kArtSort, {{"kind", "rectangle"}, {"points", {{0.0, 0.0}, {0.0, 0.0}}}}, std::nullopt};
    default: throw Fault{"the played schematic factory makes no library object of kind " + std::to_string(kind)};
  }
}

void made_member(Call& c) {
  SymbolLibraryState& st = own(c);
  const auto found = st.made.find(index_of(c.object));
  if (found == st.made.end()) throw Fault{"Access violation: the object was freed"};
  MadeChild& m = found->second;
  if (m.placed) {
    // Once added, the object is the symbol's.
    Call placed{c.state, handle(kChild, *m.placed), c.name, c.op, c.args, c.count, c.result};
    return symbol_library_family(placed);
  }
  if (m.sort == kParamSort) {
    if (c.get("objectid")) return c.answer_int(eParameter);
    if (c.get("name") || c.get("text")) return c.answer_text(text_in(m.node, std::string(c.name).c_str()));
    if (c.is("name", kSet) || c.is("text", kSet)) return void(m.node[std::string(c.name)] = c.text_arg(0));
    if (c.get("ishidden")) return c.answer_bool(m.node.value("hidden", false) == true);
    if (c.is("ishidden", kSet)) return void(m.node["hidden"] = c.arg(0).i[0] != 0);
    c.not_played();
  }
  child_member(c, m.sort, m.node, nullptr, nullptr, [] {});
}

}  // namespace

// The symbol `name` of the library file at `path` (as its open document
// holds it, else as its file does), as LoadComponentFromLibrary reads it for
// a sheet, the library's file name and its path on this machine; none when
// the library has no such symbol.
std::optional<LibrarySymbol> library_symbol(Call& c, const std::string& name, const std::string& path) {
  Machine& m = c.state.machine;
  const auto held = commands::in_instance(m, [&](standin::State&, Instance& inst, std::size_t) -> std::pair<json, std::string> {
                      const auto doc = commands::find_document(m.setup(), inst, path);
                      if (doc != inst.documents.end() && doc->library_data.is_object()) return {doc->library_data, ""};
                      if (doc != inst.documents.end() && !doc->library.empty()) return {json(), doc->library};
                      return {json(), m.setup().local_path(path).string()};
                    }).value_or(std::pair<json, std::string>{});
  json library = held.first;
  if (!library.is_object()) {
    std::ifstream in(held.second, std::ios::binary);
    library = library_of_bytes(in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string());
  }
  json& items = list_in(library, "items");
  const auto at = symbol_named(items, name);
  if (!at) return std::nullopt;
  std::string local = m.setup().local_path(path).string();
  if (local.starts_with('\\')) std::ranges::replace(local, '\\', '/');  // a POSIX path sent with backslashes
  return LibrarySymbol{items[*at], commands::file_name(path), std::move(local)};
}

json sheet_pin(json pin) {
  if (!pin.is_object() || (!(pin.contains("x") && pin.contains("y")) && !pin.contains("side"))) return json();
  settle_pin(pin);
  // The library keeps a pin by its location and the way it points from
  // there; the sheet keeps the other end, `length` along that way.
  const auto turn = static_cast<std::int64_t>(number_in(pin, "orientation"));
  const double length = number_in(pin, "length", 200);
  constexpr int kDx[] = {1, 0, -1, 0}, kDy[] = {0, 1, 0, -1};
  const auto q = static_cast<std::size_t>(((turn % 4) + 4) % 4);
  return json::array({"", text_in(pin, "number"), text_in(pin, "name"), static_cast<std::int64_t>(number_in(pin, "electrical", kPassive)),
                      coords(number_in(pin, "x") + kDx[q] * length), coords(number_in(pin, "y") + kDy[q] * length), q,
                      pin.value("hidden", false) == true, coords(length)});
}

bool symbol_library_sch_server_member(Call& c) {
  const bool current = c.get("getcurrentschdocument") || c.call("getcurrentschdocument");
  if (!current && !c.call("schobjectfactory")) return false;
  const auto path = focused_schlib(c);
  if (!path) return false;
  SymbolLibraryState& st = own(c);
  if (current) {
    answer_sch(c, handle(kSchLibrary, st.doc_number(*path)));
    return true;
  }
  const std::int64_t kind = c.int_arg(0);
  if (kind == eSchComponent) {
    const std::size_t id = st.next_symbol++;
    st.made_symbols[id] = {{"name", ""}, {"description", ""}, {"modes", 1}, {"pins", json::array()}, {"params", json::object()},
                           {"models", json::array()}, {"art", json::array()}};
    answer_sch(c, handle(kSymbol, st.symbol_ref({0, true, id})));
    return true;
  }
  const std::size_t id = st.next_made++;
  st.made[id] = made_of(kind);
  answer_sch(c, handle(kMadeChild, id));
  return true;
}

void symbol_library_process(Call& c, const std::string& process, const std::vector<std::pair<std::string, std::string>>& parameters) {
  // The symbol editor steps the symbol in front through its display modes.
  if (eda_checks::text::ascii_lower(process) != "sch:togglecomponentdisplaymode") return;
  std::string action;
  for (const auto& [name, value] : parameters) {
    if (name == "Action") action = value;
  }
  commands::on_focused_library(c.state.machine, false, [&](json& library, Document& doc) {
    json& items = list_in(library, "items");
    std::optional<std::size_t> at = symbol_named(items, doc.library_current);
    if (!at && !items.empty()) at = 0;
    if (!at) return;
    json& symbol = items[*at];
    const auto modes = std::max<std::int64_t>(1, static_cast<std::int64_t>(number_in(symbol, "modes", 1)));
    const auto mode = static_cast<std::int64_t>(number_in(symbol, "mode"));
    if (action == "Mode0") symbol["mode"] = 0;
    else if (action == "Next") symbol["mode"] = (mode + 1) % modes;
    else if (action == "Previous") symbol["mode"] = (mode + modes - 1) % modes;
  });
}

void symbol_library_family(Call& c) {
  SymbolLibraryState& st = own(c);
  const auto kind = static_cast<std::uint64_t>(kind_of(c.object));
  const std::size_t i = index_of(c.object);
  switch (kind) {
    case kSchLibrary:
      return on_document(c, st.docs.at(i), [&](json& library, Document& doc) { library_member(c, i, library, doc); });
    case kSymbolWalk: return walk_member(c);
    case kMadeChild: return made_member(c);
    case kSymbol: return on_symbol(c, i, [&](json& symbol, Document* doc) { symbol_member(c, i, symbol, doc); });
    case kSymbolText:
      return on_symbol(c, i >> 1, [&](json& symbol, Document* doc) { symbol_text_member(c, symbol, (i & 1) != 0, doc); });
    case kChild:
    case kDatafileLink: {
      if (i >= st.children.size()) throw Fault{"Access violation: the object was freed"};
      ChildRef ref = st.children[i];
      return on_symbol(c, ref.symbol, [&](json& symbol, Document* doc) {
        json& node = child_node(symbol, ref);
        const auto edited = [&] {
          if (doc) doc->dirty = true;
        };
        if (kind == kDatafileLink) return link_member(c, node, doc);
        if (ref.sort == kImplSort && c.call("datafilelink")) return answer_sch(c, handle(kDatafileLink, i));
        if (ref.sort == kParamSort && c.is("name", kSet)) {
          // A renamed parameter keeps its text and hidden state under the new name.
          const std::string to = c.text_arg(0);
          json& params = params_of(symbol);
          json value = params[ref.name];
          params.erase(ref.name);
          params[to] = std::move(value);
          for (json& hidden : list_in(symbol, "hiddenParams")) {
            if (hidden == ref.name) hidden = to;
          }
          for (ChildRef& other : st.children) {
            if (other.symbol == ref.symbol && other.sort == kParamSort && other.name == ref.name) other.name = to;
          }
          st.stale = true;
          return edited();
        }
        child_member(c, ref.sort, node, &ref.name, &symbol, edited);
      });
    }
    default: c.not_played();
  }
}

std::optional<PlacedSymbol> symbol_to_place(Call& c, std::uint64_t h) {
  SymbolLibraryState& st = own(c);
  if (static_cast<std::uint64_t>(kind_of(h)) != kSymbol || index_of(h) >= st.symbols.size()) return std::nullopt;
  const SymbolRef& ref = st.symbols[index_of(h)];
  const auto made = st.made_symbols.find(ref.at);
  if (ref.gone || !ref.made || made == st.made_symbols.end()) return std::nullopt;
  json& symbol = made->second;
  const auto [x, y] = st.moved_to.contains(ref.at) ? st.moved_to[ref.at] : std::pair<std::int64_t, std::int64_t>{0, 0};
  std::string ref_text = text_in(symbol, "designator");
  if (ref_text.empty()) ref_text = "U?";
  std::string comment = text_in(symbol, "comment");
  if (comment.empty()) comment = text_in(symbol, "name");
  PlacedSymbol placed;
  placed.part = {{"ref", ref_text}, {"lib", text_in(symbol, "name")}, {"libPath", ""},
                 {"x", x}, {"y", y}, {"rot", 0}, {"mirror", false}, {"comment", comment}, {"params", params_of(symbol)}};
  const json& models = list_in(symbol, "models");
  for (const json& model : models) {
    if (text_in(model, "type") == "PCBLIB" && model.value("isCurrent", false) == true) placed.part["footprint"] = text_in(model, "name");
  }
  for (json pin : list_in(symbol, "pins")) {
    if (!pin.is_object()) continue;
    if (!pin.contains("side")) pin["side"] = "left";  // placed by side when it has no place of its own
    json at = sheet_pin(pin);
    at[0] = ref_text;
    at[4] = x + at[4].get<std::int64_t>();
    at[5] = y + at[5].get<std::int64_t>();
    placed.pins.push_back(std::move(at));
  }
  return placed;
}

std::span<const std::string_view> symbol_library_commands_served() {
  static constexpr auto kServed = std::to_array<std::string_view>({
      "lib_select", "lib_list", "set_visibility", "read_symbol", "clone_symbol", "rename_symbol", "remove_symbol",
      "set_params", "symbol_mode", "build_symbol_modes", "add_symbol_art", "symbol_prims", "set_models",
      "lib_symbol_pins", "add_sim", "xcopy_symbol", "create_symbol", "place_on_sch", "add_models",
  });
  return kServed;
}

}  // namespace standin::script_host
