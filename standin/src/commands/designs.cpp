// New designs: a board built whole from its script ("build_board") with the
// footprints of the open footprint library, and parts placed on an open
// board from a library ("place_parts"). Footprints come from the library
// document's library file (its fixture file, else the document's own file),
// each item {"name", "pads": [{"name", "offset": [x, y], "size": [w, h],
// "shape", "layer", "drill"}]} in mm. A schematic is drawn from its part and
// pin lines ("build_schematic") with the symbols of the open schematic
// library, each item {"name", "pins": [{"number", "name"}]}.
#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <ranges>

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

std::optional<std::pair<std::string, std::string>> open_footprint_library(Machine& m) {
  return open_library(m, is_footprint_library);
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

// Gives the pad of the part with that name its net; the number of pads changed.
int set_pad_net(json& state, const std::string& ref, const std::string& pad, const std::string& net) {
  int n = 0;
  for (json& p : array_member(state, "pads")) {
    if (text_at(p, 0) == ref && text_at(p, 1) == pad && p.is_array() && p.size() > 9) {
      p[9] = net;
      ++n;
    }
  }
  return n;
}

// "x,y,0" or "x,y,1,cx,cy,r,a1,a2" pieces joined by ';' as outline vertices.
json outline_vertices(std::string_view text) {
  json vertices = json::array();
  for (const auto piece : std::views::split(text, ';')) {
    json vertex = json::array();
    for (const auto number : std::views::split(std::string_view(piece.begin(), piece.end()), ',')) {
      const std::string n(number.begin(), number.end());
      std::int64_t v = 0;
      std::from_chars(n.data(), n.data() + n.size(), v);
      vertex.push_back(v);
    }
    if (vertex.size() >= 3) vertices.push_back(std::move(vertex));
  }
  return vertices;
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

json build_board(Machine& m, const AgentCall& call) {
  const std::string pcb = text_of(call.params, "pcb");
  if (pcb.empty()) return {{"ok", false}, {"error", "build_board: pcb is required"}};
  const auto library = open_footprint_library(m);
  if (!library) return {{"ok", false}, {"error", "build_board: no footprint library is open"}};
  const json items = read_json_file(library->second);

  json board = empty_board(pcb);
  json& state = board["routing_state"];
  json parts = json::object();
  std::int64_t placed = 0, wired = 0;
  for (const std::string& line : script_lines(call.payload)) {
    const std::vector<std::string> f = split_fields(line);
    const std::string kind = field(f, 0);
    if (kind == "O") {
      state["outline"] = outline_vertices(line.substr(2));
    } else if (kind == "C") {
      const json* fp = footprint(items, field(f, 2));
      const auto v = ints(f, 3, 3);
      if (fp == nullptr || !v) continue;  // a footprint the library lacks leaves its part out
      add_part(state, field(f, 1), *fp, (*v)[0], (*v)[1], (*v)[2], library->first);
      parts[field(f, 1)] = {{"comment", field(f, 6)}};
      ++placed;
    } else if (kind == "N") {
      wired += set_pad_net(state, field(f, 1), field(f, 2), field(f, 3));
    }
  }
  board["parts"] = std::move(parts);

  const fs::path file = m.setup().local_path(pcb);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << board.dump();
  out.close();
  if (!out) return {{"ok", false}, {"error", "build_board: cannot write " + pcb}};

  const std::int64_t vertices = static_cast<std::int64_t>(state["outline"].size());
  return on_instance(m, [&](State& s, Instance& inst, std::size_t index) -> json {
    show_board(m.setup(), s, inst, index, pcb, file, board);
    return {{"ok", true}, {"placed", placed}, {"padsWired", wired}, {"outlineVertices", vertices}};
  });
}

// A new board with Zeziru's default shape (a 6000 by 4000 mil rectangle, two
// copper layers, nothing on it), saved at `path`, opened and made current.
json new_pcb(Machine& m, const AgentCall& call) {
  const std::string path = text_of(call.params, "path");
  if (path.empty()) return {{"ok", false}, {"error", "new_pcb: path is required"}};
  json board = empty_board(path);
  constexpr std::int64_t w = 6000 * 10000, h = 4000 * 10000;  // internal units, 10000 a mil
  board["routing_state"]["outline"] = json::array({{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}});
  const fs::path file = m.setup().local_path(path);
  std::error_code ec;
  if (!fs::is_directory(file.parent_path(), ec)) return {{"ok", false}, {"error", "new_pcb: no folder for " + path}};
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << board.dump();
  out.close();
  if (!out) return {{"ok", false}, {"error", "new_pcb: cannot write " + path}};
  return on_instance(m, [&](State& s, Instance& inst, std::size_t index) -> json {
    show_board(m.setup(), s, inst, index, path, file, board);
    return {{"ok", true}, {"path", path}};
  });
}

json place_parts(Machine& m, const AgentCall& call) {
  const std::string path = text_of(call.params, "board");
  const auto library = open_footprint_library(m);
  if (!library) return {{"ok", false}, {"errorCode", "no_library"}, {"error", "place_parts: no footprint library is open"}};
  const json items = read_json_file(library->second);
  const std::vector<std::string> lines = script_lines(call.payload);
  for (const std::string& line : lines) {
    const std::string name = field(split_fields(line), 1);  // ref|footprint|x|y|nets
    if (footprint(items, name) == nullptr) {
      return {{"ok", false}, {"errorCode", "footprint_missing"},
              {"error", "footprint " + name + " is not in " + library->first}};
    }
  }
  // The board's file is read when no board command has read it yet: its
  // path, empty when it is in memory already; none when it is not open.
  const auto board_file = in_instance(m, [&](State&, Instance& inst, std::size_t) -> std::optional<std::string> {
    const auto doc = find_document(m.setup(), inst, path);
    if (doc == inst.documents.end() || doc->board.empty()) return std::nullopt;
    return doc->board_data.is_null() ? doc->board : std::string();
  });
  const std::optional<std::string> file = board_file ? *board_file : std::nullopt;
  if (!file) return {{"ok", false}, {"errorCode", "no_board"}, {"error", "board not open: " + path}};
  const json read = file->empty() ? json() : read_json_file(*file);

  return on_instance(m, [&](State& s, Instance& inst, std::size_t index) -> json {
    const auto doc = find_document(m.setup(), inst, path);
    if (doc == inst.documents.end()) return {{"ok", false}, {"errorCode", "no_board"}, {"error", "board not open: " + path}};
    if (doc->board_data.is_null()) doc->board_data = read;
    if (!doc->board_data.is_object() || !doc->board_data["routing_state"].is_object()) return cannot_read(doc->name);
    json& state = doc->board_data["routing_state"];
    json refs = json::array();
    for (const std::string& line : lines) {
      const std::vector<std::string> f = split_fields(line);
      const auto v = ints(f, 2, 2);
      if (!v) continue;
      add_part(state, field(f, 0), *footprint(items, field(f, 1)), (*v)[0], (*v)[1], 0, library->first);
      const std::string nets = field(f, 4);
      for (const auto item : std::views::split(std::string_view(nets), ';')) {
        const std::string_view pair(item.begin(), item.end());
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos) {
          set_pad_net(state, field(f, 0), std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
        }
      }
      refs.push_back(field(f, 0));
    }
    doc->dirty = true;
    desktop::refresh_main(s, index);
    return {{"ok", true}, {"refs", std::move(refs)}};
  });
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
    {"build_board", build_board},
    {"new_pcb", new_pcb},
    {"place_parts", place_parts},
    {"build_schematic", build_schematic},
};

}  // namespace

Rows design_commands() { return kRows; }

}  // namespace standin::commands

namespace standin::commands {

// For the played board editor: an empty board file (a new board document),
// and one part put on a board from a library footprint (turned by `rot`
// thousandths of a degree).
nlohmann::json new_board_model(const std::string& file) { return empty_board(file); }
void put_turned_part_on_board(nlohmann::json& state, const std::string& ref, const nlohmann::json& fp, std::int64_t x,
                              std::int64_t y, std::int64_t rot, const std::string& library) {
  add_part(state, ref, fp, x, y, rot, library);
}

}  // namespace standin::commands
