// Output verbs: the OutJob run and the Gerber and BOM runs built on it, the
// checked manufacturing package, the single fabrication formats, the STEP
// export, and Zeziru's compile (with its ERC).
#include <nlohmann/json.hpp>

#include <array>

#include "outputs/manufacturing/manufacturing.hpp"
#include "outputs/outputs/outputs.hpp"
#include "board/pcb/pcb.hpp"
#include "schematic/sch/pdf.hpp"
#include "base/support/support.hpp"
#include "verbs/port.hpp"
#include "verbs/branches.hpp"
#include "verbs/writers.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs {
namespace {

using nlohmann::json;

// Each handler takes a Call and hands its arguments to the module that does the work, and the
// table at the end ties verb names to handlers. The seams built here give the manufacturing export
// its way to the board, the silkscreen verb, the OutJob run and the routing state. The Gerber and
// BOM runs fill in missing arguments and then share one OutJob run. Some handlers ask first
// whether Zeziru is ready and return the refusal unchanged; the others pass the arguments straight
// on.
manufacturing::ExportSeams live_export_seams() {
  return {live_board_io(),
          [](const json& args) { return dispatch_verb("silkscreen_prep", args); },
          [](const json& args) { return outputs::run_outjob(args); },
          [](const json& args) { return pcb::routing_state(args, live_board_io()); },
          manufacturing::zeziru_document_finder()};
}

json run_outjob(const Call& call) { return outputs::run_outjob(call.args); }

// The run of one surface with its default OutJob and medium filled in.
json surface_run(const Call& call, const std::string& default_outjob, std::string_view surface) {
  // Works on a copy, so the call keeps what the caller sent. Arguments that are not an object
  // count as empty, since the defaults below are set by key.
  json args = call.args.is_object() ? call.args : json::object();
  // Only a missing key gets the default: an outjobPath given as null or as an empty string goes on
  // as given.
  if (!args.contains("outjobPath")) args["outjobPath"] = default_outjob;
  if (!args.contains("medium")) args["medium"] = "Folder Structure";
  json reply = outputs::run_outjob(args);
  // Failed runs are marked with the surface too; a reply that is not an object passes through
  // unmarked, because a key cannot be set on it.
  if (reply.is_object()) reply["surface"] = surface;
  return reply;
}

json export_gerber(const Call& call) { return surface_run(call, zeziru::example_outjob_path(), "gerber"); }

json export_bom(const Call& call) {
  const std::string folder = support::join_path_text(zeziru::zeziru_examples_dir(), "Bluetooth Sentinel");
  return surface_run(call, support::join_path_text(folder, "Assembly.OutJob"), "bom");
}

json export_manufacturing(const Call& call) {
  // A value here is the finished refusal reply, so the export never starts and no seams are built.
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  return manufacturing::export_manufacturing(call.args, live_export_seams());
}

json export_dxf(const Call& call) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  return export_dxf_reply(call.args, live_writer_io());
}

json export_gencad(const Call& call) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  return export_gencad_reply(call.args, live_writer_io());
}

json export_pdf(const Call& call) { return sch::export_pdf(call.args); }

// compile and run_erc are one branch: the compile runs Zeziru's ERC.
json compile(const Call& call) { return outputs::compile(call.args); }
json export_step(const Call& call) { return outputs::export_step(call.args); }
json run_drc(const Call& call) { return outputs::run_drc(call.args); }

// The three single formats share one entry point and differ only in the format name passed to it.
json export_odb(const Call& call) { return manufacturing::export_format(call.args, "odb", live_export_seams()); }
json export_ipc2581(const Call& call) { return manufacturing::export_format(call.args, "ipc2581", live_export_seams()); }
json export_ipc356(const Call& call) { return manufacturing::export_format(call.args, "ipc356", live_export_seams()); }

constexpr std::array kBranches = {Branch{"compile", &compile},
                                  Branch{"export_bom", &export_bom},
                                  Branch{"export_dxf", &export_dxf},
                                  Branch{"export_gencad", &export_gencad},
                                  Branch{"export_gerber", &export_gerber},
                                  Branch{"export_ipc2581", &export_ipc2581},
                                  Branch{"export_ipc356", &export_ipc356},
                                  Branch{"export_manufacturing", &export_manufacturing},
                                  Branch{"export_odb", &export_odb},
                                  Branch{"export_pdf", &export_pdf},
                                  Branch{"export_step", &export_step},
                                  Branch{"run_drc", &run_drc},
                                  Branch{"run_erc", &compile},
                                  Branch{"run_outjob", &run_outjob}};

}  // namespace

namespace families {
// The span points at a constexpr array with static storage, so it stays valid for the whole run.
std::span<const Branch> outputs() { return kBranches; }
}  // namespace families

}  // namespace verbs
