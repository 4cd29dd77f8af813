// The panel verb: routes to the service core's panel handler.
#include <nlohmann/json.hpp>

#include <array>

#include "verbs/branches.hpp"
#include "misc/misc.hpp"

namespace verbs {
namespace {

nlohmann::json panel(const Call& call) { return misc::panel(call.args); }

constexpr std::array kBranches = {Branch{"panel", &panel}};

}  // namespace

std::span<const Branch> families::panel() { return kBranches; }

}  // namespace verbs
