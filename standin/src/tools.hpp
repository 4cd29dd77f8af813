// Zeziru's own board tools as the stand-in plays them: the Situs autorouter,
// the teardrop tool and the silkscreen preparation tool. Their processes open
// a dialog (not modal) whose checkboxes, radio buttons, list items and edit
// box the relay reads and sets; the run button makes the tool's change on the
// focused board in memory and keeps Zeziru busy for a while (no heartbeat, no
// request taken), as the real tool holds Zeziru's main thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "machine.hpp"

namespace standin::tools {

// run_process of a tool's process: its dialog opens over the focused board
// (refused when no board is in focus); none for any other process.
std::optional<nlohmann::json> open(Machine& m, std::string_view process);

// The relay on a tool dialog; none when `hwnd` is not one.
std::optional<OpResult> ui_tree(State& s, std::int64_t hwnd, const nlohmann::json& args);
std::optional<OpResult> ui_select(State& s, std::int64_t hwnd, std::string_view name, std::string_view role);
std::optional<OpResult> ui_click(Machine& m, const nlohmann::json& args);
OpResult ui_toggle(Machine& m, const nlohmann::json& args);
OpResult ui_set(Machine& m, const nlohmann::json& args);

// The board tools' work on a board file's content, by the dialog's settings
// ({label: state} of its controls): each answers what it changed.
nlohmann::json autoroute_board(nlohmann::json& board);
nlohmann::json teardrop_board(nlohmann::json& board, const nlohmann::json& settings);

// Control action "tool_dialogs": {busyMs}, how long a tool run keeps Zeziru busy.
nlohmann::json setup(Machine& m, const nlohmann::json& request);

}  // namespace standin::tools
