/*
 * Keeps one deadline per thread, which nested scopes can bring nearer but not push back, and cuts
 * waits to it.
 */
#include "clocks/deadline.hpp"

#include <algorithm>

namespace clocks {
namespace {

thread_local std::optional<Steady::time_point> t_deadline;

}  // namespace

CallDeadline::CallDeadline(std::chrono::nanoseconds within) : outer_(t_deadline) {
  const auto mine = now() + within;
  // Inside a call with 5 s left, a scope of 10 s keeps the 5 s.
  t_deadline = outer_ ? std::min(*outer_, mine) : mine;
}

CallDeadline::~CallDeadline() { t_deadline = outer_; }

std::chrono::nanoseconds within_call_deadline(std::chrono::nanoseconds wait) {
  if (!t_deadline) return wait;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*t_deadline - now());
  return std::min(wait, std::max(left, std::chrono::nanoseconds::zero()));
}

}  // namespace clocks
