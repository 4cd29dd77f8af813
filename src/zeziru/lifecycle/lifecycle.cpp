/*
 * Asks the relay which window is in front and has it raise a remembered one again, and tells from
 * a window list whether a process owns a main window. Both foreground readers go through the same
 * request and the same reading of `hwnd`, and differ in whether 0 counts. Nothing is kept between
 * calls, so the caller holds the handle until it is handed back.
 */
#include "zeziru/lifecycle/lifecycle.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "desktop/ob/ob.hpp"
#include "base/support/support.hpp"

namespace lifecycle {
namespace {

// The reply's `hwnd` as a signed 64-bit whole number.
std::optional<std::int64_t> hwnd_member(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto it = reply.find("hwnd");
  if (it == reply.end()) return std::nullopt;
  return support::int_value(*it);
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
  // Handle and process id are read from one reply, so they describe the same moment; two requests
  // could straddle a change of window.
  if (!hwnd || *hwnd == 0) return std::nullopt;
  const auto pid = reply.find("pid");
  if (pid == reply.end()) return std::nullopt;
  if (const auto value = support::uint_value(*pid)) return std::pair{*hwnd, *value};
  return std::nullopt;
}

void hand_back_foreground(std::int64_t hwnd) {
  (void)ob::call_relay("desktop_raise_window",
                       {{"hwnd", hwnd}, {"reason", "hand the user's window back after the agent bootstrap activated Zeziru"}},
                       15);
}

}  // namespace lifecycle
