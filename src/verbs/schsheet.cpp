// Saved schematic sheets read without Zeziru.
#include <nlohmann/json.hpp>

#include <array>

#include "verbs/branches.hpp"
#include "schdoc/schdoc.hpp"

namespace verbs {
namespace {

nlohmann::json read_sheet_file(const Call& call) { return schdoc::read_sheet_file(call.args); }

constexpr std::array kBranches = {Branch{"read_sheet_file", &read_sheet_file}};

}  // namespace

namespace families {
std::span<const Branch> schsheet() { return kBranches; }
}  // namespace families

}  // namespace verbs
