// zeziru_render_schematic: one sheet printed by Zeziru's schematic print to a
// PDF (through the project beside it that lists it, else a scratch project)
// and rendered to PNG by the render script; "set" keeps the picture as the
// sheet's baseline at this width, "compare" reports the drift against it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "files/bom/bom.hpp"
#include "board/hier/hier.hpp"
#include "eda_base/jsonbound.hpp"
#include "eda_base/jsonio.hpp"
#include "desktop/powershell/powershell.hpp"
#include "outputs/render/render.hpp"
#include "schematic/sch/pdf.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace render {
namespace {

constexpr std::int64_t kMinWidth = 200;
constexpr std::int64_t kMaxWidth = 10000;
constexpr std::int64_t kDefaultWidth = 2000;
// In percent, as it is compared with driftPercent. The test is inclusive, so a drift of exactly
// 0.5 still passes.
constexpr double kDefaultThreshold = 0.5;
constexpr std::string_view kScratchProject = "OvixRender.PrjPcb";

constexpr std::string_view kHint =
    "Printed by Zeziru's own schematic print to PDF (no window), then rendered by Windows' PDF renderer. "
    "baseline:\"set\" keeps this image; baseline:\"compare\" reports the drift against it.";


// A width outside the range is pulled to its nearer end, not refused: 50 becomes 200 and 20000
// becomes 10000. The result also names the baseline file, so two requests clamped to the same
// width share a baseline.
std::int64_t width_of(const json& args) { return clamped_int_arg(args, "width", kDefaultWidth, kMinWidth, kMaxWidth); }

// The folder part of a path text ("." without one); both separators count.
std::string folder_of(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  if (cut == std::string_view::npos) return ".";
  // A separator in first place is the folder itself: "/a.SchDoc" gives "/", where cutting before
  // it would leave an empty text.
  if (cut == 0) return std::string(path.substr(0, 1));
  return std::string(path.substr(0, cut));
}

// A result without a numeric driftPercent counts as 100, so under the default threshold a missing
// figure fails the comparison instead of passing it as no drift.
double drift_of(const json& result) {
  const json* d = support::member(result, "driftPercent");
  return d != nullptr && d->is_number() ? d->get<double>() : 100.0;
}

bool size_changed(const json& result) {
  const json* s = support::member(result, "sizeChanged");
  return s != nullptr && s->is_boolean() && s->get<bool>();
}

constexpr auto& hundredths = eda_checks::round2;

using support::member_or_null;

// The renderer the baseline record names; null for a missing or unreadable record.
json recorded_renderer(const fs::path& record) {
  const auto bytes = support::read_file_bytes(record);
  if (!bytes) return json();
  // Text that does not parse to an object is treated like a missing record, so a damaged record
  // never stops the comparison; it only affects rendererChanged.
  const json parsed = eda_checks::jsonio::parse_bounded(*bytes);
  if (!parsed.is_object()) return json();
  return member_or_null(parsed, "renderer");
}

// The sheet is the project's single document, which is why the caller can leave the page index at
// 0. Its path goes in exactly as given, since the project file is written to the work folder and
// not beside the sheet.
std::string scratch_project_text(std::string_view sheet) {
  return "[Design]\r\nVersion=1.0\r\nHierarchyMode=0\r\n\r\n[Document1]\r\nDocumentPath=" + std::string(sheet) +
         "\r\nAnnotationEnabled=1\r\n\r\n";
}

// The export's reply as the print step reads it: none on success.
std::optional<json> print_sheet_pdf(const SheetRenderServices& io, const std::string& project,
                                    const std::string& pdf) {
  // The PDF lies in this call's own work folder: a reprint replaces the first print.
  json reply = io.export_pdf({{"projectPath", project}, {"output", pdf}, {"overwrite", true}});
  // Only a boolean true counts as success. A missing or differently typed field is a failure too,
  // and the exporter's whole reply is then kept under "reply" for diagnosis.
  const json* ok = support::member(reply, "success");
  if (ok != nullptr && ok->is_boolean() && ok->get<bool>()) return std::nullopt;
  return json{{"success", false},
              {"errorCode", "print_failed"},
              {"error", "Zeziru's schematic print wrote no PDF"},
              {"reply", std::move(reply)}};
}

}  // namespace

