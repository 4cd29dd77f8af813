// The 3D export: the format words, the STEP route, and for Parasolid and VRML
// the OutJob lane (a throwaway project and OutJob in a folder of the call's
// own, Zeziru's output generator, the file it wrote copied to the target)
// before the menu lane.
#include <algorithm>
#include <array>
#include <system_error>

#include "zeziru/agent/commands.hpp"
#include "outputs/geom3d/geom3d.hpp"
#include "libraries/library/library.hpp"
#include "outputs/outputs/outputs.hpp"
#include "schematic/sch/pdf.hpp"
#include "base/support/folders.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace geom3d {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using eda_checks::text::ascii_lower;

constexpr std::string_view kProjectName = "Ovix3dExport";
constexpr std::string_view kOutjobName = "Ovix3d.OutJob";
constexpr std::string_view kOutjobHint =
    "Written by Zeziru's own Parasolid/VRML output (an OutJob on a throwaway project), with no window raised. A board "
    "open with unsaved changes exports its saved state: zeziru_save first.";

constexpr ExportFormat kParasolid{"PARASOLID", "x_t", "ExportPARASOLID", 8};
constexpr ExportFormat kVrml{"VRML", "wrl", "ExportVRML", 16};

// Expects a lower-cased word. The pointer refers to a constant of this namespace, so it stays
// valid; null means neither Parasolid nor VRML.
const ExportFormat* format_of(std::string_view word) {
  if (word == "parasolid" || word == "x_t" || word == "xt") return &kParasolid;
  if (word == "vrml" || word == "wrl") return &kVrml;
  return nullptr;
}

std::string with(std::string text, char from, char to) {
  std::ranges::replace(text, from, to);
  return text;
}

// The folder of a path (after "\" became "/"), "." without one, and its stem.
std::string folder_of(const std::string& slashed) {
  // "C:/p/main.PcbDoc" gives "C:/p", and a bare "main.PcbDoc" gives ".", so a file name can always
  // be appended after a slash.
  const auto cut = slashed.rfind('/');
  return cut == std::string::npos ? "." : slashed.substr(0, cut);
}
// Only the last extension goes: "C:/p.1/main.v2.PcbDoc" gives "main.v2". The folder is cut off
// first so that a dot in it is not mistaken for the extension. A name such as ".PcbDoc" leaves
// nothing and becomes "board".
std::string stem_of(const std::string& slashed) {
  const auto cut = slashed.rfind('/');
  const std::string name = cut == std::string::npos ? slashed : slashed.substr(cut + 1);
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  return stem.empty() ? "board" : stem;
}

json failure(std::string_view code, std::string_view error) {
  return {{"success", false}, {"errorCode", code}, {"error", error}};
}

// An unreadable or missing file counts as 0 bytes, which the OutJob lane reports as success false.
std::uintmax_t size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// The OutJob lane: the reply when it wrote a file, else the failure the menu
// lane carries as outjobFirst.
std::expected<json, json> export_by_outjob(const std::string& board, const ExportFormat& format,
                                           const std::string& word, const std::string& target,
                                           const support::OutputRule& rule, const ExportIo& io) {
  const auto outjob_text = outputs::step_outjob_text(json::object(), format.output, format.output);
  if (!outjob_text) return std::unexpected(failure("bad_args", outjob_text.error()));
  const auto folder = sch::make_scratch_folder(support::path_text(io.temp / "ovix-zeziru-3d"),
                                               static_cast<std::int64_t>(support::now_unix_secs() * 1000));
  if (!folder) return std::unexpected(failure("temp_write_failed", folder.error()));
  const fs::path dir = support::local_path(*folder);
  const fs::path outjob = dir / kOutjobName;
  const fs::path project = dir / (std::string(kProjectName) + ".PrjPcb");
  const std::string project_text = outputs::throwaway_project_text(board, kOutjobName);
  // Both files have to be on disk before the generator runs, since it is given only their paths.
  for (const auto& [file, text] : {std::pair{&outjob, &*outjob_text}, std::pair{&project, &project_text}}) {
    if (auto written = support::write_file_atomic(*file, *text); !written) {
      return std::unexpected(failure("temp_write_failed", written.error()));
    }
  }
  // The generator's reply is not tested: the file found afterwards decides the outcome, and the
  // reply is only passed on when there is none.
  json ran = io.run_outjob({{"outjobPath", support::path_text(outjob)},
                            {"medium", format.output},
                            {"projectPath", support::path_text(project)},
                            {"timeout", 300}});
  // The folder name is built from kProjectName just like the project file's name, so the two have
  // to change together.
  const std::string outputs_folder = support::path_text(dir / ("Project Outputs for " + std::string(kProjectName)));
  std::optional<std::string> produced;
  const std::string wanted = "." + std::string(format.extension);
  // Extensions are compared lower-cased, so "main.X_T" satisfies ".x_t". If several files fit, the
  // last one listed wins.
  for (const std::string& file : outputs::list_files_below(outputs_folder)) {
    if (ascii_lower(support::path_text(support::utf8_path(file).extension())) == wanted) produced = file;
  }
  // Both documents are closed whether or not a file was produced, and before the scratch folder is
  // removed. The answers are ignored, so a failed close does not undo an export.
  for (const fs::path* document : {&outjob, &project}) {
    (void)io.agent({std::string(agent::cmd::close_document.name), {{"path", support::path_text(*document)}}, std::nullopt,
                    std::chrono::seconds(30)});
  }
  // The scratch folder is kept in this case, and tempDir tells the caller where to look.
  if (!produced) {
    return std::unexpected(
        json{{"success", false}, {"errorCode", "not_written"}, {"outjob", std::move(ran)}, {"tempDir", *folder}});
  }
  // The listed name is joined to the outputs folder to get the source path. The caller's output
  // rule is applied again by the copy itself.
  const auto out = support::copy_to_output(support::local_path(outputs_folder) / support::utf8_path(*produced), target, rule);
  if (!out) return std::unexpected(out.error());
  std::error_code ec;
  // Removal waits until the copy has succeeded, and its errors are ignored. The size below is
  // taken from the copy, not from the scratch file.
  fs::remove_all(dir, ec);
  const std::uintmax_t bytes = size_of(*out);
  return json{{"success", bytes > 0},
              {"format", word},
              {"path", with(target, '\\', '/')},
              {"bytes", bytes},
              {"lane", "outjob"},
              {"windowEtiquette", "background"},
              {"_hint", kOutjobHint}};
}

}  // namespace

