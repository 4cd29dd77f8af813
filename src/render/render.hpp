// Pictures made without a window: Zeziru prints to PDF, and the render script
// (one PowerShell script of the service, resources/render/render.ps1) turns a
// PDF page into a PNG with the Windows PDF renderer, comparing it with a
// baseline picture on request. Everything runs on the calling request thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schdoc/schdoc.hpp"
#include "schwire/schwire.hpp"

namespace render {

// The render script's text, UTF-8 with LF line ends. Its parameters: -Pdf,
// -Png, -Width, -PageIndex (default 0, negative counts from the end), and
// -Baseline with -Diff for a comparison. It prints one JSON line: width,
// height and renderer; compared, also driftPercent and either sizeChanged or
// changed with box.
std::string_view render_script();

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
// Library parts read from their saved files

// The footprint library beside a symbol library that holds a footprint: the
// first file of the folder, in the order the folder lists them, whose
// extension is "pcblib" (ASCII case aside) and that reads as a compound file
// with a stream whose first path component is the footprint's name (ASCII
// case aside). Its full path, or none.
std::optional<std::string> find_sibling_pcblib(std::string_view folder, std::string_view footprint);

// The footprint a library symbol names: in the first stream whose path ends in
// "Data" that holds the part's component record (RECORD 1, LIBREFERENCE equal
// to the part, ASCII case aside), the MODELNAME of the first record with
// RECORD 45 and MODELTYPE "PCBLIB" (ASCII case aside); none without one.
std::optional<std::string> symbol_footprint_model_name(const schdoc::CompoundFileStreams& streams,
                                                       std::string_view part);

}  // namespace render
