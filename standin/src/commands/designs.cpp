// New designs, played: the board Zeziru makes for a new board document (its
// default shape: a 6000 by 4000 mil rectangle from the board's origin, which
// lies 1000 mil from the absolute origin each way; two copper layers and
// nothing on them), a footprint of a library document put on a board as a
// component with its pads, and a schematic drawn from its part and pin lines
// ("build_schematic") with the symbols of the open schematic library, each
// item {"name", "pins": [{"number", "name"}]}. Footprints come from the
// library document's items (as edited in memory, else its library file),
// each {"name", "pads": [{"name", "offset": [x, y], "size": [w, h], "shape",
// "layer", "drill"}]} in mm.
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <ranges>

#include "commands/designs.hpp"

#include "commands/board.hpp"
#include "commands/sheet.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "text_ascii.hpp"

namespace standin::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kUnitsPerMm = 393700.78740157484;
// Where a new board's origin lies: 1000 mil from the absolute origin each way.
constexpr std::int64_t kNewBoardOrigin = 10'000'000;

std::int64_t units(const json& v) {
  return v.is_number() ? static_cast<std::int64_t>(std::llround(v.get<double>() * kUnitsPerMm)) : 0;
}

std::int64_t shape_code(const std::string& shape) {
  if (shape == "round") return 1;
  if (shape == "octagonal") return 3;
  if (shape == "roundrect") return 9;
  return 2;  // rect
}

// The file holding a library document's items.
std::string library_file(const Setup& setup, const Document& d) {
  return d.library.empty() ? setup.local_path(d.path).string() : d.library;
}

bool is_footprint_library(const Document& d) { return eda_checks::text::ascii_lower(d.name).ends_with(".pcblib"); }
bool is_symbol_library(const Document& d) { return eda_checks::text::ascii_lower(d.name).ends_with(".schlib"); }

// The library of a kind in front, else the last one opened: its name and its
// library file; none when none is open.
std::optional<std::pair<std::string, std::string>> open_library(Machine& m, bool (*kind)(const Document&)) {
  const auto found = in_instance(m, [&](State&, Instance& inst, std::size_t) -> std::optional<std::pair<std::string, std::string>> {
    if (inst.focused < inst.documents.size() && kind(inst.documents[inst.focused])) {
      const Document& d = inst.documents[inst.focused];
      return std::pair{d.name, library_file(m.setup(), d)};
    }
    for (auto d = inst.documents.rbegin(); d != inst.documents.rend(); ++d) {
      if (kind(*d)) return std::pair{d->name, library_file(m.setup(), *d)};
    }
    return std::nullopt;
  });
  return found ? *found : std::nullopt;
}

json read_json_file(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  json data = in ? json::parse(in, nullptr, false) : json();
  return data.is_discarded() ? json() : data;
}

const json* footprint(const json& library, const std::string& name) {
  const auto items = library.find("items");
  if (items == library.end() || !items->is_array()) return nullptr;
  for (const json& item : *items) {
    if (text_of(item, "name") == name) return &item;
  }
  return nullptr;
}

