// Zeziru's Components panel as the stand-in plays it: opened by its panel
// command, a WPF host whose UI tree holds the search box, the "Results: N"
// text and the grid of the workspace parts that match the typed search
// (shown a delay after Enter); a double-click on a row, a click in the sheet
// view and Escape place that part on the current sheet. The relay's click,
// double-click, typing and key operations reach the panel through here and
// go on to the change order and the other windows otherwise.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "machine.hpp"

namespace standin::components {

// The panel command: the instance's main window shows the panel.
void open_panel(State& s, std::size_t index);
// The relay's UI tree of the panel's host window; none when `hwnd` is not one.
std::optional<OpResult> ui_tree(State& s, std::int64_t hwnd);

OpResult click(Machine& m, const nlohmann::json& args);
OpResult double_click(Machine& m, const nlohmann::json& args);
OpResult type(Machine& m, const nlohmann::json& args);
// `key`, or the first of `keys`.
OpResult press_key(Machine& m, const nlohmann::json& args);

}  // namespace standin::components
