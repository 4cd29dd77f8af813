// A schematic drawn from a part list and its nets inside a project of its own
// making (buildschematic.cpp): the sheet script, the template by part count,
// the project file, the netlist comparison and the verb.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/pcb/pcb.hpp"

namespace pcb {

// Net name -> its pin texts ("U1.3"), both in byte order.
using NetSets = std::map<std::string, std::set<std::string>>;
// The sheet script (C lines, then P lines) and the netlist it must compile to.
struct SchematicScript {
  std::vector<std::string> lines;
  NetSets expected;
};
// The script of the parts and nets, or the bad_args reply.
std::expected<SchematicScript, nlohmann::json> schematic_script(const nlohmann::json& args);
// Zeziru's sheet template for a number of parts, with its size in mil.
struct SheetTemplate {
  std::string_view name;
  std::int64_t width_mil = 0;
  std::int64_t height_mil = 0;
};
SheetTemplate sheet_template(std::size_t parts);
// `projectPath`, else the .PrjPcb beside the sheet named after its stem.
std::string schematic_project_path(const nlohmann::json& args);
// The project file text (CRLF) listing the documents, given relative to its folder.
std::string schematic_project_text(std::string_view stem, std::span<const std::string> documents);
// The compared nets that differ ({net, missing, extra}), then the compiled
// nets of two pins or more not asked for ({net, unexpected}).
nlohmann::json netlist_mismatches(const NetSets& expected, const nlohmann::json& compiled_nets);
// The compile reply's messages whose class holds "error" in any case.
nlohmann::json compile_errors(const nlohmann::json& compile_reply);
// The seams of build_schematic: the port, and finding a file under
// Zeziru's documents folders and writing the project's manufacturing OutJob
// (its path, or the failure reply). Both are this verb's own: the port has neither.
struct SchematicIo {
  zeziru::Port& port;
  std::function<std::expected<std::string, std::string>(std::string_view relative)> find_template;
  std::function<std::expected<std::string, nlohmann::json>(const std::string& project, const std::string& board)>
      write_outjob;
};
// The verb after the readiness guard.
nlohmann::json build_schematic(const nlohmann::json& args, const SchematicIo& io);

}  // namespace pcb
