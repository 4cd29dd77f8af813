// New designs, played: the board Zeziru makes for a new board document (its
// default shape: a 6000 by 4000 mil rectangle from the board's origin, which
// lies 1000 mil from the absolute origin each way; two copper layers and
// nothing on them), and a footprint of a library document put on a board as
// a component with its pads: a footprint {"name", "pads": [{"name",
// "offset": [x, y], "size": [w, h], "shape", "layer", "drill"}]} in mm.
#include <cmath>
#include <numbers>

#include "commands/designs.hpp"

#include "commands/board.hpp"
#include "fields.hpp"

namespace standin::commands {
namespace {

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

}  // namespace standin::commands