double array_number_or_zero(const json& array, std::size_t index) {
  if (!array.is_array() || index >= array.size() || !array[index].is_number()) return 0;
  return array[index].get<double>();
}

std::string sheet_name(std::string_view sheet) {
  const auto cut = sheet.find_last_of("/\\");
  const std::string_view file = cut == std::string_view::npos ? sheet : sheet.substr(cut + 1);
  if (file.empty()) return "sheet";
  // Only the last dot cuts: "main.v2.SchDoc" gives "main.v2", while ".SchDoc" stays whole because
  // cutting it would leave an empty name.
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(file);
  return std::string(file.substr(0, dot));
}

// Reads the project files in the sheet's folder, not its subfolders, and compares each listed
// document path with the whole sheet path, ignoring ASCII case. The returned index counts from 0
// among the schematic documents; render_schematic hands it to the script as the PDF page to
// render, so the two orders must agree.
std::optional<std::pair<std::string, std::size_t>> project_listing_sheet(std::string_view sheet) {
  const std::string folder = folder_of(sheet);
  std::error_code ec;
  // A folder path that cannot be converted becomes an empty path, whose listing fails with an
  // error code instead of throwing. The caller then falls back to a scratch project.
  fs::directory_iterator it(support::host_path(folder, false).value_or(fs::path()), ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    const std::string extension = support::path_text(entry.extension());
    if (!eda_checks::text::iequals_ascii(extension, ".prjpcb")) continue;
    const auto bytes = support::read_caller_bytes(support::path_text(entry));
    // One unreadable project is passed over, so a later one in the folder can still match.
    if (!bytes) continue;
    const std::string text = eda_checks::jsonio::lossy_utf8(*bytes);
    const bom::ProjectVariantInfo info = bom::read_project_variants(text, support::path_text(entry.parent_path()));
    for (std::size_t i = 0; i < info.schematic_documents.size(); ++i) {
      if (eda_checks::text::iequals_ascii(info.schematic_documents[i], sheet)) {
        return std::pair{support::path_text(entry), i};
      }
    }
  }
  return std::nullopt;
}

SheetRenderServices live_sheet_render_services() {
  SheetRenderServices s;
  s.read_sheet = [](const json& args) { return schwire::read_sheet_dump(args); };
  s.export_pdf = [](const json& args) { return sch::export_pdf(args); };
  s.run_script = [](std::string_view script, const std::vector<std::string>& arguments) {
    return powershell::run_file(script, arguments);
  };
  // Closing is best effort: the agent's answer is dropped, so a failed close does not change the
  // reply of the render.
  s.close_document = [](const std::string& path) {
    (void)agent::call_agent(agent::AgentRequest{std::string(agent::cmd::close_document.name), {{"path", path}},
                                                std::nullopt, std::chrono::seconds(30)});
  };
  // Seconds become whole milliseconds, 12.5 giving 12500; a clock value at or below zero gives 0.
  s.now_ms = [] {
    const double secs = support::now_unix_secs();
    return secs > 0 ? static_cast<std::int64_t>(secs * 1000.0) : std::int64_t{0};
  };
  return s;
}

json render_schematic(const json& args) { return render_schematic(args, live_sheet_render_services()); }

