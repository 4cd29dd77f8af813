// The live footprint reader: the library's layer records and names for the
// footprint model, the library opened in Zeziru and the agent's "lib_fp".
#include <nlohmann/json.hpp>

#include <memory>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "board/fplayers/fplayers.hpp"
#include "board/pcb/pcb.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace fplayers {

using nlohmann::json;

// Supplies the footprint model with its live parts: layer records with naming functions, and a
// reader made of the readiness guard, the library opening and the agent call. read_footprint hands
// that reader to the project code, which calls back into these functions.
project::FootprintLayers footprint_layers(const json& layers) {
  auto list = std::make_shared<LayerList>(parse_layer_list(layers));
  project::FootprintLayers out;
  for (const LayerListEntry& e : *list) {
    out.records.push_back({e.number, e.zeziru_name, e.kind ? std::optional<std::string>(*e.kind) : std::nullopt});
  }
  // The lambda shares ownership of the parsed list, because the naming function is used after this
  // function has returned; a reference to a local would dangle.
  out.layer_name = [list](std::int64_t id) { return kicad_layer_name(id, *list); };
  out.pad_layer_name = [](std::int64_t id) { return pcb::layer_name(id); };
  return out;
}

project::FootprintReadIo live_footprint_read_io() {
  // The members are filled by position, so their order has to match FootprintReadIo.
  return {[] { return zeziru::require_zeziru_ready(); },
          [](const std::string& path) { return zeziru::open_or_error_reply(path, 60); },
          [](const std::string& name, const std::string& path) {
            return agent::call_agent(
                {agent::cmd::lib_fp, {{"name", name}, {"path", path}}, std::nullopt, agent::cmd::lib_fp.timeout});
          },
          &footprint_layers};
}

json read_footprint(const json& args) { return project::read_footprint(args, live_footprint_read_io()); }

}  // namespace fplayers
