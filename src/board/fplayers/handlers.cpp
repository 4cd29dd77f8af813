// The handler of layer_map: the layer map verb with the footprint reader and
// the preferences.
#include <nlohmann/json.hpp>

#include "board/fplayers/fplayers.hpp"
#include "projects/layermap_verb/layermap_verb.hpp"
#include "zeziru/prefs/prefs.hpp"
#include "zeziru/zeziru/port.hpp"

namespace fplayers {

using nlohmann::json;

json layer_map(const zeziru::Call& call, zeziru::Port&) {
  return layermap_verb::layer_map(call.args, {[](const json& args) { return read_footprint(args); },
                                              [](const json& args) { return prefs::preferences(args); }});
}

}  // namespace fplayers
