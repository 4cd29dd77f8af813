// The schematic editor and its documents (sheets and schematic libraries) with
// their objects, played: the schematic server, the focused sheet and the
// objects of its model (commands::on_current_sheet hands the stand-in's sheet
// model over under the machine's lock), and the objects the factory makes
// until they are added. Its kinds are numbered from first_kind(kSheetFamily).
//
// A handle names an object of the sheet by its place in the model: an item
// by its position in `items`, a part by its position in `parts`, a pin by its
// position in `pins`, a parameter by its owner (the sheet or a part) and its
// ordinal among the owner's parameters, a sheet entry by its symbol and its
// position. An object removed inside a ProcessControl pair stays in place
// (null) until the outermost PostProcess, so that the handles the script
// still holds keep naming what they named.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bitset>
#include <cmath>
#include <fstream>
#include <optional>
#include <span>

#include "commands/sheet.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "machine.hpp"
#include "script_model/model.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::script_host {
namespace {

// The values of the model unit's constants the played objects answer with
// (agent/zeziru-script/ZeziruScript.pas).
constexpr std::int64_t eSchComponent = 118, ePin = 119, eParameter = 120, eImplementation = 121, eWire = 122,
                       eBus = 123, eBusEntry = 124, eJunction = 125, eLabel = 126, eNetlabel = 127, ePort = 128,
                       ePowerObject = 129, eSheetSymbol = 130, eSheetEntry = 131, eNoERC = 132, eRectangle = 135,
                       eTextFrame = 136;
constexpr std::int64_t eIterateFirstLevel = 205, eRightAlign = 210;
// What a sheet answers as its ObjectId: a document that is not a symbol library.
constexpr std::int64_t eSheet = 138;
// What a part the application is slow over costs its clock: more than the
// longest budget the service gives a script (100 s).
constexpr std::int64_t kSlowPartMs = 101000;
// The sheet units of a mil, as the script converts them (MilsToCoord).
constexpr std::int64_t kUnitsPerMil = 10000;
// A pin's electrical type when none is given: passive, as Zeziru draws a new
// pin and as the symbol library holds a pin its library names no type for.
constexpr std::int64_t kPassive = 4;

enum SheetKind : std::uint64_t {
  kSchServer = first_kind(kSheetFamily),
  kProcessControl,
  kRobotManager,
  kSheet,        // the focused sheet
  kSchIterator,  // an open iterator, by number
  kItem,         // a drawn object of the sheet: wire, bus, label, port, sheet symbol ...
  kPart,         // a part
  kPartText,     // a part's designator (part << 1) or comment (part << 1 | 1)
  kPin,          // a pin of the sheet's pins
  kParam,        // a parameter: (owner part + 1, 0 for the sheet) << 24 | ordinal
  kImpl,         // a part's implementation: part << 1, its footprint (PCBLIB) or | 1, its simulation model (SIM)
  kSymbolText,   // a sheet symbol's name (item << 1) or file name (item << 1 | 1)
  kEntry,        // a sheet entry: item << 16 | position
  kMade,         // an object the factory made, by number
  kMadeText,     // a made sheet symbol's name (made << 1) or file name (made << 1 | 1)
  kMadeEntry,    // a made sheet entry, by number
  kNewImpl,      // an implementation a part's AddSchImplementation gave, by number
  kNewImplLink,  // its data file link, by the implementation's number
};
// The sheet family's kind of a handle.
constexpr SheetKind sheet_kind(std::uint64_t h) { return static_cast<SheetKind>(kind_of(h)); }

// The kinds of the sheet's items, by the model's letter.
constexpr std::pair<char, std::int64_t> kItemKinds[] = {
    {'W', eWire},       {'B', eBus},         {'E', eBusEntry},    {'J', eJunction}, {'N', eNetlabel}, {'O', ePowerObject},
    {'P', ePort},       {'S', eSheetSymbol}, {'T', eLabel},       {'X', eNoERC},     {'F', eTextFrame},
};

std::int64_t item_kind(const json& item) {
  const std::string t = item.is_object() ? item.value("t", std::string()) : std::string();
  for (const auto& [letter, kind] : kItemKinds) {
    if (!t.empty() && t[0] == letter) return kind;
  }
  return 0;
}

char item_letter(std::int64_t kind) {
  for (const auto& [letter, k] : kItemKinds) {
    if (k == kind) return letter;
  }
  return 0;
}

struct Iterator {
  std::uint64_t owner = 0;  // the sheet, a part or a sheet symbol
  std::bitset<256> kinds;
  bool first_level = false;
  std::vector<std::uint64_t> items;
  std::size_t next = 0;
};

// An object the factory made: its members as the script set them, in the
// model's own form of its kind, until it is added; then the object it became.
struct Made {
  std::int64_t kind = 0;
  json node;
  std::uint64_t placed = 0;
};

struct SheetState : FamilyState {
  std::map<std::size_t, Iterator> iterators;
  std::size_t next_iterator = 1;
  std::map<std::size_t, Made> made;
  std::size_t next_made = 1;
  // The open ProcessControl pairs, and the sheet before the outermost one:
  // the changes inside a pair are one undo step.
  int processes = 0;
  std::optional<json> before;
  bool removed = false;  // objects wait (null) for the outermost PostProcess
  std::size_t adds = 0;  // the objects the outermost pair placed on the sheet so far
  // The implementations AddSchImplementation gave: their members as the
  // script set them, each written into its part (a part of the sheet, or one
  // the factory made) as the script sets them.
  struct NewImpl {
    std::uint64_t owner = 0;
    std::map<std::string, std::string, std::less<>> members;  // modeltype, modelname, description, mapasstring, parameters, location ...
    bool current = false;
  };
  std::map<std::size_t, NewImpl> impls;
  std::size_t next_impl = 1;
};

SheetState& sheet_state(Call& c) { return c.state.own<SheetState>(kSheetFamily); }

// The sheet the call works on, under the machine's lock.
struct Sheet {
  json& model;
  Document& doc;
  bool& edited;
  SheetState& state;
  standin::State& application;

