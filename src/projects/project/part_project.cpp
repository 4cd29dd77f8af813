// One library part turned into a small project that shows it: the part found
// in its saved symbol library, a project made for it with both libraries
// listed, the symbol placed as U1, the board updated by Zeziru's change order,
// the part moved 5 mm in from the origin and an outline drawn round it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"
#include "zeziru/zeziru/port.hpp"

namespace project {
namespace {

namespace fs = std::filesystem;
using eda_checks::text::ends_with_ascii_nocase;
using eda_checks::text::iequals_ascii;
using nlohmann::json;

constexpr std::string_view kPartProjectHint =
    "A real project: the symbol on the sheet as U1, the footprint on the board by Zeziru's own change order, a board "
    "5 mm round the part. Show it with zeziru_show_schematic, zeziru_show_2d_board and zeziru_show_3d_board.";
constexpr double kMarginMm = 5.0;

json failure(std::string_view code, std::string error) {
  return {{"success", false}, {"errorCode", code}, {"error", std::move(error)}};
}

// Three decimals, halves away from zero.
constexpr auto& round_mm = eda_checks::round3;

// A missing or non-numeric member counts as 0, so a pad without sizes shrinks to its centre point
// instead of spoiling the box.
double number_or_zero(const json& obj, std::string_view key) {
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// A bare file name has no folder part; "." keeps the paths joined onto the result relative to the
// current folder.
std::string folder_of(std::string_view path) {
  std::string folder = support::path_folder_text(path);
  return folder.empty() ? std::string(".") : folder;
}

// Parses the streams whose path ends in "Data", in exactly that case, and stops at the first
// record that matches the part.
bool has_component(const schdoc::CompoundFileStreams& streams, std::string_view part) {
  for (const auto& [path, bytes] : streams) {
    if (!path.ends_with("Data")) continue;
    for (const schdoc::SchRecord& record : schdoc::parse_records(bytes)) {
      if (schdoc::is_component_named(record, part)) return true;
    }
  }
  return false;
}

// Whether the folder holds the project file of that name (ASCII case aside).
bool holds_project_file(const fs::path& folder, std::string_view file) {
  // A path that cannot be listed, such as a plain file, answers false, and the caller then refuses
  // to replace it.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (const fs::directory_entry& entry : it) {
    if (iequals_ascii(support::path_text(entry.path().filename()), file) && entry.is_regular_file(ec)) return true;
  }
  return false;
}

}  // namespace

// Checks the arguments, reads the library and looks for the symbol before it settles the
// footprint. A footprint or footprint library that cannot be found is no error here: the field
// stays empty and the caller decides. create_part_project refuses such a part, while
// export_library_part lists the footprint as missing.
std::expected<ResolvedPart, json> find_symbol_in_schlib(const json& args, const PartLookupIo& io) {
  const auto part = support::arg_text(args, "part");
  if (!part) return std::unexpected(bad_args_reply("part (the symbol's name) is required"));
  const auto library = support::arg_text(args, "libraryPath");
  if (!library || !ends_with_ascii_nocase(*library, ".schlib")) {
    return std::unexpected(bad_args_reply(
        "libraryPath (the .SchLib that holds the part) is required: Zeziru has no global library table to resolve a "
        "library id"));
  }
  const auto bytes = support::read_caller_file(
      *library, {.absolute = false, .max_bytes = support::kMaxDocumentBytes, .signature = schdoc::kCompoundSignature});
  // A failed read becomes a CompoundFile with an error text, so the one check below covers both an
  // unreadable file and a malformed one.
  const schdoc::CompoundFile file = bytes ? schdoc::read_compound_file(*bytes) : schdoc::CompoundFile{{}, "unread"};
  if (!file.ok()) return std::unexpected(failure("library_unreadable", *library + " could not be read"));
  if (!has_component(file.streams, *part)) {
    return std::unexpected(failure("symbol_not_found", *part + " is not in " + *library));
  }

  ResolvedPart resolved{*part, *library, support::arg_text(args, "footprint"), support::arg_text(args, "footprintLibrary")};
  // Empty text counts as not given, so that the lookups below can still fill the field.
  if (resolved.footprint && resolved.footprint->empty()) resolved.footprint.reset();
  if (resolved.footprint_library && resolved.footprint_library->empty()) resolved.footprint_library.reset();
  // The name has to be settled before the library, because the search beside the symbol library
  // goes by footprint name. Both lookups are optional callbacks, and what the caller named takes
  // precedence over them.
  if (!resolved.footprint && io.footprint_model_name) resolved.footprint = io.footprint_model_name(file.streams, *part);
  if (!resolved.footprint_library && resolved.footprint && io.sibling_pcblib) {
    resolved.footprint_library = io.sibling_pcblib(folder_of(*library), *resolved.footprint);
  }
  return resolved;
}

// "LM 358/A" becomes "LM_358_A-demo". Other characters pass through, so "A:B" gives "A:B-demo",
// which create_part_project then refuses as a file name.
std::string part_project_name(std::string_view part) {
  std::string name(part);
  std::ranges::replace_if(name, [](char c) { return c == ' ' || c == '/' || c == '\\'; }, '_');
  return name + "-demo";
}

// Pads at x -1 and 1, y 0, sized 0.6 by 0.5, span -1.6 to 1.6 and -0.5 to 0.5. That gives dx 6.6,
// dy 5.5, width 13.2 and height 11.
std::optional<PartFit> fit_part(const json& pads) {
  if (!pads.is_array() || pads.empty()) return std::nullopt;
  // The infinite starts let the first pad set all four bounds; the empty list was turned away
  // above, so none of them reaches the result.
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const json& pad : pads) {
    const double x = number_or_zero(pad, "x"), y = number_or_zero(pad, "y");
    const double w = number_or_zero(pad, "sizeX"), h = number_or_zero(pad, "sizeY");
    // The whole size is taken off, not half, so the edge of an unrotated 0.6 mm wide pad ends up
    // at least 5.3 mm from the outline.
    min_x = std::min(min_x, x - w);
    min_y = std::min(min_y, y - h);
    max_x = std::max(max_x, x + w);
    max_y = std::max(max_y, y + h);
  }
  // The shift brings the lower left corner of the box to (5, 5). The margin counts twice in the
  // size, once for each side.
  return PartFit{round_mm(kMarginMm - min_x), round_mm(kMarginMm - min_y), round_mm(max_x - min_x + 2 * kMarginMm),
                 round_mm(max_y - min_y + 2 * kMarginMm)};
}

