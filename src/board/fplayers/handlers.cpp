// The footprint verbs' handlers, each named by its manifest row: a library
// footprint read as the footprint model, one edited (its 3D models go through
// the add-body verb as the dispatcher answers it), and the layer map with the
// footprint reader and the preferences. The read and the edit guard themselves
// after reading their arguments.
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "board/fplayers/fplayers.hpp"
#include "projects/layermap_verb/layermap_verb.hpp"
#include "projects/project/project.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "zeziru/prefs/prefs.hpp"
#include "zeziru/zeziru/port.hpp"

namespace fplayers {

using nlohmann::json;

json read_footprint(const zeziru::Call& call, zeziru::Port&) { return read_footprint(call.args); }

json edit_footprint(const zeziru::Call& call, zeziru::Port& port) {
  return project::edit_footprint(
      call.args,
      {[&port] { return port.require_ready(); },
       [&port](const std::string& path) { return port.open_document(path, std::chrono::seconds(60)); },
       [](const json& args) { return read_footprint(args); },
       [&port](const std::string& name, const std::string& path, const std::string& script) {
         return port.call_agent({agent::cmd::edit_fp, {{"name", name}, {"path", path}}, script, agent::cmd::edit_fp.timeout});
       },
       [&port](const json& args) { return port.run_verb("add_body", args); },
       [&port](const std::string& path) { return port.save(json{{"filePath", path}}); },
       {}});
}

json layer_map(const zeziru::Call& call, zeziru::Port&) {
  return layermap_verb::layer_map(call.args, {[](const json& args) { return read_footprint(args); },
                                              [](const json& args) { return prefs::preferences(args); }});
}

}  // namespace fplayers
