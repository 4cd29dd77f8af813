// Document surfaces and the demo tour: the branches that route to the surface runners.
#include <nlohmann/json.hpp>

#include <array>

#include "branches.hpp"
#include "surfaces.hpp"

namespace verbs {
namespace {

nlohmann::json foreground(const Call& call) { return surfaces::foreground(call.args); }

nlohmann::json save(const Call& call) { return surfaces::save(call.args); }
// open_document and open_project share one branch: the two names answer alike.
nlohmann::json open_document(const Call& call) { return surfaces::open_document(call.args); }

constexpr std::array kBranches = {Branch{"foreground", &foreground}, Branch{"open_document", &open_document},
                                  Branch{"open_project", &open_document}, Branch{"save", &save}};

}  // namespace

std::span<const Branch> families::surfaces() { return kBranches; }

}  // namespace verbs
