// The resident agent's part commands on a sheet: a library symbol placed on
// the sheet "sch_place_part" names, and on the current (focused) sheet pins
// tied to nets ("sch_connect"), parts moved, rotated, renamed, re-commented
// or deleted ("sch_edit"), three-vertex wires ("sch_wires") and parts
// selected and framed ("sch_zoom"). Every command that changes the sheet is
// one undo step and marks the document dirty. Positions in the commands are
// mils; the sheet model keeps sheet units.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>

#include "commands/sheet.hpp"
#include "commands/table.hpp"
#include "desktop/model.hpp"
#include "fields.hpp"
#include "text_ascii.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;

std::string at(const std::vector<std::string>& f, std::size_t i) { return i < f.size() ? f[i] : std::string(); }

json& array_member(json& obj, const char* key) {
  if (!obj.contains(key) || !obj[key].is_array()) obj[key] = json::array();
  return obj[key];
}

std::int64_t int_at(const json& v, std::size_t i) {
  return v.is_array() && i < v.size() && v[i].is_number_integer() ? v[i].get<std::int64_t>() : 0;
}

double per_mil(const json& sheet) {
  const json k = sheet.is_object() && sheet.contains("k") ? sheet["k"] : json();
  return (k.is_number() && k.get<double>() > 0 ? k.get<double>() : 10000000.0) / 1000.0;
}

std::int64_t units(double mils, double per) { return static_cast<std::int64_t>(std::llround(mils * per)); }
std::int64_t mils(std::int64_t u, double per) { return static_cast<std::int64_t>(std::llround(static_cast<double>(u) / per)); }

// A point turned by quarter turns counter-clockwise about the origin.
std::pair<std::int64_t, std::int64_t> turned(std::int64_t x, std::int64_t y, std::int64_t quarters) {
  switch (((quarters % 4) + 4) % 4) {
    case 1: return {-y, x};
    case 2: return {-x, -y};
    case 3: return {y, -x};
    default: return {x, y};
  }
}

// Pins of a sheet are [ref, number, name, electrical, x, y, orientation, hidden, length].
bool pin_of(const json& pin, std::string_view ref) { return pin.is_array() && !pin.empty() && pin[0] == ref; }

json* part_named(json& sheet, std::string_view ref) {
  for (json& part : array_member(sheet, "parts")) {
    if (text_of(part, "ref") == ref) return &part;
  }
  return nullptr;
}

// The sheet document `path` names, its model loaded: the answer of `f`
// under the lock, after the file was read without it.
template <class F>
json on_named_sheet(Machine& m, const std::string& path, F&& f) {
  const auto file = in_instance(m, [&](State&, Instance& inst, std::size_t) -> std::optional<std::string> {
    const auto doc = find_document(m.setup(), inst, path);
    if (doc == inst.documents.end() || doc->sheet.empty()) return std::nullopt;
    return doc->sheet_data.is_null() ? doc->sheet : std::string();
  });
  if (!file) return no_instance();
  if (!*file) return {{"ok", false}, {"error", "sheet not open: " + path}};
  json read = (*file)->empty() ? json() : read_sheet_model(**file);
  return on_instance(m, [&](State& s, Instance& inst, std::size_t index) -> json {
    const auto doc = find_document(m.setup(), inst, path);
    if (doc == inst.documents.end() || doc->sheet.empty()) return {{"ok", false}, {"error", "sheet not open: " + path}};
    if (doc->sheet_data.is_null()) doc->sheet_data = std::move(read);
    if (!doc->sheet_data.is_object()) return {{"ok", false}, {"error", "cannot read the sheet of " + doc->name}};
    json before = doc->sheet_data;
    json reply = f(doc->sheet_data);
    if (doc->sheet_data != before) {
      doc->sheet_undo.push_back(std::move(before));
      if (!doc->dirty) {
        doc->dirty = true;
        desktop::refresh_main(s, index);
      }
    }
    return reply;
  });
}