// Binds the seams of ExportIo to the real verbs. The TEMP variable's folder is preferred, with the
// system's temporary folder as the fallback.
ExportIo live_export_io() {
  std::error_code ec;
  return {[] { return zeziru::require_zeziru_ready(); },
          [](const json& args) { return outputs::export_step(args); },
          [](const json& args) { return outputs::run_outjob(args); },
          [](const agent::AgentRequest& r) { return agent::call_agent(r); },
          support::env_folder("TEMP").path.value_or(fs::temp_directory_path(ec)),
          live_menu_io()};
}

// Arguments are checked first, then STEP goes to its own exporter. Parasolid and VRML need an
// existing board file and an acceptable target before the OutJob lane is tried, with the menu lane
// after it.
json export_3d(const json& args, const ExportIo& io) {
  if (auto refused = io.ready()) return std::move(*refused);
  const auto file_path = support::arg_text(args, "filePath");
  if (!file_path || !ascii_lower(*file_path).ends_with(".pcbdoc")) {
    return failure("bad_args", "filePath (the .PcbDoc) is required");
  }
  const std::string word = ascii_lower(support::arg_text(args, "format").value_or(""));
  const std::string slashed = with(*file_path, '\\', '/');
  const auto output = support::arg_text(args, "output");
  // Without an output, "C:\b\main.PcbDoc" is exported to "C:/b/main.step".
  if (word == "step" || word == "stp") {
    const std::string step_output = output ? *output : folder_of(slashed) + "/" + stem_of(slashed) + ".step";
    json reply = io.export_step({{"filePath", *file_path}, {"output", step_output}});
    // Setting a key on a JSON value that is neither an object nor null throws, so any other reply
    // is replaced by an empty object first.
    if (!reply.is_object()) reply = json::object();
    reply["format"] = "step";
    return reply;
  }
  const ExportFormat* format = format_of(word);
  if (format == nullptr) {
    return {{"success", false},
            {"errorCode", "unsupported"},
            {"format", word},
            {"error", "Zeziru writes no " + word +
                          ": its 3D exporters are STEP, Parasolid and VRML (and 3D PDF, which the bridge cannot drive "
                          "without a window yet)"},
            {"formats", {"step", "parasolid", "vrml"}},
            {"_hint", "Ask for step, parasolid or vrml; a mesh format (stl, obj, glb, 3mf, ply) can be made from the STEP "
                      "outside Zeziru."}};
  }
  // outputDir only replaces the board's folder in the default name; an explicit output wins over
  // it. With outputDir "D:/out" and format vrml, main.PcbDoc goes to "D:/out/main.wrl" before the
  // separators are turned.
  const std::string folder = support::arg_text(args, "outputDir").value_or(folder_of(slashed));
  const std::string output_path =
      output ? *output : folder + "/" + stem_of(slashed) + "." + std::string(format->extension);
  const std::string target = library::windows_separators(output_path);
  std::error_code ec;
  // A path that cannot be mapped to this host becomes an empty path, which is no regular file, so
  // it ends in the same refusal.
  if (!fs::is_regular_file(support::host_path(*file_path, false).value_or(fs::path()), ec)) {
    return failure("file_not_found", *file_path + " is not on this machine");
  }
  // A file of the export's own format is replaced only when the caller says
  // overwrite; anything else at the target never is.
  const std::string extension = "." + std::string(format->extension);
  const support::OutputRule rule = support::output_rule(args, {extension}, true);
  // Checked before either lane starts, so a refused target costs no generator run and opens no
  // dialog.
  if (auto refused = support::output_path(target, rule); !refused) return std::move(refused.error());
  // Any error from the OutJob lane, a failed copy included, leads to the menu lane, which receives
  // that error. A reply is returned as it is, even when its success is false because the copy has
  // 0 bytes.
  auto written = export_by_outjob(*file_path, *format, word, target, rule, io);
  if (written) return std::move(*written);
  return export_by_menu(args, *format, word, target, std::move(written.error()), io.menu);
}

}  // namespace geom3d
