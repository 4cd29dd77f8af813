// The manufacturing export: the project's manufacturing OutJob written and
// run, then checked (an outline Gerber holding the board shape, a Gerber for
// every copper layer), with the outline drawn on Mechanical 1 and the run
// repeated when no outline file holds the board.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "files/gerberoutline/gerberoutline.hpp"
#include "outputs/manufacturing/manufacturing.hpp"
#include "outputs/outputs/outputs.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"

namespace manufacturing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using eda_checks::text::ascii_lower;
namespace fs = std::filesystem;

constexpr std::string_view kOutjobNote =
    "the bridge's own OutJob for this project, rewritten from Zeziru's templates on every run: customise outputs in "
    "another OutJob and use zeziru_run_outjob";
constexpr std::string_view kHintRepaired =
    "files[] are the manufacturing set under outputDir. The board had no outline on any Gerber layer: the bridge drew its "
    "shape on Mechanical 1 (in memory; zeziru_save keeps it) and generated again, so GM1 carries it.";
constexpr std::string_view kHintPresent =
    "files[] are the manufacturing set under outputDir (Gerber, NC Drill, Pick Place, Bill of Materials folders); pull "
    "them with ob's pull_file and check them against the board before handing them over.";
constexpr std::string_view kHintNoOutline =
    "NO BOARD OUTLINE in the Gerbers: no outline file (GM1/GKO) holds a closed loop the size of the board shape "
    "(fabChecks.outline.layers[].note says what each holds). A fab house would reject this set. zeziru_board_outline "
    "draws the board shape on a mechanical layer; then run this again.";
constexpr std::string_view kHintCopper =
    "COPPER LAYERS MISSING from the Gerbers: fabChecks.copperLayers counts fewer copper Gerbers with a draw or flash "
    "than the board has copper layers (empty[] lists the copper files that draw nothing). Check the stack "
    "(zeziru_layer_stack) and the Gerber setup's layers, and report it.";

// Gives JSON null when the reply has no data, so that callers need only one is_object test for a
// failed command and for an odd reply.
json agent_data(const json& reply) {
  const json* data = support::member(reply, "data");
  return data != nullptr ? *data : json(nullptr);
}

// Every agent command of this export goes through here with the same 60 second limit. A failure is
// not raised; it comes back as a reply that the caller has to look into.
json send(const ExportSeams& seams, std::string command, std::vector<std::pair<std::string, std::string>> params = {}) {
  pcb::AgentCommand c;
  c.command = std::move(command);
  c.params = std::move(params);
  c.timeout = 60s;
  return pcb::call_agent(seams.port, c);
}

// True when open_document returns no failure. Commands such as read_outline and layer_stack are
// sent without a board path, so the board has to be opened before each group of them.
bool board_opens(const ExportSeams& seams, const std::string& pcb) {
  return !seams.port.open_document(pcb, pcb::kOpenBoardTimeout).has_value();
}

// Whether a line of the project file names the OutJob: "DocumentPath=" at its
// start and the OutJob's file name at its end, letter case aside.
bool project_lists(const std::string& project, const std::string& outjob) {
  // A project file that cannot be read counts as not listing the OutJob, so the export stops there
  // instead of running it.
  const auto bytes = support::read_caller_bytes(project);
  return bytes && project_text_lists(*bytes, support::path_file_name(outjob));
}

// The run's reply with `files` replaced by every file of its output folder,
// sorted: the checks look at every file the run wrote, not only the first
// ones the reply lists.
json with_every_file(const json& run) {
  json full = json::object();
  full["outputDir"] = support::member_or_null(run, "outputDir");
  json files = json::array();
  const std::string dir = support::text_member(run, "outputDir");
  // Without an output folder the file list stays empty, and the outline and copper checks then
  // have nothing to find.
  if (!dir.empty()) {
    auto listed = outputs::list_files_below(dir);
    std::ranges::sort(listed);
    for (auto& f : listed) files.push_back(std::move(f));
  }
  full["files"] = std::move(files);
  return full;
}

