// zeziru_board_report: collects the replies of the review, fab, assembly,
// signal and 3D verbs on one board, computes its copper balance, takes the
// board's picture from Zeziru's window, and writes the page beside the project.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/clocks/clocks.hpp"
#include "board/coppermap/coppermap.hpp"
#include "board/fab/fab.hpp"
#include "eda_base/jsonio.hpp"
#include "outputs/report/report.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "base/trace/trace.hpp"
#include "eda_base/rounding.hpp"

namespace report {
namespace {

using nlohmann::json;

// Goes to the relay as its seconds argument for the screenshot alone; the checks run before it
// take their time from their own code.
constexpr std::uint64_t kScreenshotSecs = 20;
// Points of board area, not a ratio of the two layers: shares of 60 and 41 percent differ by 19
// and pass, and a difference of exactly 20 still passes.
constexpr double kMaxPairDifference = 20;
constexpr std::string_view kBalancedHint = "Mirrored layers carry similar copper: the stack should stay flat through reflow.";
// The text spells out the limit held in kMaxPairDifference, so the two have to change together.
constexpr std::string_view kUnbalancedHint =
    "A mirrored pair differs by more than 20 points of copper: the board can bow or twist through reflow. Pour the "
    "lighter layer (zeziru_apply_pours, a GND pour or copper thieving), or ask the fab to add thieving on its side.";
constexpr std::string_view kReportHint =
    "report is a single HTML file (the board's picture embedded): open it in a browser or send it. Each section's "
    "verdict and rows come from the verb named in it: run that verb for the full reply.";

using eda_checks::round1;

// Base64 text alone (either alphabet, with padding) may stand in the page's
// attribute unescaped.
bool is_base64_text(const std::string& s) {
  // A data-URL prefix fails here, since ':' , ';' and ',' are outside the set, and so does a text
  // broken into lines.
  return std::ranges::all_of(s, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=' || c == '-' || c == '_';
  });
}

// Gives nothing as soon as one step yields nothing usable, so a missing picture never stops the
// report. It works on whichever board is current, which is why board_report calls it only once the
// wanted board is open.
std::optional<std::string> picture_of(const Io& io) {
  const json model = io.routing_state();
  const auto bounds = fab::outline_points_and_bounds(model);
  if (!bounds) return std::nullopt;
  const auto [x0, y0, x1, y1] = *bounds;
  // The margin is 5 percent of the longer side, applied to all four edges: an outline from 0,0 to
  // 100,60 gives m = 5 and a view from -5,-5 to 105,65.
  const double m = 0.05 * std::max(x1 - x0, y1 - y0);
  // The zoom has to come before the screenshot, which shows the window as it then stands. Its
  // reply is not read.
  io.zoom_to({{"rect", json::array({x0 - m, y0 - m, x1 + m, y1 + m})}});
  const auto window = io.main_window();
  // The pointer reaches into window, so window has to stay in scope until the relay call has used
  // the handle.
  const json* hwnd = window ? support::member(*window, "hwnd") : nullptr;
  if (hwnd == nullptr || !hwnd->is_number_integer()) return std::nullopt;
  const json shot = io.relay("desktop_screenshot_base64", {{"hwnd", *hwnd}}, kScreenshotSecs);
  // The relay's picture is taken from "image", and from "base64" only when "image" is absent; an
  // "image" that is not a text ends the search.
  const json* image = support::member(shot, "image");
  if (image == nullptr) image = support::member(shot, "base64");
  if (image == nullptr || !image->is_string()) return std::nullopt;
  const std::string& text = image->get_ref<const std::string&>();
  if (!is_base64_text(text)) return std::nullopt;
  return text;
}

// A Windows or POSIX path's file stem (text made valid UTF-8), or "board".
std::string board_name_of(const std::string& pcb_path) {
  // Only the last extension is cut: "C:\work\amp.v2.PcbDoc" becomes "amp.v2". A name that starts
  // with its only dot is kept whole, and a path ending in a separator leaves nothing, which gives
  // "board".
  std::string name = pcb_path;
  if (const auto sep = name.find_last_of("\\/"); sep != std::string::npos) name = name.substr(sep + 1);
  if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  name = eda_checks::jsonio::lossy_utf8(name);
  return name.empty() ? "board" : name;
}

// The folder of a project path ("" when it has none), with its separator kept.
std::string report_path(const std::string& project, const std::string& board) {
  // For the project "C:\work\amp.PrjPcb" and the board "amp" this gives "C:\work\amp report.html";
  // a project without a folder gives the bare file name.
  const auto sep = project.find_last_of("\\/");
  if (sep == std::string::npos) return board + " report.html";
  return project.substr(0, sep + 1) + board + " report.html";
}

}  // namespace

