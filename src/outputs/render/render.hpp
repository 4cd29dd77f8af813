// Pictures made without a window: Zeziru prints to PDF, and the render script
// (one PowerShell script of the service, resources/render/render.ps1) turns a
// PDF page into a PNG with the Windows PDF renderer, comparing it with a
// baseline picture on request. Everything runs on the calling request thread.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/schdoc/schdoc.hpp"
#include "schematic/schwire/schwire.hpp"

namespace render {

// The render script's text, UTF-8 with LF line ends. Its parameters: -Pdf,
// -Png, -Width, -PageIndex (default 0, negative counts from the end), and
// -Baseline with -Diff for a comparison. It prints one JSON line: width,
// height and renderer; compared, also driftPercent and either sizeChanged or
// changed with box.
std::string_view render_script();

// {"success": false, "errorCode": code, "error": error}.
nlohmann::json failure_reply(std::string_view code, std::string_view error);
// The integer argument `key` clamped to [lo, hi]; `fallback` when it is absent
// or not a JSON integer (a fraction or a text counts as absent).
std::int64_t clamped_int_arg(const nlohmann::json& args, std::string_view key, std::int64_t fallback,
                             std::int64_t lo, std::int64_t hi);

// The folder of the render work folders, in the temporary folder.
std::string render_work_parent();

// Renders the last page of a PDF to a PNG of `width` pixels through the render
// script, run from a scratch folder of this call's own (removed afterwards).
// The script's JSON object, or the error text of the step that failed.
std::expected<nlohmann::json, std::string> run_render_script(const std::string& pdf, const std::string& png,
                                                            std::uint64_t width);

// ---------------------------------------------------------------------------
// Sheet pictures

// What the sheet render asks of the layers around it; the defaults are the
// live ones, tests give their own.
struct SheetRenderServices {
  std::function<std::expected<schwire::SheetDump, nlohmann::json>(const nlohmann::json& args)> read_sheet;
  std::function<nlohmann::json(const nlohmann::json& args)> export_pdf;  // {projectPath, output}
  std::function<std::expected<nlohmann::json, std::string>(std::string_view script,
                                                           const std::vector<std::string>& arguments)>
      run_script;
  std::function<void(const std::string& path)> close_document;  // answers ignored
  std::function<std::int64_t()> now_ms;                         // the Unix time in milliseconds
};
SheetRenderServices live_sheet_render_services();

// The first project file beside the sheet (in listing order) that lists it
// among its schematic documents, with the sheet's place among them.
std::optional<std::pair<std::string, std::size_t>> project_listing_sheet(std::string_view sheet);

// The number at an index of a JSON array; 0 past its end or for another value.
double array_number_or_zero(const nlohmann::json& array, std::size_t index);

// The sheet file's stem: its name without the text from its last "." on
// (a name whose only "." leads stays whole); "sheet" for a path without a name.
std::string sheet_name(std::string_view sheet);

// render_schematic: the sheet printed by Zeziru to PDF and rendered to PNG,
// kept as the baseline or compared with it.
nlohmann::json render_schematic(const nlohmann::json& args);
nlohmann::json render_schematic(const nlohmann::json& args, const SheetRenderServices& services);

// ---------------------------------------------------------------------------
// Board pictures: the 3D print and the composite print of chosen layers

// What the board pictures ask of the layers around them; the verb wiring
// fills the live ones, tests give their own.
struct BoardPictureServices {
  std::function<std::optional<nlohmann::json>()> ready;              // the readiness guard
  std::function<nlohmann::json(const nlohmann::json& args)> routing_state;  // the board model reply
  // None when Zeziru opened the document, else the failure reply.
  std::function<std::optional<nlohmann::json>(const std::string& path, std::uint64_t timeout_secs)> open_document;
  std::function<std::optional<std::string>(std::string_view document)> find_project;
  std::function<nlohmann::json(const nlohmann::json& args)> export_pdf;
  std::function<std::expected<nlohmann::json, std::string>(const std::string& pdf, const std::string& png,
                                                           std::uint64_t width)>
      render;
};

// The board and the project that lists it.
struct BoardProject {
  std::string board;
  std::string project;
};
// The readiness guard, the board (`filePath`, else the routing state's
// `file`) and the project beside it that lists it; else the reply to answer.
std::expected<BoardProject, nlohmann::json> require_project(const nlohmann::json& args,
                                                            const BoardPictureServices& io);
// `outputDir` as given, else the folder "render" beside the board.
std::string output_dir(const nlohmann::json& args, std::string_view board);
// The names of `keys` the arguments hold (whatever their value), in the keys' order.
std::vector<std::string> first_present_key(const nlohmann::json& args, std::span<const std::string_view> keys);

// render_board_3d: Zeziru's PCB 3D Print from the top or the bottom, printed
// to PDF and rendered to PNG.
nlohmann::json render_board_3d(const nlohmann::json& args, const BoardPictureServices& io);
// render_board: the 3D picture with `path`, the options it does not apply
// and, when `refs` is given, `framed` false.
nlohmann::json render_board(const nlohmann::json& args, const BoardPictureServices& io);

// One named set of Zeziru layers a layer picture draws.
struct LayerPreset {
  std::string_view name;
  std::string_view description;
  std::vector<std::string_view> layers;
};
// The 14 presets, "all" first.
const std::vector<LayerPreset>& layer_presets();
// Zeziru's name of a layer number (TopLayer, MidLayer1, ..., MultiLayer); none
// for a number without one.
std::optional<std::string> zeziru_layer_name(std::int64_t number);
// The print area of a board model: the outline's box (its arc edges sampled)
// grown by 1 mm, as left, bottom, right, top in 1/10000 mil; none for an
// outline of fewer than 3 points.
std::optional<std::array<std::int64_t, 4>> board_print_area(const nlohmann::json& model);

// render_board_layers: a preset or chosen layers as Zeziru's composite print
// on an A4 landscape page, rendered at a width that follows the dpi.
nlohmann::json render_board_layers(const nlohmann::json& args, const BoardPictureServices& io);

// ---------------------------------------------------------------------------
// Library part views

// What the library views ask of Zeziru and the layers around them.
struct LibraryViewServices {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<nlohmann::json(const nlohmann::json& args)> show_symbol;     // {libraryPath, symbolName}
  std::function<nlohmann::json(const nlohmann::json& args)> show_footprint;  // {libraryPath, footprintName}
  std::function<nlohmann::json(const nlohmann::json& args)> show_3d_chip;    // {libraryPath, footprintName}
  std::function<nlohmann::json(const nlohmann::json& args)> read_footprint;  // {libraryPath, name}
  std::function<std::optional<std::string>(std::string_view text)> decode_base64;
};

// The footprint name of a part's PCB model link in a symbol library: the
// first "Data" stream (in path order) whose component record names the part
// decides. None without one.
std::optional<std::string> symbol_footprint_model_name(const schdoc::CompoundFileStreams& streams,
                                                       std::string_view part);
// The first footprint library of the folder (by file name) whose top-level
// storages hold the footprint, names compared without ASCII case.
std::optional<std::string> find_sibling_pcblib(std::string_view folder, std::string_view footprint);

// The footprint of each part of a symbol library, looked up with the file
// read once and each footprint library of its folder read once, in the order
// of `parts`: (footprint name, footprint library) or none for each part.
struct PartFootprint {
  std::optional<std::string> footprint;
  std::optional<std::string> library;
};
std::vector<PartFootprint> symbol_part_footprints(std::string_view schlib, std::span<const std::string> parts);

// library_views: symbols, footprints and 3D views captured from Zeziru's
// library editors as PNG files.
nlohmann::json library_views(const nlohmann::json& args, const LibraryViewServices& io);

}  // namespace render
