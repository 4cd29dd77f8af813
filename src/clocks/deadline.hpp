// The time-out of the call a thread runs: a caller that gives a call its own
// time-out bounds every wait inside it by that time-out.
#pragma once

#include <chrono>
#include <optional>

#include "clocks/clocks.hpp"

namespace clocks {

// Sets the calling thread's call deadline to `within` from now for the life
// of the scope; a deadline already set that comes sooner stays. The deadline
// before the scope comes back at its end.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::nanoseconds within);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

 private:
  std::optional<Steady::time_point> outer_;
};

// `wait` cut to what is left of the calling thread's call deadline (zero once
// it passed); `wait` itself when no deadline is set.
std::chrono::nanoseconds within_call_deadline(std::chrono::nanoseconds wait);

}  // namespace clocks
