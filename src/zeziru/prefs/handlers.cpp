// The preferences, extensions and model check verbs' handlers: the caller's
// arguments go to the module unchanged. None has a readiness guard.
#include <nlohmann/json.hpp>

#include "zeziru/prefs/prefs.hpp"
#include "zeziru/zeziru/port.hpp"

namespace prefs {

using nlohmann::json;

json preferences(const zeziru::Call& call, zeziru::Port&) { return preferences(call.args); }
json extensions(const zeziru::Call& call, zeziru::Port&) { return extensions(call.args); }
json model_check(const zeziru::Call& call, zeziru::Port&) { return model_check(call.args); }

}  // namespace prefs