  json& items() { return list("items"); }
  json& parts() { return list("parts"); }
  json& pins() { return list("pins"); }
  json& list(const char* key) {
    if (!model.contains(key) || !model[key].is_array()) model[key] = json::array();
    return model[key];
  }
  json& params_of(std::size_t owner) {
    json& holder = owner == 0 ? model : at(parts(), owner - 1);
    if (!holder.contains("params") || !holder["params"].is_object()) holder["params"] = json::object();
    return holder["params"];
  }
  static json& at(json& list, std::size_t i) {
    if (i >= list.size() || list[i].is_null()) throw Fault{"Access violation: the object was removed from the sheet"};
    return list[i];
  }
  double units_per_mil() const {
    const auto k = model.find("k");
    return k != model.end() && k->is_number() && k->get<double>() > 0 ? k->get<double>() / 1000.0 : 10000.0;
  }
  json& page() {
    if (!model.contains("page") || !model["page"].is_object()) model["page"] = json::object();
    return model["page"];
  }
  // Drops the objects removed meanwhile: the handles given out before name
  // other objects afterwards, as after Zeziru's own removals.
  void compact() {
    for (const char* key : {"items", "parts", "pins"}) {
      json& all = list(key);
      json kept = json::array();
      for (json& v : all) {
        if (!v.is_null()) kept.push_back(std::move(v));
      }
      all = std::move(kept);
    }
    state.removed = false;
  }
  // Takes an object off (null until compact()).
  void remove_at(json& list, std::size_t i) {
    list[i] = nullptr;
    state.removed = true;
    edited = true;
  }
};

std::int64_t int_in(const json& node, std::string_view key, std::int64_t fallback = 0) {
  const auto it = node.find(key);
  return it != node.end() && it->is_number() ? it->get<std::int64_t>() : fallback;
}
std::string text_in(const json& node, std::string_view key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}
std::int64_t int_at(const json& list, std::size_t i) {
  return list.is_array() && i < list.size() && list[i].is_number() ? list[i].get<std::int64_t>() : 0;
}
std::string text_at(const json& list, std::size_t i) {
  return list.is_array() && i < list.size() && list[i].is_string() ? list[i].get<std::string>() : std::string();
}

void answer_point(Call& c, std::int64_t x, std::int64_t y) {
  c.result.kind = kPointValue;
  c.result.i[0] = x;
  c.result.i[1] = y;
}
std::pair<std::int64_t, std::int64_t> point_arg(const Call& c, int i) { return {c.arg(i).i[0], c.arg(i).i[1]}; }

void answer_sch(Call& c, std::uint64_t h) {
  std::string_view interface_name = "ISch_GraphicalObject";
  switch (sheet_kind(h)) {
    case kSchServer: interface_name = "ISch_Server"; break;
    case kSheet: interface_name = "ISch_Document"; break;
    case kSchIterator: interface_name = "ISch_Iterator"; break;
    case kRobotManager: interface_name = "ISch_RobotManager"; break;
    default: break;
  }
  c.answer_object(h, interface_name);
}

// The model's orientation (quarter turns) and the unit's: the same numbers.
std::int64_t quarter(std::int64_t v) { return ((v % 4) + 4) % 4; }

// A parameter of the sheet or of a part, by ordinal among its owner's.
std::optional<std::string> param_name(Sheet& s, std::size_t owner, std::size_t ordinal) {
  const json& params = s.params_of(owner);
  if (ordinal >= params.size()) return std::nullopt;
  auto it = params.begin();
  std::advance(it, static_cast<std::ptrdiff_t>(ordinal));
  return it.key();
}
std::uint64_t param_handle(Sheet& s, std::size_t owner, const std::string& name) {
  const json& params = s.params_of(owner);
  const auto it = params.find(name);
  const auto ordinal = static_cast<std::uint64_t>(std::distance(params.begin(), it));
  return handle(kParam, (std::uint64_t(owner) << 24) | ordinal);
}

// The pin's location: its outer end (the model's point) back by its length.
std::pair<std::int64_t, std::int64_t> pin_location(const json& pin) {
  std::int64_t x = int_at(pin, 4), y = int_at(pin, 5);
  const std::int64_t length = int_at(pin, 8);
  switch (quarter(int_at(pin, 6))) {
    case 0: x -= length; break;
    case 1: y -= length; break;
    case 2: x += length; break;
    default: y += length; break;
  }
  return {x, y};
}

// The members of a drawn item (the sheet's or a made one) in the model's form.
void item_member(Call& c, Sheet* s, json& item, std::uint64_t self, const std::function<std::uint64_t(int)>& text_of_symbol) {
  const std::int64_t kind = item_kind(item);
  const bool line = kind == eWire || kind == eBus;
  const auto touched = [&] {
    if (s != nullptr && sheet_kind(self) == kItem) s->edited = true;
  };
  if (c.get("objectid")) return c.answer_int(kind);
  if (c.get("location")) {
    if (line) {
      const json& pts = item["pts"];
      return answer_point(c, pts.empty() ? 0 : int_at(pts[0], 0), pts.empty() ? 0 : int_at(pts[0], 1));
    }
    return answer_point(c, int_in(item, "x"), int_in(item, "y"));
  }
  if (c.is("location", kSet)) {
    const auto [x, y] = point_arg(c, 0);
    item["x"] = x;
    item["y"] = y;
    return touched();
  }
  if (c.get("corner")) return answer_point(c, int_in(item, "cx"), int_in(item, "cy"));
  if (c.is("corner", kSet)) {
    const auto [x, y] = point_arg(c, 0);
    item["cx"] = x;
    item["cy"] = y;
    return touched();
  }
  if (c.get("text") || c.get("name")) return c.answer_text(text_in(item, "text"));
  if (c.is("text", kSet) || c.is("name", kSet)) {
    item["text"] = c.text_arg(0);
    return touched();
  }
  if (c.get("orientation")) return c.answer_int(int_in(item, "rot"));
  if (c.is("orientation", kSet)) {
    item["rot"] = quarter(c.int_arg(0));
    return touched();
  }
  if (c.get("justification")) return c.answer_int(int_in(item, "justify"));
  if (c.is("justification", kSet)) {
    item["justify"] = c.int_arg(0);
    return touched();
  }
  if (c.get("width")) return c.answer_int(int_in(item, "w"));
  if (c.get("xsize")) return c.answer_int(int_in(item, "w"));
  if (c.get("ysize")) return c.answer_int(int_in(item, "h"));
  if (c.is("xsize", kSet) || c.is("ysize", kSet)) {
    item[c.name == "xsize" ? "w" : "h"] = c.int_arg(0);
    return touched();
  }
  // A port drawn pointing the other way is aligned to the right.
  if (c.get("alignment")) return c.answer_int(int_in(item, "rot") == 2 ? eRightAlign : 0);
  if (c.is("alignment", kSet)) {
    item["rot"] = c.int_arg(0) == eRightAlign ? 2 : 0;
    return touched();
  }
  if (c.get("iotype")) return c.answer_int(int_in(item, "io"));
  if (c.is("iotype", kSet)) {
    item["io"] = c.int_arg(0);
    return touched();
  }
  if (c.get("verticescount")) return c.answer_int(line ? static_cast<std::int64_t>(item["pts"].size()) : 0);
  if (c.is("verticescount", kSet)) {
    json& pts = item["pts"];
    if (!pts.is_array()) pts = json::array();
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(0, c.int_arg(0)));
    while (pts.size() > n) pts.erase(pts.size() - 1);
    while (pts.size() < n) pts.push_back({0, 0});
    return touched();
  }
  if (c.get("vertex") || c.is("vertex", kSet)) {
    json& pts = item["pts"];
    const std::int64_t i = c.int_arg(0);
    if (!pts.is_array() || i < 1 || static_cast<std::size_t>(i) > pts.size()) {
      throw Fault{"List index out of bounds (" + std::to_string(i) + ")"};
    }
    json& p = pts[static_cast<std::size_t>(i - 1)];
    if (c.op == kGet) return answer_point(c, int_at(p, 0), int_at(p, 1));
    const auto [x, y] = point_arg(c, 1);
    p = {x, y};
    return touched();
  }
  if (c.call("movebyxy")) {
    const std::int64_t dx = c.int_arg(0), dy = c.int_arg(1);
    if (item.contains("pts") && item["pts"].is_array()) {
      for (json& p : item["pts"]) p = {int_at(p, 0) + dx, int_at(p, 1) + dy};
    }
    for (const char* x : {"x", "cx"}) {
      if (item.contains(x)) item[x] = int_in(item, x) + dx;
    }
    for (const char* y : {"y", "cy"}) {
      if (item.contains(y)) item[y] = int_in(item, y) + dy;
    }
    return touched();
  }
  if (c.call("movetoxy")) {
    item["x"] = c.int_arg(0);
    item["y"] = c.int_arg(1);
    return touched();
  }
  if (kind == eSheetSymbol && (c.get("sheetname") || c.get("sheetfilename"))) {
    return answer_sch(c, text_of_symbol(c.name == "sheetname" ? 0 : 1));
  }
  if (c.get("i_objectaddress")) return c.answer_int(static_cast<std::int64_t>(self));
  if (c.get("selection")) return c.answer_bool(item.value("selected", false));
  if (c.is("selection", kSet)) {
    item["selected"] = c.arg(0).i[0] != 0;
    return;
  }
  if (c.get("ishidden")) return c.answer_bool(false);
  if (c.is("ishidden", kSet)) return;
  if (kind == eTextFrame && c.get("wordwrap")) return c.answer_bool(item.value("wrap", false) == true);
  if (kind == eTextFrame && c.is("wordwrap", kSet)) {
    item["wrap"] = c.arg(0).i[0] != 0;
    return touched();
  }
  c.not_played();
}

