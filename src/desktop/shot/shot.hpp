// Proof pictures through the relay, taken without taking the user's screen:
// a minimised Zeziru is restored behind the user's windows, sent to the bottom
// of the window order, and the user's window is handed back when it lost the
// foreground.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

namespace shot {

// A picture of the selected Zeziru's main window ({hwnd, title, image, width,
// height, prepared}), the no-picture form for a window still minimised, or
// null when there is no main window, it has no handle or no picture came.
nlohmann::json capture_zeziru_background();

// Sets `shot` (base64 PNG text) on every dialog entry with an unsigned `hwnd`.
void capture_window(nlohmann::json& entries);

// The member as a signed integer, 0 when missing or not an integer.
std::int64_t int_member(const nlohmann::json& object, std::string_view key);

}  // namespace shot
