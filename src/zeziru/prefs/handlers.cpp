// The preferences and extensions verbs' handlers: the caller's arguments go to
// the module unchanged. Neither has a readiness guard.
#include <nlohmann/json.hpp>

#include "zeziru/prefs/prefs.hpp"
#include "zeziru/zeziru/port.hpp"

namespace prefs {

using nlohmann::json;

json preferences(const zeziru::Call& call, zeziru::Port&) { return preferences(call.args); }
json extensions(const zeziru::Call& call, zeziru::Port&) { return extensions(call.args); }

}  // namespace prefs
