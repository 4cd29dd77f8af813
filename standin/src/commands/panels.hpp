// The agent's panel command (panelize): Zeziru's embedded board array of a
// board, played as a new panel document.
#pragma once

#include "commands/table.hpp"

namespace standin::commands {

Rows panel_commands();

}  // namespace standin::commands
