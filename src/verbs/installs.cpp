// Installation verbs: the Zeziru extension's installer and its liveness ping.
// The STEP export and the KiCad import that go through the extension are
// answered with the output and project verbs.
#include <nlohmann/json.hpp>

#include <array>

#include "outputs/outputs.hpp"
#include "verbs/branches.hpp"

namespace verbs {
namespace {

using nlohmann::json;

json extension_ping(const Call&) { return outputs::extension_ping(); }
json install_extension(const Call& call) { return outputs::install_extension(call.args); }

constexpr std::array kBranches = {Branch{"extension_ping", &extension_ping},
                                  Branch{"install_extension", &install_extension}};

}  // namespace

namespace families {
std::span<const Branch> installs() { return kBranches; }
}  // namespace families

}  // namespace verbs
