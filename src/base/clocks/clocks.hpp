// The one clock and sleep every waiting loop of the service goes through, so
// that tests can drive time forward instead of waiting for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace clocks {

using Steady = std::chrono::steady_clock;

// Monotonic time, for durations and deadlines.
Steady::time_point now();
// Sleeps the calling thread (with a test clock: moves its time forward at once).
void sleep_for(std::chrono::nanoseconds duration);
// Asks `done` at once and then every `every` until it holds or `limit` has
// passed; true when it held. The wait for something a pause used to cover
// (a window shown or gone, a file written): a machine that is quick goes on
// at once, a slow one still gets the whole `limit`.
bool poll_until(const std::function<bool()>& done, std::chrono::nanoseconds limit, std::chrono::nanoseconds every);
// Whole seconds of the system clock since the Unix epoch, for timestamps.
std::uint64_t unix_secs();

// A test clock: while one exists, now() and unix_secs() read its time and
// sleep_for() returns at once after moving that time forward. One at a time.
class TestClock {
 public:
  TestClock();
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  void advance(std::chrono::nanoseconds by);
  std::chrono::nanoseconds elapsed() const;
  // Called (on the sleeping thread) after each sleep has moved the time.
  void on_sleep(std::function<void(std::chrono::nanoseconds slept)> hook);

  struct State;

 private:
  State* state_;
};

}  // namespace clocks
