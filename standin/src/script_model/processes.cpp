// What the processes a script runs do, played: the processes the played
// engine runs for a script (RunProcess with the parameters set before it), and
// the objects they leave for it. Running a script text
// (ScriptingSystem:RunScriptText) is the application's own (script_host.cpp).
// Its kinds are numbered from first_kind(kProcessFamily).
#include "script_model/model.hpp"

namespace standin::script_host {

bool run_process(Call&, const std::string&, const std::vector<std::pair<std::string, std::string>>&) { return false; }

void process_family(Call& c) { c.not_played(); }

std::span<const std::string_view> process_commands_served() {
  // The agent's eval runs its payload as a script text. The rule commands
  // and the routing check work on the board's rules and the DRC markers of
  // the board editor's family.
  static constexpr auto kServed = std::to_array<std::string_view>({"eval", "set_rule", "add_rule", "routing_drc"});
  return kServed;
}

}  // namespace standin::script_host
