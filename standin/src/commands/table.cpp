#include "commands/table.hpp"

namespace standin::commands {

const Registry<Handler>& commands() {
  static const Registry<Handler> table{library_item_commands()};
  return table;
}

nlohmann::json no_instance() { return {{"ok", false}, {"error", "no Zeziru instance runs"}}; }

}  // namespace standin::commands