// A sheet entry [name, side, distance from the top, io] of a symbol.
void entry_member(Call& c, json& entry, bool& edited) {
  const auto field = [&](std::size_t i) -> json& {
    while (entry.size() <= i) entry.push_back(i == 0 ? json("") : json(0));
    return entry[i];
  };
  constexpr std::pair<std::string_view, std::size_t> kFields[] = {
      {"name", 0}, {"side", 1}, {"distancefromtop", 2}, {"iotype", 3}};
  if (c.get("objectid")) return c.answer_int(eSheetEntry);
  for (const auto& [member, at] : kFields) {
    if (c.get(member)) return at == 0 ? c.answer_text(text_at(entry, 0)) : c.answer_int(int_at(entry, at));
    if (c.is(member, kSet)) {
      field(at) = at == 0 ? json(c.text_arg(0)) : json(c.int_arg(0));
      edited = true;
      return;
    }
  }
  c.not_played();
}

// ---------------------------------------------------------------------------
// Implementations. The model keeps a part's footprint as `footprint` and its
// simulation model as `simTemplate` (the netlist template) with `simModel`
// {name, description, map, kind, subKind, prefix, file, params}.

bool has_sim_model(const json& part) {
  return !text_in(part, "simTemplate").empty() || (part.contains("simModel") && part["simModel"].is_object());
}

// A simulation model's parameters text "Name=Value|...", read; and written.
json model_parameters(const std::string& text) {
  json out = json::object();
  for (const std::string& piece : commands::split_text(text, '|')) {
    const auto eq = piece.find('=');
    if (eq != std::string::npos && eq > 0) out[piece.substr(0, eq)] = piece.substr(eq + 1);
  }
  return out;
}
std::string parameters_text(const json& params) {
  std::string out;
  for (const auto& [name, value] : params.items()) {
    if (!out.empty()) out += '|';
    out += name + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
  }
  return out;
}

// Writes an implementation as the script set it up into its part: the one
// footprint, or the one simulation model, the part has.
void apply_impl(json& part, const SheetState::NewImpl& impl) {
  const auto member = [&](std::string_view name) {
    const auto it = impl.members.find(name);
    return it == impl.members.end() ? std::string() : it->second;
  };
  const std::string type = eda_checks::text::ascii_lower(member("modeltype"));
  if (type == "pcblib") {
    part["footprint"] = member("modelname");
  } else if (type == "sim") {
    const json params = model_parameters(member("parameters"));
    part["simTemplate"] = text_in(params, "Netlist");
    part["simModel"] = {{"name", member("modelname")},     {"description", member("description")},
                        {"map", member("mapasstring")},    {"kind", text_in(params, "Kind")},
                        {"subKind", text_in(params, "SubKind")}, {"prefix", text_in(params, "Spice Prefix")},
                        {"file", member("location")},      {"params", params}};
  }
}

// A new implementation of `owner` (a part of the sheet or a made one).
std::uint64_t new_impl(SheetState& st, std::uint64_t owner) {
  const std::size_t id = st.next_impl++;
  st.impls[id].owner = owner;
  return handle(kNewImpl, id);
}

// The factory's new object of a kind, in the model's form.
Made made_of(std::int64_t kind) {
  Made m{kind, json::object(), 0};
  if (const char letter = item_letter(kind)) {
    m.node = {{"t", std::string(1, letter)}};
    if (kind == eWire || kind == eBus) m.node["pts"] = json::array();
    else m.node.update({{"x", 0}, {"y", 0}});
    if (kind == eNetlabel || kind == ePowerObject || kind == eLabel || kind == ePort) m.node["text"] = "";
    if (kind == eNetlabel || kind == ePowerObject || kind == eLabel) m.node["rot"] = 0;
    if (kind == ePort) m.node.update({{"w", 5000000}, {"rot", 0}});
    if (kind == eBusEntry) m.node.update({{"cx", 0}, {"cy", 0}});
    if (kind == eSheetSymbol) m.node.update({{"w", 0}, {"h", 0}, {"text", ""}, {"file", ""}, {"entries", json::array()}});
    if (kind == eTextFrame) m.node.update({{"cx", 0}, {"cy", 0}, {"text", ""}, {"wrap", false}});
  } else if (kind == eSchComponent) {
    // A part in the model's form; its pins wait in "pins" (their designator
    // empty) until it is added to the sheet. The designator and comment
    // start 200 mil right of its origin, 100 mil above and below it.
    m.node = {{"ref", ""}, {"lib", ""}, {"libPath", ""}, {"x", 0}, {"y", 0}, {"rot", 0}, {"mirror", false}, {"comment", ""},
              {"params", json::object()}, {"des", {200 * kUnitsPerMil, 100 * kUnitsPerMil, 0, 0}},
              {"cmt", {200 * kUnitsPerMil, -100 * kUnitsPerMil, 0, 0}}, {"box", {0, 0, 0, 0}}, {"pins", json::array()}};
  } else if (kind == eRectangle) {
    m.node = {{"x", 0}, {"y", 0}, {"cx", 0}, {"cy", 0}};
  } else if (kind == ePin) {
    // A passive pin, as the factory makes one.
    m.node = {{"designator", ""}, {"name", ""}, {"length", 0}, {"x", 0}, {"y", 0}, {"rot", 0}, {"electrical", kPassive}};
  } else if (kind == eParameter) {
    m.node = {{"name", ""}, {"text", ""}};
  } else if (kind == eSheetEntry) {
    m.node = json::array({"", 0, 0, 0});
  } else {
    throw Fault{"the played schematic factory makes no object of kind " + std::to_string(kind)};
  }
  return m;
}

// Adds the made object `h` to `owner` (the sheet, a part or a sheet symbol).
void add_object(Call& c, Sheet& s, std::uint64_t owner, std::uint64_t h) {
  if (family_of(h) == kSymbolLibraryFamily) {
    // A symbol loaded from a library becomes a part of the sheet, its pins with it.
    if (sheet_kind(owner) != kSheet) throw Fault{"a part belongs to the sheet"};
    const auto placed = symbol_to_place(c, h);
    if (!placed) throw Fault{"the object is already on the sheet"};
    s.parts().push_back(placed->part);
    for (const json& pin : placed->pins) s.pins().push_back(pin);
    s.edited = true;
    return;
  }
  if (sheet_kind(h) != kMade) throw Fault{"the object is already on the sheet"};
  Made& m = s.state.made.at(index_of(h));
  if (m.placed != 0) return;
  if (m.kind == eParameter) {
    std::size_t holder = 0;
    if (sheet_kind(owner) == kPart) holder = index_of(owner) + 1;
    else if (sheet_kind(owner) != kSheet) throw Fault{"a parameter belongs to a sheet or a part"};
    const std::string name = text_in(m.node, "name");
    if (name.empty()) throw Fault{"a parameter needs a name"};
    s.params_of(holder)[name] = text_in(m.node, "text");
    m.placed = param_handle(s, holder, name);
  } else if (m.kind == eSheetEntry) {
    if (sheet_kind(owner) != kItem || item_kind(Sheet::at(s.items(), index_of(owner))) != eSheetSymbol) {
      throw Fault{"a sheet entry belongs to a sheet symbol"};
    }
    json& entries = Sheet::at(s.items(), index_of(owner))["entries"];
    if (!entries.is_array()) entries = json::array();
    entries.push_back(m.node);
    m.placed = handle(kEntry, (index_of(owner) << 16) | (entries.size() - 1));
  } else {
    if (sheet_kind(owner) != kSheet) throw Fault{"the object belongs to the sheet"};
    // The object the control action sheet_misbehave picked is refused, once.
    if (++s.state.adds == s.application.sheet_refuse_add) {
      s.application.sheet_refuse_add.reset();
      throw Fault{"Zeziru refused to place the object"};
    }
    if (m.kind == eSchComponent) {
      json part = m.node;
      json pins = std::move(part["pins"]);
      part.erase("pins");
      // A part joins the sheet with a unique id of its own, as Zeziru gives one.
      if (text_in(part, "uniqueId").empty()) {
        for (std::size_t n = s.parts().size();; ++n) {
          std::string id = "N";
          for (std::size_t v = n, i = 0; i < 7; ++i, v /= 26) id += static_cast<char>('A' + v % 26);
          const bool taken = std::ranges::any_of(s.parts(), [&](const json& q) { return q.is_object() && text_in(q, "uniqueId") == id; });
          if (!taken) {
            part["uniqueId"] = id;
            break;
          }
        }
      }
      const std::string ref = text_in(part, "ref");
      s.parts().push_back(std::move(part));
      for (json& pin : pins) {
        pin[0] = ref;
        s.pins().push_back(std::move(pin));
      }
      m.placed = handle(kPart, s.parts().size() - 1);
    } else if (m.kind == eRectangle || m.kind == ePin) {
      throw Fault{"the object belongs to a part"};
    } else {
      s.items().push_back(m.node);
      m.placed = handle(kItem, s.items().size() - 1);
    }
  }
  s.edited = true;
  (void)c;
}

