// One fabrication format alone (ODB++, IPC-2581, IPC-356): the board's
// project found beside it, the manufacturing export run with that format, the
// format's files picked out and, on request, copied to the caller's folder.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "outputs/manufacturing/manufacturing.hpp"
#include "outputs/outputs/outputs.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "desktop/win32/win32.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace manufacturing {
namespace {

using nlohmann::json;
using eda_checks::text::ascii_lower;
namespace fs = std::filesystem;

// The options the output cannot take (it uses its template's settings) and
// the value each is expected to have.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kOptions = {
    {{"units", "mm"}, {"compression", "zip"}, {"version", "B"}, {"compress", "false"}}};

json not_applied(const json& args) {
  json out = json::array();
  if (!args.is_object()) return out;
  for (const auto& [key, expected] : kOptions) {
    const auto it = args.find(key);
    if (it == args.end()) continue;
    std::string text = it->dump();
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    if (text != expected) out.push_back(key);
  }
  return out;
}

// The first project file in the board's folder (in the order the folder
// lists them) with a "DocumentPath=" line ending in the board's file name.
std::optional<std::string> project_of(const std::string& board) {
  const auto cut = board.find_last_of("\\/");
  if (cut == std::string::npos || cut == 0 || cut + 1 >= board.size()) return std::nullopt;
  const std::string folder = board.substr(0, cut);
  const std::string name = ascii_lower(board.substr(cut + 1));
  const auto entries = win32::folder_entries(folder);
  if (!entries) return std::nullopt;
  for (const auto& entry : *entries) {
    const auto dot = entry.rfind('.');
    if (dot == std::string::npos || ascii_lower(entry.substr(dot + 1)) != "prjpcb") continue;
    const std::string path = support::join_path_text(folder, entry);
    const auto bytes = support::read_caller_bytes(path);
    if (bytes && project_text_lists(*bytes, name)) return path;
  }
  return std::nullopt;
}

}  // namespace

json export_format(const json& args, std::string_view word, const ExportSeams& seams) {
  if (auto refusal = zeziru::require_zeziru_ready()) return *refusal;
  std::string board;
  if (const auto given = support::arg_text(args, "filePath")) {
    board = *given;
  } else {
    json state = seams.routing_state(json::object());
    board = support::text_member(state, "file");
    if (board.empty()) return state;
  }
  const auto project = project_of(board);
  if (!project) {
    return support::error_reply("no_project", board + " is in no project beside it: Zeziru's outputs run for a project's documents",
                                "Add the board to a .PrjPcb in its folder (zeziru_build_schematic makes one), then run this again.");
  }
  json export_args{{"projectPath", *project},
                   {"pcbPath", board},
                   {"formats", json::array({word})},
                   {"silkPrep", false},
                   {"addOutline", false},
                   {"timeout", args.is_object() && args.contains("timeout") ? args["timeout"] : json(600)}};
  const json made = export_manufacturing(export_args, seams);
  const std::string made_dir = support::text_member(made, "outputDir");
  std::vector<std::string> kept;
  for (auto& f : list_files_recursive(made_dir)) {
    if (format_extension(word, ascii_lower(f))) kept.push_back(std::move(f));
  }
  if (kept.empty()) {
    return {{"success", false},
            {"errorCode", "not_written"},
            {"error", "Zeziru's " + std::string(word) + " output wrote no file"},
            {"outjob", support::member_or_null(made, "outjob")},
            {"outputDir", made_dir},
            {"reply", support::member_or_null(made, "error")}};
  }
  std::ranges::sort(kept, [](const std::string& a, const std::string& b) { return output_file_less(a, b); });
  json files = json::array();
  std::string folder = made_dir;
  const auto target = support::arg_text(args, "outputDir");
  if (target) {
    folder = *target;
    // Each file may replace only a file of its own kind, and only with
    // overwrite:true; every one is judged before the first is copied.
    std::vector<std::pair<std::string, std::string>> copies;  // to, its extension
    for (const auto& f : kept) {
      copies.emplace_back(support::join_path_text(folder, f),
                          ascii_lower(support::path_text(support::utf8_path(f).extension())));
    }
    for (const auto& [to, extension] : copies) {
      // What may not be replaced is refused here; a folder that cannot be
      // made is the copy's failure below.
      auto refused = support::output_path(to, support::output_rule(args, {extension}, true));
      const std::string code = refused ? std::string() : support::text_member(refused.error(), "errorCode");
      if (code == "exists" || code == "not_a_file" || code == "bad_args" || code == "no_drive_root") {
        return std::move(refused.error());
      }
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const auto& [to, extension] = copies[i];
      const auto copied = support::copy_to_output(support::local_path(made_dir) / support::utf8_path(kept[i]), to,
                                                  support::output_rule(args, {extension}, true));
      if (copied) files.push_back(support::path_text(*copied));
    }
  } else {
    for (const auto& f : kept) files.push_back(support::join_path_text(made_dir, f));
  }
  json reply{{"success", true},
             {"format", word},
             {"file", files.empty() ? json(nullptr) : files.front()},
             {"files", files},
             {"outputDir", folder},
             {"project", *project},
             {"optionsNotApplied", not_applied(args)},
             {"windowEtiquette", "background"},
             {"_hint", "Written by Zeziru's own " + std::string(word) +
                           " output (its manufacturing template's settings; the other Gerber-set outputs ran beside it). "
                           "Run zeziru_run_drc first: the file carries the board's errors with it."}};
  if (target && files.empty()) {
    // Nothing reached the caller's folder: a success with no file would send
    // the caller on with nothing in hand.
    reply["success"] = false;
    reply["errorCode"] = "copy_failed";
    reply["error"] = "no file could be copied into " + folder;
  }
  return reply;
}

}  // namespace manufacturing
