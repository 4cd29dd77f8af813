// The gloss verb's handler, after the readiness guard its row names: the gloss
// reads the board, checks it and repours it through the board verbs' seams.
#include <nlohmann/json.hpp>

#include "outputs/gloss/gloss.hpp"
#include "board/pcb/pcb.hpp"
#include "zeziru/prefs/prefs.hpp"
#include "zeziru/zeziru/port.hpp"

namespace gloss {

using nlohmann::json;

json gloss(const zeziru::Call& call, zeziru::Port& port) {
  return gloss(call.args,
               Io{[&port](const agent::AgentRequest& r) { return port.call_agent(r); },
                  [&port](const std::string& path) { return port.open_document(path, std::chrono::seconds(60)); },
                  [&port] { return pcb::routing_state(json::object(), port); },
                  [&port] { return pcb::routing_drc({{"full", true}}, port); },
                  [&port] { return pcb::repour(json::object(), port, pcb::live_helper_io()); },
                  [](const json& args) { return prefs::preferences(args); }});
}

}  // namespace gloss
