// project_snapshot: copies a project's saved files (flattened) into
// "snapshots/<stamp>[-label]" beside the project file and, unless told not
// to, has Zeziru print every sheet and the board into one PDF there.
#include "projects/project/snapshot.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "eda_base/jsonio.hpp"
#include "projects/project/project.hpp"
#include "eda_checks/report.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"

namespace project {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kHint =
    "A copy of what is saved on disk: unsaved edits in Zeziru are not in it (save first). The PDF holds every sheet and "
    "the board's composite print.";
constexpr std::string_view kPdfName = "schematic-and-board.pdf";
constexpr std::string_view kNotReady =
    "Zeziru is not ready, so the files were copied and no PDF was made";

std::int64_t whole_secs(double secs) {
  if (std::isnan(secs)) return 0;
  // 2^63 is exactly representable; anything at or past it stops at the maximum.
  constexpr double kEnd = 9223372036854775808.0;
  if (secs >= kEnd) return std::numeric_limits<std::int64_t>::max();
  if (secs <= -kEnd) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(secs);
}

// The files to copy: the project file, then each listed document that is an
// existing regular file, in file order.
std::vector<std::string> files_to_copy(const std::string& project) {
  std::vector<std::string> files{project};
  for (std::string& doc : project::read_project_document_paths(project)) {
    std::error_code ec;
    if (fs::is_regular_file(support::local_path(doc), ec)) files.push_back(std::move(doc));
  }
  return files;
}

}  // namespace

std::string snapshot_folder_name(double unix_secs, const std::optional<std::string>& label) {
  std::string name;
  for (const char c : eda_checks::report::format_unix_time(whole_secs(unix_secs))) {
    if (c == ':' || c == '-') continue;
    name.push_back(c == 'T' ? '-' : c);
  }
  while (name.ends_with('Z')) name.pop_back();
  if (label) {
    name.push_back('-');
    for (const char c : *label) {
      constexpr std::string_view kReplaced = "\\/:*?\"<>| ";
      name.push_back(kReplaced.find(c) == std::string_view::npos ? c : '_');
    }
  }
  return name;
}

json project_snapshot(const json& args, zeziru::Port& port, const SnapshotIo& io) {
  const auto given = support::arg_text(args, "project").or_else([&] { return support::arg_text(args, "projectPath"); });
  if (!given) return project::bad_args_reply("project is required");
  const auto project = project::resolve_project_path(*given);
  if (!project) return {{"success", false}, {"errorCode", "project_not_found"}, {"error", "no .PrjPcb found for " + *given}};

  std::string project_folder = support::path_folder_text(*project);
  if (project_folder.empty()) project_folder = ".";
  const std::string folder = support::join_path_text(support::join_path_text(project_folder, "snapshots"),
                                                     snapshot_folder_name(io.now(), support::arg_text(args, "label")));
  std::error_code ec;
  fs::create_directories(support::local_path(folder), ec);
  if (ec) return {{"success", false}, {"errorCode", "write_failed"}, {"error", ec.message()}};

  json files = json::array();
  for (const std::string& file : files_to_copy(*project)) {
    const std::string_view name = support::path_file_name(file);
    if (name.empty()) continue;
    const std::string to = support::join_path_text(folder, name);
    // Each document is read as a caller's file (regular, bounded, never a FIFO).
    const auto bytes = support::read_caller_bytes(file);
    if (bytes && support::write_output_file(to, *bytes, {.overwrite = true})) files.push_back(to);
  }

  json pdfs = {{"made", json::array()}, {"skipped", nullptr}};
  const json* pdf_flag = support::member(args, "pdfs");
  if (pdf_flag == nullptr || *pdf_flag != false) {
    if (port.require_ready()) {
      pdfs["skipped"] = kNotReady;
    } else {
      const std::string output = support::join_path_text(folder, kPdfName);
      // The snapshot folder is this verb's own: a snapshot taken again within
      // the second replaces its PDF as it replaces its copies.
      const json made =
          io.export_pdf({{"projectPath", *project}, {"output", output}, {"board", true}, {"overwrite", true}});
      if (support::true_member(made, "success")) {
        pdfs["made"].push_back(output);
      } else {
        const json* error = support::member(made, "error");
        pdfs["skipped"] = "the PDF failed: " + (error != nullptr ? eda_checks::jsonio::dump(*error) : std::string());
      }
    }
  }
  return {{"success", true}, {"folder", folder}, {"files", std::move(files)}, {"pdfs", std::move(pdfs)}, {"_hint", kHint}};
}

}  // namespace project
