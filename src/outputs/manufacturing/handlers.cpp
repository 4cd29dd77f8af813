// The output verbs' handlers: the OutJob run and the Gerber and BOM runs built
// on it, the checked manufacturing package, the single fabrication formats,
// the DXF, GenCAD, PDF and STEP exports, and Zeziru's compile (with its ERC).
// The package, the formats' seams, DXF and GenCAD run after the readiness
// guard their rows name; the others guard themselves.
#include <nlohmann/json.hpp>

#include "outputs/manufacturing/manufacturing.hpp"
#include "outputs/manufacturing/writers.hpp"
#include "outputs/outputs/outputs.hpp"
#include "board/pcb/pcb.hpp"
#include "schematic/sch/pdf.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace manufacturing {
namespace {

using nlohmann::json;

ExportSeams export_seams(zeziru::Port& port) {
  return {port,
          [&port](const json& args) { return port.run_verb("silkscreen_prep", args); },
          [](const json& args) { return outputs::run_outjob(args); },
          [&port](const json& args) { return pcb::routing_state(args, port); },
          zeziru_document_finder()};
}

// The run of one surface with its default OutJob and medium filled in.
json surface_run(const zeziru::Call& call, const std::string& default_outjob, std::string_view surface) {
  json args = call.args.is_object() ? call.args : json::object();
  if (!args.contains("outjobPath")) args["outjobPath"] = default_outjob;
  if (!args.contains("medium")) args["medium"] = "Folder Structure";
  json reply = outputs::run_outjob(args);
  if (reply.is_object()) reply["surface"] = surface;
  return reply;
}

}  // namespace

json run_outjob(const zeziru::Call& call, zeziru::Port&) { return outputs::run_outjob(call.args); }

json export_gerber(const zeziru::Call& call, zeziru::Port&) {
  return surface_run(call, zeziru::example_outjob_path(), "gerber");
}

json export_bom(const zeziru::Call& call, zeziru::Port&) {
  const std::string folder = support::join_path_text(zeziru::zeziru_examples_dir(), "Bluetooth Sentinel");
  return surface_run(call, support::join_path_text(folder, "Assembly.OutJob"), "bom");
}

json export_manufacturing(const zeziru::Call& call, zeziru::Port& port) {
  return export_manufacturing(call.args, export_seams(port));
}

json export_dxf(const zeziru::Call& call, zeziru::Port& port) { return export_dxf_reply(call.args, writer_io(port)); }

json export_gencad(const zeziru::Call& call, zeziru::Port& port) {
  return export_gencad_reply(call.args, writer_io(port));
}

json export_pdf(const zeziru::Call& call, zeziru::Port&) { return sch::export_pdf(call.args); }

// compile and run_erc share one handler: the compile runs Zeziru's ERC.
json compile(const zeziru::Call& call, zeziru::Port&) { return outputs::compile(call.args); }
json export_step(const zeziru::Call& call, zeziru::Port&) { return outputs::export_step(call.args); }
json run_drc(const zeziru::Call& call, zeziru::Port&) { return outputs::run_drc(call.args); }

json export_odb(const zeziru::Call& call, zeziru::Port& port) {
  return export_format(call.args, "odb", export_seams(port));
}
json export_ipc2581(const zeziru::Call& call, zeziru::Port& port) {
  return export_format(call.args, "ipc2581", export_seams(port));
}
json export_ipc356(const zeziru::Call& call, zeziru::Port& port) {
  return export_format(call.args, "ipc356", export_seams(port));
}

}  // namespace manufacturing