// What an iterator over `owner` walks: the objects of the filtered kinds.
std::vector<std::uint64_t> walk(Sheet& s, const Iterator& it) {
  std::vector<std::uint64_t> out;
  const auto wanted = [&](std::int64_t kind) { return it.kinds.none() || it.kinds.test(static_cast<std::size_t>(kind)); };
  const auto params = [&](std::size_t holder) {
    for (std::size_t i = 0; i < s.params_of(holder).size(); ++i) out.push_back(handle(kParam, (std::uint64_t(holder) << 24) | i));
  };
  switch (sheet_kind(it.owner)) {
    case kSheet: {
      json& items = s.items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].is_null() && wanted(item_kind(items[i]))) out.push_back(handle(kItem, i));
      }
      json& parts = s.parts();
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (!parts[i].is_null() && wanted(eSchComponent)) out.push_back(handle(kPart, i));
      }
      if (wanted(eParameter)) {
        params(0);
        for (std::size_t i = 0; !it.first_level && i < parts.size(); ++i) {
          if (!parts[i].is_null()) params(i + 1);
        }
      }
      break;
    }
    case kPart: {
      const std::size_t p = index_of(it.owner);
      const std::string ref = text_in(Sheet::at(s.parts(), p), "ref");
      if (wanted(ePin)) {
        json& pins = s.pins();
        for (std::size_t i = 0; i < pins.size(); ++i) {
          if (pins[i].is_array() && text_at(pins[i], 0) == ref) out.push_back(handle(kPin, i));
        }
      }
      if (wanted(eParameter)) params(p + 1);
      if (wanted(eImplementation)) {
        if (!text_in(s.parts()[p], "footprint").empty()) out.push_back(handle(kImpl, p << 1));
        if (has_sim_model(s.parts()[p])) out.push_back(handle(kImpl, (p << 1) | 1));
      }
      break;
    }
    case kItem: {
      const json& entries = Sheet::at(s.items(), index_of(it.owner))["entries"];
      for (std::size_t i = 0; wanted(eSheetEntry) && entries.is_array() && i < entries.size(); ++i) {
        out.push_back(handle(kEntry, (index_of(it.owner) << 16) | i));
      }
      break;
    }
    default: break;
  }
  return out;
}

// The members an object with children answers the same way: its iterators
// and what is added to it or removed from it.
bool container_member(Call& c, Sheet& s) {
  SheetState& st = s.state;
  if (c.get("schiterator_create") || c.call("schiterator_create")) {
    const std::size_t id = st.next_iterator++;
    st.iterators[id].owner = c.object;
    return answer_sch(c, handle(kSchIterator, id)), true;
  }
  if (c.call("schiterator_destroy")) {
    st.iterators.erase(index_of(c.arg(0).obj));
    return true;
  }
  if (c.call("addschobject") || c.call("registerschobjectincontainer")) {
    add_object(c, s, c.object, c.arg(0).obj);
    return true;
  }
  if (c.call("removeschobject")) {
    std::uint64_t h = c.arg(0).obj;
    if (sheet_kind(h) == kMade) {
      const Made& m = st.made.at(index_of(h));
      if (m.placed == 0) return true;  // never added: nothing to take off
      h = m.placed;
    }
    switch (sheet_kind(h)) {
      case kItem: Sheet::at(s.items(), index_of(h)); s.remove_at(s.items(), index_of(h)); break;
      case kPart: {
        const std::string ref = text_in(Sheet::at(s.parts(), index_of(h)), "ref");
        s.remove_at(s.parts(), index_of(h));
        json& pins = s.pins();
        for (std::size_t i = 0; i < pins.size(); ++i) {
          if (pins[i].is_array() && text_at(pins[i], 0) == ref) s.remove_at(pins, i);
        }
        break;
      }
      case kParam: {
        const std::size_t holder = index_of(h) >> 24;
        if (const auto name = param_name(s, holder, index_of(h) & 0xFFFFFF)) s.params_of(holder).erase(*name);
        s.edited = true;
        break;
      }
      case kEntry: {
        json& entries = Sheet::at(s.items(), index_of(h) >> 16)["entries"];
        const std::size_t at = index_of(h) & 0xFFFF;
        if (entries.is_array() && at < entries.size()) entries.erase(at);
        s.edited = true;
        break;
      }
      default: throw Fault{"the object cannot be removed from the sheet"};
    }
    if (st.processes == 0 && st.removed) s.compact();
    return true;
  }
  return false;
}

json& part_text_node(Sheet& s, std::size_t part, bool comment) {
  json& p = Sheet::at(s.parts(), part);
  json& quad = p[comment ? "cmt" : "des"];
  if (!quad.is_array()) quad = json::array({int_in(p, "x"), int_in(p, "y"), 0, 0});
  while (quad.size() < 4) quad.push_back(0);
  return quad;
}

// Moves a part with what belongs to it: the pins of `pins` that name it by
// `ref`, its designator and comment, its box.
void move_part_in(json& p, json& pins, const std::string& ref, std::int64_t dx, std::int64_t dy) {
  p["x"] = int_in(p, "x") + dx;
  p["y"] = int_in(p, "y") + dy;
  for (const char* text : {"des", "cmt"}) {
    if (p.contains(text) && p[text].is_array() && p[text].size() >= 2) {
      p[text][0] = int_at(p[text], 0) + dx;
      p[text][1] = int_at(p[text], 1) + dy;
    }
  }
  if (p.contains("box") && p["box"].is_array() && p["box"].size() == 4) {
    json& box = p["box"];
    box = {int_at(box, 0) + dx, int_at(box, 1) + dy, int_at(box, 2) + dx, int_at(box, 3) + dy};
  }
  for (json& pin : pins) {
    if (pin.is_array() && pin.size() >= 6 && text_at(pin, 0) == ref) {
      pin[4] = int_at(pin, 4) + dx;
      pin[5] = int_at(pin, 5) + dy;
    }
  }
}

void move_part(Sheet& s, json& p, std::int64_t dx, std::int64_t dy) {
  move_part_in(p, s.pins(), text_in(p, "ref"), dx, dy);
  s.edited = true;
}

// A point turned by quarter turns counter-clockwise about (cx, cy).
std::pair<std::int64_t, std::int64_t> turned(std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy, std::int64_t q) {
  const std::int64_t dx = x - cx, dy = y - cy;
  switch (quarter(q)) {
    case 1: return {cx - dy, cy + dx};
    case 2: return {cx - dx, cy - dy};
    case 3: return {cx + dy, cy - dx};
    default: return {x, y};
  }
}

// Turns a part about a point: its place, its orientation, its pins (of
// `pins`, by `ref`) and box.
void turn_part_in(json& p, json& pins, const std::string& ref, std::int64_t cx, std::int64_t cy, std::int64_t q) {
  const auto [x, y] = turned(int_in(p, "x"), int_in(p, "y"), cx, cy, q);
  p["x"] = x;
  p["y"] = y;
  p["rot"] = quarter(int_in(p, "rot") + q);
  if (p.contains("box") && p["box"].is_array() && p["box"].size() == 4) {
    json& box = p["box"];
    const auto [x1, y1] = turned(int_at(box, 0), int_at(box, 1), cx, cy, q);
    const auto [x2, y2] = turned(int_at(box, 2), int_at(box, 3), cx, cy, q);
    box = {std::min(x1, x2), std::max(y1, y2), std::max(x1, x2), std::min(y1, y2)};
  }
  for (json& pin : pins) {
    if (pin.is_array() && pin.size() >= 7 && text_at(pin, 0) == ref) {
      const auto [px, py] = turned(int_at(pin, 4), int_at(pin, 5), cx, cy, q);
      pin[4] = px;
      pin[5] = py;
      pin[6] = quarter(int_at(pin, 6) + q);
    }
  }
}

