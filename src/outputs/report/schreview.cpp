// zeziru_schematic_review: the project's saved parts with their pins and the
// compiled netlist as the checks engine's input, the live drawing of each sheet
// as plain values beside it, handed to the engine's schematic review; the
// sheets it could not read and the project's compile errors added to the
// engine's answer.
#include <nlohmann/json.hpp>

#include <string>
#include <utility>

#include "board/hier/hier.hpp"
#include "files/inspect/inspect.hpp"
#include "board/pcb/pcb.hpp"
#include "files/schdoc/schdoc.hpp"
#include "eda_checks/schreview.hpp"
#include "schematic/schwire/schwire.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "outputs/report/review.hpp"

namespace report {

using nlohmann::json;

namespace {

using support::member_or_null;

}  // namespace

std::string sheet_file_name(std::string_view path) {
  std::string text(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // Searching for the last slash after the conversion lets one rule serve Windows and POSIX paths:
  // "boards\\psu\\Main.SchDoc" gives "Main.SchDoc". A name with no separator comes back whole, and
  // a path ending in a separator gives an empty string.
  const std::size_t cut = text.rfind('/');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

SchematicReviewIo live_schematic_review_io() {
  return {[](const json& args) { return schwire::read_sheet_dump(args); },
          [](const json& args) { return hier::netlist(args); },
          [](const json& input, const SchematicReviewIo::Drawings* drawings) {
            return eda_checks::schreview::schematic_review(input, drawings);
          }};
}

json schematic_review(const json& args, const SchematicReviewIo& io) {
  const auto project = support::arg_text(args, "projectPath");
  if (!project) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "projectPath (.PrjPcb) is required"}};
  }
  const auto bytes = support::read_caller_file(*project, {.absolute = false, .max_bytes = support::kMaxDocumentBytes});
  // An empty project file is refused like an unreadable one, so the steps below have bytes to
  // search for documents.
  if (!bytes || bytes->empty()) {
    return {{"success", false}, {"errorCode", "project_not_found"}, {"error", *project + " could not be read"}};
  }
  json sheets = json::array();
  for (std::string& document : pcb::project_document_paths(inspect::utf8_lossy(*bytes), support::path_folder_text(*project))) {
    // Lower-casing the path first makes ".SchDoc" and ".SCHDOC" both match; the project's other
    // documents are dropped.
    if (eda_checks::text::ascii_lower(document).ends_with(".schdoc")) sheets.push_back(std::move(document));
  }

  json parts = json::array();
  json unread = json::array();
  for (const json& sheet : sheets) {
    json read = schdoc::read_sheet_file({{"path", sheet}, {"pins", true}});
    const auto components = read.find("components");
    // The components array decides whether a sheet was read, not a success flag. A sheet with an
    // empty array therefore counts as read, and one that fails is recorded without stopping the
    // others.
    if (components != read.end() && components->is_array()) {
      for (json& part : *components) parts.push_back(std::move(part));
    } else {
      unread.push_back({{"sheet", sheet}, {"error", member_or_null(read, "error")}});
    }
  }

  SchematicReviewIo::Drawings drawings;
  const json* drawing = support::member(args, "drawing");
  // Drawings are on by default: only the JSON value false turns them off, so 0 or the string
  // "false" still leaves them on.
  if (drawing == nullptr || *drawing != false) {
    for (const json& sheet : sheets) {
      auto dump = io.read_dump({{"sheet", sheet}});
      if (dump) {
        const std::string name = sheet_file_name(sheet.get_ref<const std::string&>());
        drawings.push_back(schwire::sheet_description(name, *dump).drawing);
      } else {
        // The reason is stored under "drawing" here and under "error" above, which tells a failed
        // live dump from a failed file read. One sheet can have an entry of each kind.
        unread.push_back({{"sheet", sheet}, {"drawing", member_or_null(dump.error(), "error")}});
      }
    }
  }

  json netlist = io.netlist({{"projectPath", *project}});
  const json* compiled = support::member(netlist, "success");
  // Without a compiled netlist the engine is not run, and the netlist's own reply goes back
  // unchanged, without the unread sheets gathered so far.
  if (compiled == nullptr || *compiled != true) return netlist;

  json input = {{"sheetParts", std::move(parts)},
                {"netlist", {{"nets", member_or_null(netlist, "nets")}, {"names", member_or_null(netlist, "names")}}}};
  json reply = io.engine(input, drawings.empty() ? nullptr : &drawings);
  const json* success = support::member(reply, "success");
  // Only a successful reply gets the extra keys, so an engine failure reaches the caller as the
  // engine wrote it.
  if (reply.is_object() && success != nullptr && *success == true) {
    reply["sheets"] = std::move(sheets);
    reply["unreadSheets"] = std::move(unread);
    reply["compileErrors"] = member_or_null(netlist, "compileErrors");
  }
  return reply;
}

}  // namespace report