// Draws the board and its copper as grids of cells, counts the copper cells of each layer against
// those of the board, then compares the layers in mirrored pairs from the outside in.
json copper_balance(const coppermap::CopperInputs& in) {
  const double cell = eda_checks::coppermap::read_resolution_mm(json::object());
  const coppermap::CopperShapes shapes = coppermap::build_copper_shapes(in.board, in.zones, in.layers, cell, std::nullopt);
  // Turns cell counts into square millimetres: with a cell of 0.2 mm, 1000 cells make 40 mm2.
  const double area = shapes.cell * shapes.cell;
  const std::uint64_t board_cells = eda_checks::coppermap::copper_cells(shapes.boardMask);
  // A mask without cells would divide by zero; with 1 as the least divisor the shares stay finite.
  const double divisor = static_cast<double>(std::max<std::uint64_t>(board_cells, 1));
  json layers = json::array();
  // Holds one unrounded share per layer in stack order. The pairing below indexes it like
  // in.layers, so a layer that was skipped here would shift every pair after it.
  std::vector<double> shares;
  for (const coppermap::StackCopperLayer& layer : in.layers) {
    const auto grid = shapes.layers.find(layer.name);
    // A layer without a grid counts as zero copper and still gets its entry and its share.
    const std::uint64_t cells = grid != shapes.layers.end() ? eda_checks::coppermap::copper_cells(grid->second) : 0;
    const double share = static_cast<double>(cells) * 100 / divisor;
    shares.push_back(share);
    json entry = {{"layer", layer.name}, {"copperMm2", round1(static_cast<double>(cells) * area)}, {"percent", round1(share)}};
    if (layer.isPlane) entry["plane"] = layer.net;
    layers.push_back(std::move(entry));
  }
  json pairs = json::array();
  bool balanced = true;
  const std::size_t n = in.layers.size();
  // Four layers pair as 0 with 3 and 1 with 2. The middle layer of an odd stack has no partner,
  // and a stack of one layer or none has no pairs and stays balanced.
  for (std::size_t i = 0; i < n / 2; ++i) {
    const std::size_t j = n - 1 - i;
    const double difference = std::abs(shares[i] - shares[j]);
    // Judged on the unrounded shares; rounding touches only the values put in the reply.
    const bool ok = difference <= kMaxPairDifference;
    balanced = balanced && ok;
    pairs.push_back({{"layers", json::array({in.layers[i].name, in.layers[j].name})},
                     {"percent", json::array({round1(shares[i]), round1(shares[j])})},
                     {"differencePoints", round1(difference)},
                     {"ok", ok}});
  }
  const json* polygons = support::member(in.board, "polygons");
  const json pours = polygons != nullptr && polygons->is_array() ? *polygons : json::array();
  std::vector<json> pour_list(pours.begin(), pours.end());
  return {{"success", true},
          {"boardMm2", round1(static_cast<double>(board_cells) * area)},
          {"resolutionMm", shapes.cell},
          {"layers", std::move(layers)},
          {"pairs", std::move(pairs)},
          {"balanced", balanced},
          {"poursWithoutRegions", coppermap::zone_entry(pour_list, in.zones)},
          {"_hint", balanced ? kBalancedHint : kUnbalancedHint}};
}

// Reaches every check through io and holds no port itself. Missing arguments, a refused output
// path or a failed write end it early; a check that fails does not, as its reply is collected like
// the others.
json board_report(const json& args, const Io& io) {
  const auto project = support::arg_text(args, "projectPath");
  const auto pcb = support::arg_text(args, "pcbPath");
  if (!project || !pcb) {
    return {{"success", false}, {"errorCode", "bad_args"},
            {"error", "projectPath (.PrjPcb) and pcbPath (.PcbDoc) are required"}};
  }
  const std::string name = board_name_of(*pcb);
  const std::string out = support::arg_text(args, "out").value_or(report_path(*project, name));
  // Judged before the checks run: a path the report may not take costs nothing.
  const support::OutputRule rule = support::output_rule(args, {".html", ".htm"});
  if (auto refused = support::output_path(out, rule); !refused) return std::move(refused.error());
  const auto started = clocks::now();
  json collected = json::object();
  collected["schematic"] = io.schematic_review({{"projectPath", *project}});
  collected["pinPad"] = io.pin_pad_check({{"projectPath", *project}, {"pcbPath", *pcb}});
  collected["fab"] = io.fab({{"filePath", *pcb}, {"fab", "jlcpcb"}});
  collected["assembly"] = io.assembly({{"filePath", *pcb}, {"projectPath", *project}});
  // The impedance targets are fixed here, as is the fab profile above: the caller's arguments
  // change neither.
  collected["impedance"] = io.impedance({{"filePath", *pcb}, {"z0", 50}, {"diff", 90}});
  collected["returnPath"] = io.return_path({{"filePath", *pcb}});
  collected["balance"] = io.balance({{"filePath", *pcb}});
  collected["heights"] = io.heights({{"filePath", *pcb}});
  // The DRC and the picture are of the board asked for: it is made current first.
  std::optional<std::string> picture;
  // A refusal to open stands in for the DRC reply and the picture stays empty, so neither can
  // describe another board that happens to be current.
  if (auto refused = io.open_board(*pcb)) {
    collected["drc"] = std::move(*refused);
  } else {
    collected["drc"] = io.drc({{"full", true}});
    picture = picture_of(io);
  }

  const std::vector<ReportSection> sections = build_sections(collected);
  const std::string html = page(sections, picture, name, report_date(io.unix_secs()), trace::kBridgeVersion);
  // The rule that judged the path before the checks is applied again at the write, and an error
  // here replaces the whole reply.
  if (auto written = support::write_output_file(out, html, rule); !written) return std::move(written.error());

  json listed = json::array();
  std::int64_t pass = 0, needs_work = 0;
  for (const ReportSection& s : sections) {
    // A verdict that is neither pass nor needs_work is listed as null and counted in neither
    // total, so pass and needsWork can add up to less than the number of sections.
    const json ok = s.verdict == SectionVerdict::pass ? json(true) : s.verdict == SectionVerdict::needs_work ? json(false) : json();
    pass += s.verdict == SectionVerdict::pass;
    needs_work += s.verdict == SectionVerdict::needs_work;
    listed.push_back({{"title", s.title}, {"ok", ok}, {"summary", s.summary}});
  }
  // Success means the page was written, not that the checks passed; the verdicts are in sections,
  // pass and needsWork.
  return {{"success", true},
          {"report", out},
          {"sections", std::move(listed)},
          {"pass", pass},
          {"needsWork", needs_work},
          {"picture", picture.has_value()},
          {"elapsedSec", round1(std::chrono::duration<double>(clocks::now() - started).count())},
          {"_hint", kReportHint}};
}

}  // namespace report