// Puts one part on the board: its component and its pads turned by its rotation.
void add_part(json& state, const std::string& ref, const json& fp, std::int64_t x, std::int64_t y, std::int64_t rot,
              const std::string& library) {
  array_member(state, "comps").push_back({ref, x, y, rot, 1, text_of(fp, "name"), 0, library});
  const double a = static_cast<double>(rot) / 1000.0 * std::numbers::pi / 180.0;
  const auto pads = fp.find("pads");
  if (pads == fp.end() || !pads->is_array()) return;
  for (const json& pad : *pads) {
    const json offset = pad.value("offset", json::array({0, 0}));
    const json size = pad.value("size", json::array({1, 1}));
    const double dx = static_cast<double>(units(offset.is_array() && offset.size() > 0 ? offset[0] : json(0)));
    const double dy = static_cast<double>(units(offset.is_array() && offset.size() > 1 ? offset[1] : json(0)));
    const std::int64_t px = x + std::llround(dx * std::cos(a) - dy * std::sin(a));
    const std::int64_t py = y + std::llround(dx * std::sin(a) + dy * std::cos(a));
    const std::int64_t layer = text_of(pad, "layer", "top") == "multi" ? 74 : 1;
    const json drill = pad.contains("drill") ? pad["drill"] : json(0);
    array_member(state, "pads").push_back({ref, text_of(pad, "name"), px, py,
                                           units(size.is_array() && size.size() > 0 ? size[0] : json(1)),
                                           units(size.is_array() && size.size() > 1 ? size[1] : json(1)), rot, layer,
                                           units(drill), "", shape_code(text_of(pad, "shape", "rect"))});
  }
}

json empty_board(const std::string& file) {
  return {{"layer_stack",
           {{"ok", true},
            {"copperLayers", 2},
            {"totalUm", 1600},
            {"layers",
             {{{"layerId", 1}, {"name", "Top Layer"}, {"copperUm", 35}, {"dielectricUm", 1530}, {"dk1000", 4500},
               {"material", "FR-4"}},
              {{"layerId", 32}, {"name", "Bottom Layer"}, {"copperUm", 35}}}}}},
          {"routing_state",
           {{"ok", true}, {"file", file}, {"comps", json::array()}, {"pads", json::array()},
            {"tracks", json::array()}, {"arcs", json::array()}, {"vias", json::array()}, {"polys", json::array()},
            {"keepouts", json::array()}, {"outline", json::array()}, {"unrouted", 0}}},
          {"rules", json::array()}};
}

// ---- A schematic drawn from its part and pin lines --------------------------

constexpr std::int64_t kUnitsPerMil = 10000;  // sheet units: 10000000 a inch

std::string symbol_pin_number(const json& pin) {
  const json number = pin.is_object() && pin.contains("number") ? pin["number"] : json();
  return number.is_string() ? number.get<std::string>() : number.is_number() ? number.dump() : std::string();
}