// The same on the focused document, as the agent works on the sheet in focus.
template <class F>
json on_focused_sheet(Machine& m, F&& f) {
  const auto path = in_instance(m, [&](State&, Instance& inst, std::size_t) -> std::optional<std::string> {
    if (inst.focused >= inst.documents.size()) return std::nullopt;
    const Document& doc = inst.documents[inst.focused];
    if (!eda_checks::text::ascii_lower(doc.name).ends_with(".schdoc") || doc.sheet.empty()) return std::nullopt;
    return doc.path.empty() ? doc.name : doc.path;
  });
  if (!path) return no_instance();
  if (!*path) return {{"ok", false}, {"error", "no current schematic sheet"}};
  return on_named_sheet(m, **path, std::forward<F>(f));
}

// The symbol library `path` names among the open documents, else the one in
// front: its items ({"items": [...]}); `document` gets the library
// document's own path, the one a placed part records as its library.
json symbol_library(Machine& m, const std::string& path, std::string& document) {
  const auto file = in_instance(m, [&](State&, Instance& inst, std::size_t) -> std::optional<std::pair<std::string, json>> {
    const auto is_lib = [](const Document& d) { return eda_checks::text::ascii_lower(d.name).ends_with(".schlib"); };
    const auto of = [&](const Document& d) {
      document = d.path.empty() ? d.name : m.setup().local_path(d.path).string();
      if (document.starts_with('\\')) std::ranges::replace(document, '\\', '/');  // a POSIX path sent with backslashes
      return std::pair{d.library.empty() ? m.setup().local_path(d.path).string() : d.library, d.library_data};
    };
    if (!path.empty()) {
      if (const auto doc = find_document(m.setup(), inst, path); doc != inst.documents.end() && is_lib(*doc)) return of(*doc);
    }
    if (inst.focused < inst.documents.size() && is_lib(inst.documents[inst.focused])) return of(inst.documents[inst.focused]);
    return std::nullopt;
  });
  if (!file || !*file) return json();
  if ((*file)->second.is_object()) return (*file)->second;
  std::ifstream in((*file)->first, std::ios::binary);
  json data = in ? json::parse(in, nullptr, false) : json();
  return data.is_discarded() ? json() : data;
}

std::string pin_number_text(const json& pin) {
  const json number = pin.is_object() && pin.contains("number") ? pin["number"] : json();
  return number.is_string() ? number.get<std::string>() : number.is_number() ? number.dump() : std::string();
}

