// Document surfaces and the demo tour: the branches that route to the surface runners.
#include <nlohmann/json.hpp>

#include <array>

#include "branches.hpp"
#include "surfaces.hpp"

namespace verbs {
namespace {

nlohmann::json foreground(const Call& call) { return surfaces::foreground(call.args); }

nlohmann::json save(const Call& call) { return surfaces::save(call.args); }

constexpr std::array kBranches = {Branch{"foreground", &foreground}, Branch{"save", &save}};

}  // namespace

std::span<const Branch> families::surfaces() { return kBranches; }

}  // namespace verbs