json outline_check(const json& run, std::optional<std::pair<double, double>> size) {
  return gerberoutline::check_outline_gerber(with_every_file(run), size);
}

// The board's width and height in mm, for the outline check to compare loops with. Nullopt means
// the size is not known: the board did not open, or the reply held no usable numbers.
std::optional<std::pair<double, double>> board_size(const ExportSeams& seams, const std::string& pcb) {
  if (!board_opens(seams, pcb)) return std::nullopt;
  const json data = agent_data(send(seams, "read_outline"));
  if (!data.is_object()) return std::nullopt;
  const auto wi = data.find("widthMil"), hi = data.find("heightMil");
  if (wi == data.end() || hi == data.end() || !wi->is_number() || !hi->is_number()) return std::nullopt;
  // One mil is 0.0254 mm, so a board of 4000 by 3000 mil becomes 101.6 by 76.2 mm.
  const double width = wi->get<double>() * 0.0254, height = hi->get<double>() * 0.0254;
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
  if (!(width > 0) || !(height > 0)) return std::nullopt;
  return std::pair{width, height};
}

// Keeps just these members of the silkscreen reply; one that is missing appears as null, so the
// report has the same shape each time.
json silk_report(const json& reply) {
  json out = json::object();
  for (const char* key : {"success", "steps", "before", "after", "dialogsLeft"}) out[key] = support::member_or_null(reply, key);
  return out;
}

// Joins the file and note of each checked layer with "; ", so that the error says what each file
// held. Without a layers array only the opening phrase remains.
std::string error_of_layers(const json& check) {
  std::string out = "no outline Gerber holds the board shape: ";
  bool first = true;
  if (check.is_object() && check.contains("layers") && check["layers"].is_array()) {
    for (const auto& l : check["layers"]) {
      if (!first) out += "; ";
      first = false;
      out += support::text_member(l, "file") + ": " + support::text_member(l, "note");
    }
  }
  return out;
}

}  // namespace

// Goes through the text line by line, ignoring ASCII case, and drops carriage returns at the line
// end, since they would defeat the ends_with test. "DocumentPath=Out\Fab.OutJob" matches the name
// "fab.outjob".
bool project_text_lists(std::string_view text, std::string_view file_name) {
  const std::string name = ascii_lower(file_name);
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find('\n', pos);
    // The last line may lack a newline. Taking the text's end here moves pos one past the size,
    // which ends the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string line = ascii_lower(text.substr(pos, end - pos));
    pos = end + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("documentpath=") && line.ends_with(name)) return true;
  }
  return false;
}

