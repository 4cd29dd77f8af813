// The handlers of the board tools and the routing plans: the autorouter, the
// teardrop tool and the silkscreen preparation tool driven through their
// dialogs over the port's seams (each guarding itself), and the two plans
// after the board preflight their rows name.
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "desktop/ob/ob.hpp"
#include "board/route/route.hpp"
#include "board/pcb/pcb.hpp"
#include "zeziru/zeziru/port.hpp"

namespace route {

using nlohmann::json;

ToolIo tool_io(zeziru::Port& port) {
  return ToolIo{
      [&port]() { return port.require_ready(); },
      [&port](const std::string& path, std::uint64_t secs) { return port.open_document(path, std::chrono::seconds(secs)); },
      [&port](const agent::AgentRequest& request) { return port.call_agent(request); },
      [](std::string_view operation, const json& args, std::uint64_t secs) {
        return ob::call_relay(operation, args, secs);
      },
      []() {
        instance::invalidate_instance_cache();
        return instance::instance_windows();
      },
      []() { return agent::heartbeat_fresh(); },
      []() { return dialogs::scan_selected_instance_dialogs(true); },
      [&port](const json& args) { return port.save(args); },
      [&port](const json& args) { return pcb::routing_drc(args, port); },
      [&port](const json& args) { return port.run_verb("run_drc", args); }};
}

json plan_route(const zeziru::Call& call, zeziru::Port& port) { return plan_route(call.args, port); }
json plan_fanout(const zeziru::Call& call, zeziru::Port& port) { return plan_fanout(call.args, port); }
json autoroute(const zeziru::Call& call, zeziru::Port& port) { return autoroute(call.args, tool_io(port)); }
json teardrops(const zeziru::Call& call, zeziru::Port& port) { return teardrops(call.args, tool_io(port)); }

json silkscreen_prep(const zeziru::Call& call, zeziru::Port& port) {
  return silkscreen_prep(call.args, tool_io(port));
}

}  // namespace route
