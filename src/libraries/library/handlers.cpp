// The library verbs' handlers: the installed-library listing, the library
// item edits over the library frame, the bundle install and its receipt, and
// the symbol and footprint verbs, each on the library ports taken from the
// port. None has a readiness guard of its own row: each verb guards itself.
#include <nlohmann/json.hpp>

#include "desktop/shot/shot.hpp"
#include "libraries/library/internal.hpp"
#include "libraries/library/library.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace library {

using nlohmann::json;

// Adapts the port to the Ports the verbs take. The lambdas hold the port by reference, so the
// result must not outlive it; the handlers below pass it as a temporary that ends with their own
// call. The plain open and the screenshot do not go through the port but call the live functions
// directly.
Ports ports(zeziru::Port& port) {
  return {[&port] { return port.require_ready(); },
          [&port](std::string_view path, std::uint64_t secs) {
            // The verbs give their time limit as a bare count of seconds, turned here into the
            // duration type the port expects.
            return port.open_document(std::string(path), std::chrono::seconds(secs));
          },
          [](std::string_view path, std::uint64_t secs) { return zeziru::open_in_zeziru(path, secs); },
          [&port](const agent::AgentRequest& request) { return port.call_agent(request); },
          shot::capture_zeziru_background};
}

// The inner call picks the overload on Ports and JSON arguments by its parameter types, so the
// handler does not call itself although the names are equal. The other handlers that share a name
// with their verb rely on this too.
json list_installed_libraries(const zeziru::Call& call, zeziru::Port& port) {
  return list_installed_libraries(ports(port), call.args);
}
// normalize_bodies, plate_vias, set_visibility, the symbol and footprint
// clones, renames and removals, copy_footprint and cleanup_libs, told apart
// by the verb's name.
json item_op(const zeziru::Call& call, zeziru::Port& port) { return items::item_op(ports(port), call.name, call.args); }
json read_symbol(const zeziru::Call& call, zeziru::Port& port) { return read_symbol(ports(port), call.args); }
// The items:: prefix is needed, because the version on Ports is declared in the nested namespace,
// which lookup from here does not enter.
json set_params(const zeziru::Call& call, zeziru::Port& port) { return items::set_params(ports(port), call.args); }
json install_library(const zeziru::Call& call, zeziru::Port& port) {
  return items::install_library(ports(port), call.args);
}
// Takes the port itself instead of the Ports made from it, together with a second set of ports for
// the bundle steps.
json install_library_bundle(const zeziru::Call& call, zeziru::Port& port) {
  return items::install_library_bundle(port, live_bundle_ports(), call.args);
}
// Neither the arguments nor the port is used: the answer comes from the receipt the last bundle
// install kept, so this works without asking Zeziru anything.
json install_receipt(const zeziru::Call&, zeziru::Port&) { return items::install_receipt(); }
json extract_intlib(const zeziru::Call& call, zeziru::Port& port) { return items::extract_intlib(ports(port), call.args); }
json find_symbol(const zeziru::Call& call, zeziru::Port& port) { return find_symbol(ports(port), call.args); }
json create_symbol(const zeziru::Call& call, zeziru::Port& port) { return items::create_symbols(ports(port), call.args); }
json create_footprint(const zeziru::Call& call, zeziru::Port& port) {
  return items::create_footprints(ports(port), call.args);
}
json build_footprint(const zeziru::Call& call, zeziru::Port& port) { return build_footprint(ports(port), call.args); }
json add_body(const zeziru::Call& call, zeziru::Port& port) { return add_body(ports(port), call.args); }
// Saving is not among the operations Ports carries, so it is handed over as a separate callback.
// That callback also refers to the port and is valid for the length of this call.
json import_part(const zeziru::Call& call, zeziru::Port& port) {
  return import_part(ports(port), call.args, [&port](const json& args) { return port.save(args); });
}
json add_models(const zeziru::Call& call, zeziru::Port& port) { return add_models(ports(port), call.args); }
json compile_intlib(const zeziru::Call& call, zeziru::Port& port) { return compile_intlib(ports(port), call.args); }
json place_on_sch(const zeziru::Call& call, zeziru::Port& port) { return place_on_sch(ports(port), call.args); }
json place_on_pcb(const zeziru::Call& call, zeziru::Port& port) { return place_on_pcb(ports(port), call.args); }
json test_board(const zeziru::Call& call, zeziru::Port& port) { return test_board(ports(port), call.args); }
json symbol_mode(const zeziru::Call& call, zeziru::Port& port) { return symbol_mode(ports(port), call.args); }
json build_symbol_modes(const zeziru::Call& call, zeziru::Port& port) {
  return build_symbol_modes(ports(port), call.args);
}
json add_symbol_art(const zeziru::Call& call, zeziru::Port& port) { return add_symbol_art(ports(port), call.args); }
json symbol_prims(const zeziru::Call& call, zeziru::Port& port) { return symbol_prims(ports(port), call.args); }
json set_models(const zeziru::Call& call, zeziru::Port& port) { return set_models(ports(port), call.args); }
json xcopy_footprint(const zeziru::Call& call, zeziru::Port& port) { return xcopy_footprint(ports(port), call.args); }
json swap_footprint(const zeziru::Call& call, zeziru::Port& port) { return swap_footprint(ports(port), call.args); }

}  // namespace library
