// Layer pictures: a preset or the caller's layers printed by Zeziru as one
// composite print fitted to an A4 landscape page (of the outline plus 1 mm,
// or of the whole design), rendered to PNG at the width the dpi gives.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "board/design/design.hpp"
#include "board/fab/fab.hpp"
#include "eda_base/jsonio.hpp"
#include "outputs/render/render.hpp"
#include "board/pcb/pcb.hpp"
#include "files/schdoc/schdoc.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace render {
namespace {

// Bounds and default for the dpi argument. The dpi sets the picture's width through the long side
// of the A4 page, and that width has bounds of its own below.
constexpr std::int64_t kMinDpi = 50;
constexpr std::int64_t kMaxDpi = 1200;
constexpr std::int64_t kDefaultDpi = 300;
constexpr std::int64_t kMinWidthPx = 200;
constexpr std::int64_t kMaxWidthPx = 12000;
constexpr double kA4LandscapeInches = 11.69;
// Seconds allowed for making the board current before its stack or outline is read.
constexpr std::uint64_t kOpenTimeoutSecs = 60;

constexpr std::string_view kHint =
    "Zeziru's composite print of these layers, the board's outline plus 1 mm (area:\"extent\" prints every object), "
    "fitted to an A4 landscape page and rendered by Windows: no window opens. Inner layers appear only when listed "
    "in layers; mirror draws the board as seen from below.";


// "L" and a decimal integer with an optional sign: Zeziru's own layer id.
std::optional<std::int64_t> own_layer_id(const json& element) {
  // Accepts "L33" as 33. A bare "L" is refused by the length check, and a value that is not a
  // string gives none, so the caller can try this on any element.
  if (!element.is_string()) return std::nullopt;
  const std::string& text = element.get_ref<const std::string&>();
  if (text.size() < 2 || text.front() != 'L') return std::nullopt;
  return schdoc::parse_int_text(std::string_view(text).substr(1));
}

// Converts millimetres to ten-thousandths of a mil, rounded to the nearest whole unit: 25.4 mm is
// 1000 mil or 10000000 units, and 1 mm is 393701.
std::int64_t zeziru_units(double mm) { return std::llround(mm / 25.4 * 1000.0 * 10000.0); }

// The answer to listPresets, built from the same table that the preset lookup uses, so the names
// shown are the ones accepted.
json presets_reply() {
  json presets = json::object();
  for (const LayerPreset& p : layer_presets()) {
    json layers = json::array();
    for (std::string_view l : p.layers) layers.push_back(l);
    presets[std::string(p.name)] = {{"description", p.description}, {"zeziruLayers", std::move(layers)}};
  }
  return {{"success", true}, {"presets", std::move(presets)}};
}

}  // namespace

// The table is built on the first call and lives until the program ends, so references into it
// stay valid. Names are matched exactly, case included. "all" must stay in it: it is the preset
// used when the caller names none, and without it such a call would be refused.
const std::vector<LayerPreset>& layer_presets() {
  static const std::vector<LayerPreset> kPresets = {
      {"all", "every outer layer: silkscreen, copper and the outline",
       {"TopOverlay", "TopLayer", "BottomLayer", "BottomOverlay", "MultiLayer", "Mechanical1"}},
      {"top_copper", "top copper and pads", {"TopLayer", "MultiLayer", "Mechanical1"}},
      {"bottom_copper", "bottom copper and pads", {"BottomLayer", "MultiLayer", "Mechanical1"}},
      {"top_silkscreen", "top silkscreen", {"TopOverlay", "Mechanical1"}},
      {"bottom_silkscreen", "bottom silkscreen", {"BottomOverlay", "Mechanical1"}},
      {"top_soldermask", "top solder mask openings", {"TopSolder", "Mechanical1"}},
      {"bottom_soldermask", "bottom solder mask openings", {"BottomSolder", "Mechanical1"}},
      {"top_paste", "top paste (the stencil)", {"TopPaste", "Mechanical1"}},
      {"bottom_paste", "bottom paste", {"BottomPaste", "Mechanical1"}},
      {"outline", "the board outline", {"Mechanical1", "KeepOutLayer"}},
      {"drill", "the drill drawing", {"DrillDrawing", "Mechanical1"}},
      {"assembly_top", "top assembly: silkscreen, pads and outline", {"TopOverlay", "MultiLayer", "Mechanical1"}},
      {"assembly_bottom", "bottom assembly", {"BottomOverlay", "MultiLayer", "Mechanical1"}},
      {"fabrication", "outline, drill drawing and pads", {"Mechanical1", "DrillDrawing", "MultiLayer"}},
  };
  return kPresets;
}