// "build_schematic": the sheet at `sch` drawn afresh from the C lines (ref,
// symbol, block, comment, footprint) and P lines (ref, pin, net) with the
// symbols of the schematic library in front, else the last one opened. One
// column a block in first-seen order; a part's pins half on its left, half on
// its right; every pin on a net gets a wire stub and a net label of the net at
// its end. A part whose symbol the library lacks stays off the sheet, and so
// does a pin its symbol lacks. The sheet becomes the document's live sheet
// model, saved to its file and made current.
json build_schematic(Machine& m, const AgentCall& call) {
  const std::string sch = text_of(call.params, "sch");
  if (sch.empty()) return {{"ok", false}, {"error", "build_schematic: sch is required"}};
  const auto library = open_library(m, is_symbol_library);
  if (!library) return {{"ok", false}, {"error", "build_schematic: no schematic library is open"}};
  const json symbols = read_json_file(library->second);
  const std::int64_t width = param_int(call.params, "tplW").value_or(17000);
  const std::int64_t height = param_int(call.params, "tplH").value_or(11000);

  json sheet = {{"k", 10000000},
                {"page", {{"custom", true}, {"cx", width * kUnitsPerMil}, {"cy", height * kUnitsPerMil}}},
                {"params", json::object()},
                {"items", json::array()},
                {"parts", json::array()},
                {"pins", json::array()}};
  const std::pair<const char*, const char*> fields[] = {
      {"title", "Title"}, {"number", "DocumentNumber"}, {"revision", "Revision"}, {"drawnBy", "DrawnBy"}};
  for (const auto& [param, name] : fields) {
    if (const std::string value = text_of(call.params, param); !value.empty()) sheet["params"][name] = value;
  }

  struct Pin {
    std::int64_t x, y, dir;  // the outer end; dir: -1 leaves to the left, 1 to the right
    bool wired = false;
    std::int64_t end_x = 0;
  };
  std::map<std::pair<std::string, std::string>, Pin> pins;  // (ref, pin number)
  std::vector<std::pair<std::string, std::string>> pin_order;
  std::vector<std::string> blocks;
  std::map<std::string, std::int64_t> next_y;
  std::int64_t placed = 0;
  const std::vector<std::string> lines = script_lines(call.payload);
  for (const std::string& line : lines) {
    const std::vector<std::string> f = split_fields(line);
    if (field(f, 0) != "C") continue;
    const std::string ref = field(f, 1), block = field(f, 3);
    const json* symbol = footprint(symbols, field(f, 2));  // library items by name
    if (symbol == nullptr || ref.empty()) continue;
    if (std::ranges::find(blocks, block) == blocks.end()) blocks.push_back(block);
    const auto column = static_cast<std::int64_t>(std::ranges::find(blocks, block) - blocks.begin());
    const std::vector<json> symbol_pins = symbol->contains("pins") && (*symbol)["pins"].is_array()
                                              ? (*symbol)["pins"].get<std::vector<json>>()
                                              : std::vector<json>{};
    const auto per_side = static_cast<std::int64_t>((symbol_pins.size() + 1) / 2);
    const std::int64_t x = (2000 + column * 5000) * kUnitsPerMil;
    const std::int64_t top = next_y.contains(block) ? next_y[block] : (height - 1500) * kUnitsPerMil;
    const std::int64_t body = (std::max<std::int64_t>(per_side, 1) + 1) * 100 * kUnitsPerMil;
    next_y[block] = top - body - 800 * kUnitsPerMil;
    sheet["parts"].push_back({{"ref", ref},
                              {"lib", field(f, 2)},
                              {"libPath", library->first},
                              {"x", x},
                              {"y", top - body},
                              {"rot", 0},
                              {"mirror", false},
                              {"comment", field(f, 4)},
                              {"footprint", field(f, 5)},
                              {"des", {x, top + 100 * kUnitsPerMil, 0, 0}},
                              {"cmt", {x, top - body - 200 * kUnitsPerMil, 0, 0}},
                              {"box", {x, top - body, x + 1000 * kUnitsPerMil, top}}});
    for (std::size_t i = 0; i < symbol_pins.size(); ++i) {
      const bool left = static_cast<std::int64_t>(i) < per_side;
      const std::int64_t row = left ? static_cast<std::int64_t>(i) : static_cast<std::int64_t>(i) - per_side;
      const std::int64_t px = left ? x - 300 * kUnitsPerMil : x + 1300 * kUnitsPerMil;
      const std::int64_t py = top - (row + 1) * 100 * kUnitsPerMil;
      const std::string number = symbol_pin_number(symbol_pins[i]);
      sheet["pins"].push_back({ref, number, text_of(symbol_pins[i], "name"), 0, px, py, left ? 2 : 0, false,
                               300 * kUnitsPerMil});
      if (pins.try_emplace({ref, number}, Pin{px, py, left ? -1 : 1}).second) pin_order.emplace_back(ref, number);
    }
    ++placed;
  }
  std::int64_t wires = 0, labels = 0;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = split_fields(line);
    if (field(f, 0) != "P") continue;
    const auto pin = pins.find({field(f, 1), field(f, 2)});
    if (pin == pins.end()) continue;  // a part off the sheet or a pin its symbol lacks
    Pin& p = pin->second;
    if (!p.wired) {
      p.wired = true;
      p.end_x = p.x + p.dir * 200 * kUnitsPerMil;
      sheet["items"].push_back({{"t", "W"}, {"pts", {{p.x, p.y}, {p.end_x, p.y}}}});
      ++wires;
    }
    sheet["items"].push_back({{"t", "N"}, {"text", field(f, 3)}, {"x", p.end_x}, {"y", p.y}, {"rot", 0}});
    ++labels;
  }
  std::string without;
  for (const auto& key : pin_order) {
    if (!pins[key].wired) without += (without.empty() ? "" : ";") + key.first + "." + key.second;
  }

  const fs::path file = m.setup().local_path(sch);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << sheet_file_bytes(sheet);
  out.close();
  if (!out) return {{"ok", false}, {"error", "build_schematic: cannot write " + sch}};

  return on_instance(m, [&](State& s, Instance& inst, std::size_t index) -> json {
    auto doc = find_document(m.setup(), inst, sch);
    if (doc == inst.documents.end()) {
      inst.documents.push_back(Document{file_name(sch), sch, false});
      doc = inst.documents.end() - 1;
    }
    doc->sheet = file.string();
    doc->sheet_data = sheet;
    doc->sheet_undo.clear();
    doc->dirty = false;
    inst.focused = static_cast<std::size_t>(doc - inst.documents.begin());
    desktop::refresh_main(s, index);
    return {{"ok", true},
            {"placed", placed},
            {"wires", wires},
            {"labels", labels},
            {"pinsWithoutNet", without},
            {"sheetMil", {width, height}}};
  });
}

