// Document surfaces and the demo tour: the branches that route to the surface runners.
#include <nlohmann/json.hpp>

#include <array>

#include "branches.hpp"
#include "surfaces.hpp"

namespace verbs {
namespace {

nlohmann::json foreground(const Call& call) { return surfaces::foreground(call.args); }

constexpr std::array kBranches = {Branch{"foreground", &foreground}};

}  // namespace

std::span<const Branch> families::surfaces() { return kBranches; }

}  // namespace verbs