// "sch_place_part": the symbol at x, y (mils; default 1000, x snapped to
// 100) turned by `rotation` degrees, its pins half on its left and half on
// its right, 300 mil long, 100 mil apart.
json sch_place_part(Machine& m, const AgentCall& call) {
  const std::string libref = text_of(call.params, "libref");
  std::string lib_path;
  const json library = symbol_library(m, text_of(call.params, "libraryPath"), lib_path);
  const json* symbol = nullptr;
  if (const auto items = library.find("items"); library.is_object() && items != library.end() && items->is_array()) {
    for (const json& item : *items) {
      if (text_of(item, "name") == libref) symbol = &item;
    }
  }
  if (symbol == nullptr) return {{"ok", false}, {"errorCode", "symbol_not_found"}, {"error", "no symbol " + libref + " in the library"}};
  const std::int64_t x_mil = whole_number(text_of(call.params, "x")).value_or(1000);
  const std::int64_t x_snapped = static_cast<std::int64_t>(std::llround(static_cast<double>(x_mil) / 100.0)) * 100;
  const std::int64_t y_mil = whole_number(text_of(call.params, "y")).value_or(1000);
  const std::int64_t quarters = whole_number(text_of(call.params, "rotation")).value_or(0) / 90;
  std::string designator = text_of(call.params, "designator");
  if (designator.empty()) designator = text_of(*symbol, "designator", "U?");
  std::string comment = text_of(call.params, "comment");
  if (comment.empty()) comment = text_of(*symbol, "comment", libref);
  std::string footprint = text_of(call.params, "footprint");
  if (footprint.empty()) footprint = text_of(*symbol, "footprint");
  const std::vector<json> symbol_pins =
      symbol->contains("pins") && (*symbol)["pins"].is_array() ? (*symbol)["pins"].get<std::vector<json>>() : std::vector<json>{};
  return on_named_sheet(m, text_of(call.params, "sch"), [&](json& sheet) -> json {
    const double per = per_mil(sheet);
    const std::int64_t ox = units(static_cast<double>(x_snapped), per), oy = units(static_cast<double>(y_mil), per);
    const auto per_side = static_cast<std::int64_t>((symbol_pins.size() + 1) / 2);
    const std::int64_t body = (std::max<std::int64_t>(per_side, 1) + 1) * 100;
    const auto place = [&](std::int64_t dx_mil, std::int64_t dy_mil) {
      const auto [tx, ty] = turned(units(static_cast<double>(dx_mil), per), units(static_cast<double>(dy_mil), per), quarters);
      return std::pair{ox + tx, oy + ty};
    };
    const auto [dx, dy] = place(0, body + 100);
    const auto [cx, cy] = place(0, -200);
    const auto [bx, by] = place(1000, body);
    json placed = {{"ref", designator}, {"lib", libref}, {"libPath", lib_path},
                   {"x", ox}, {"y", oy}, {"rot", quarters % 4}, {"mirror", false},
                   {"comment", comment}, {"footprint", footprint},
                   {"partId", whole_number(text_of(call.params, "partId")).value_or(1)},
                   {"des", {dx, dy, 0, 0}}, {"cmt", {cx, cy, 0, 0}},
                   {"box", {std::min(ox, bx), std::min(oy, by), std::max(ox, bx), std::max(oy, by)}}};
    // The symbol's current simulation model and its parameters come along,
    // as a part placed from the library keeps them.
    if (symbol->contains("params") && (*symbol)["params"].is_object()) placed["params"] = (*symbol)["params"];
    if (symbol->contains("models") && (*symbol)["models"].is_array()) {
      for (const json& model : (*symbol)["models"]) {
        if (text_of(model, "type") != "SIM" || !model.contains("isCurrent") || model["isCurrent"] != true) continue;
        placed["simTemplate"] = text_of(model, "netlist");
        placed["simModel"] = {{"name", text_of(model, "name")}, {"file", text_of(model, "file")}, {"map", text_of(model, "map")}};
      }
    }
    array_member(sheet, "parts").push_back(std::move(placed));
    for (std::size_t i = 0; i < symbol_pins.size(); ++i) {
      const bool left = static_cast<std::int64_t>(i) < per_side;
      const std::int64_t row = left ? static_cast<std::int64_t>(i) : static_cast<std::int64_t>(i) - per_side;
      const auto [px, py] = place(left ? -300 : 1300, body - (row + 1) * 100);
      array_member(sheet, "pins").push_back({designator, pin_number_text(symbol_pins[i]), text_of(symbol_pins[i], "name"), 0,
                                             px, py, ((left ? 2 : 0) + quarters) % 4, false, units(300, per)});
    }
    return {{"ok", true}, {"designator", designator}, {"libref", libref},
            {"pins", symbol_pins.size()}, {"footprints", footprint.empty() ? json::array() : json::array({footprint})},
            {"models", footprint.empty() ? json::array() : json::array({"PCB"})}, {"placement", "library"},
            {"atMil", {x_snapped, y_mil}}};
  });
}

// The pin's outer end and the way it points: 0 right, 1 up, 2 left, 3 down.
const json* find_pin(json& sheet, std::string_view ref, std::string_view number) {
  const json& pins = array_member(sheet, "pins");
  for (const json& pin : pins) {
    if (pin_of(pin, ref) && pin.size() > 6 && pin[1].is_string() &&
        eda_checks::text::iequals_ascii(pin[1].get<std::string>(), number)) {
      return &pin;
    }
  }
  for (const json& pin : pins) {  // a pin asked for by its name
    if (pin_of(pin, ref) && pin.size() > 6 && pin[2].is_string() && pin[2].get<std::string>() == number) return &pin;
  }
  return nullptr;
}

std::int64_t io_code(std::string_view io) {
  if (io == "output") return 1;
  if (io == "input") return 2;
  if (io == "bidirectional") return 3;
  return 0;
}

// ---------------------------------------------------------------------------
// The simulation copy's sheets

