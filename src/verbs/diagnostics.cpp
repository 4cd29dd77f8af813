// Diagnostics verbs: how long verbs take on this machine.
#include <nlohmann/json.hpp>

#include <array>

#include "branches.hpp"
#include "progress.hpp"

namespace verbs {
namespace {

nlohmann::json verb_times(const Call& call) { return progress::verb_times(call.args); }

constexpr std::array kBranches = {Branch{"verb_times", &verb_times}};

}  // namespace

std::span<const Branch> families::diagnostics() { return kBranches; }

}  // namespace verbs
