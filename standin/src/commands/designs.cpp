// New designs, played: the board Zeziru makes for a new board document (its
// default shape: a 6000 by 4000 mil rectangle from the board's origin, which
// lies 1000 mil from the absolute origin each way; two copper layers and
// nothing on them), and a footprint of a library document put on a board as
// a component with its pads. Footprints come from the library document's
// items (as edited in memory, else its library file), each {"name", "pads":
// [{"name", "offset": [x, y], "size": [w, h], "shape", "layer", "drill"}]}
// in mm.
#include <cmath>
#include <fstream>
#include <numbers>
#include <ranges>

#include "commands/designs.hpp"

#include "commands/board.hpp"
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

}  // namespace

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