// Turns a layer number into the name the print expects. Numbers 1 to 74 all have a name; others
// give none, which render_board_layers reports as a bad argument.
std::optional<std::string> zeziru_layer_name(std::int64_t n) {
  switch (n) {
    case 1: return "TopLayer";
    case 32: return "BottomLayer";
    case 33: return "TopOverlay";
    case 34: return "BottomOverlay";
    case 35: return "TopPaste";
    case 36: return "BottomPaste";
    case 37: return "TopSolder";
    case 38: return "BottomSolder";
    case 55: return "DrillGuide";
    case 56: return "KeepOutLayer";
    case 73: return "DrillDrawing";
    case 74: return "MultiLayer";
    default: break;
  }
  // The numbered families count from 1, so each range takes off the number just before its start:
  // 2 is MidLayer1, 39 is InternalPlane1, and 57 to 72 are Mechanical1 to Mechanical16.
  if (n >= 2 && n <= 31) return "MidLayer" + std::to_string(n - 1);
  if (n >= 39 && n <= 54) return "InternalPlane" + std::to_string(n - 38);
  if (n >= 57 && n <= 72) return "Mechanical" + std::to_string(n - 56);
  return std::nullopt;
}

// The rectangle to print, in the units of zeziru_units, or none when the model has no usable
// outline. None is no error: the caller then prints the whole design.
std::optional<std::array<std::int64_t, 4>> board_print_area(const json& model) {
  const json* outline = support::member(model, "outline");
  if (outline == nullptr || !outline->is_array()) return std::nullopt;
  const auto& items = outline->get_ref<const json::array_t&>();
  std::size_t points = 0;
  // The call moves pos on by itself, hence the empty step. Fewer than three vertices enclose no
  // area, so such an outline is not used.
  for (std::size_t pos = 0; design::next_numeric_pair(items, pos);) ++points;
  if (points < 3) return std::nullopt;
  // The box of the vertices with the arc edges, so that a bulging arc is not cut.
  const auto box = fab::outline_points_and_bounds(model);
  if (!box) return std::nullopt;
  // The margin of 1 mm is added before the conversion: a board from 0 to 100 mm in x is printed
  // from -1 to 101 mm, which is -393701 to 39763780 units.
  return std::array<std::int64_t, 4>{zeziru_units((*box)[0] - 1.0), zeziru_units((*box)[1] - 1.0),
                                     zeziru_units((*box)[2] + 1.0), zeziru_units((*box)[3] + 1.0)};
}

