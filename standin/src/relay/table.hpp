// The relay's desktop operations the stand-in serves: one table from the
// operation's name to its handler, gathered from the families' rows (one file
// a family). A handler answers the operation's own output or a failure; it
// takes the machine's lock only to read or change the state, never across
// file, process or network work.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "machine.hpp"
#include "registry.hpp"

namespace standin::relay {

using Handler = OpResult (*)(Machine& machine, const nlohmann::json& args);
using Rows = Registry<Handler>::Rows;

// The families: the relay's own status and what it puts before the user
// (user.cpp), processes, windows, pictures of windows (screens.cpp), and UI
// Automation over a window's controls (automation.cpp).
Rows user_operations();
Rows process_operations();
Rows window_operations();
Rows screen_operations();
Rows automation_operations();

// Every operation by name.
const Registry<Handler>& operations();

OpResult ok(nlohmann::json output);
OpResult failure(std::string code, std::string error);
// The failure of an operation on a window that is not there.
OpResult no_window(std::optional<std::int64_t> hwnd);

}  // namespace standin::relay