void turn_part(Sheet& s, json& p, std::int64_t cx, std::int64_t cy, std::int64_t q) {
  turn_part_in(p, s.pins(), text_in(p, "ref"), cx, cy, q);
  s.edited = true;
}

void part_member(Call& c, Sheet& s, std::size_t index) {
  json& p = Sheet::at(s.parts(), index);
  if (c.get("objectid")) return c.answer_int(eSchComponent);
  if (c.get("designator")) return answer_sch(c, handle(kPartText, index << 1));
  if (c.get("comment")) return answer_sch(c, handle(kPartText, (index << 1) | 1));
  if (c.get("location")) return answer_point(c, int_in(p, "x"), int_in(p, "y"));
  if (c.get("libreference")) return c.answer_text(text_in(p, "lib"));
  // The path of the library the part was loaded from, else the library's
  // name the sheet file records.
  if (c.get("librarypath")) return c.answer_text(text_in(p, p.contains("libraryPath") ? "libraryPath" : "libPath"));
  if (c.get("orientation")) return c.answer_int(quarter(int_in(p, "rot")));
  if (c.get("ismirrored")) return c.answer_bool(p.value("mirror", false) == true);
  if (c.get("boundingrectangle")) {
    const json& box = p["box"];
    if (!box.is_array()) return c.answer_rect(int_in(p, "x"), int_in(p, "y"), int_in(p, "x"), int_in(p, "y"));
    // The model keeps the box as left, top, right, bottom.
    return c.answer_rect(int_at(box, 0), int_at(box, 3), int_at(box, 2), int_at(box, 1));
  }
  if (c.get("currentpartid")) return c.answer_int(std::max<std::int64_t>(1, int_in(p, "partId")));
  if (c.get("partcount")) return c.answer_int(std::max<std::int64_t>(1, int_in(p, "partCount")));
  if (c.get("componentkind")) return c.answer_int(p.contains("kind") && p["kind"].is_number_integer() ? p["kind"].get<std::int64_t>() : 0);
  if (c.get("uniqueid")) return c.answer_text(text_in(p, "uniqueId"));
  if (c.get("itemguid")) return c.answer_text(text_in(p, "itemGuid"));
  if (c.get("sourcelibraryname")) return c.answer_text(text_in(p, "sourceLibrary"));
  if (c.get("i_objectaddress")) return c.answer_int(static_cast<std::int64_t>(c.object));
  if (c.get("selection")) return c.answer_bool(p.value("selected", false) == true);
  if (c.is("selection", kSet)) {
    p["selected"] = c.arg(0).i[0] != 0;
    return;
  }
  if (c.get("componentdescription")) return c.answer_text(text_in(p, "description"));
  if (c.get("primitivecount")) {
    // Its pins and the objects its body is drawn with.
    const std::string ref = text_in(p, "ref");
    const auto pins = std::ranges::count_if(s.pins(), [&](const json& pin) { return pin.is_array() && text_at(pin, 0) == ref; });
    return c.answer_int(static_cast<std::int64_t>(pins) + int_in(p, "drawn"));
  }
  if (c.call("addschimplementation")) return answer_sch(c, new_impl(s.state, c.object));
  if (c.call("movebyxy")) return move_part(s, p, c.int_arg(0), c.int_arg(1));
  if (c.call("movetoxy")) return move_part(s, p, c.int_arg(0) - int_in(p, "x"), c.int_arg(1) - int_in(p, "y"));
  if (c.call("rotateby90")) {
    const auto [cx, cy] = point_arg(c, 0);
    return turn_part(s, p, cx, cy, c.int_arg(1));
  }
  if (container_member(c, s)) return;
  c.not_played();
}

// A part's designator or comment: its text and where it is drawn.
void part_text_member(Call& c, Sheet& s, std::size_t part, bool comment) {
  json& p = Sheet::at(s.parts(), part);
  if (c.get("text")) return c.answer_text(text_in(p, comment ? "comment" : "ref"));
  if (c.is("text", kSet)) {
    const std::string text = c.text_arg(0);
    if (!comment) {
      // The pins name their part by designator alone: they follow the rename
      // when no other part of the sheet shares the old designator.
      const std::string old = text_in(p, "ref");
      const auto sharing = std::ranges::count_if(s.parts(), [&](const json& q) { return q.is_object() && text_in(q, "ref") == old; });
      for (json& pin : s.pins()) {
        if (sharing == 1 && pin.is_array() && !pin.empty() && pin[0] == old) pin[0] = text;
      }
    }
    p[comment ? "comment" : "ref"] = text;
    s.edited = true;
    return;
  }
  json& quad = part_text_node(s, part, comment);
  if (c.get("location")) return answer_point(c, int_at(quad, 0), int_at(quad, 1));
  if (c.get("orientation")) return c.answer_int(int_at(quad, 2));
  if (c.get("justification")) return c.answer_int(int_at(quad, 3));
  if (c.call("movetoxy") || c.is("location", kSet)) {
    const bool point = c.op == kSet;
    quad[0] = point ? c.arg(0).i[0] : c.int_arg(0);
    quad[1] = point ? c.arg(0).i[1] : c.int_arg(1);
    s.edited = true;
    return;
  }
  if (c.is("orientation", kSet) || c.is("justification", kSet)) {
    quad[c.name == "orientation" ? 2 : 3] = c.int_arg(0);
    s.edited = true;
    return;
  }
  if (c.get("ishidden")) return c.answer_bool(false);
  c.not_played();
}

void pin_member(Call& c, Sheet& s, std::size_t index) {
  json& pin = Sheet::at(s.pins(), index);
  if (c.get("objectid")) return c.answer_int(ePin);
  if (c.get("designator")) return c.answer_text(text_at(pin, 1));
  if (c.get("name")) return c.answer_text(text_at(pin, 2));
  if (c.get("electrical")) return c.answer_int(int_at(pin, 3));
  if (c.get("location")) {
    const auto [x, y] = pin_location(pin);
    return answer_point(c, x, y);
  }
  if (c.get("orientation")) return c.answer_int(quarter(int_at(pin, 6)));
  if (c.get("ishidden")) return c.answer_bool(pin.size() > 7 && pin[7] == true);
  if (c.get("pinlength")) return c.answer_int(int_at(pin, 8));
  c.not_played();
}

void param_member(Call& c, Sheet& s, std::size_t holder, std::size_t ordinal) {
  const auto name = param_name(s, holder, ordinal);
  if (!name) throw Fault{"Access violation: the parameter was removed"};
  json& params = s.params_of(holder);
  if (c.get("objectid")) return c.answer_int(eParameter);
  if (c.get("name")) return c.answer_text(*name);
  if (c.get("text")) {
    const json& v = params[*name];
    return c.answer_text(v.is_string() ? v.get<std::string>() : v.dump());
  }
  if (c.is("text", kSet)) {
    params[*name] = c.text_arg(0);
    s.edited = true;
    return;
  }
  if (c.is("name", kSet)) {
    json value = params[*name];
    params.erase(*name);
    params[c.text_arg(0)] = std::move(value);
    s.edited = true;
    return;
  }
  if (c.get("ishidden")) return c.answer_bool(true);
  if (c.is("ishidden", kSet)) return;
  c.not_played();
}

void impl_member(Call& c, Sheet& s, std::size_t index) {
  const json& p = Sheet::at(s.parts(), index >> 1);
  const bool sim = (index & 1) != 0;
  if (c.get("objectid")) return c.answer_int(eImplementation);
  if (c.get("iscurrent")) return c.answer_bool(true);
  if (!sim) {
    if (c.get("modeltype")) return c.answer_text("PCBLIB");
    if (c.get("modelname")) return c.answer_text(text_in(p, "footprint"));
    c.not_played();
  }
  const json model = p.contains("simModel") && p["simModel"].is_object() ? p["simModel"] : json::object();
  if (c.get("modeltype")) return c.answer_text("SIM");
  if (c.get("modelname")) return c.answer_text(text_in(model, "name"));
  if (c.get("description")) return c.answer_text(text_in(model, "description"));
  if (c.get("mapasstring")) return c.answer_text(text_in(model, "map"));
  if (c.get("parameters")) {
    json params = model.contains("params") && model["params"].is_object() ? model["params"] : json::object();
    if (!params.contains("Netlist")) params["Netlist"] = text_in(p, "simTemplate");
    return c.answer_text(parameters_text(params));
  }
  if (c.get("datafilelinkcount")) return c.answer_int(text_in(model, "file").empty() ? 0 : 1);
  c.not_played();
}

