// What a board edit may ask: the bounds on the lengths and coordinates its
// caller gives, and the hold that runs edits one at a time.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace pcb {

// The farthest any edit may place an item from the origin, and the largest
// size it may give one: 10 m, past any board Zeziru makes.
inline constexpr double kMaxEditMm = 10'000.0;
// A bad_args reply for a length named `name` that is a number but no size an
// item can have: not above 0, or past kMaxEditMm ("width must be above 0 mm
// and at most 10000 mm"). None for an absent value or one that is not a number
// (the verb's own reading defaults or refuses those).
std::optional<nlohmann::json> size_refusal(std::string_view name, const nlohmann::json* value);
// The same for a coordinate: a number farther than kMaxEditMm from 0.
std::optional<nlohmann::json> coordinate_refusal(std::string_view name, double mm);
// A bad_args reply when a drill is not smaller than the pad or via it is in.
std::optional<nlohmann::json> drill_refusal(std::string_view name, std::int64_t drill, std::int64_t size);

// Board edits run one at a time in the process, from their revision check to
// their read-back, so that of two edits given one expected revision exactly
// one applies and the other is refused as stale. The hold is taken again
// freely on the thread that has it (an edit that runs another verb).
[[nodiscard]] std::unique_lock<std::recursive_mutex> hold_board_edits();

}  // namespace pcb
