// The handler of footprint_from_land_pattern: the footprint built and given
// its body by the library verbs' own handlers, through the live ports.
#include <nlohmann/json.hpp>

#include "libraries/footprint/footprint.hpp"
#include "libraries/library/library.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/zeziru/port.hpp"

namespace footprint {

using nlohmann::json;

json footprint_from_land_pattern(const zeziru::Call& call, zeziru::Port&) {
  static const BuildIo io{[] { return agent::bridge_cache_dir(); },
                          [](const json& args) { return library::build_footprint(library::live_ports(), args); },
                          [](const json& args) { return library::add_body(library::live_ports(), args); }};
  return footprint_from_land_pattern(call.args, io);
}

}  // namespace footprint
