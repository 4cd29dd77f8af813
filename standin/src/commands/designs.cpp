// New designs, played: the board Zeziru makes for a new board document (its
// default shape: a 6000 by 4000 mil rectangle from the board's origin, which
// lies 1000 mil from the absolute origin each way; two copper layers and
// nothing on them).
#include "commands/designs.hpp"

#include <cstdint>
#include <string>

namespace standin::commands {
namespace {

using nlohmann::json;

// Where a new board's origin lies: 1000 mil from the absolute origin each way.
constexpr std::int64_t kNewBoardOrigin = 10'000'000;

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

nlohmann::json new_board() {
  json board = empty_board("");
  const std::int64_t x = kNewBoardOrigin, y = kNewBoardOrigin;
  constexpr std::int64_t w = 6000 * 10000, h = 4000 * 10000;  // internal units, 10000 a mil
  board["origin"] = json::array({x, y});
  board["routing_state"]["outline"] = json::array({{x, y, 0}, {x + w, y, 0}, {x + w, y + h, 0}, {x, y + h, 0}});
  return board;
}

}  // namespace standin::commands
