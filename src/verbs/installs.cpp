// The verbs about the Zeziru installation itself: its preferences, its
// extensions, its updates and its installation, and the Zeziru extension's
// installer and liveness ping. Each routes to its module with the caller's
// arguments unchanged and answers the module's reply. The STEP export and the
// KiCad import that go through the extension are answered with the output and
// project verbs.
#include <nlohmann/json.hpp>

#include <array>

#include "zeziru/install/install.hpp"
#include "desktop/installs/installs.hpp"
#include "outputs/outputs/outputs.hpp"
#include "zeziru/prefs/prefs.hpp"
#include "libraries/toolupdate/toolupdate.hpp"
#include "verbs/branches.hpp"

namespace verbs {
namespace {

using nlohmann::json;

json preferences(const Call& call) { return prefs::preferences(call.args); }
json extensions(const Call& call) { return prefs::extensions(call.args); }
// The two verbs that watch or start an installer read the installs afresh.
json tool_update(const Call& call) {
  installs::forget_zeziru_installs();
  toolupdate::Machine machine = toolupdate::live_machine();
  machine.close = [] { return dispatch_verb("close", json::object()); };
  return toolupdate::tool_update(call.args, machine);
}
json install(const Call& call) {
  installs::forget_zeziru_installs();
  return install::install(call.args);
}
json extension_ping(const Call&) { return outputs::extension_ping(); }
json install_extension(const Call& call) { return outputs::install_extension(call.args); }

constexpr std::array kBranches = {
    Branch{"preferences", &preferences},
    Branch{"extensions", &extensions},
    Branch{"tool_update", &tool_update},
    Branch{"install", &install},
    Branch{"extension_ping", &extension_ping},
    Branch{"install_extension", &install_extension},
};

}  // namespace

namespace families {
std::span<const Branch> installs() { return kBranches; }
}  // namespace families

}  // namespace verbs
