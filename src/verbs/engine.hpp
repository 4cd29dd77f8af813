// The engine checks a manifest row answers by itself, from the companions its
// `companions` column names.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string_view>

#include "verbs/manifest.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace verbs {

// The engine input of a row's companions: the board model (its failure reply
// when it cannot be read, then nothing else is read), the pour state, the
// layer stack and the design rules, each when the row names it, and always the
// arguments less `filePath`.
std::expected<nlohmann::json, nlohmann::json> engine_input(unsigned companions, const nlohmann::json& args,
                                                           zeziru::Port& io);
// The engine check `check` on that input (the input's failure reply when it
// failed); the board read is handed back afterwards for the next verb.
nlohmann::json engine_check(std::string_view check, unsigned companions, const nlohmann::json& args,
                            zeziru::Port& io);

}  // namespace verbs
