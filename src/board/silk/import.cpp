// The artwork import: arguments, the writer, the dry run and the board edit.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "board/bodies/bodies.hpp"
#include "board/pcb/limits.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "board/silk/svgart.hpp"
#include "zeziru/zeziru/port.hpp"

namespace silk {
namespace {

using nlohmann::json;

// Places SVG artwork on a board as regions, each sent to edit_board as one text line. import_svg
// checks the position and width, has the checks engine turn the markup into regions, and checks
// the drawn size before it touches the board. A dry run ends there; otherwise readiness, the
// document, the board revision and the layer are settled in turn, and a refusal at any of them
// returns before the edit. The engine's figures are gathered once and serve both kinds of reply.
constexpr double kUnitsPerMm = 393700.78740157484;
constexpr std::uintmax_t kMaxSvgBytes = 64ull * 1024 * 1024;
constexpr std::string_view kDryRunHint = "Nothing changed. Call again without dryRun to place it.";
constexpr std::string_view kCopperHint = "On copper the artwork is graphics on the net given: run zeziru_run_drc.";

json bad_args(std::string_view error) { return {{"success", false}, {"errorCode", "bad_args"}, {"error", error}}; }

// mm to internal units, half away from zero, clipped to the 64-bit range.
std::int64_t units_of(const json& mm) {
  // A coordinate that is no number becomes 0. As an example of the scale, 0.1 mm gives 39370
  // units.
  if (!mm.is_number()) return 0;
  const double v = std::round(mm.get<double>() * kUnitsPerMm);
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so these cases are
  // settled before the cast. The bounds are 2^63, which a double holds exactly.
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::optional<std::int64_t> import_layer_number(std::string_view layer) { return pcb::board_layer_number(layer); }

// Layer 1, net GND and the points [0, 0] and [1, 0.1] give "Y|1|GND|0,0;393701,39370".
std::string region_line(std::int64_t layer, std::string_view net, const json& points) {
  std::string line = "Y|" + std::to_string(layer) + "|";
  for (const char c : net) {
    // A bar or line break inside the net name would shift the fields or split the line, so these
    // characters are dropped.
    if (c != '|' && c != '\r' && c != '\n') line += c;
  }
  line += '|';
  bool first = true;
  for (const json& p : points.is_array() ? points : json::array()) {
    if (!first) line += ';';
    first = false;
    // A malformed point still yields a pair: the missing coordinate is null, which units_of turns
    // into 0.
    const json x = p.is_array() && !p.empty() ? p[0] : json();
    const json y = p.is_array() && p.size() > 1 ? p[1] : json();
    line += std::to_string(units_of(x)) + "," + std::to_string(units_of(y));
  }
  return line;
}

json import_svg(const json& args, zeziru::Port& io, const std::function<std::optional<json>()>& ready) {
  // Inline markup wins; svgPath is read only when svg is absent.
  std::optional<std::string> svg = support::arg_text(args, "svg");
  if (!svg) {
    const std::optional<std::string> path = support::arg_text(args, "svgPath");
    if (!path) return bad_args("svgPath or svg is required");
    auto text = support::read_caller_file(*path, {.absolute = false, .max_bytes = kMaxSvgBytes});
    if (!text) {
      return {{"success", false},
              {"errorCode", "file_not_found"},
              {"error", *path + ": " + support::text_member(text.error(), "error")}};
    }
    svg = std::move(*text);
  }
  const json* at = support::member(args, "at");
  if (at == nullptr || !at->is_array() || at->size() != 2 || !(*at)[0].is_number() || !(*at)[1].is_number()) {
    return bad_args("at [x, y] in mm is required");
  }
  for (const json& v : *at) {
    // The check above has proved both entries to be numbers, so get cannot throw here.
    if (auto refused = pcb::coordinate_refusal("at", v.get<double>())) return std::move(*refused);
  }
  if (auto refused = pcb::size_refusal("widthMm", support::member(args, "widthMm"))) return std::move(*refused);
  const std::string layer = support::arg_text(args, "layer").value_or("F.SilkS");
  // The engine gets the caller's arguments with the layer default filled in, so the drawing and
  // the summary speak of the same layer.
  json writer_args = args;
  writer_args["at"] = json::array({(*at)[0], (*at)[1]});
  writer_args["layer"] = layer;
  json drawn = bodies::run_checks_engine("import_svg", {{"svg", *svg}, {"args", std::move(writer_args)}});
  // A failure from the engine goes back to the caller unchanged.
  if (!support::true_member(drawn, "success")) return drawn;
  // Artwork whose drawn size is no size (a circle of radius 1e300) or past
  // any board is refused before anything is drawn.
  const json* size = support::member(drawn, "sizeMm");
  const bool sized = size != nullptr && size->is_array() && std::ranges::all_of(*size, [](const json& v) {
    return v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() <= pcb::kMaxEditMm;
  });
  if (!sized) {
    return bad_args(fmt::format("the artwork's drawn size must be at most {} mm a side; give widthMm or scale to fit it",
                                pcb::kMaxEditMm));
  }

  json summary = {{"layer", layer}};
  // A key the engine left out appears as null, so the summary has the same keys each time.
  for (const char* key : {"polygons", "holes", "points", "sizeMm", "mirror", "skipped"}) {
    summary[key] = support::member_or_null(drawn, key);
  }
  if (support::true_member(args, "dryRun")) {
    summary["success"] = true;
    summary["dryRun"] = true;
    summary["_hint"] = kDryRunHint;
    return summary;
  }

  // Readiness is asked for only after the dry run has returned, so a preview works without it.
  if (auto refused = ready()) return std::move(*refused);
  json board_args = args;
  if (const std::optional<std::string> file_path = support::arg_text(args, "filePath")) {
    if (auto refused = io.open_document(*file_path, pcb::kOpenBoardTimeout)) return std::move(*refused);
    // The document is already open at this point, so the revision check receives the arguments
    // without the path.
    board_args.erase("filePath");
  }
  // This has to follow open_document, so that the check runs after any switch of document.
  auto board = pcb::check_board_revision(board_args, io);
  if (!board) return std::move(board.error());
  const std::optional<std::int64_t> number = import_layer_number(layer);
  if (!number) {
    return bad_args("layer " + layer +
                    ": F.SilkS, B.SilkS, F.Mask, B.Mask, a copper layer (F.Cu, In1.Cu, B.Cu) or Zeziru's L<id>");
  }
  const std::string net = support::arg_text(args, "net").value_or("");
  std::vector<std::string> lines;
  const json regions = support::member_or_null(drawn, "regions");
  for (const json& region : regions.is_array() ? regions : json::array()) {
    lines.push_back(region_line(*number, net, support::member_or_null(region, "points")));
  }
  json reply = pcb::edit_board(lines, *board, "import_svg", io);
  // A reply that is no object cannot take the summary's keys.
  if (!reply.is_object()) return reply;
  // Summary values replace reply values of the same name. The summary holds no success key on this
  // path, so the edit's own outcome stands.
  for (auto it = summary.begin(); it != summary.end(); ++it) reply[it.key()] = it.value();
  json ids = json::array();
  const json results = support::member_or_null(reply, "results");
  for (const json& r : results.is_array() ? results : json::array()) {
    // Each placed region is answered with its graphic line; its id is the one
    // the graphics list (and remove_graphics) gives it.
    if (r.is_string() && r.get_ref<const std::string&>().starts_with("ok:")) {
      // The three characters of "ok:" are cut off and the rest is parsed as a graphic line.
      ids.push_back(pcb::parse_board_graphic(std::string_view(r.get_ref<const std::string&>()).substr(3)).id);
    }
  }
  reply["ids"] = std::move(ids);
  // Layer numbers up to 32 get the copper hint, and so does any import that names a net.
  if (!net.empty() || *number <= 32) reply["_hint"] = kCopperHint;
  return reply;
}

}  // namespace silk
