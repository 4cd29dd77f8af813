// The time-out of the call a thread runs: a caller that gives a call its own
// time-out bounds every wait inside it by that time-out. Work still running
// when it passes ends there and answers errorCode "timeout"; the clean-ups
// that put back what the work changed run outside it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <string_view>

#include "base/clocks/clocks.hpp"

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

// Lifts the calling thread's call deadline for the life of the scope: a
// clean-up that puts back what aborted work changed (a dialog closed, a file
// put back, the agent loop started again) runs on its own time-outs.
class OutsideCallDeadline {
 public:
  OutsideCallDeadline();
  ~OutsideCallDeadline();
  OutsideCallDeadline(const OutsideCallDeadline&) = delete;
  OutsideCallDeadline& operator=(const OutsideCallDeadline&) = delete;

 private:
  std::optional<Steady::time_point> lifted_;
};

// `wait` cut to what is left of the calling thread's call deadline (zero once
// it passed); `wait` itself when no deadline is set.
std::chrono::nanoseconds within_call_deadline(std::chrono::nanoseconds wait);
// True when the calling thread's call deadline is set and has passed.
bool call_deadline_passed();
// True when the call deadline comes before `wait` from now is over: a wait of
// that length ends at the call's time-out rather than its own.
bool cut_by_call_deadline(std::chrono::nanoseconds wait);

// The reply of a call whose own time-out passed `where` ("while waiting for
// the agent's first heartbeat").
nlohmann::json call_timeout_reply(std::string_view where);

}  // namespace clocks
