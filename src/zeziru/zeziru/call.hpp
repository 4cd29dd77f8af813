// What a verb's handler receives from the dispatcher (zeziru/port.hpp has the
// rest of what it reaches).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace zeziru {

// What a verb handler receives from the dispatcher.
struct Call {
  std::string_view name;       // the bare verb name (shared handlers tell names apart by it)
  const nlohmann::json& args;  // the request's `args`, any JSON value
  std::uint64_t timeout_secs;  // the dispatcher time-out (`timeout` as a whole number, else 60)

  // The dispatcher time-out as a duration, at least `floor_secs` and clamped to
  // a day so that a huge value never overflows a deadline.
  std::chrono::seconds timeout(std::uint64_t floor_secs = 0) const;
};

class Port;
// Every verb handler: the call and the port (zeziru/port.hpp).
using Handler = nlohmann::json (*)(const Call&, Port&);

// The readiness guard a verb's manifest row names, applied by the dispatcher
// before the handler runs.
enum class Guard {
  none,       // the handler guards itself, or needs no running Zeziru
  ready,      // require_zeziru_ready
  board_file  // Zeziru ready and the board `filePath` names opened (design::preflight_board_file)
};

}  // namespace zeziru
