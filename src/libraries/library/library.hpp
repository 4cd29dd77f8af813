// Zeziru's libraries: the libraries registered in its Installed Libraries
// list, and the verbs that edit symbol and footprint libraries through the
// resident agent. Most of them share one frame: the readiness guard, opening
// the library, then one agent command with the verb's time-out.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace library {

// What the library verbs reach outside themselves; tests put their own in.
struct Ports {
  std::function<std::optional<nlohmann::json>()> ready;
  // None when the document opened, else the failure reply (texts lifted).
  std::function<std::optional<nlohmann::json>(std::string_view path, std::uint64_t secs)> open_or_error;
  // The open command's own reply.
  std::function<nlohmann::json(std::string_view path, std::uint64_t secs)> open;
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
  std::function<nlohmann::json()> shot;
};
// The ports of the running service: the readiness guard, the agent, the relay's picture.
const Ports& live_ports();
// The readiness guard, the open and the agent taken from the port, the open
// command's own reply and the relay's picture from the running service.
Ports ports(zeziru::Port& port);

using Params = std::vector<std::pair<std::string, std::string>>;

// The list_installed_libraries verb: {success, count, libraries, _hint} from
// the agent, or the agent's reply when it could not list them.
nlohmann::json list_installed_libraries(const nlohmann::json& args);
nlohmann::json list_installed_libraries(const Ports& ports, const nlohmann::json& args);

// The guard, `libraryPath` opened when present (the open's failure with its
// texts lifted answers), then the command; the agent's reply unchanged.
nlohmann::json library_agent_op(const Ports& ports, const nlohmann::json& args, const agent::Command& command,
                                Params params, std::uint64_t default_secs);
// The guard, the document opened when one is named (the open's reply whole
// answers unless it succeeded), then the command; the agent's reply unchanged.
nlohmann::json agent_op_on_document(const Ports& ports, const nlohmann::json& args, const agent::Command& command,
                                    Params params, const std::optional<std::string>& document,
                                    std::uint64_t default_secs);

// `shot` (a background picture when success is true, else null) and
// `windowEtiquette` "background".
nlohmann::json attach_background_shot(const Ports& ports, nlohmann::json reply);

// A member as text (a string unchanged, another value as compact JSON), "" when absent.
std::string field_text_or_empty(const nlohmann::json& object, std::string_view key);
// A member as a signed integer, 0 when absent or not an integer.
std::int64_t int_field_or_zero(const nlohmann::json& object, std::string_view key);

// read_symbol: the symbol's pins of mode 0, parameters and models.
nlohmann::json read_symbol(const Ports& ports, const nlohmann::json& args);
nlohmann::json read_symbol(const nlohmann::json& args);

// find_symbol: part of a symbol or footprint name searched in library files.
nlohmann::json find_symbol(const Ports& ports, const nlohmann::json& args);

// One symbol or one footprint made in a library (no batches here).
nlohmann::json create_symbol(const Ports& ports, const nlohmann::json& args);
nlohmann::json create_footprint(const Ports& ports, const nlohmann::json& args);

// build_footprint: a footprint built from a spec file with the layer map in
// effect (refused entries stop it only when the call gives `layerMap`).
nlohmann::json build_footprint(const Ports& ports, const nlohmann::json& args);
// add_body: one footprint given a STEP model or an extruded box, its bodies
// lined up with its pads; the reply explains what was replaced.
nlohmann::json add_body(const Ports& ports, const nlohmann::json& args);

// import_part: footprint, 3D body, symbol and models in one call, then both
// libraries saved through `save` ({filePath}); a step that fails ends it with
// `failedAt`.
nlohmann::json import_part(const Ports& ports, const nlohmann::json& args,
                           const std::function<nlohmann::json(const nlohmann::json&)>& save);

// add_models: footprint models appended to a symbol.
nlohmann::json add_models(const Ports& ports, const nlohmann::json& args);

// compile_intlib: the package compiled, then the disk checked for a new file.
nlohmann::json compile_intlib(const Ports& ports, const nlohmann::json& args);

// Proof placements and display modes.
nlohmann::json place_on_sch(const Ports& ports, const nlohmann::json& args);
nlohmann::json place_on_pcb(const Ports& ports, const nlohmann::json& args);
nlohmann::json test_board(const Ports& ports, const nlohmann::json& args);
nlohmann::json symbol_mode(const Ports& ports, const nlohmann::json& args);
nlohmann::json build_symbol_modes(const Ports& ports, const nlohmann::json& args);

nlohmann::json add_symbol_art(const Ports& ports, const nlohmann::json& args);
nlohmann::json symbol_prims(const Ports& ports, const nlohmann::json& args);
nlohmann::json set_models(const Ports& ports, const nlohmann::json& args);

// A path text with "\" separators for the agent inside Zeziru; a POSIX path
// of this machine (a leading "/" and no "\") is left as it is.
std::string windows_separators(std::string path);
// xcopy_footprint: a footprint copied from `fromLib` into `toLib` (made first
// when it does not exist), under `to` or its own name.
nlohmann::json xcopy_footprint(const Ports& ports, const nlohmann::json& args);
// swap_footprint: the first part of the board given a library footprint.
nlohmann::json swap_footprint(const Ports& ports, const nlohmann::json& args);

// Library bundles: a zip of .SchLib/.PcbLib/.IntLib files unpacked into a
// folder of its own, registered, one library shown, the agent stopped.

// The phases of one bundle install, each the whole milliseconds since the
// previous one ended (the first since the timer was made).
struct BundlePhaseTimer {
  std::vector<std::pair<std::string, std::uint64_t>> phases;
  clocks::Steady::time_point mark;
};
BundlePhaseTimer start_phase_timer();

// What the bundle install reaches that the port does not offer (the desktop's
// instance, its launch and reselection, the open command's own reply, the
// relay, the picture and the agent loops' stop); tests put their own in.
struct BundlePorts {
  std::function<nlohmann::json()> instance_state;
  std::function<nlohmann::json(const nlohmann::json&)> launch;
  // After a launch: the process snapshot dropped and the instance chosen again.
  std::function<void()> reselect_instance;
  std::function<nlohmann::json(std::string_view path, std::uint64_t secs)> open;
  std::function<nlohmann::json(std::string_view operation, const nlohmann::json& args, std::uint64_t secs)> relay;
  std::function<nlohmann::json()> shot;
  std::function<nlohmann::json()> stop_agents;
};
const BundlePorts& live_bundle_ports();
// install_library_bundle: Zeziru launched when closed, the bundle unpacked and
// registered, its first symbol (else footprint) library opened, listed, its
// panel brought forward and pictured, then the agent loops stopped; the
// readiness guard and the agent through the port.
nlohmann::json install_library_bundle(zeziru::Port& port, const BundlePorts& ports, const nlohmann::json& args,
                                      BundlePhaseTimer& timer);
// The reply of the last bundle install of this process, kept in memory.
void store_bundle_receipt(const nlohmann::json& reply);
// A copy of it, null before the first install ends.
nlohmann::json last_bundle_receipt();

}  // namespace library