// Prints the chosen layers as one page and renders it. Everything that can be refused from the
// arguments, the layer names and both output paths, is settled before the export is called. The
// list of presets and the svg refusal come even before require_project, so they need neither a
// ready Zeziru nor a board.
json render_board_layers(const json& args, const BoardPictureServices& io) {
  if (support::true_member(args, "listPresets")) return presets_reply();
  if (const json* format = support::member(args, "format"); format != nullptr && *format == "svg") {
    return failure_reply("not_supported", "Zeziru prints to PDF here and Windows renders it to PNG: svg is not made (format png)");
  }
  auto found = require_project(args, io);
  if (!found) return std::move(found.error());

  // The board is made current and read only when a step needs it: the layer
  // names of its stack, or its outline.
  std::optional<json> model;
  // Opens the board and reads its state on the first call, then gives the held result.
  // open_document yields a value when it fails; that is held as a null model, so a failed open is
  // not tried a second time and later calls get a null pointer again.
  const auto board_model = [&]() -> const json* {
    if (!model) {
      model = io.open_document(found->board, kOpenTimeoutSecs) ? json() : io.routing_state(json::object());
    }
    return model->is_null() ? nullptr : &*model;
  };

  std::string preset_name;
  std::vector<std::string> layers;
  // A layers array takes precedence over preset, even when it is empty; a layers value of another
  // type is ignored and the preset counts.
  if (const json* listed = support::member(args, "layers"); listed != nullptr && listed->is_array()) {
    (void)board_model();  // refreshes the calling thread's copper layer names
    for (const json& element : *listed) {
      // Copper names are tried first, after the refresh above, and then Zeziru's own ids. One
      // element that gives no number, or a number without a name such as L99, refuses the whole
      // call, so no picture silently lacks a layer that was asked for.
      std::optional<std::int64_t> number = pcb::layer_number_from_arg(element);
      if (!number) number = own_layer_id(element);
      std::optional<std::string> name = number ? zeziru_layer_name(*number) : std::nullopt;
      if (!name) {
        return schwire::bad_args_reply_owned("layer " + eda_checks::jsonio::dump(element) +
                                             ": a copper name (F.Cu, In1.Cu, B.Cu) or Zeziru's own id (L33 is the "
                                             "top silkscreen)");
      }
      layers.push_back(std::move(*name));
    }
    preset_name = "custom";
  } else {
    // A preset that is missing or is not a string means "all"; an unknown name is refused rather
    // than replaced by the default.
    const json* preset_arg = support::member(args, "preset");
    preset_name = preset_arg != nullptr && preset_arg->is_string() ? preset_arg->get<std::string>() : "all";
    const auto& presets = layer_presets();
    const auto preset = std::ranges::find(presets, std::string_view(preset_name), &LayerPreset::name);
    if (preset == presets.end()) return schwire::bad_args_reply_owned("preset " + preset_name + ": listPresets:true names them");
    layers.assign(preset->layers.begin(), preset->layers.end());
  }

  const std::int64_t dpi = clamped_int_arg(args, "dpi", kDefaultDpi, kMinDpi, kMaxDpi);
  // The page's long side in pixels: 300 dpi gives 3507. At 1200 dpi it would be 14028, which is
  // cut to 12000, so the dpi in the reply can be higher than the picture really has.
  const std::int64_t width_px =
      std::clamp<std::int64_t>(std::llround(static_cast<double>(dpi) * kA4LandscapeInches), kMinWidthPx, kMaxWidthPx);

  std::string png;
  if (auto given = support::arg_text(args, "outputPath")) {
    // The PDF goes beside the PNG under the PNG's name: a .pdf name would be both.
    if (eda_checks::text::ascii_lower(support::path_text(support::utf8_path(*given).extension())) == ".pdf") {
      return schwire::bad_args_reply("outputPath is the PNG to write: give it a .png name");
    }
    png = *given;
  } else {
    // Without outputPath the name joins the board and the preset: amp.PcbDoc with top_copper gives
    // amp-top_copper.png. Caller's layers share the name "custom", so two different lists for one
    // board aim at the same file.
    std::string stem = support::path_file_stem(found->board);
    if (stem.empty()) stem = "board";
    png = support::join_path_text(output_dir(args, found->board), stem + "-" + preset_name + ".png");
  }
  // Derived from the PNG's path in both cases: plot.png is printed to plot.pdf in the same folder,
  // and a name without an extension gets .pdf added.
  const std::string pdf = support::path_text(support::utf8_path(png).replace_extension(".pdf"));
  // The picture and the print beside it are judged before anything is printed.
  const std::pair<const std::string*, std::string_view> outputs[] = {{&png, ".png"}, {&pdf, ".pdf"}};
  // Each path is judged by a rule for its own format, and the first refusal ends the call with
  // nothing printed.
  for (const auto& [path, format] : outputs) {
    if (auto refused = support::output_path(*path, support::output_rule(args, {format})); !refused) {
      return std::move(refused.error());
    }
  }
  std::error_code ec;
  const fs::path png_path = support::local_path(png);
  // A bare file name has no parent, and there is then no folder to make.
  if (png_path.has_parent_path()) fs::create_directories(png_path.parent_path(), ec);

  const bool mirror = support::true_member(args, "mirror");
  std::optional<std::array<std::int64_t, 4>> area;
  // Any area other than "extent", or none, asks for the board's rectangle. If the board cannot be
  // read or has no usable outline, area stays empty and the whole design is printed instead of
  // failing the call.
  if (const json* a = support::member(args, "area"); a == nullptr || *a != "extent") {
    if (const json* m = board_model()) area = board_print_area(*m);
  }

  // An empty area is passed as a null boardArea. The layers go over as names in the order the
  // caller or the preset listed them.
  json exported = io.export_pdf({{"projectPath", found->project},
                                 {"output", pdf},
                                 {"overwrite", support::flag_on(args, "overwrite")},
                                 {"board", true},
                                 {"boardLayers", layers},
                                 {"mirror", mirror},
                                 {"boardArea", area ? json(*area) : json()}});
  if (!support::true_member(exported, "success")) {
    json reply = failure_reply("print_failed", "Zeziru's board print wrote no PDF");
    reply["reply"] = std::move(exported);
    return reply;
  }
  // width_px lies between 200 and 12000 after the clamp, so the conversion to unsigned cannot
  // change it.
  const auto rendered = io.render(pdf, png, static_cast<std::uint64_t>(width_px));
  if (!rendered) return failure_reply("render_failed", rendered.error());
  // The pixel sizes are those the render script reports, not the width asked for. "area" tells
  // what was really printed, so a call that fell back to the whole design reads "extent" here.
  return {{"success", true},
          {"path", png},
          {"format", "png"},
          {"widthPx", support::member_or_null(*rendered, "width")},
          {"heightPx", support::member_or_null(*rendered, "height")},
          {"dpi", dpi},
          {"preset", preset_name},
          {"layers", layers},
          {"mirror", mirror},
          {"pdf", pdf},
          {"area", area ? "board" : "extent"},
          {"windowEtiquette", "background"},
          {"_hint", kHint}};
}

}  // namespace render
