/*
 * Supplies the time and sleeping from the system clocks, or from a TestClock while one is
 * installed. The TestClock constructor publishes its state through a global pointer that the free
 * functions load at each call; sleep_for then only adds to the offset and runs the hook, without
 * waiting. Both the steady and the Unix time derive from that one offset, so they advance
 * together.
 */
#include "base/clocks/clocks.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/trace/trace.hpp"

namespace clocks {

struct TestClock::State {
  Steady::time_point steady_base;
  std::uint64_t unix_base = 0;
  std::atomic<std::int64_t> offset_ns{0};
  std::mutex hook_mutex;
  std::function<void(std::chrono::nanoseconds)> hook;
};

namespace {
std::atomic<TestClock::State*> g_test_clock{nullptr};
}  // namespace

Steady::time_point now() {
  if (const auto* test = g_test_clock.load()) {
    return test->steady_base + std::chrono::nanoseconds(test->offset_ns.load());
  }
  return Steady::now();
}

void sleep_for(std::chrono::nanoseconds duration) {
  auto* test = g_test_clock.load();
  if (!test) {
    std::this_thread::sleep_for(duration);
    return;
  }
  if (duration.count() > 0) test->offset_ns.fetch_add(duration.count());
  std::function<void(std::chrono::nanoseconds)> hook;
  {
    // The hook is copied under the lock and called after its release, so it may itself sleep or
    // replace the hook without a deadlock.
    std::lock_guard lock(test->hook_mutex);
    hook = test->hook;
  }
  if (hook) hook(duration);
}

bool poll_until(const std::function<bool()>& done, std::chrono::nanoseconds limit, std::chrono::nanoseconds every) {
  const auto until = now() + limit;
  while (true) {
    if (done()) return true;
    const auto left = until - now();
    if (left <= std::chrono::nanoseconds::zero()) return false;
    // The last sleep is cut to the time left: a limit of 25 ms polled every 10 ms sleeps 10, 10
    // and 5, then tests once more.
    sleep_for(std::min<std::chrono::nanoseconds>(every, left));
  }
}

std::uint64_t unix_secs() {
  if (const auto* test = g_test_clock.load()) {
    return test->unix_base + static_cast<std::uint64_t>(test->offset_ns.load() / 1'000'000'000);
  }
  return trace::now_unix_secs();
}

TestClock::TestClock() : state_(new State) {
  state_->steady_base = Steady::now();
  state_->unix_base = trace::now_unix_secs();
  g_test_clock.store(state_);
}

TestClock::~TestClock() {
  g_test_clock.store(nullptr);
  delete state_;
}

void TestClock::advance(std::chrono::nanoseconds by) { state_->offset_ns.fetch_add(by.count()); }

std::chrono::nanoseconds TestClock::elapsed() const { return std::chrono::nanoseconds(state_->offset_ns.load()); }

void TestClock::on_sleep(std::function<void(std::chrono::nanoseconds)> hook) {
  std::lock_guard lock(state_->hook_mutex);
  state_->hook = std::move(hook);
}

}  // namespace clocks
