#include "commands/panels.hpp"
#include "commands/simulator.hpp"
#include "commands/table.hpp"

namespace standin::commands {

const Registry<Handler>& commands() {
  static const Registry<Handler> table{view_commands(),
                                    output_commands(), design_commands(),
                                    library_item_commands(), part_commands(),
                                    simulator_commands(), panel_commands()};
  return table;
}

nlohmann::json no_instance() { return {{"ok", false}, {"error", "no Zeziru instance runs"}}; }

}  // namespace standin::commands
