// Schematic sheets in projects: saved sheets read without Zeziru and the
// documents' parameters (the other sheet verbs are handlers of the hier and
// schwire modules).
#include <nlohmann/json.hpp>

#include <array>

#include "verbs/branches.hpp"
#include "files/schdoc/schdoc.hpp"
#include "verbs/sch_parts.hpp"

namespace verbs {
namespace {

nlohmann::json read_sheet_file(const Call& call) { return schdoc::read_sheet_file(call.args); }

constexpr std::array kBranches = {Branch{"read_sheet_file", &read_sheet_file}, Branch{"doc_params", &doc_params_verb}};

}  // namespace

namespace families {
std::span<const Branch> schsheet() { return kBranches; }
}  // namespace families

}  // namespace verbs
