// The handler of model_check: the embedded 3D models of the preferences.
#include <nlohmann/json.hpp>

#include "zeziru/prefs/prefs.hpp"
#include "zeziru/zeziru/port.hpp"

namespace prefs {

nlohmann::json model_check(const zeziru::Call& call, zeziru::Port&) { return model_check(call.args); }

}  // namespace prefs
