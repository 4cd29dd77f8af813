// Zeziru's life cycle around the verbs: the user's foreground window and its
// hand-back, and the window-list predicates about Zeziru's main windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "win32.hpp"

namespace lifecycle {

// The class of Zeziru's main window.
inline constexpr std::string_view kMainWindowClass = "TDocumentForm";

// True when the process owns a main window in the list.
bool has_document_form(std::uint32_t pid, const std::vector<win32::TopLevelWindow>& windows);

// The window the user has in front, as the relay reports it (0 counts).
std::optional<std::int64_t> foreground_hwnd();
// The user's foreground window and its process, only for a window other than 0
// with a process id.
std::optional<std::pair<std::int64_t, std::uint64_t>> foreground_window();
// Raises a remembered window of the user again; the relay's answer is ignored.
void hand_back_foreground(std::int64_t hwnd);

}  // namespace lifecycle
