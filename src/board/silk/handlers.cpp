// The silkscreen verbs' handlers: the silkscreen check, SVG artwork and the
// designators' placement, each guarding itself through its seams.
#include <nlohmann/json.hpp>

#include "board/pcb/pcb.hpp"
#include "board/silk/silkcheck.hpp"
#include "board/silk/silkplace.hpp"
#include "board/silk/svgart.hpp"
#include "projects/project/project.hpp"
#include "zeziru/zeziru/port.hpp"

namespace silk {

using nlohmann::json;

json check_silkscreen(const zeziru::Call& call, zeziru::Port& port) {
  return check_silkscreen(
      call.args,
      SilkIo{[&port] { return port.require_ready(); },
             [&port](const std::string& path, std::uint64_t secs) {
               return port.open_document(path, std::chrono::seconds(secs));
             },
             [&port](const agent::AgentRequest& request) { return port.call_agent(request); },
             [&port](const std::string& path) -> std::optional<bool> {
               const project::ChangeState state = port.change_state(path);
               if (state == project::ChangeState::cannot_tell) return std::nullopt;
               return state == project::ChangeState::changed;
             }});
}

json import_svg(const zeziru::Call& call, zeziru::Port& port) {
  return import_svg(call.args, pcb::board_io(port), [&port] { return port.require_ready(); });
}

json silk_designators(const zeziru::Call& call, zeziru::Port& port) {
  return silk_designators(call.args, pcb::board_io(port), [&port] { return port.require_ready(); });
}

}  // namespace silk
