/*
 * Keeps one optional deadline per thread in a thread-local slot. The two scope classes save the
 * value they find there and write it back when they end, so nested scopes must end in reverse
 * order. The remaining time is measured with now(), so a test clock moves it too.
 */
#include "base/clocks/deadline.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace clocks {
namespace {

thread_local std::optional<Steady::time_point> t_deadline;

}  // namespace

CallDeadline::CallDeadline(std::chrono::nanoseconds within) : outer_(t_deadline) {
  const auto mine = now() + within;
  // With 5 s left outside, asking for 10 s keeps the 5 s.
  t_deadline = outer_ ? std::min(*outer_, mine) : mine;
}

CallDeadline::~CallDeadline() { t_deadline = outer_; }

OutsideCallDeadline::OutsideCallDeadline() : lifted_(t_deadline) { t_deadline.reset(); }

OutsideCallDeadline::~OutsideCallDeadline() { t_deadline = lifted_; }

std::chrono::nanoseconds within_call_deadline(std::chrono::nanoseconds wait) {
  if (!t_deadline) return wait;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*t_deadline - now());
  return std::min(wait, std::max(left, std::chrono::nanoseconds::zero()));
}

bool call_deadline_passed() { return t_deadline && now() >= *t_deadline; }

bool cut_by_call_deadline(std::chrono::nanoseconds wait) { return within_call_deadline(wait) < wait; }

nlohmann::json call_timeout_reply(std::string_view where) {
  return {{"success", false},
          {"errorCode", "timeout"},
          {"error", "the call's own timeout passed " + std::string(where)},
          {"_hint", "send the call again with a longer timeout"}};
}

}  // namespace clocks
