// Service status verbs: what the service and the Zeziru instances around it
// are doing, without changing anything.
#include <nlohmann/json.hpp>

#include <array>

#include "branches.hpp"
#include "progress.hpp"

namespace verbs {
namespace {

nlohmann::json progress_branch(const Call&) { return progress::progress(); }

constexpr std::array kBranches = {Branch{"progress", &progress_branch}};

}  // namespace

std::span<const Branch> families::status() { return kBranches; }

}  // namespace verbs