void sheet_member(Call& c, Sheet& s) {
  json& page = s.page();
  if (c.get("documentname")) return c.answer_text(s.doc.path.empty() ? s.doc.name : s.doc.path);
  if (c.get("objectid")) return c.answer_int(eSheet);
  constexpr std::pair<std::string_view, const char*> kPage[] = {
      {"sheetstyle", "style"}, {"customx", "cx"}, {"customy", "cy"}, {"workspaceorientation", "orientation"}};
  for (const auto& [member, key] : kPage) {
    if (c.get(member)) return c.answer_int(int_in(page, key));
    if (c.is(member, kSet)) {
      page[key] = c.int_arg(0);
      s.edited = true;
      return;
    }
  }
  if (c.get("usecustomsheet")) return c.answer_bool(page.value("custom", false) == true);
  if (c.is("usecustomsheet", kSet)) {
    page["custom"] = c.arg(0).i[0] != 0;
    s.edited = true;
    return;
  }
  if (c.get("i_objectaddress")) return c.answer_int(static_cast<std::int64_t>(c.object));
  if (c.call("graphicallyinvalidate")) return;
  if (container_member(c, s)) return;
  c.not_played();
}

void iterator_member(Call& c, Sheet& s) {
  const auto found = s.state.iterators.find(index_of(c.object));
  if (found == s.state.iterators.end()) throw Fault{"Access violation: the iterator was destroyed"};
  Iterator& it = found->second;
  if (c.call("addfilter_objectset")) {
    it.kinds = set_of(c.arg(0));
    return;
  }
  if (c.call("setstate_iterationdepth")) {
    it.first_level = c.int_arg(0) == eIterateFirstLevel;
    return;
  }
  if (c.get("firstschobject") || c.call("firstschobject")) {
    it.items = walk(s, it);
    it.next = 0;
  } else if (!c.get("nextschobject") && !c.call("nextschobject")) {
    c.not_played();
  }
  // Objects removed since the walk began are passed over.
  while (it.next < it.items.size()) {
    const std::uint64_t h = it.items[it.next++];
    const auto kind = sheet_kind(h);
    const auto gone_from = [&](json& list) { return index_of(h) >= list.size() || list[index_of(h)].is_null(); };
    const bool gone = (kind == kItem && gone_from(s.items())) || (kind == kPart && gone_from(s.parts())) ||
                      (kind == kPin && gone_from(s.pins()));
    if (gone) continue;
    // The parts the application is slow to bring up (control action
    // sheet_misbehave) take it longer than any budget a script gives.
    if (kind == kPart && std::ranges::find(s.application.sheet_params_skipped, text_in(s.parts()[index_of(h)], "ref")) !=
                                   s.application.sheet_params_skipped.end()) {
      c.state.clock_ahead_ms += kSlowPartMs;
    }
    return answer_sch(c, h);
  }
  answer_sch(c, 0);
}

void process_control_member(Call& c, Sheet& s) {
  SheetState& st = s.state;
  if (c.call("preprocess")) {
    if (st.processes++ == 0) {
      st.before = s.model;
      st.adds = 0;
      std::erase_if(st.made, [](const auto& m) { return m.second.placed != 0; });
    }
    return;
  }
  if (c.call("postprocess")) {
    if (st.processes > 0 && --st.processes == 0) {
      if (st.removed) s.compact();
      // The changes of the pair are one step of the sheet's undo.
      if (st.before && *st.before != s.model) s.doc.sheet_undo.push_back(std::move(*st.before));
      st.before.reset();
    }
    return;
  }
  c.not_played();
}

// A made pin: where it joins its part's body, its length and the way it
// points (the model's pin keeps its outer end).
void made_pin_member(Call& c, json& pin) {
  if (c.get("objectid")) return c.answer_int(ePin);
  constexpr std::pair<std::string_view, const char*> kTexts[] = {
      {"designator", "designator"}, {"name", "name"}, {"hiddennetname", "hiddenNet"}};
  for (const auto& [member, key] : kTexts) {
    if (c.get(member)) return c.answer_text(text_in(pin, key));
    if (c.is(member, kSet)) return void(pin[key] = c.text_arg(0));
  }
  constexpr std::pair<std::string_view, const char*> kInts[] = {
      {"pinlength", "length"}, {"electrical", "electrical"}, {"ownerpartid", "partId"}};
  for (const auto& [member, key] : kInts) {
    if (c.get(member)) return c.answer_int(int_in(pin, key));
    if (c.is(member, kSet)) return void(pin[key] = c.int_arg(0));
  }
  if (c.get("orientation")) return c.answer_int(int_in(pin, "rot"));
  if (c.is("orientation", kSet)) return void(pin["rot"] = quarter(c.int_arg(0)));
  if (c.get("location")) return answer_point(c, int_in(pin, "x"), int_in(pin, "y"));
  if (c.is("location", kSet)) {
    const auto [x, y] = point_arg(c, 0);
    pin["x"] = x;
    pin["y"] = y;
    return;
  }
  if (c.get("ishidden")) return c.answer_bool(pin.value("hidden", false) == true);
  if (c.is("ishidden", kSet)) return void(pin["hidden"] = c.arg(0).i[0] != 0);
  c.not_played();
}

// A part the factory made (or LoadComponentFromLibrary loaded), before it
// is added to the sheet: its members, its pins and body drawn into it, its
// implementations.
void made_part_member(Call& c, SheetState& st, std::size_t id, json& p) {
  if (c.get("objectid")) return c.answer_int(eSchComponent);
  if (c.get("designator")) return answer_sch(c, handle(kMadeText, id << 1));
  if (c.get("comment")) return answer_sch(c, handle(kMadeText, (id << 1) | 1));
  constexpr std::pair<std::string_view, const char*> kTexts[] = {
      {"libreference", "lib"}, {"librarypath", "libPath"}, {"componentdescription", "description"}};
  for (const auto& [member, key] : kTexts) {
    if (c.get(member)) return c.answer_text(text_in(p, key));
    if (c.is(member, kSet)) return void(p[key] = c.text_arg(0));
  }
  if (c.get("currentpartid")) return c.answer_int(std::max<std::int64_t>(1, int_in(p, "partId")));
  if (c.is("currentpartid", kSet)) return void(p["partId"] = c.int_arg(0));
  if (c.get("location")) return answer_point(c, int_in(p, "x"), int_in(p, "y"));
  if (c.get("orientation")) return c.answer_int(quarter(int_in(p, "rot")));
  if (c.get("i_objectaddress")) return c.answer_int(static_cast<std::int64_t>(c.object));
  if (c.get("primitivecount")) return c.answer_int(static_cast<std::int64_t>(p["pins"].size()) + int_in(p, "drawn"));
  if (c.get("boundingrectangle")) {
    const json& box = p["box"];
    return c.answer_rect(int_at(box, 0), int_at(box, 3), int_at(box, 2), int_at(box, 1));
  }
  if (c.call("movebyxy")) return move_part_in(p, p["pins"], "", c.int_arg(0), c.int_arg(1));
  if (c.call("movetoxy")) return move_part_in(p, p["pins"], "", c.int_arg(0) - int_in(p, "x"), c.int_arg(1) - int_in(p, "y"));
  if (c.call("rotateby90")) {
    const auto [cx, cy] = point_arg(c, 0);
    return turn_part_in(p, p["pins"], "", cx, cy, c.int_arg(1));
  }
  if (c.call("addschimplementation")) return answer_sch(c, new_impl(st, c.object));
  if (c.call("addschobject")) {
    const auto child = st.made.find(index_of(c.arg(0).obj));
    if (sheet_kind(c.arg(0).obj) != kMade || child == st.made.end()) throw Fault{"the object is already on the sheet"};
    const json& node = child->second.node;
    const std::int64_t dx = int_in(p, "x"), dy = int_in(p, "y");
    if (child->second.kind == eRectangle) {
      // The body: the model keeps a part's box as left, top, right, bottom.
      const std::int64_t x1 = int_in(node, "x") + dx, y1 = int_in(node, "y") + dy;
      const std::int64_t x2 = int_in(node, "cx") + dx, y2 = int_in(node, "cy") + dy;
      p["box"] = {std::min(x1, x2), std::max(y1, y2), std::max(x1, x2), std::min(y1, y2)};
      return;
    }
    if (child->second.kind == ePin) {
      // The model's pin: [designator of its part, number, name, electrical,
      // outer end x, y, orientation, hidden, length].
      const std::int64_t length = int_in(node, "length"), rot = quarter(int_in(node, "rot"));
      std::int64_t x = int_in(node, "x") + dx, y = int_in(node, "y") + dy;
      if (rot == 0) x += length;
      if (rot == 1) y += length;
      if (rot == 2) x -= length;
      if (rot == 3) y -= length;
      p["pins"].push_back({"", text_in(node, "designator"), text_in(node, "name"), int_in(node, "electrical", kPassive), x, y, rot,
                           node.value("hidden", false) == true, length});
      return;
    }
    throw Fault{"a part takes pins and its body here"};
  }
  c.not_played();
}

