// Net classes and differential pairs proposed from the board's net names:
// ground, power, high-speed and clock nets, and nets whose names differ only
// in a positive and a negative suffix; written on request through the
// board's own class and pair operations.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeziru {
class Port;
}  // namespace zeziru

namespace design {

// The class a net name falls into ("GND", "Power", "HighSpeed", "Clock"), or
// none; the tests are tried in that order on the upper-cased name.
std::optional<std::string_view> classify_net_name(std::string_view net);

struct Pair {
  std::string name, pos, neg;
};
// The pairs among the names: keys visited in byte order of the upper-cased
// name, the first matching suffix pair deciding, each pair name once.
std::vector<Pair> detect_pairs(std::span<const std::string> nets);

// The proposal for the current board (read through the seam), written with
// `apply` true through the class and pair operations. Runs after the board
// verbs' preflight.
nlohmann::json auto_classes(const nlohmann::json& args, zeziru::Port& io);

}  // namespace design
