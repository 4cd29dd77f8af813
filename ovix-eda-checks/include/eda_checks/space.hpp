// Placement advice from the board's free space and airlines: the free-space
// search, and the quarter-turn check of two-pad parts scored by the airline
// length of the nets on their pads (the service's own orientation verb shares
// that scoring).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eda_base/geom/point.hpp"

namespace eda_checks::space {

// One pad of a net: its part's designator ("" when it has none) and position.
struct NetPad {
  std::string ref;
  geom::Point at;
};
// Net name to its pads in board order; pads without a non-empty net text are
// left out.
using NetPadMap = std::unordered_map<std::string, std::vector<NetPad>>;
NetPadMap net_pad_map(std::span<const nlohmann::json> pads);

// The airline score in mm of a part's pads with the part turned by turn_deg
// counter-clockwise about (origin_x, origin_y): per pad with a net, the
// spanning-tree length of the net's pads on other parts plus the turned pad
// when they are fewer than plane_net_pads, else the distance to the nearest
// of them. Pads of `ref` itself are never other pads.
double airline_score(std::span<const nlohmann::json* const> pads, double origin_x, double origin_y,
                     const NetPadMap& nets, std::string_view ref, std::uint64_t plane_net_pads, double turn_deg);

// The next text item of `parts` at or after pos, upper-cased in ASCII; items
// that are not texts are skipped; none at the end.
std::optional<std::string> next_upper_item(std::span<const nlohmann::json> items, std::size_t& pos);

// The order of the suggestions: the larger numeric savesMm first; an entry
// without one after those that have one.
bool saves_more_first(const nlohmann::json& a, const nlohmann::json& b);

// The quarter-turn advice of a board model: how many two-pad parts were
// scored and the suggestions, largest saving first (board order among
// equals). `parts` holds upper-cased designators; empty checks every part.
struct OrientationAdvice {
  std::size_t checked = 0;
  std::vector<nlohmann::json> suggestions;
};
inline constexpr double kDefaultMinImprovementMm = 0.6;
inline constexpr std::uint64_t kDefaultPlaneNetPads = 12;
OrientationAdvice orientation_advice(const nlohmann::json& board, std::span<const std::string> parts,
                                     double min_improvement_mm, std::uint64_t plane_net_pads);
// A non-negative integer written without a decimal point or exponent, else
// the fallback (also for a missing value).
std::uint64_t non_negative_integer_or(const nlohmann::json* value, std::uint64_t fallback);
// The reader of planeNetPads shared with the service.
std::uint64_t plane_net_pads_arg(const nlohmann::json* value);

// A point of the free-space search and its distance from the anchor.
struct Candidate {
  geom::Point at;
  double distance = 0.0;
};
// The order the candidates are tried in: the smaller distance first.
bool nearer_first(const Candidate& a, const Candidate& b);

// The engine check find_space on {board, bodies, args}: free spots for a part
// or a size round a part or a point, or with `check` the overlapping parts.
nlohmann::json find_space(const nlohmann::json& input);

// The engine check check_orientation on {board, args}.
nlohmann::json check_orientation(const nlohmann::json& input);

}  // namespace eda_checks::space