// Everything that can be refused from the arguments and the library is checked before the disk is
// touched. Later failures do not undo earlier steps, so a project may remain on disk after a
// failed call.
json create_part_project(const json& args, zeziru::Port& port, const PartProjectIo& io) {
  if (auto refused = port.require_ready()) return std::move(*refused);
  auto found = find_symbol_in_schlib(args, io.lookup);
  if (!found) return std::move(found.error());
  const ResolvedPart& part = *found;
  if (!part.footprint || !part.footprint_library) {
    return failure("no_footprint",
                   "the part needs a footprint: name footprint and footprintLibrary, or give the symbol a PCB model");
  }

  const std::string name = support::arg_text(args, "projectName").value_or(part_project_name(part.part));
  const std::string output =
      support::arg_text(args, "outputDir").value_or(support::join_path_text(folder_of(part.library), "part-projects"));
  // The name becomes a folder that overwrite may delete with all its contents, so one such as ".."
  // must be refused before the path is built.
  if (!is_usable_file_name(name)) return failure("bad_args", name + " is not a usable file name");
  const std::string folder = support::join_path_text(output, name);
  const fs::path folder_path = support::local_path(folder);

  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link also counts as existing. Any
  // status other than not_found goes through the overwrite checks.
  if (fs::symlink_status(folder_path, ec).type() != fs::file_type::not_found) {
    if (!support::flag_on(args, "overwrite")) return failure("exists", folder + " exists: overwrite:true replaces it");
    // Only a part project is replaced: anything else at the path may be the
    // caller's own work, with unsaved edits open in Zeziru.
    if (!holds_project_file(folder_path, name + ".PrjPcb")) {
      return failure("exists", folder + " exists and holds no " + name +
                                   ".PrjPcb: overwrite replaces only a part project");
    }
    // Runs only after the project file check, since it discards unsaved edits. Closing comes
    // before deletion so that Zeziru does not keep documents open whose files are gone.
    port.run_verb("close_all_documents", {{"under", folder}, {"discardUnsaved", true}});
    fs::remove_all(folder_path, ec);
    if (ec) return failure("write_failed", ec.message());
  }
  fs::create_directories(support::local_path(output), ec);

  json created = port.run_verb("project_create", {{"parentDir", output}, {"name", name}, {"title", part.part + " demo"}});
  if (!support::true_member(created, "success")) return created;
  // The project path comes from the reply, but the sheet and board paths are built here, so they
  // must agree with the names project_create gives its files.
  const std::string project = support::json_text(support::member_or_null(created, "project"));
  const std::string sheet = support::join_path_text(folder, name + ".SchDoc");
  const std::string board = support::join_path_text(folder, name + ".PcbDoc");
  json steps = json::array({{{"project", project}}});

  // Both libraries join the project before the symbol is placed; a refusal ends the call with the
  // new project left in place.
  for (const std::string* document : {&part.library, &*part.footprint_library}) {
    if (auto refused = io.add_document(project, *document)) return std::move(*refused);
  }
  port.run_verb("open_document", {{"filePath", sheet}});
  const json placed = port.run_verb("sch_place_part", {{"sheet", sheet},
                                                       {"library", part.library},
                                                       {"symbol", part.part},
                                                       {"designator", "U1"},
                                                       {"x", 4000},
                                                       {"y", 4000},
                                                       {"footprint", *part.footprint},
                                                       {"pcbLib", *part.footprint_library}});
  // Logged before the success check, but a failed placement returns its own reply without `steps`
  // and carries the whole answer under `reply`.
  steps.push_back({{"symbolPlaced", support::member_or_null(placed, "success")},
                   {"detail", support::member_or_null(placed, "error")},
                   {"placement", support::member_or_null(placed, "placement")},
                   {"models", support::member_or_null(placed, "models")}});
  if (!support::true_member(placed, "success")) {
    json reply = failure("place_failed", "the symbol could not be placed");
    reply["reply"] = placed;
    reply["project"] = project;
    return reply;
  }

  const json updated = port.run_verb("update_pcb", {{"projectPath", project}, {"execute", true}});
  steps.push_back({{"updatePcb", support::member_or_null(updated, "executed")},
                   {"detail", support::member_or_null(updated, "error")}});
  // Only an explicit false counts as failure; a reply without the member passes. The value is
  // final here: a failed move or outline shows up only in `steps`.
  const bool success = !support::false_member(updated, "success");

  // open_document returns a refusal or nothing, so the empty result means the board is open. A
  // refusal skips the move, the outline and the save without changing `success`.
  if (!port.open_document(board, std::chrono::seconds(60))) {
    const json state = io.routing_state(json::object());
    // The pads are read after the board update, which is what puts the footprint there. Without
    // pads there is no fit, and the board is saved without a move or an outline.
    if (const auto fit = fit_part(support::member_or_null(state, "pads"))) {
      // The fit covers all pads in the state but only U1 moves, so the two agree as long as U1 is
      // the only part with pads on the board.
      const json moved = port.run_verb("move_parts", {{"parts", json::array({{{"ref", "U1"}, {"dx", fit->dx}, {"dy", fit->dy}}})}});
      steps.push_back({{"moved", support::member_or_null(moved, "success")}});
      // The rectangle can start at the origin because the move has already put the box 5 mm inside
      // it. Its size does not depend on the move, so the pads need not be read again.
      const json outline =
          port.run_verb("set_outline", {{"outline", {{"rect", {0, 0, fit->width, fit->height}}, {"cornerRadius", 1}}}});
      steps.push_back({{"outline", support::member_or_null(outline, "success")}});
    }
    port.run_verb("save", {{"filePath", board}});
  }
  return {{"success", success},   {"project", project}, {"schematic", sheet},
          {"board", board},       {"steps", std::move(steps)}, {"_hint", kPartProjectHint}};
}

}  // namespace project