// "sim_generic": each resistor, capacitor and inductor of the focused sheet
// (designator R, C or L and a digit) without a netlist template gets the
// generic one, which netlists its Value parameter (taken from the comment
// when the part has none).
json sim_generic(Machine& m, const AgentCall&) {
  return on_focused_sheet(m, [&](json& sheet) -> json {
    json parts = json::array();
    const json& pins = array_member(sheet, "pins");
    for (json& part : array_member(sheet, "parts")) {
      const std::string ref = text_of(part, "ref");
      if (ref.size() < 2 || (ref[0] != 'R' && ref[0] != 'C' && ref[0] != 'L') || ref[1] < '0' || ref[1] > '9') continue;
      const char* kind = ref[0] == 'R' ? "Resistor" : ref[0] == 'C' ? "Capacitor" : "Inductor";
      const json params = part.contains("params") && part["params"].is_object() ? part["params"] : json::object();
      std::string value = text_of(params, "Value"), from = "value";
      if (value.empty()) {
        value = text_of(part, "comment");
        from = "comment";
      }
      std::size_t pin_count = 0;
      for (const json& pin : pins) pin_count += pin_of(pin, ref) ? 1 : 0;
      std::string result = "ok";
      if (!text_of(part, "simTemplate").empty()) result = "has_model";
      else if (value.empty()) result = "no_value";
      else if (pin_count != 2) result = "not_two_pins";
      if (result == "ok") {
        part["simTemplate"] = "@DESIGNATOR %1 %2 @VALUE";
        if (from == "comment") part["params"]["Value"] = value;
      }
      parts.push_back({{"designator", ref}, {"kind", kind}, {"value", value}, {"from", from}, {"result", result}});
    }
    return {{"ok", true}, {"parts", std::move(parts)}};
  });
}

// "sim_part": a two-pin part carrying its netlist template, placed upright at
// x, y (mils; x "auto": 1000 mil right of the rightmost part), pin 1 on top
// and pin 2 below, each 300 mil long.
json sim_part(Machine& m, const AgentCall& call) {
  const std::string des = text_of(call.params, "des");
  if (des.empty()) return {{"ok", false}, {"error", "des is required"}};
  return on_focused_sheet(m, [&](json& sheet) -> json {
    if (part_named(sheet, des) != nullptr) return {{"ok", false}, {"error", "designator in use: " + des}};
    const double per = per_mil(sheet);
    std::int64_t x_mil = 0;
    if (const auto given = whole_number(text_of(call.params, "x"))) {
      x_mil = *given;
    } else {
      std::int64_t right = 0;
      for (const json& part : array_member(sheet, "parts")) {
        const json& box = part.contains("box") ? part["box"] : json();
        for (std::size_t i = 0; box.is_array() && i < box.size(); i += 2) {
          if (box[i].is_number_integer()) right = std::max(right, mils(box[i].get<std::int64_t>(), per));
        }
      }
      x_mil = (right + 1000 + 99) / 100 * 100;
    }
    const std::int64_t y_mil = whole_number(text_of(call.params, "y")).value_or(1000);
    const std::int64_t ox = units(static_cast<double>(x_mil), per), oy = units(static_cast<double>(y_mil), per);
    const std::string comment = text_of(call.params, "comment");
    array_member(sheet, "parts").push_back(
        {{"ref", des}, {"lib", text_of(call.params, "name")}, {"libPath", ""}, {"x", ox}, {"y", oy}, {"rot", 0},
         {"mirror", false}, {"comment", comment}, {"params", {{"Value", comment}}},
         {"des", {ox + units(200, per), oy + units(100, per), 0, 0}}, {"cmt", {ox + units(200, per), oy - units(100, per), 0, 0}},
         {"box", {ox - units(100, per), oy - units(100, per), ox + units(100, per), oy + units(100, per)}},
         {"simTemplate", text_of(call.params, "netlist")},
         {"simModel", {{"description", text_of(call.params, "desc")}, {"kind", text_of(call.params, "kind")},
                       {"subKind", text_of(call.params, "subkind")}, {"prefix", text_of(call.params, "prefix")}}}});
    array_member(sheet, "pins").push_back({des, "1", text_of(call.params, "pn1"), 4, ox, oy + units(400, per), 1, false, units(300, per)});
    array_member(sheet, "pins").push_back({des, "2", text_of(call.params, "pn2"), 4, ox, oy - units(400, per), 3, false, units(300, per)});
    return {{"ok", true}, {"designator", des}, {"atMil", {x_mil, y_mil}}};
  });
}

constexpr Row<Handler> kRows[] = {
    {"sch_place_part", sch_place_part}, {"sim_generic", sim_generic}, {"sim_part", sim_part},
};

}  // namespace

Rows part_commands() { return kRows; }

}  // namespace standin::commands
