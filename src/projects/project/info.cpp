// A project described from whatever path the caller has: its files with sizes
// and times, its sheet tree, its text variables, and, when Zeziru is ready,
// whether it is open there and the open board's layers, parts, nets and size.
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "files/bom/bom.hpp"
#include "files/inspect/inspect.hpp"
#include "projects/project/internal.hpp"
#include "projects/project/project.hpp"
#include "eda_checks/report.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"

namespace project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kInfoHint =
    "Read from the files, plus the board from Zeziru when it has it open. Net classes live in the board: "
    "zeziru_net_classes lists them.";
constexpr std::string_view kNotOpenNote = "not open in Zeziru: open it for layers, parts, nets and size";

// The fallback tells the caller's cases apart: project_info passes 0 for the project file and null
// for its documents. Errors go to ec, so a missing file does not throw.
json file_size_or(const std::string& path, json fallback) {
  std::error_code ec;
  const fs::path at = support::local_path(path);
  if (!fs::is_regular_file(at, ec)) return fallback;
  const std::uintmax_t size = fs::file_size(at, ec);
  return ec ? fallback : json(static_cast<std::uint64_t>(size));
}

json modified_json(const std::string& path) {
  auto text = file_modified_text(path);
  return text ? json(std::move(*text)) : json();
}

}  // namespace

// Converts from the file clock to the system clock before counting, because the file clock's epoch
// is not fixed by the standard. An unreadable time or one before 1970 gives none, which
// modified_json turns into null.
std::optional<std::string> file_modified_text(std::string_view path) {
  std::error_code ec;
  const auto when = fs::last_write_time(support::local_path(path), ec);
  if (ec) return std::nullopt;
  const auto since = std::chrono::file_clock::to_sys(when).time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since).count();
  if (secs < 0) return std::nullopt;
  return eda_checks::report::format_unix_time(secs);
}

// open_lower must already be in lower case, as open_files_lower returns it; only the path is
// lowered here. The comparison is on text alone, so two spellings of the same path do not match.
bool is_open_document(std::span<const std::string> open_lower, std::string_view path) {
  const std::string lower = eda_checks::text::to_lower(path);
  return std::ranges::find(open_lower, lower) != open_lower.end();
}

// A reply without a "documents" array gives an empty list, which reads as nothing being open.
std::vector<std::string> open_files_lower(const json& listed) {
  std::vector<std::string> open_lower;
  if (const json* docs = support::member(listed, "documents"); docs != nullptr && docs->is_array()) {
    for (const json& d : *docs) {
      open_lower.push_back(eda_checks::text::to_lower(support::json_text(support::member_or_null(d, "file"))));
    }
  }
  return open_lower;
}

// Walks the text line by line and pairs each Name= with the Value= after it, only inside sections
// whose header begins with "[parameter" in any case. "[Parameter1]", "Name=Rev", "Value=B" gives
// {"Rev": "B"}. If a name occurs again, the later value replaces the earlier one.
json text_variables(std::string_view text) {
  json vars = json::object();
  bool in_parameter = false;
  std::optional<std::string> pending;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    // The last line may lack a line feed; begin then passes the end of the text and the loop
    // stops.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = eda_checks::text::trim(text.substr(begin, end - begin));
    begin = end + 1;
    if (line.starts_with("[")) {
      in_parameter = eda_checks::text::ascii_lower(line).starts_with("[parameter");
      // Forgets the name at every header, so that a Value= cannot attach to a name from the
      // section before.
      pending.reset();
      continue;
    }
    if (!in_parameter) continue;
    if (line.starts_with("Name=")) {
      pending = std::string(line.substr(5));
    } else if (line.starts_with("Value=") && pending) {
      vars[*pending] = std::string(line.substr(6));
    }
  }
  return vars;
}

// Gathers the file facts first and asks Zeziru only afterwards, so that the reply is still
// complete in form when Zeziru is not ready: open stays false and the board is reduced to a note.
json project_info(const json& args, zeziru::Port& port, const ProjectInfoIo& io) {
  auto given = support::arg_text(args, "project");
  if (!given) given = support::arg_text(args, "projectPath");
  if (!given) return bad_args_reply("project: the project file, its folder or any of its documents");
  const auto resolved = resolve_project_path(*given);
  if (!resolved) {
    return {{"success", false}, {"errorCode", "project_not_found"}, {"error", "no .PrjPcb found for " + *given}};
  }
  const std::string& prj = *resolved;
  const auto bytes = support::read_caller_bytes(prj);
  // An unreadable project file does not end the call; it only leaves textVariables empty.
  const std::string text = bytes ? inspect::utf8_lossy(*bytes) : std::string();
  const std::vector<std::string> documents = read_project_document_paths(prj);

  json files = json::array();
  files.push_back({{"path", prj}, {"bytes", file_size_or(prj, 0)}, {"modified", modified_json(prj)}});
  for (const std::string& doc : documents) {
    // With an error code, exists reports false instead of throwing.
    std::error_code ec;
    files.push_back({{"path", doc},
                     {"bytes", file_size_or(doc, nullptr)},
                     {"modified", modified_json(doc)},
                     {"kind", document_kind(doc)},
                     {"exists", fs::exists(support::local_path(doc), ec)}});
  }

  const json hierarchy = io.hierarchy(prj);

  bool open = false;
  json board;
  if (!port.require_ready()) {
    if (const auto listed = agent_open_documents(port)) {
      const std::vector<std::string> open_lower = open_files_lower(*listed);
      // One open document is enough for the project to count as open, even if the project file
      // itself is not in the list.
      open = std::ranges::any_of(documents, [&](const std::string& d) { return is_open_document(open_lower, d); }) ||
             is_open_document(open_lower, prj);
      for (const std::string& doc : documents) {
        if (document_kind(doc) != "board" || !is_open_document(open_lower, doc)) continue;
        if (auto record = io.open_board(doc)) board = std::move(*record);
        // Stops at the first board that is open, whether or not a record came back for it.
        break;
      }
    }
  }
  // Without a board record, the first board document is named with a note. A project with no board
  // document keeps null here.
  if (board.is_null()) {
    for (const std::string& doc : documents) {
      if (document_kind(doc) != "board") continue;
      board = {{"file", doc}, {"note", kNotOpenNote}};
      break;
    }
  }

  json name = support::path_file_name(prj).empty() ? json() : json(support::path_file_stem(prj));
  return {{"success", true},
          {"name", std::move(name)},
          {"project", prj},
          {"files", std::move(files)},
          {"sheets", support::member_or_null(hierarchy, "tree")},
          {"sheetProblems", support::member_or_null(hierarchy, "problems")},
          {"board", std::move(board)},
          {"textVariables", text_variables(text)},
          {"netClasses", json::array()},
          {"modified", modified_json(prj)},
          {"open", open},
          {"_hint", kInfoHint}};
}

json bad_args_reply(std::string_view message) {
  return {{"success", false}, {"errorCode", "bad_args"}, {"error", message}};
}

}  // namespace project
