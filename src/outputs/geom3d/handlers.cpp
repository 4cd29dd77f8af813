// The 3D verbs' handlers. generate_body: the engine's body generator run on
// the caller's arguments (its name taken from the output path, loose top-level
// dimensions folded into dimensionsMm), its STEP text written to outputPath
// through a temporary file and a rename. import_step and export_3d through
// their seams; update_footprints_from_library against the open board.
#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>

#include "zeziru/agent/commands.hpp"
#include "board/fplayers/fplayers.hpp"
#include "libraries/footprint/fpupdate.hpp"
#include "outputs/geom3d/geom3d.hpp"
#include "eda_checks/eda_checks.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"

namespace geom3d {
namespace {

using nlohmann::json;

// The dimension keys a caller may give beside dimensionsMm, in reply order.
constexpr std::array<std::string_view, 18> kTopLevelDimensions = {
    "pins", "rows", "cols", "A", "A1", "b", "c", "D", "D1", "D2", "E", "E1", "E2", "e", "L", "L1", "H", "W"};

// The file name of a Windows or POSIX path without its last extension;
// "body" when the path ends in a separator.
std::string body_name(std::string_view path) {
  const std::string_view file = support::path_file_name(path);
  if (file.empty()) return "body";
  if (file == "." || file == "..") return std::string(file);
  const auto dot = file.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? file : file.substr(0, dot));
}

}  // namespace

json generate_body(const zeziru::Call& call, zeziru::Port&) {
  const json& args = call.args;
  const auto output = support::arg_text(args, "outputPath");
  if (!output) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "outputPath (.step) is required"}};
  }
  const support::OutputRule rule = support::output_rule(args, {".step", ".stp"}, true);
  if (auto refused = support::output_path(*output, rule); !refused) return std::move(refused.error());
  json engine_args = args;
  engine_args["name"] = body_name(*output);
  json dims = json::object();
  if (const auto it = args.find("dimensionsMm"); it != args.end() && it->is_object()) dims = *it;
  json from_top = json::array();
  for (const std::string_view key : kTopLevelDimensions) {
    const auto it = args.find(key);
    if (it != args.end() && it->is_number() && !dims.contains(key)) {
      dims[std::string(key)] = *it;
      from_top.push_back(key);
    }
  }
  if (!from_top.empty()) engine_args["dimensionsMm"] = std::move(dims);

  json reply = eda_checks::run("generate_body", json{{"args", std::move(engine_args)}});
  const auto text = reply.is_object() ? reply.find("text") : reply.end();
  if (!reply.is_object() || text == reply.end() || !text->is_string()) return reply;

  if (auto written = support::write_output_file(*output, text->get_ref<const std::string&>(), rule); !written) {
    return std::move(written.error());
  }
  reply.erase("text");
  reply["stepPath"] = *output;
  if (!from_top.empty()) reply["dimensionsFromTopLevel"] = std::move(from_top);
  reply["_hint"] =
      "The body is in the package's own frame (IPC-7351 zero orientation, pin 1 top-left, seated on z = 0), ready for "
      "zeziru_add_body {libraryPath, footprintName, step}. Compare bboxMm with the datasheet's body size before "
      "attaching it.";
  return reply;
}

// import_step reads the parts' bodies through the bodies verb on the board it made current.
json import_step(const zeziru::Call& call, zeziru::Port& port) { return import_step(call.args, port); }

json export_3d(const zeziru::Call& call, zeziru::Port&) { return export_3d(call.args, live_export_io()); }

json update_footprints_from_library(const zeziru::Call& call, zeziru::Port& port) {
  const footprint::UpdateIo io{
      [&port] { return port.require_ready(); },
      [&port](const std::string& path) { return port.open_document(path, std::chrono::seconds(60)); },
      [&port] { return pcb::routing_state(json::object(), port); },
      [](const json& args) { return fplayers::read_footprint(args); },
      [&port](const std::string& ref, const std::string& library, const std::string& footprint) {
        const agent::Command& command = agent::cmd::replace_fp;
        return port.call_agent({std::string(command.name),
                                {{"ref", ref}, {"libraryPath", library}, {"footprint", footprint}},
                                std::nullopt,
                                command.timeout});
      }};
  return footprint::update_footprints_from_library(call.args, io);
}

}  // namespace geom3d
