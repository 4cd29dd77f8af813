// Zeziru's engineering change order as the stand-in plays it: the comparison
// of the focused board's project sheets with the board, the modal window that
// lists its rows, the relay's reading, ticking, paging and running of it, and
// the control action that shapes it for tests.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "machine.hpp"

namespace standin::changeorder {

// "run_process" with WorkspaceManager:Compare: compares, opens the window (or
// the boxes before it) and returns only once the window is gone, as the
// script engine does while Zeziru's modal change order is up.
nlohmann::json compare(Machine& m, std::string_view process);

// The relay's view of the open change-order window; none when `hwnd` is not it.
std::optional<OpResult> ui_tree(State& s, std::int64_t hwnd, const nlohmann::json& args);
std::optional<OpResult> ui_click(State& s, std::int64_t hwnd, std::string_view label);
OpResult click(Machine& m, const nlohmann::json& args);
OpResult press_key(Machine& m, const nlohmann::json& args);

// Control action "change_order": {before, noChangeOrder, unsettled, untickFails}.
nlohmann::json setup(Machine& m, const nlohmann::json& request);

}  // namespace standin::changeorder
