// The Zeziru extension's verbs' handlers: its liveness ping and its installer.
// Neither has a readiness guard.
#include <nlohmann/json.hpp>

#include "outputs/outputs/internal.hpp"
#include "zeziru/zeziru/port.hpp"

namespace outputs {

nlohmann::json extension_ping(const zeziru::Call&, zeziru::Port&) { return extension_ping(); }
nlohmann::json install_extension(const zeziru::Call& call, zeziru::Port&) { return install_extension(call.args); }

}  // namespace outputs
