// Renaming a closed project on disk: the project file and every document
// named after the project, the project file's references to them and its
// output folder name. A failed rename is undone, so the project stays whole.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

#include "files/bom/bom.hpp"
#include "files/inspect/inspect.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"

namespace project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kRenameHint =
    "Child sheets keep their names; the folder keeps its name. Open the renamed project with zeziru_open_project.";
constexpr std::string_view kOpenError =
    "Zeziru has this project open: close it first (zeziru_close_all_documents or zeziru_close_document)";

// Lines split at LF, one CR before each LF dropped; a final LF ends the last
// line rather than starting an empty one.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    const bool broken = end != std::string_view::npos;
    if (!broken) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    // Only a line that ended at an LF loses its CR; a CR at the very end of a text without a final
    // LF stays part of the line.
    if (broken && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    begin = end + 1;
  }
  return lines;
}

}  // namespace

// Rewrites one line if its whole path equals `from`, and gives none otherwise, which tells the
// caller to leave the line as it is. The key must match exactly while the path ignores ASCII case.
// The result is built from the trimmed line, so blanks around the old one are not carried over.
std::optional<std::string> rename_document_path_line(std::string_view line, std::string_view from, std::string_view to) {
  const std::string_view trimmed = eda_checks::text::trim(line);
  // 13 is the length of "DocumentPath=", so the substring is the path alone.
  if (!trimmed.starts_with("DocumentPath=") || !eda_checks::text::iequals_ascii(trimmed.substr(13), from)) {
    return std::nullopt;
  }
  return "DocumentPath=" + std::string(to);
}

// Plans the renames without touching the disk. The project file is always the first pair, which
// project_rename relies on when it splits the list. With Amp.PrjPcb and the new name Pre,
// Amp.SchDoc becomes Pre.SchDoc, while Amp_Power.SchDoc is left out because its first part is
// "Amp_Power".
std::vector<RenamePair> rename_list(std::string_view project_file, std::string_view new_name,
                                    std::span<const std::string> documents) {
  const std::string file(support::path_file_name(project_file));
  const std::string old_name = support::path_file_stem(project_file);
  std::vector<RenamePair> pairs{{file, std::string(new_name) + ".PrjPcb"}};
  for (const std::string& doc : documents) {
    const std::string name(support::path_file_name(doc));
    // The first dot splits the name, not the last, so a compound ending survives whole:
    // Amp.Top.SchDoc becomes Pre.Top.SchDoc. A name without a dot is compared in full and gets no
    // ending.
    const std::size_t dot = name.find('.');
    const std::string_view first = std::string_view(name).substr(0, dot);
    if (!eda_checks::text::iequals_ascii(first, old_name)) continue;
    pairs.push_back({name, std::string(new_name) + (dot == std::string::npos ? std::string() : name.substr(dot))});
  }
  return pairs;
}

// Works on text alone and appends to `changed` what it altered, which is how a dry run can report
// the edit. `changed` must be an array or null for push_back. Lines are joined with CRLF whatever
// breaks the input had, and no break follows the last one.
std::string renamed_project_text(std::string_view text, std::string_view old_name, std::string_view new_name,
                                 std::span<const RenamePair> documents, json& changed) {
  std::vector<std::string> lines = split_lines(text);
  const std::string record_file = std::string(new_name) + ".PrjPcb";
  for (const RenamePair& pair : documents) {
    bool rewritten = false;
    for (std::string& line : lines) {
      if (auto renamed = rename_document_path_line(line, pair.from, pair.to)) {
        line = std::move(*renamed);
        rewritten = true;
      }
    }
    // One entry for each pair, however many lines named that document.
    if (rewritten) changed.push_back({{"file", record_file}, {"what", "DocumentPath " + pair.from + " -> " + pair.to}});
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines[i];
  }
  const std::string old_outputs = "Project Outputs for " + std::string(old_name);
  const std::string new_outputs = "Project Outputs for " + std::string(new_name);
  bool replaced = false;
  // The search goes on behind the inserted text. Renaming Amp to Amp2 leaves "Project Outputs for
  // Amp" inside the new text, so a search from the same place would match it again without end.
  for (std::size_t at = out.find(old_outputs); at != std::string::npos; at = out.find(old_outputs, at + new_outputs.size())) {
    out.replace(at, old_outputs.size(), new_outputs);
    replaced = true;
  }
  if (replaced) changed.push_back({{"file", record_file}, {"what", "OutputPath"}});
  return out;
}

