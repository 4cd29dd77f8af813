/*
 * Asks the relay which window is in front, turns the JSON answer into checked integers, and can
 * raise a remembered window again. Both foreground queries send their own relay request and share
 * one handle parser, while the main-window test works only on the list it is given.
 */
#include "lifecycle.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "ob.hpp"

namespace lifecycle {
namespace {

// The reply's `hwnd` as a signed 64-bit whole number.
std::optional<std::int64_t> hwnd_member(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find("hwnd");
  if (it == reply.end()) return std::nullopt;
  // is_number_integer is also true for unsigned values, so this case comes first; otherwise 2^63
  // would turn into a negative handle.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

nlohmann::json ask_foreground() { return ob::call_relay("desktop_get_foreground", nlohmann::json::object(), 10); }

}  // namespace

bool has_document_form(std::uint32_t pid, const std::vector<win32::TopLevelWindow>& windows) {
  return std::ranges::any_of(windows, [pid](const win32::TopLevelWindow& w) {
    return w.pid == pid && w.class_name == kMainWindowClass;
  });
}

std::optional<std::int64_t> foreground_hwnd() { return hwnd_member(ask_foreground()); }

std::optional<std::pair<std::int64_t, std::uint64_t>> foreground_window() {
  const nlohmann::json reply = ask_foreground();
  const auto hwnd = hwnd_member(reply);
  // A parsed handle also proves that reply is an object, which the pid lookup relies on.
  if (!hwnd || *hwnd == 0) return std::nullopt;
  const auto pid = reply.find("pid");
  if (pid == reply.end()) return std::nullopt;
  if (pid->is_number_unsigned()) return std::pair{*hwnd, pid->get<std::uint64_t>()};
  // A pid of -1 gives no result instead of wrapping to a huge unsigned number.
  if (pid->is_number_integer() && pid->get<std::int64_t>() >= 0) {
    return std::pair{*hwnd, static_cast<std::uint64_t>(pid->get<std::int64_t>())};
  }
  return std::nullopt;
}

void hand_back_foreground(std::int64_t hwnd) {
  (void)ob::call_relay("desktop_raise_window",
                       {{"hwnd", hwnd}, {"reason", "hand the user's window back after the agent bootstrap activated Zeziru"}},
                       15);
}

}  // namespace lifecycle
