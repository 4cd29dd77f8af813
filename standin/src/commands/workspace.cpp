// The instance's design workspace as the agent sees it: its file, its change
// flag and its projects, and clearing the flag.
#include "commands/table.hpp"

namespace standin::commands {

namespace {

using nlohmann::json;

json workspace_info(Machine& m, const AgentCall&) {
  return on_instance(m, [](State&, Instance& inst, std::size_t) -> json {
    return {{"ok", true},
            {"path", inst.workspace.empty() ? std::string("Workspace1.DsnWrk") : inst.workspace.string()},
            {"modified", inst.workspace_modified},
            {"projects", desktop::open_projects(inst)}};
  });
}

json workspace_set_unmodified(Machine& m, const AgentCall&) {
  return on_instance(m, [](State&, Instance& inst, std::size_t) -> json {
    inst.workspace_modified = false;
    return {{"ok", true}};
  });
}

constexpr Row<Handler> kRows[] = {
    {"workspace_info", workspace_info},
    {"workspace_set_unmodified", workspace_set_unmodified},
};

}  // namespace

Rows workspace_commands() { return kRows; }

}  // namespace standin::commands