// Runs in a fixed order: read the sheet, prepare the folders, check the output pictures, print to
// PDF, render to PNG, then clean up and build the reply. The services in `io` do the outside work,
// and their failures become reply objects.
json render_schematic(const json& args, const SheetRenderServices& io) {
  auto dump = io.read_sheet(args);
  if (!dump) return std::move(dump.error());
  const std::string& sheet = dump->sheet;

  const std::int64_t width = width_of(args);
  const std::string name = sheet_name(sheet);
  const std::optional<std::string> output_dir = support::arg_text(args, "outputDir");
  const std::string output = output_dir.value_or(support::path_text(support::utf8_path(folder_of(sheet)) / "render"));
  const auto out_host = support::host_path(output, true);
  if (!out_host) return out_host.error();
  const fs::path& out_dir = *out_host;
  const json* baseline_arg = support::member(args, "baseline");
  const std::optional<std::string> baseline =
      baseline_arg != nullptr && baseline_arg->is_string() ? std::optional(baseline_arg->get<std::string>())
                                                           : std::nullopt;
  const bool compare = baseline == "compare";

  std::error_code ec;
  // Creating the subfolder also creates the output folder above it, so both exist before the
  // render writes its pictures, even when no baseline was asked for.
  fs::create_directories(out_dir / "baselines", ec);
  if (ec) return failure_reply("write_failed", output + ": " + ec.message());

  const auto work = sch::make_scratch_folder(render_work_parent(), io.now_ms());
  if (!work) return failure_reply("temp_write_failed", work.error());
  const fs::path work_dir = support::local_path(*work);
  // The work folder goes on every path out, and a scratch project the print
  // may have opened is closed again.
  std::optional<std::string> scratch;
  // Once the work folder exists, each early return must pass its reply through here until the
  // cleanup has run. `scratch` is captured by reference, so a project set later is seen. The close
  // comes before the removal because the project file lies in the folder being deleted; removal
  // errors are ignored and leave the reply as it is.
  const auto finish = [&](json reply) {
    if (scratch) io.close_document(*scratch);
    std::error_code ignored;
    fs::remove_all(work_dir, ignored);
    return reply;
  };

  const std::string png = support::path_text(out_dir / (name + ".png"));
  const std::string diff = support::path_text(out_dir / (name + "-diff.png"));
  // The width is part of the name, such as "Main-2000.png", so each width has its own baseline and
  // pictures of different requested widths are not compared. The record beside it differs only in
  // its extension.
  const fs::path baseline_png = out_dir / "baselines" / (name + "-" + std::to_string(width) + ".png");
  const fs::path baseline_record = fs::path(baseline_png).replace_extension("json");
  const std::string pdf = support::path_text(work_dir / (name + ".pdf"));
  const fs::path script = work_dir / "render.ps1";
  // The pictures the render writes are judged before it runs.
  // The render folder beside the sheet is this verb's own: its pictures are
  // replaced as the sheet is rendered again. In a folder the caller names an
  // existing picture is replaced only with overwrite; anything else never is.
  const support::OutputRule rule = support::output_rule(
      args, {".png"}, false, output_dir ? support::OutputFolder::callers : support::OutputFolder::own);
  // The diff picture is written only by a comparison, so an existing one does not block a plain
  // render or a "set".
  for (const std::string* picture : {&png, &diff}) {
    if (picture == &diff && !compare) continue;
    if (auto refused = support::output_path(*picture, rule); !refused) return finish(std::move(refused.error()));
  }

  std::string project;
  std::size_t page = 0;
  if (auto listed = project_listing_sheet(sheet)) {
    project = std::move(listed->first);
    page = listed->second;
  } else {
    project = support::path_text(work_dir / kScratchProject);
    if (auto written = support::write_file_atomic(project, scratch_project_text(sheet)); !written) {
      return finish(failure_reply("temp_write_failed", written.error()));
    }
    // Set only after the write succeeded, so the cleanup asks to close a project only when its
    // file was really made.
    scratch = project;
  }

  // The helper returns a value only on failure; an empty result means the PDF was printed.
  if (auto refused = print_sheet_pdf(io, project, pdf)) return finish(std::move(*refused));
  if (auto written = support::write_file_atomic(script, render_script()); !written) {
    return finish(failure_reply("temp_write_failed", written.error()));
  }
  std::vector<std::string> script_args{"-Pdf", pdf, "-Png", png, "-Width", std::to_string(width),
                                       "-PageIndex", std::to_string(page)};
  if (compare) {
    // Checked before the script runs, so a comparison without a baseline leaves the existing PNG
    // untouched. The reply names the expected path.
    if (!fs::exists(baseline_png, ec)) {
      json reply = failure_reply("no_baseline", "no baseline for " + name + " at " + std::to_string(width) +
                                              " px: set one with baseline:\"set\" first");
      reply["baseline"] = support::path_text(baseline_png);
      return finish(std::move(reply));
    }
    script_args.insert(script_args.end(), {"-Baseline", support::path_text(baseline_png), "-Diff", diff});
  }
  const std::string script_path = support::path_text(script);
  auto result = io.run_script(script_path, script_args);
  if (!result) return finish(failure_reply("render_failed", result.error()));

  const json* threshold_arg = support::member(args, "threshold");
  const double threshold =
      threshold_arg != nullptr && threshold_arg->is_number() ? threshold_arg->get<double>() : kDefaultThreshold;

  bool reprinted = false;
  // A drift above the threshold gets one second print and render, and the lower drift wins. With a
  // threshold of 0.5, a first drift of 3.2 and a second of 0.1 reports 0.1; a second of 4.0 keeps
  // 3.2. A changed picture size skips the retry, and a retry that fails leaves the first result
  // standing.
  if (compare && drift_of(*result) > threshold && !size_changed(*result)) {
    if (!print_sheet_pdf(io, project, pdf)) {
      if (auto again = io.run_script(script_path, script_args)) {
        // Records that a second render succeeded, even when the first result is the one kept.
        reprinted = true;
        if (drift_of(*again) < drift_of(*result)) result = std::move(again);
      }
    }
  }
  // Everything needed from the work folder has been used: the script's result is in memory and the
  // PNG lies in the output folder. The returns below therefore leave without `finish`.
  finish(json());
  scratch.reset();

  json reply = {{"success", true},
                {"sheet", sheet},
                {"png", png},
                {"pdf", pdf},
                {"width", member_or_null(*result, "width")},
                {"height", member_or_null(*result, "height")},
                {"windowEtiquette", "background"},
                {"_hint", kHint}};
  if (!baseline) return reply;
  if (*baseline == "set") {
    fs::copy_file(support::local_path(png), baseline_png, fs::copy_options::overwrite_existing, ec);
    if (ec) return failure_reply("write_failed", ec.message());
    // The renderer is stored so that a later comparison can tell whether a different one drew the
    // baseline.
    const json record = {{"renderer", member_or_null(*result, "renderer")}, {"width", width}};
    if (auto written = support::write_file_atomic(baseline_record, eda_checks::jsonio::dump(record)); !written) {
      return failure_reply("write_failed", written.error());
    }
    reply["baseline"] = support::path_text(baseline_png);
    return reply;
  }
  if (!compare) return schwire::bad_args_reply_owned("baseline " + *baseline + ": set or compare");

  const double drift = drift_of(*result);
  reply["reprinted"] = reprinted;
  reply["driftPercent"] = drift;
  reply["pass"] = drift <= threshold;
  reply["threshold"] = threshold;
  // A missing or unreadable record reads as null, so any renderer named by the script then counts
  // as changed.
  reply["rendererChanged"] = member_or_null(*result, "renderer") != recorded_renderer(baseline_record);
  const json* changed = support::member(*result, "changed");
  // The diff picture is named only when the script reports a positive whole number under
  // "changed".
  if (changed != nullptr && changed->is_number_integer() && changed->get<std::int64_t>() > 0) {
    reply["diffPng"] = diff;
  }
  const json* box = support::member(*result, "box");
  const json* w = support::member(*result, "width");
  const json* h = support::member(*result, "height");
  if (box != nullptr && box->is_array() && w != nullptr && w->is_number() && h != nullptr && h->is_number()) {
    const json paper = hier::page_description(dump->page, dump->k);
    const double wmm = paper.contains("widthMm") && paper["widthMm"].is_number() ? paper["widthMm"].get<double>() : 0;
    const double hmm =
        paper.contains("heightMm") && paper["heightMm"].is_number() ? paper["heightMm"].get<double>() : 0;
    const double pw = w->get<double>();
    const double ph = h->get<double>();
    // A picture without pixels has no region to scale.
    if (wmm > 0 && pw > 0 && ph > 0) {
      const double x0 = array_number_or_zero(*box, 0), y0 = array_number_or_zero(*box, 1);
      const double x1 = array_number_or_zero(*box, 2), y1 = array_number_or_zero(*box, 3);
      // Pixels count down from the top, while the region is given in millimetres from the bottom
      // left, so y is flipped and y1 supplies the lower edge. For a 2000 by 1000 picture of a 400
      // by 200 mm page, the box [100, 50, 300, 250] becomes [20, 150, 60, 190].
      reply["changedRegionMm"] = json::array({hundredths(x0 / pw * wmm), hundredths((ph - y1) / ph * hmm),
                                              hundredths(x1 / pw * wmm), hundredths((ph - y0) / ph * hmm)});
    }
  }
  // The field appears only when the size differs; its absence means no size change was reported.
  if (size_changed(*result)) reply["sizeChanged"] = true;
  return reply;
}

}  // namespace render
