// The verb import_svg: SVG artwork placed on the open board as filled
// regions. The checks engine's SVG writer turns the text into closed contours
// in board millimetres; this module checks the arguments, answers a dry run
// with the writer's summary, and otherwise submits one region line a contour
// as one board edit under the revision guard.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zeziru {
class Port;
}  // namespace zeziru

namespace silk {

// The Zeziru layer of an import's layer text: the silk, paste and mask names,
// "L" and a decimal number, else the copper names of the layer lookup.
std::optional<std::int64_t> import_layer_number(std::string_view layer);
// The region edit line "Y|<layer>|<net>|x,y;..." in internal units, the net
// without "|", CR or LF.
std::string region_line(std::int64_t layer, std::string_view net, const nlohmann::json& points);

// `ready` is the readiness guard (none when Zeziru is ready).
nlohmann::json import_svg(const nlohmann::json& args, zeziru::Port& io,
                          const std::function<std::optional<nlohmann::json>()>& ready);

}  // namespace silk