// The members of an object made by the factory and not added yet.
void made_member(Call& c, Sheet* s, SheetState& st) {
  const SheetKind kind = sheet_kind(c.object);
  const std::size_t id = kind == kMadeText ? index_of(c.object) >> 1 : index_of(c.object);
  const auto found = st.made.find(id);
  if (found == st.made.end()) throw Fault{"Access violation: the object is gone"};
  Made& m = found->second;
  bool edited = false;
  if (kind == kMadeText) {
    const bool second = (index_of(c.object) & 1) != 0;
    json& node = m.node[m.kind == eSchComponent ? (second ? "comment" : "ref") : (second ? "file" : "text")];
    if (c.get("text")) return c.answer_text(node.is_string() ? node.get<std::string>() : std::string());
    if (c.is("text", kSet)) return void(node = c.text_arg(0));
    c.not_played();
  }
  if (m.kind == eSheetEntry) return entry_member(c, m.node, edited);
  if (m.kind == eSchComponent) return made_part_member(c, st, id, m.node);
  if (m.kind == ePin) return made_pin_member(c, m.node);
  if (m.kind == eRectangle && c.get("objectid")) return c.answer_int(eRectangle);
  if (m.kind == eParameter) {
    if (c.get("objectid")) return c.answer_int(eParameter);
    if (c.get("name")) return c.answer_text(text_in(m.node, "name"));
    if (c.get("text")) return c.answer_text(text_in(m.node, "text"));
    if (c.is("name", kSet) || c.is("text", kSet)) return void(m.node[std::string(c.name)] = c.text_arg(0));
    if (c.is("ishidden", kSet)) return;
    if (c.get("ishidden")) return c.answer_bool(true);
    c.not_played();
  }
  if (m.kind == eSheetSymbol && c.call("addschobject")) {
    // Entries added to a symbol not yet on the sheet go with it.
    const auto entry = st.made.find(index_of(c.arg(0).obj));
    if (sheet_kind(c.arg(0).obj) != kMade || entry == st.made.end() || entry->second.kind != eSheetEntry) {
      throw Fault{"a sheet entry belongs to a sheet symbol"};
    }
    m.node["entries"].push_back(entry->second.node);
    return;
  }
  item_member(c, s, m.node, c.object, [&](int which) { return handle(kMadeText, (id << 1) | static_cast<std::uint64_t>(which)); });
}

// Runs `work` on the focused sheet; the object's sheet is gone when there is none.
void on_sheet(Call& c, const std::function<void(Sheet&)>& work) {
  std::optional<Fault> fault;
  SheetState& st = sheet_state(c);
  const bool any = commands::on_current_sheet(c.state.machine, [&](standin::State& application, json& model, Document& doc, bool& edited) {
    Sheet s{model, doc, edited, st, application};
    try {
      work(s);
    } catch (Fault& f) {
      fault = std::move(f);
    }
  });
  if (fault) throw *fault;
  if (!any) throw Fault{"Access violation: the sheet of this object is no longer open"};
}

// The members of an implementation AddSchImplementation gave, and of its
// data file link: each change is written into its part at once.
void new_impl_member(Call& c, SheetState& st) {
  const bool link = sheet_kind(c.object) == kNewImplLink;
  const auto found = st.impls.find(index_of(c.object));
  if (found == st.impls.end()) throw Fault{"Access violation: the implementation is gone"};
  SheetState::NewImpl& impl = found->second;
  const auto apply = [&] {
    std::uint64_t owner = impl.owner;
    if (sheet_kind(owner) == kMade) {
      const auto made = st.made.find(index_of(owner));
      if (made == st.made.end()) throw Fault{"Access violation: the part is gone"};
      if (made->second.placed == 0) return apply_impl(made->second.node, impl);
      owner = made->second.placed;
    }
    on_sheet(c, [&](Sheet& s) {
      apply_impl(Sheet::at(s.parts(), index_of(owner)), impl);
      s.edited = true;
    });
  };
  static constexpr std::array<std::string_view, 5> kMembers = {"modeltype", "modelname", "description", "mapasstring",
                                                               "parameters"};
  static constexpr std::array<std::string_view, 3> kLinkMembers = {"location", "filekind", "entityname"};
  if (!link) {
    if (c.get("objectid")) return c.answer_int(eImplementation);
    if (c.get("iscurrent")) return c.answer_bool(impl.current);
    if (c.is("iscurrent", kSet)) {
      impl.current = c.arg(0).i[0] != 0;
      return apply();
    }
    if (c.call("datafilelink")) return c.answer_object(handle(kNewImplLink, index_of(c.object)), "ISch_GraphicalObject");
    if (c.get("datafilelinkcount")) return c.answer_int(impl.members.contains("location") ? 1 : 0);
    if (c.is("datafilelinkcount", kSet)) return;
  }
  for (const std::string_view member : link ? std::span<const std::string_view>(kLinkMembers) : std::span<const std::string_view>(kMembers)) {
    if (c.get(member)) {
      const auto it = impl.members.find(member);
      return c.answer_text(it == impl.members.end() ? std::string() : it->second);
    }
    if (c.is(member, kSet)) {
      impl.members[std::string(member)] = c.text_arg(0);
      return apply();
    }
  }
  c.not_played();
}