constexpr Row<Handler> kRows[] = {
    {"build_schematic", build_schematic},
};

}  // namespace

Rows design_commands() { return kRows; }

}  // namespace standin::commands

namespace standin::commands {

// For the played board editor: one part put on a board from a library footprint (turned by `rot`
// thousandths of a degree).
void put_turned_part_on_board(nlohmann::json& state, const std::string& ref, const nlohmann::json& fp, std::int64_t x,
                              std::int64_t y, std::int64_t rot, const std::string& library) {
  add_part(state, ref, fp, x, y, rot, library);
}

nlohmann::json new_board() {
  json board = empty_board("");
  const std::int64_t x = kNewBoardOrigin, y = kNewBoardOrigin;
  constexpr std::int64_t w = 6000 * 10000, h = 4000 * 10000;  // internal units, 10000 a mil
  board["origin"] = json::array({x, y});
  board["routing_state"]["outline"] = json::array({{x, y, 0}, {x + w, y, 0}, {x + w, y + h, 0}, {x, y + h, 0}});
  return board;
}

std::optional<nlohmann::json> library_footprint(Machine& m, const std::string& library, const std::string& name) {
  // The open library document of that path or name: its items as edited,
  // else its library file; a library file that is not open is read as it is.
  const auto held = in_instance(m, [&](State&, Instance& inst, std::size_t) -> std::pair<json, std::string> {
    auto doc = find_document(m.setup(), inst, library);
    if (doc == inst.documents.end()) {
      doc = std::ranges::find_if(inst.documents, [&](const Document& d) {
        return is_footprint_library(d) && eda_checks::text::iequals_ascii(d.name, file_name(library));
      });
    }
    if (doc == inst.documents.end()) return {json(), m.setup().local_path(library).string()};
    if (doc->library_data.is_object()) return {doc->library_data, std::string()};
    return {json(), library_file(m.setup(), *doc)};
  });
  if (!held) return std::nullopt;
  const json items = held->first.is_object() ? held->first : read_json_file(held->second);
  const json* fp = footprint(items, name);
  if (fp == nullptr) return std::nullopt;
  return *fp;
}

void place_footprint(nlohmann::json& board, const std::string& ref, const nlohmann::json& fp, std::int64_t x,
                     std::int64_t y, std::int64_t rot, const std::string& library, const std::string& comment) {
  json& state = board["routing_state"];
  if (!state.is_object()) state = json::object();
  add_part(state, ref, fp, x, y, rot, library);
  json& parts = board["parts"];
  if (!parts.is_object()) parts = json::object();
  parts[ref] = {{"comment", comment}};
}

}  // namespace standin::commands