std::string arg_str(const json& args, std::string_view key) {
  if (!args.is_object()) return {};
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Prepares the silkscreen, writes the OutJob, runs it and checks the files. The outline repair
// happens at most once, and each run builds a new reply, so members that must survive are set
// again after it. The format and copper checks come last because they have to describe the final
// run's files.
json export_manufacturing(const json& args, const ExportSeams& seams) {
  const std::string project = arg_str(args, "projectPath");
  const std::string pcb = arg_str(args, "pcbPath");
  if (project.empty() || pcb.empty()) {
    return support::error_reply("bad_args", "projectPath (.PrjPcb) and pcbPath (.PcbDoc) are required",
                                "zeziru_build_schematic writes the project; the board must be one of its documents.");
  }
  // The OutJob is written beside the project: a project that is not there
  // is refused before anything is written.
  if (auto refused = support::check_caller_file(project, support::FileRule{})) {
    (*refused)["_hint"] = "projectPath names the project's .PrjPcb; zeziru_build_schematic writes one.";
    return std::move(*refused);
  }
  // Runs before the outputs are generated, so that the files are made from the prepared
  // silkscreen. Its result is only reported under silkPrep; a failure does not stop the export.
  const json silk = support::flag_not_off(args, "silkPrep")
                        ? silk_report(seams.silkscreen_prep({{"filePath", pcb}, {"check", support::flag_on(args, "silkPrepCheck")}}))
                        : json{{"skipped", "silkPrep:false"}};

  // The ids of the inner copper layers, taken from the board's stack. They go into the OutJob
  // request and later give the number of copper Gerbers to expect. If the stack cannot be read the
  // list stays empty, and only the two outer layers are expected.
  std::vector<std::int64_t> inner;
  if (board_opens(seams, pcb)) {
    const json data = agent_data(send(seams, "layer_stack"));
    if (data.is_object() && data.contains("layers") && data["layers"].is_array()) {
      for (const auto& row : data["layers"]) {
        if (const auto id = mid_or_plane_flag(row)) inner.push_back(*id);
      }
    }
  }
  OutJobRequest request{project, pcb, std::nullopt, inner, {}};
  const json* formats = args.is_object() && args.contains("formats") && args["formats"].is_array() ? &args["formats"] : nullptr;
  if (formats != nullptr) {
    for (const auto& f : *formats) {
      if (f.is_string()) request.formats.push_back(f.get<std::string>());
    }
  }
  if (args.is_object() && args.contains("bomColumns") && args["bomColumns"].is_array()) request.bom_columns = args["bomColumns"];

  // On failure the error is already a complete reply and is returned as it is.
  const auto written = write_outjobs_from_templates(request, seams.finder);
  if (!written) return written.error();
  const std::string& outjob = *written;
  // Checked after writing, because the path of the OutJob is known only then. The reply names the
  // file so that the caller can add it to the project.
  if (!project_lists(project, outjob)) {
    json reply = support::error_reply(
        "outjob_not_in_project", outjob + " is not a document of " + project + ": an OutJob outside the project writes nothing",
        "Projects from zeziru_build_schematic list it. Otherwise add it in Zeziru (Project > Add Existing to Project) and "
        "run this again.");
    reply["outjob"] = outjob;
    return reply;
  }
  // The OutJob was just rewritten on disk, so a copy still open from an earlier run would hold the
  // old content. The reply is ignored, as the document need not be open.
  send(seams, "close_document", {{"path", outjob}});
  // The checks below list whatever lies in the output folder, so files left by an earlier run
  // would count as results of this one. The whole folder is deleted with its contents; a deletion
  // error is ignored and the run goes on.
  if (support::flag_not_off(args, "clean")) {
    if (const auto folder = outputs::output_folder_of(project)) {
      std::error_code ec;
      fs::remove_all(support::local_path(*folder), ec);
    }
  }
  // Kept in a variable because the run after an outline repair must use exactly the same
  // arguments.
  json run_args{{"outjobPath", outjob}, {"projectPath", project}, {"medium", "Manufacturing"}};
  if (args.is_object() && args.contains("timeout")) run_args["timeout"] = args["timeout"];
  json reply = seams.run_outjob(run_args);
  // Members are added by key below, and nlohmann's operator[] throws on an array, text or number,
  // so a reply of another type is wrapped first.
  if (!reply.is_object()) reply = json{{"success", false}, {"reply", reply}};
  reply["silkPrep"] = silk;

  // Measured once and used for both outline checks.
  const auto size = board_size(seams, pcb);
  json check = outline_check(reply, size);
  // Compares with exactly false: a null, where the check reached no verdict, does not lead to
  // drawing on the board. The board is opened again because the draw command names none.
  if (check["present"] == false && support::flag_not_off(args, "addOutline") && board_opens(seams, pcb)) {
    const json drawn = send(seams, "outline_tracks", {{"op", "draw"}, {"mech", "1"}, {"replace", "1"}});
    // Records the agent's answer whether or not the drawing worked. The presence of this member
    // later selects the repaired hint.
    check["added"] = drawn.is_object() && drawn.contains("data") ? drawn["data"] : drawn;
    // The same order as for the first run: close the OutJob, run it, make the reply an object, and
    // put silkPrep back, since the new reply has replaced the old one.
    send(seams, "close_document", {{"path", outjob}});
    reply = seams.run_outjob(run_args);
    if (!reply.is_object()) reply = json{{"success", false}, {"reply", reply}};
    reply["silkPrep"] = silk;
    const json again = outline_check(reply, size);
    // Only the verdict and the layers are taken over from the second check; replacing check as a
    // whole would lose added.
    check["present"] = again["present"];
    check["layers"] = again["layers"];
  }
  reply["outjob"] = outjob;
  reply["outjobNote"] = kOutjobNote;

  // Each requested word gets its own entry, keyed by the caller's spelling, while the matching
  // uses lower case on both sides. A word that matches no file is reported with ok false and does
  // not fail the export.
  if (!request.formats.empty()) {
    const auto listed = list_files_recursive(support::text_member(reply, "outputDir"));
    json by_word = json::object();
    for (const auto& word : request.formats) {
      const std::string lower = ascii_lower(word);
      json files = json::array();
      for (const auto& f : listed) {
        if (format_extension(lower, ascii_lower(f))) files.push_back(f);
      }
      // Must be worked out before files is moved into the entry, as the moved-from value can no
      // longer tell whether anything was found.
      const bool ok = !files.empty();
      by_word[word] = {{"files", std::move(files)}, {"ok", ok}};
    }
    reply["formats"] = std::move(by_word);
  }

  // Built from the final reply, so after a repair it covers the second run's folder. pos is the
  // cursor that copper_gerber_names_next advances from one name to the next.
  const json every = with_every_file(reply);
  json copper_files = json::array();
  std::size_t pos = 0;
  while (auto name = copper_gerber_names_next(every["files"], pos)) copper_files.push_back(std::move(*name));
  // A copper file counts only when it draws or flashes something: a layer
  // plotted empty is as missing to the fab house as no file at all.
  const std::string output_dir = support::text_member(every, "outputDir");
  json empty_files = json::array();
  std::size_t drawn_files = 0;
  for (const json& name : copper_files) {
    // A file that cannot be read is parsed as empty text instead of stopping the check.
    const auto bytes =
        support::read_file_bytes(support::local_path(support::join_path_text(output_dir, name.get<std::string>())));
    const auto parsed = gerberoutline::parse_outline(bytes ? std::string_view(*bytes) : std::string_view());
    if (parsed.draws.empty() && parsed.flashes == 0) {
      empty_files.push_back(name);
    } else {
      ++drawn_files;
    }
  }
  // The 2 stands for the top and bottom layers, which are not in inner. Two inner ids mean four
  // are expected: four copper files that draw something pass, while four files of which one is
  // empty give 3 and fail. More than expected also passes.
  const std::size_t board_layers = inner.size() + 2;
  const bool copper_ok = drawn_files >= board_layers;
  // May be true, false or neither. Only true gives a success hint and only false turns the reply
  // into an error; without a verdict the reply gets the no-outline hint and keeps the success
  // value of the run.
  const json present = check["present"];
  if (present == true) {
    reply["_hint"] = check.contains("added") ? kHintRepaired : kHintPresent;
  } else {
    reply["_hint"] = kHintNoOutline;
  }
  if (present == false) {
    reply["success"] = false;
    reply["errorCode"] = "no_board_outline";
    reply["error"] = error_of_layers(check);
  }
  // Set last, so it replaces the outline hint when both checks fail; the no_board_outline code and
  // error text stay in the reply. Missing copper alone changes the hint and copperLayers.ok, not
  // success.
  if (!copper_ok) reply["_hint"] = kHintCopper;
  reply["fabChecks"] = {{"outline", std::move(check)},
                        {"copperLayers",
                         {{"board", board_layers},
                          {"gerbers", drawn_files},
                          {"files", std::move(copper_files)},
                          {"empty", std::move(empty_files)},
                          {"ok", copper_ok}}}};
  return reply;
}

}  // namespace manufacturing