// A library symbol as LoadComponentFromLibrary loads it, at the origin: its
// pins where the library places them; a pin the library gives no place of
// its own stands, with the others of its kind, half on the body's left and
// half on its right, 300 mil long and 100 mil apart, the body between them
// 1000 mil wide. Its designator 100 mil above the body, its comment 200 mil
// below the origin; its footprint, parameters, current simulation model and
// drawn objects along. None when the library has no symbol of that name.
std::optional<json> library_part(Call& c, const std::string& libref, const std::string& path) {
  const auto loaded = library_symbol(c, libref, path);
  if (!loaded) return std::nullopt;
  const json& symbol = loaded->symbol;
  const json pins = symbol.contains("pins") && symbol["pins"].is_array() ? symbol["pins"] : json::array();
  const json models = symbol.contains("models") && symbol["models"].is_array() ? symbol["models"] : json::array();
  std::vector<json> placed(pins.size()), unplaced;
  for (std::size_t i = 0; i < pins.size(); ++i) {
    placed[i] = sheet_pin(pins[i]);
    if (placed[i].is_null()) unplaced.push_back(pins[i]);
  }
  const auto per_side = static_cast<std::int64_t>((unplaced.size() + 1) / 2);
  const std::int64_t body = (std::max<std::int64_t>(per_side, 1) + 1) * 100;
  const auto u = [](std::int64_t mils) { return mils * kUnitsPerMil; };
  std::string footprint = text_in(symbol, "footprint");
  for (const json& model : models) {
    if (footprint.empty() && eda_checks::text::ascii_lower(text_in(model, "type")) == "pcblib" && model.value("isCurrent", false) == true) {
      footprint = text_in(model, "name");
    }
  }
  const json art = symbol.contains("art") && symbol["art"].is_array() ? symbol["art"] : json::array();
  const std::string designator = text_in(symbol, "designator"), comment = text_in(symbol, "comment");
  json part = {{"ref", designator.empty() ? "U?" : designator}, {"lib", libref}, {"libPath", loaded->library},
               {"libraryPath", loaded->path}, {"x", 0}, {"y", 0},
               {"rot", 0}, {"mirror", false}, {"comment", comment.empty() ? libref : comment}, {"footprint", footprint},
               {"description", text_in(symbol, "description")}, {"partId", 1},
               {"des", {0, u(body + 100), 0, 0}}, {"cmt", {0, u(-200), 0, 0}}, {"box", {0, u(body), u(1000), 0}},
               {"params", symbol.contains("params") && symbol["params"].is_object() ? symbol["params"] : json::object()},
               {"pins", json::array()}};
  if (!art.empty()) part["drawn"] = art.size();
  for (const json& model : models) {
    if (eda_checks::text::ascii_lower(text_in(model, "type")) != "sim" || model.value("isCurrent", false) != true) continue;
    part["simTemplate"] = text_in(model, "netlist");
    part["simModel"] = {{"name", text_in(model, "name")}, {"file", text_in(model, "file")}, {"map", text_in(model, "map")},
                        {"prefix", text_in(model, "prefix")}};
  }
  std::int64_t next = 0;
  for (std::size_t i = 0; i < pins.size(); ++i) {
    if (!placed[i].is_null()) {
      part["pins"].push_back(placed[i]);
      continue;
    }
    const std::int64_t n = next++;
    const bool left = n < per_side;
    const std::int64_t row = left ? n : n - per_side;
    const json number = pins[i].is_object() && pins[i].contains("number") ? pins[i]["number"] : json();
    part["pins"].push_back({"", number.is_string() ? number.get<std::string>() : number.is_number() ? number.dump() : std::string(),
                            text_in(pins[i], "name"), int_in(pins[i], "electrical", kPassive), u(left ? -300 : 1300),
                            u(body - (row + 1) * 100), left ? 2 : 0, false, u(300)});
  }
  return part;
}

void server_member(Call& c) {
  if (symbol_library_sch_server_member(c)) return;
  SheetState& st = sheet_state(c);
  if (c.get("getcurrentschdocument") || c.call("getcurrentschdocument")) {
    const bool any = commands::on_current_sheet(c.state.machine, [](standin::State&, json&, Document&, bool&) {});
    return answer_sch(c, any ? handle(kSheet) : 0);
  }
  if (c.call("getschdocumentbypath")) {
    // The sheet the editor has in front, when the path names it.
    const std::string path = c.text_arg(0);
    bool named = false;
    commands::on_current_sheet(c.state.machine, [&](standin::State&, json&, Document& doc, bool&) {
      named = commands::same_path(c.state.machine.setup(), doc.path.empty() ? doc.name : doc.path, path);
    });
    return answer_sch(c, named ? handle(kSheet) : 0);
  }
  if (c.call("loadcomponentfromlibrary")) {
    auto part = library_part(c, c.text_arg(0), c.text_arg(1));
    if (!part) return answer_sch(c, 0);
    const std::size_t id = st.next_made++;
    st.made[id] = Made{eSchComponent, std::move(*part), 0};
    return answer_sch(c, handle(kMade, id));
  }
  if (c.call("schobjectfactory")) {
    const std::size_t id = st.next_made++;
    st.made[id] = made_of(c.int_arg(0));
    return answer_sch(c, handle(kMade, id));
  }
  if (c.get("processcontrol")) return c.answer_object(handle(kProcessControl), "ISch_GraphicalObject");
  if (c.get("robotmanager")) return answer_sch(c, handle(kRobotManager));
  c.not_played();
}

}  // namespace

bool sheet_application_member(Call& c) {
  if (c.get("schserver")) return answer_sch(c, handle(kSchServer)), true;
  return false;
}

void sheet_family(Call& c) {
  SheetState& st = sheet_state(c);
  const auto kind = sheet_kind(c.object);
  if (kind == kSchServer) return server_member(c);
  // The robot takes the change messages; the model records changes itself.
  if (kind == kRobotManager) {
    if (!c.call("sendmessage")) c.not_played();
    return;
  }
  if (kind == kNewImpl || kind == kNewImplLink) return new_impl_member(c, st);
  if (kind == kMade || kind == kMadeText) {
    const auto found = st.made.find(kind == kMadeText ? index_of(c.object) >> 1 : index_of(c.object));
    if (found != st.made.end() && found->second.placed != 0 && kind == kMade) {
      Call placed{c.state, found->second.placed, c.name, c.op, c.args, c.count, c.result};
      return sheet_family(placed);
    }
    if (found != st.made.end() && found->second.placed != 0) {
      // A made symbol's name or file, or a made part's designator or comment,
      // after it joined the sheet: the sheet's.
      const std::uint64_t item = index_of(found->second.placed);
      const std::uint64_t text = (item << 1) | (index_of(c.object) & 1);
      const std::uint64_t on_sheet = found->second.kind == eSchComponent ? handle(kPartText, text) : handle(kSymbolText, text);
      Call placed{c.state, on_sheet, c.name, c.op, c.args, c.count, c.result};
      return sheet_family(placed);
    }
    return made_member(c, nullptr, st);
  }
  on_sheet(c, [&](Sheet& s) {
    const std::size_t i = index_of(c.object);
    switch (kind) {
      case kSheet: return sheet_member(c, s);
      case kProcessControl: return process_control_member(c, s);
      case kSchIterator: return iterator_member(c, s);
      case kItem: {
        json& item = Sheet::at(s.items(), i);
        if (item_kind(item) == eSheetSymbol && container_member(c, s)) return;
        return item_member(c, &s, item, c.object, [&](int which) { return handle(kSymbolText, (i << 1) | static_cast<std::uint64_t>(which)); });
      }
      case kPart: return part_member(c, s, i);
      case kPartText: return part_text_member(c, s, i >> 1, (i & 1) != 0);
      case kPin: return pin_member(c, s, i);
      case kParam: return param_member(c, s, i >> 24, i & 0xFFFFFF);
      case kImpl: return impl_member(c, s, i);
      case kSymbolText: {
        json& item = Sheet::at(s.items(), i >> 1);
        const char* key = (i & 1) != 0 ? "file" : "text";
        if (c.get("text")) return c.answer_text(text_in(item, key));
        if (c.is("text", kSet)) {
          item[key] = c.text_arg(0);
          s.edited = true;
          return;
        }
        return c.not_played();
      }
      case kEntry: {
        json& entries = Sheet::at(s.items(), i >> 16)["entries"];
        if (!entries.is_array() || (i & 0xFFFF) >= entries.size()) throw Fault{"Access violation: the entry was removed"};
        return entry_member(c, entries[i & 0xFFFF], s.edited);
      }
      default: return c.not_played();
    }
  });
}

std::span<const std::string_view> sheet_commands_served() {
  static constexpr auto kServed = std::to_array<std::string_view>({
      "sch_dump", "read_schematic", "schematic_data", "doc_params", "sheet_params", "sheet_ports",
      "sch_ops",  "sch_rename_at",  "sheet_symbol",   "sch_connect", "sch_edit",   "sch_wires",
  });
  return kServed;
}

std::span<const std::string_view> simulation_commands_served() {
  static constexpr auto kServed = std::to_array<std::string_view>({
      // The selection of the focused board or sheet, the parts framed, and the
      // simulation copy's sheet references.
      "selection", "sch_zoom", "sim_refs",
      // The simulator's run on a sheet, and its results file; a library part
      // placed, the generic models of passives and a simulation part.
      "sim_run", "sim_collect", "sch_place_part", "sim_generic", "sim_part",
  });
  return kServed;
}

}  // namespace standin::script_host
