// Schematic sheets in projects: saved sheets read without Zeziru, the page and
// title block, the hierarchy, sheet symbols and new sheets.
#include <nlohmann/json.hpp>

#include <array>

#include "verbs/port.hpp"
#include "verbs/branches.hpp"
#include "routing/routing.hpp"
#include "hier/hier.hpp"
#include "schdoc/schdoc.hpp"
#include "schwire/library.hpp"
#include "verbs/sch_parts.hpp"

namespace verbs {
namespace {

nlohmann::json read_sheet_file(const Call& call) { return schdoc::read_sheet_file(call.args); }
nlohmann::json sch_page(const Call& call) { return hier::sch_page(call.args); }
nlohmann::json sch_hierarchy(const Call& call) { return hier::sch_hierarchy(call.args, hier::live_hierarchy_io()); }
nlohmann::json sch_sheet_symbol(const Call& call) { return hier::sch_sheet_symbol(call.args, live_project_io()); }
nlohmann::json sch_create(const Call& call) { return hier::sch_create(call.args, live_project_io()); }
nlohmann::json sch_sheet_pins(const Call& call) { return hier::sch_sheet_pins(call.args); }
nlohmann::json netlist(const Call& call) { return hier::netlist(call.args); }
nlohmann::json sch_reset_fields(const Call& call) { return schwire::sch_reset_fields(call.args); }
nlohmann::json sch_update_from_library(const Call& call) { return schwire::sch_update_from_library(call.args); }

constexpr std::array kBranches = {Branch{"read_sheet_file", &read_sheet_file}, Branch{"sch_page", &sch_page},
                                  Branch{"sch_hierarchy", &sch_hierarchy}, Branch{"sch_sheet_symbol", &sch_sheet_symbol},
                                  Branch{"sch_create", &sch_create}, Branch{"sch_sheet_pins", &sch_sheet_pins},
                                  Branch{"netlist", &netlist}, Branch{"doc_params", &doc_params_verb},
                                  Branch{"sch_reset_fields", &sch_reset_fields},
                                  Branch{"sch_update_from_library", &sch_update_from_library}};

}  // namespace

namespace families {
std::span<const Branch> schsheet() { return kBranches; }
}  // namespace families

}  // namespace verbs
