// The DXF and GenCAD file verbs: the board model and its pours go to the
// engine's writers, whose texts are written into the output folder.
#include "outputs/manufacturing/writers.hpp"

#include <filesystem>
#include <system_error>

#include "files/bom/bom.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"

namespace manufacturing {
namespace {

using nlohmann::json;

constexpr std::string_view kGencadHint =
    "GenCAD 1.4 written from the board model by the standard's shared writer (Zeziru has no GenCAD exporter): "
    "outline, pads, padstacks, a shape per footprint, components, signals and routes, in inches. Ask the fixture or "
    "assembly house which options it needs; uniquePins is the common one.";
constexpr std::string_view kDxfHint =
    "Written from the board model by the standard's shared writer: the outline, tracks, arcs, pads, vias and the "
    "poured copper on each layer (texts are not drawn). Edge.Cuts with contours:true is one closed polyline, what CAM "
    "and laser tools want. Layers: Edge.Cuts, F.Cu, In<n>.Cu, B.Cu, F.SilkS, B.SilkS, F.Mask, B.Mask, F.Paste, "
    "B.Paste, Mechanical<n>, or Zeziru's L<id>.";

// The refusal of an output path by the seam's check; none when it may be written.
std::optional<json> output_refusal(const WriterIo& io, const std::string& path, const json& args,
                                   std::string_view format) {
  if (!io.check_output) return std::nullopt;
  // Both exports share this check, each passing the single extension it writes, ".dxf" or ".cad",
  // along with the caller's own overwrite flag.
  return io.check_output(path, {.overwrite = support::flag_on(args, "overwrite"), .formats = {format}});
}

json write_failed(std::string error) {
  return {{"success", false}, {"errorCode", "write_failed"}, {"error", std::move(error)}};
}

// The options a verb accepts but does not apply, named when they are true.
json options_not_applied(const json& args, std::initializer_list<std::string_view> keys) {
  json out = json::array();
  for (const auto key : keys) {
    // An option that is absent or false asked for nothing, so it goes unreported: {"titleBlock":
    // true, "useDrillOrigin": false} gives ["titleBlock"].
    if (support::true_member(args, key)) out.push_back(key);
  }
  return out;
}

// The output folder: `outputDir` when given, else `fallback` (a folder or a
// subfolder of the board file's folder), created with its parents.
std::expected<std::string, json> output_folder(const json& args, const std::string& fallback, const WriterIo& io) {
  // The folder stays in the caller's path form here. The hooks turn it into a host path
  // themselves, and the same text goes back in the reply.
  std::string folder = support::arg_text(args, "outputDir").value_or(fallback);
  if (auto error = io.make_folder(folder)) return std::unexpected(write_failed(std::move(*error)));
  return folder;
}

// What the writer warns of (an empty file and why, parts that share a
// designator) reaches the caller as it gave it.
void pass_warnings(const json& written, json& reply) {
  // The key is set only for an array, so a reply without warnings has no "warnings" member at all,
  // unlike the members that are filled with null when the writer gave none.
  if (const json* warnings = support::member(written, "warnings"); warnings && warnings->is_array()) {
    reply["warnings"] = *warnings;
  }
}

}  // namespace

WriterIo writer_io(zeziru::Port& port) {
  // The port is held by reference and must outlive the returned WriterIo. The lambdas capture
  // nothing, and the two writer pointers keep their default initializers, which are the engine's
  // own writers.
  return {port,
          [](const std::string& folder) -> std::optional<std::string> {
            const auto host = support::host_path(folder, true);
            // A path that can't be mapped is reported as text, just like a system error, so
            // output_folder wraps both the same way.
            if (!host) return support::text_member(host.error(), "error");
            std::error_code ec;
            std::filesystem::create_directories(*host, ec);
            // The error code decides, not the returned bool: create_directories also returns false
            // when the folder already exists, which is no failure here. Passing the code also
            // keeps a file system error from being thrown.
            if (ec) return ec.message();
            return std::nullopt;
          },
          [](const std::string& path, std::string_view bytes) -> std::optional<std::string> {
            const auto host = support::host_path(path, true);
            if (!host) return support::text_member(host.error(), "error");
            auto written = support::write_file_atomic(*host, bytes);
            if (!written) return written.error();
            return std::nullopt;
          },
          [](const std::string& path, const support::OutputRule& rule) -> std::optional<json> {
            // Only the refusal is of interest. The checked path is dropped, and write_file maps
            // the same text again when it writes.
            auto checked = support::output_path(path, rule);
            if (!checked) return std::move(checked.error());
            return std::nullopt;
          }};
}

std::expected<BoardForWriter, json> board_for_writer(const json& args, zeziru::Port& io) {
  // Without `filePath` the board that is already open is used. The open has to come before the
  // model read, or the model would describe the previous board.
  if (const auto path = support::arg_text(args, "filePath")) {
    if (auto failure = io.open_document(*path, pcb::kOpenBoardTimeout)) return std::unexpected(std::move(*failure));
  }
  json model = pcb::routing_state(json::object(), io);
  const json* file = support::member(model, "file");
  // The file path is the test of a usable model, because both exports derive the output name and
  // the default folder from it. A failed read has no separate branch: a reply that names no file
  // is handed back whole as the answer.
  if (!file || !file->is_string() || file->get_ref<const std::string&>().empty()) {
    return std::unexpected(std::move(model));
  }
  // Copied out before the model is moved away, since `file` points into it.
  std::string path = file->get<std::string>();
  return BoardForWriter{std::move(model), std::move(path)};
}

std::string board_file_stem(std::string_view path) {
  const std::string_view name = support::path_file_name(path);
  if (name.empty()) return "board";
  // Only the last dot counts, and a leading dot is part of the name: "main.v2.pcb" gives
  // "main.v2", while ".pcb" stays ".pcb".
  const auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

json export_dxf_reply(const json& args, const WriterIo& io) {
  const json* layers = support::member(args, "layers");
  // Checked before the port is touched, so a request without layers neither opens a board nor
  // reads one.
  if (!layers || !layers->is_array() || layers->empty()) {
    return {{"success", false},
            {"errorCode", "bad_args"},
            {"error", R"(layers is required: ["Edge.Cuts", "F.Cu", ...])"},
            {"_hint", "Edge.Cuts with contours:true is the enclosure drawing."}};
  }
  auto board = board_for_writer(args, io.port);
  if (!board) return std::move(board.error());
  // A failed pour read still goes to the writer, which then draws the polygons as drawn.
  const json input = {{"board", std::move(board->model)}, {"pours", pcb::pour_state(io.port)}, {"args", args}};
  json written = io.dxf_writer(input);
  const json* files = support::member(written, "files");
  // Without "files" the writer's reply is itself the answer, returned before any folder is
  // created.
  if (!files) return written;

  // DXF files go by default to a "DXF" subfolder beside the board file, as there may be one per
  // layer; the single GenCAD file goes right beside the board.
  const auto folder =
      output_folder(args, support::join_path_text(bom::parent_folder_text(board->file), "DXF"), io);
  if (!folder) return folder.error();
  const std::string stem = board_file_stem(board->file);
  json out_files = json::array();
  // Both loops below build the path here, so the path that was judged is the one written. For the
  // board "main.pcb" a file named "F_Cu.dxf" becomes "main-F_Cu.dxf".
  const auto path_of = [&](const json& file) {
    const json* name = support::member(file, "name");
    return support::join_path_text(
        *folder, stem + "-" + (name && name->is_string() ? name->get<std::string>() : std::string("layer.dxf")));
  };
  if (files->is_array()) {
    // Every layer's file is judged before the first is written.
    for (const json& file : *files) {
      if (auto refused = output_refusal(io, path_of(file), args, ".dxf")) return std::move(*refused);
    }
    for (const json& file : *files) {
      const std::string path = path_of(file);
      const json* text = support::member(file, "text");
      // The conditional yields a temporary string that lives until the call has returned, so the
      // view passed to the hook stays valid. A file without text is written empty.
      if (auto error = io.write_file(path, text && text->is_string() ? text->get_ref<const std::string&>() : "")) {
        // The first failure ends the export. Layers written before it stay in the folder, and the
        // error names the path that failed.
        return write_failed(path + ": " + *error);
      }
      out_files.push_back({{"entities", support::member_or_null(file, "entities")},
                           {"layer", support::member_or_null(file, "layer")},
                           {"path", path}});
    }
  }
  // "success" is the writer's own verdict here, whereas the GenCAD reply sets it itself. Members
  // the writer left out become null, so the reply keeps the same keys.
  json reply = {{"_hint", kDxfHint},
          {"files", std::move(out_files)},
          {"optionsNotApplied", options_not_applied(args, {"titleBlock", "useDrillOrigin"})},
          {"outputDir", *folder},
          {"poursAsDrawn", support::member_or_null(written, "poursAsDrawn")},
          {"success", support::member_or_null(written, "success")},
          {"units", support::member_or_null(written, "units")},
          {"unknownLayers", support::member_or_null(written, "unknownLayers")},
          {"windowEtiquette", "background"},
          {"writtenFrom", support::member_or_null(written, "writtenFrom")}};
  pass_warnings(written, reply);
  return reply;
}

json export_gencad_reply(const json& args, const WriterIo& io) {
  auto board = board_for_writer(args, io.port);
  if (!board) return std::move(board.error());
  const std::string stem = board_file_stem(board->file);
  // Unlike the DXF writer, which gets the arguments whole, this one gets just a title and
  // uniquePins, the latter always as a boolean.
  const json input = {{"board", std::move(board->model)},
                      {"args", {{"title", stem}, {"uniquePins", support::true_member(args, "uniquePins")}}}};
  json written = io.gencad_writer(input);
  const json* text = support::member(written, "text");
  // A reply without text is the writer's own answer and goes back unchanged, with no folder made
  // and no path judged.
  if (!text || !text->is_string()) return written;

  const auto folder = output_folder(args, bom::parent_folder_text(board->file), io);
  if (!folder) return folder.error();
  const std::string path = support::join_path_text(*folder, stem + ".cad");
  if (auto refused = output_refusal(io, path, args, ".cad")) return std::move(*refused);
  if (auto error = io.write_file(path, text->get_ref<const std::string&>())) return write_failed(path + ": " + *error);
  // Reaching this point means the text was produced and written, since every failure has returned
  // earlier; hence the fixed true.
  json reply = {{"_hint", kGencadHint},
          {"counts", support::member_or_null(written, "counts")},
          {"file", path},
          {"optionsNotApplied", options_not_applied(args, {"useDrillOrigin", "flipBottomPads"})},
          {"success", true},
          {"units", support::member_or_null(written, "units")},
          {"windowEtiquette", "background"},
          {"writtenFrom", support::member_or_null(written, "writtenFrom")}};
  pass_warnings(written, reply);
  return reply;
}

}  // namespace manufacturing