json project_rename(const json& args, zeziru::Port& port, const ProjectLock& lock) {
  auto given = support::arg_text(args, "project");
  if (!given) given = support::arg_text(args, "projectPath");
  const auto new_name = support::arg_text(args, "newName");
  if (!given || !new_name) return bad_args_reply("project and newName are required");
  // Path separators are among the refused characters, so the new name cannot lead into another
  // folder.
  if (new_name->empty() || new_name->find_first_of("\\/:*?\"<>|") != std::string::npos) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", *new_name + " is not a usable file name"}};
  }
  const auto resolved = resolve_project_path(*given);
  if (!resolved) {
    return {{"success", false}, {"errorCode", "project_not_found"}, {"error", "no .PrjPcb found for " + *given}};
  }
  const std::string& prj = *resolved;
  const std::string folder = bom::parent_folder_text(prj);
  const std::string old_name = support::path_file_stem(prj);
  const std::vector<std::string> documents = read_project_document_paths(prj);
  const std::vector<RenamePair> pairs = rename_list(prj, *new_name, documents);
  const auto in_folder = [&](const std::string& name) { return support::local_path(support::join_path_text(folder, name)); };

  // This is the planned list, built before anything is renamed; the dry run and the rename_failed
  // reply return it too.
  json renamed = json::array();
  for (const RenamePair& pair : pairs) renamed.push_back({{"from", pair.from}, {"to", pair.to}});
  // All targets are checked before the first write, because fs::rename can replace an existing
  // file without an error.
  for (const RenamePair& pair : pairs) {
    std::error_code ec;
    if (fs::exists(in_folder(pair.to), ec)) {
      return {{"success", false}, {"errorCode", "exists"}, {"error", pair.to + " exists already"}};
    }
  }
  // An open project is refused only when Zeziru is ready and lists its documents; otherwise the
  // rename goes on from the files alone. Every document of the project counts here, also those
  // that keep their names.
  if (!port.require_ready()) {
    if (const auto listed = agent_open_documents(port)) {
      const std::vector<std::string> open_lower = open_files_lower(*listed);
      if (std::ranges::any_of(documents, [&](const std::string& d) { return is_open_document(open_lower, d); }) ||
          is_open_document(open_lower, prj)) {
        return {{"success", false}, {"errorCode", "project_open"}, {"error", kOpenError}};
      }
    }
  }

  // From the read of the project text to its write and the renames, no other
  // edit of this project file runs.
  const auto held = lock(prj);
  const auto bytes = support::read_caller_bytes(prj);
  if (!bytes) return {{"success", false}, {"errorCode", "read_failed"}, {"error", "cannot read " + bytes.error()}};
  const std::string original = inspect::utf8_lossy(*bytes);
  json changed = json::array();
  // subspan(1) drops the project file's own pair, leaving only documents to look for in
  // DocumentPath lines. The list holds at least that pair, so the offset is valid.
  const std::string text = renamed_project_text(
      original, old_name, *new_name, std::span<const RenamePair>(pairs).subspan(1), changed);
  if (support::flag_on(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"renamed", std::move(renamed)}, {"changed", std::move(changed)}};
  }
  // The new text goes into the file under its old name, before any rename. A failure here
  // therefore leaves no rename to undo.
  if (const auto written = support::write_file_atomic(support::local_path(prj), text); !written) {
    return {{"success", false}, {"errorCode", "write_failed"}, {"error", written.error()}};
  }
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    std::error_code ec;
    fs::rename(in_folder(pairs[i].from), in_folder(pairs[i].to), ec);
    if (!ec) continue;
    // Undo in reverse, then put the original text back under the old name.
    for (std::size_t j = i; j-- > 0;) {
      // An undo that fails is passed over so that the remaining ones are still tried. If pair 2
      // failed, pairs 1 and 0 are turned back in that order; the project file is pair 0, so it has
      // its old name again before the original bytes are written. The reply reports the error of
      // the first failure, not of the undo.
      std::error_code undo;
      fs::rename(in_folder(pairs[j].to), in_folder(pairs[j].from), undo);
    }
    (void)support::write_file_atomic(support::local_path(prj), *bytes);
    return {{"success", false},
            {"errorCode", "rename_failed"},
            {"error", pairs[i].from + " -> " + pairs[i].to + ": " + ec.message()},
            {"renamed", std::move(renamed)}};
  }
  return {{"success", true},
          {"renamed", std::move(renamed)},
          {"changed", std::move(changed)},
          {"project", support::join_path_text(folder, *new_name + ".PrjPcb")},
          {"_hint", kRenameHint}};
}

}  // namespace project
