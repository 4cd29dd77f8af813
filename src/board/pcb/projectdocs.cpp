// Project documents: the document list of a project file, which of the
// project's documents Zeziru has open (and which of those its file does not
// list), and saving and closing a set of open documents. None of these fail:
// a failure along the way shrinks a list or is ignored.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "zeziru/agent/commands.hpp"
#include "files/bom/bom.hpp"
#include "files/inspect/inspect.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kDocumentKey = "DocumentPath=";
constexpr std::chrono::seconds kStateTimeout = 30s;
constexpr std::chrono::seconds kCloseTimeout = 30s;

std::string slashed_forward(std::string_view path) {
  std::string out(path);
  std::ranges::replace(out, '\\', '/');
  return out;
}

bool is_library(std::string_view path) {
  const std::string lower = eda_checks::text::to_lower(path);
  return lower.ends_with(".schlib") || lower.ends_with(".pcblib");
}

}  // namespace

// Gives the part of the path below the folder, or the whole path with backslashes when it lies
// elsewhere: "C:/p/" and "C:\P\a\b.SchDoc" give "a\b.SchDoc".
std::string relative_path(std::string_view folder, std::string_view path) {
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.remove_suffix(1);
  std::string base(folder);
  std::string whole(path);
  std::ranges::replace(base, '/', '\\');
  std::ranges::replace(whole, '/', '\\');
  // The closing backslash keeps a sibling such as "C:\p2\x" from counting as inside "C:\p".
  const std::string prefix = eda_checks::text::to_lower(base) + "\\";
  // The prefix is compared on the path's own first bytes, so a letter whose
  // lower case has another length cannot shift the cut.
  if (whole.size() >= base.size() + 1 &&
      eda_checks::text::to_lower(std::string_view(whole).substr(0, base.size() + 1)) == prefix) {
    return whole.substr(base.size() + 1);
  }
  return whole;
}

// Goes line by line, a last line without a line break included; the entries keep the file's order,
// and repeated ones stay.
std::vector<std::string> project_document_paths(std::string_view project_text, std::string_view folder) {
  std::vector<std::string> paths;
  std::size_t begin = 0;
  while (begin < project_text.size()) {
    std::size_t end = project_text.find('\n', begin);
    if (end == std::string_view::npos) end = project_text.size();
    std::string_view line = project_text.substr(begin, end - begin);
    begin = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = eda_checks::text::trim(line);
    if (!line.starts_with(kDocumentKey)) continue;
    paths.push_back(bom::join_document_path(folder, eda_checks::text::trim(line.substr(kDocumentKey.size()))));
  }
  return paths;
}

bool same_file_name(std::string_view a, std::string_view b) {
  const std::string_view x = support::path_file_name(a), y = support::path_file_name(b);
  // Without a name to compare there is no match: two empty names are not the same file.
  if (x.empty() || y.empty() || x == ".." || y == "..") return false;
  return eda_checks::text::iequals_ascii(x, y);
}

// Works on the texts it is given, without the port. With no project text the list is empty, so
// each open document in the project's own folder counts as unlisted; a reply without data gives
// two empty lists.
ProjectOpenDocuments project_open_documents_of(std::string_view project_path,
                                               const std::optional<std::string>& project_text,
                                               const json& state_reply) {
  const std::string folder = bom::parent_folder_text(project_path);
  const std::vector<std::string> listed =
      project_text ? project_document_paths(*project_text, folder) : std::vector<std::string>{};
  const std::string_view project_name = support::path_file_name(project_path);

  ProjectOpenDocuments out;
  const json* data = support::member(state_reply, "data");
  const std::span<const json> documents = data != nullptr ? json_array(*data, "documents") : std::span<const json>{};
  for (const json& doc : documents) {
    const json* project = support::member(doc, "project");
    const json* open = support::member(doc, "open");
    const json* path = support::member(doc, "path");
    // An entry whose project, open or path is missing or of another type is skipped here, because
    // the typed reads below would throw on it.
    if (project == nullptr || !project->is_string() || open == nullptr || !open->is_boolean() || path == nullptr ||
        !path->is_string()) {
      continue;
    }
    // The agent's project text is compared with the file name of project_path, not with its
    // folder.
    if (!open->get<bool>() || !eda_checks::text::iequals_ascii(project->get_ref<const std::string&>(), project_name)) {
      continue;
    }
    out.open.push_back(path->get<std::string>());
  }

  const std::string project_folder = eda_checks::text::to_lower(slashed_forward(folder));
  for (const std::string& p : out.open) {
    const std::string forward = slashed_forward(p);
    const std::size_t cut = forward.find_last_of('/');
    if (cut == std::string::npos) continue;
    // Documents directly in the project's folder are the ones looked at; one in a subfolder is
    // passed over.
    if (eda_checks::text::to_lower(std::string_view(forward).substr(0, cut)) != project_folder) continue;
    // Names alone are compared, so a listed file of the same name in another folder keeps this one
    // off the list.
    if (std::ranges::none_of(listed, [&](const std::string& entry) { return same_file_name(entry, p); })) {
      out.unlisted.push_back(p);
    }
  }
  return out;
}

ProjectOpenDocuments open_project_documents(std::string_view project_path, zeziru::Port& io) {
  std::optional<std::string> text;
  // A file that cannot be read leaves `text` empty, and the lookup goes on with the agent's
  // answer.
  if (auto bytes = support::read_caller_file(project_path, {.absolute = false, .max_bytes = support::kMaxDocumentBytes})) {
    text = inspect::utf8_lossy(*bytes);
  }
  const json reply = pcb::call_agent(io, AgentCommand{agent::cmd::state, {}, std::nullopt, kStateTimeout});
  return project_open_documents_of(project_path, text, reply);
}

// The others are all saved before the first of them is closed. primary is not saved here, just
// closed, last of all; without one, the others are still saved and closed.
void close_document(const std::optional<std::string>& primary, std::span<const std::string> others,
                    zeziru::Port& io) {
  for (const std::string& path : others) {
    // A library known to be unchanged needs no save; any other document is saved without asking
    // for its state.
    if (is_library(path) && io.change_state(path) == project::ChangeState::not_changed) continue;
    (void)io.save(json{{"filePath", path}});
  }
  auto close = [&](const std::string& path) {
    (void)pcb::call_agent(io, AgentCommand{agent::cmd::close_document, {{"path", path}}, std::nullopt, kCloseTimeout});
  };
  for (const std::string& path : others) close(path);
  if (primary) close(*primary);
}

}  // namespace pcb
