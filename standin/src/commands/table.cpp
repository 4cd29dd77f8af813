/*
 * Builds the refusal that on_instance and on_sheet give without an instance.
 */
#include "commands/table.hpp"

namespace standin::commands {

nlohmann::json no_instance() { return {{"ok", false}, {"error", "no Zeziru instance runs"}}; }

}  // namespace standin::commands
