// Starting and closing Zeziru: both verbs forward their argument object to the
// service core's handlers and answer their replies unchanged.
#include <nlohmann/json.hpp>

#include <array>

#include "verbs/branches.hpp"
#include "misc/misc.hpp"

namespace verbs {
namespace {

nlohmann::json close(const Call& call) { return misc::close(call.args); }
nlohmann::json launch(const Call& call) { return misc::launch(call.args); }

constexpr std::array kBranches = {Branch{"close", &close}, Branch{"launch", &launch}};

}  // namespace

std::span<const Branch> families::application() { return kBranches; }

}  // namespace verbs
