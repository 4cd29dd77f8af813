// Wires the seams through which a lower layer calls back up, before main runs:
// the agent's round trip starts and recovers its loop through the life cycle,
// the schematic verbs save their sheet through the save verb, and the PDF
// export runs its OutJob through the outputs layer.
// This file is linked as an object into every program that links
// ferrolink_core (see src/CMakeLists.txt), so no program runs without it.
#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "outputs/manufacturing/manufacturing.hpp"
#include "outputs/outputs/outputs.hpp"
#include "schematic/sch/pdf.hpp"
#include "schematic/sch/sch.hpp"
#include "projects/surfaces/surfaces.hpp"

namespace service {
namespace {

struct Wiring {
  Wiring() {
    agent::set_healing({&lifecycle::agent_start, &lifecycle::agent_recover_jump_b});
    sch::set_saver(&surfaces::save);
    sch::PdfServices pdf;
    pdf.save = [](const nlohmann::json& args) { return surfaces::save(args); };
    pdf.run_outjob = [](const nlohmann::json& args) { return outputs::run_outjob(args); };
    pdf.template_output = [](std::string_view text, std::string_view type, std::size_t number) {
      return manufacturing::collect_outjob_outputs(manufacturing::parse_ini_sections(text), type, number);
    };
    pdf.set_record_field = [](std::string_view record, std::string_view key, std::string_view value) {
      return manufacturing::set_record_field(record, key, value);
    };
    sch::set_pdf_services(std::move(pdf));
  }
};
[[maybe_unused]] const Wiring g_wiring;

}  // namespace
}  // namespace service
