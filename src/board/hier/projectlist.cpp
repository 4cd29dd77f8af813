// The document list of a project file: a new [Document<N>] block added after
// the last document section, every other byte of the file kept. The file is
// written through a temporary file and a rename, under a lock per project
// held from the read to the reopen, so that a crash mid-write or two
// concurrent additions never lose a block.
#include <nlohmann/json.hpp>

#include <charconv>
#include <map>
#include <memory>

#include "board/hier/hier.hpp"
#include "board/hier/internal.hpp"
#include "files/inspect/inspect.hpp"
#include "projects/project/project.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"

namespace hier {
namespace {

using nlohmann::json;
using eda_checks::text::trim;
using namespace std::chrono_literals;

// Adds a document to a project file and looks documents up in its list. The text is cut into lines
// that keep their own terminators, the new block is put in after the last document section, and
// the pieces are joined again, which leaves the other lines as they were. An edit takes the
// project's lock, works out the new text, has Zeziru close the project, replaces the file and
// opens it again. Paths are compared through one normalized key, which also names the lock.
constexpr std::string_view kDocumentKey = "DocumentPath=";
constexpr std::chrono::seconds kReopenTimeout = 120s;

// One line of the text with its own terminator (CR LF, LF or none).
struct Line {
  std::string_view text;  // without the terminator
  std::string_view whole;  // with it
};

// Joining the whole parts gives back the exact input, a last line without a terminator included.
// The parts are views, so the text must outlive the result. "a\r\nb" gives "a" with whole "a\r\n",
// then "b" with whole "b".
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view whole = text.substr(pos, end - pos);
    std::string_view body = whole;
    if (body.ends_with('\n')) body.remove_suffix(1);
    if (body.ends_with('\r')) body.remove_suffix(1);
    lines.push_back({body, whole});
    pos = end;
  }
  return lines;
}

// Looser than head_number: a head without a valid number, such as "[DocumentX]", still marks a
// place to insert after.
bool is_document_head(std::string_view line) {
  const std::string_view t = trim(line);
  return t.starts_with("[Document") && t.ends_with("]");
}

std::optional<std::uint32_t> head_number(std::string_view line) {
  std::string_view t = trim(line);
  if (!t.starts_with("[Document") || !t.ends_with("]")) return std::nullopt;
  // Drops the 9 characters of "[Document" and the closing bracket: "[Document12]" has 12
  // characters, so 2 are kept, "12".
  t = t.substr(9, t.size() - 10);
  if (t.empty()) return std::nullopt;
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  // The digits must fill the whole rest, so "[Document1a]" gives no number, nor does one too large
  // for 32 bits.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return n;
}

// Guards the map below, not the project files; those are guarded by the mutexes the map holds.
std::mutex g_locks_mutex;
std::map<std::string, std::shared_ptr<std::mutex>> g_locks;

}  // namespace

// Gives the next document number from pos on and leaves pos after that line, so a caller starts at
// 0 and repeats until nothing comes back. Lines that are not numbered document heads are passed
// over.
std::optional<std::uint32_t> document_numbers_next(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const auto n = head_number(line)) return n;
  }
  return std::nullopt;
}

// Returns the complete new text, or nothing when the path is already listed under any spelling
// that path_key treats as equal.
std::optional<std::string> add_document_block(std::string_view text, std::string_view value) {
  const std::vector<Line> lines = split_lines(text);
  const std::string wanted = path_key(value);
  for (const Line& line : lines) {
    const std::string_view t = trim(line.text);
    if (t.starts_with(kDocumentKey) && path_key(t.substr(kDocumentKey.size())) == wanted) return std::nullopt;
  }
  std::uint32_t largest = 0;
  std::size_t scan = 0;
  while (const auto n = document_numbers_next(text, scan)) largest = std::max(largest, *n);
  // One above the largest, gaps not filled: 1, 2 and 5 give 6, and a file without documents gives
  // 1. The sum is done in 64 bits so that the largest 32-bit number does not wrap to 0.
  const std::uint64_t number = static_cast<std::uint64_t>(largest) + 1;

  std::size_t insert = lines.size();
  // Searches backwards for the last document head, then forwards for the next line that opens a
  // section. If either is missing, insert stays at the end of the file.
  for (std::size_t i = lines.size(); i-- > 0;) {
    if (!is_document_head(lines[i].text)) continue;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (trim(lines[j].text).starts_with("[")) {
        insert = j;
        break;
      }
    }
    break;
  }
  std::string head;
  for (std::size_t i = 0; i < insert; ++i) head += lines[i].whole;
  std::string out = head;
  // Makes sure a blank line stands before the block: nothing is added if there is one, one line
  // end after a finished line, two after an unfinished one.
  if (head.ends_with("\r\n\r\n") || head.ends_with("\n\n")) {
  } else if (head.ends_with('\n')) {
    out += "\r\n";
  } else {
    out += "\r\n\r\n";
  }
  out += "[Document" + std::to_string(number) + "]\r\n";
  out += std::string(kDocumentKey) + std::string(value) + "\r\n";
  out += "AnnotationEnabled=1\r\n\r\n";
  for (std::size_t i = insert; i < lines.size(); ++i) out += lines[i].whole;
  return out;
}

std::string path_key(std::string_view path) { return project::normalize_document_path(path); }

// Takes the first entry, in list order, that matches the path or the name, so an earlier match by
// name comes before a later one by path. The entry is returned as the list spells it.
std::optional<std::string> find_document_by_path(std::span<const std::string> paths,
                                                 const std::optional<std::string>& path,
                                                 const std::optional<std::string>& name) {
  const std::optional<std::string> wanted_key = path ? std::optional(path_key(*path)) : std::nullopt;
  const std::optional<std::string> wanted_name =
      name ? std::optional(eda_checks::text::to_lower(*name)) : std::nullopt;
  for (const std::string& entry : paths) {
    if (wanted_key && path_key(entry) == *wanted_key) return entry;
    if (!wanted_name) continue;
    const std::size_t cut = entry.find_last_of("\\/");
    const std::string_view file =
        cut == std::string::npos ? std::string_view(entry) : std::string_view(entry).substr(cut + 1);
    // The name is compared up to the first dot, so "Power.v2.SchDoc" is found as "power".
    if (eda_checks::text::to_lower(file.substr(0, file.find('.'))) == *wanted_name) return entry;
  }
  return std::nullopt;
}

// Waits until the project is free and hands the lock to the caller, who holds it as long as the
// returned object lives. The map's guard is released before that wait, so one busy project does
// not hold up another. The mutex is not recursive: a thread holding the lock must not ask for the
// same project again.
std::unique_lock<std::mutex> lock_project_file(std::string_view project_path) {
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard guard(g_locks_mutex);
    auto& slot = g_locks[path_key(project_path)];
    if (!slot) slot = std::make_shared<std::mutex>();
    m = slot;
  }
  // The mutexes live as long as the process: the map never drops one.
  return std::unique_lock<std::mutex>(*m);
}

// Gives true when the block was written and false when the document was already listed, in which
// case the project is neither closed nor reopened. The lock is held until the return, so a second
// addition reads the file with the first one in it.
std::expected<bool, json> edit_project_documents(std::string_view project_path, std::string_view document_path,
                                                 zeziru::Port& io) {
  const std::string project(project_path);
  auto lock = lock_project_file(project);
  const auto bytes = support::read_caller_bytes(project);
  const std::string text = bytes ? inspect::utf8_lossy(*bytes) : std::string();
  if (text.empty()) {
    return std::unexpected(json{{"success", false},
                                {"errorCode", "project_not_found"},
                                {"error", project + " could not be read"}});
  }
  const std::size_t cut = project.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string() : project.substr(0, cut);
  const std::string value = pcb::relative_path(folder, document_path);
  const auto next = add_document_block(text, value);
  if (!next) return false;

  const pcb::ProjectOpenDocuments docs = pcb::open_project_documents(project, io);
  // Checked before the project is closed or written, so a refusal here leaves both the file and
  // the open documents as they are.
  if (!docs.unlisted.empty()) {
    std::string list;
    for (const std::string& p : docs.unlisted) list += (list.empty() ? "" : ", ") + p;
    return std::unexpected(json{{"success", false},
                                {"errorCode", "project_has_unlisted_documents"},
                                {"error", project + " is open with documents its file does not list: " + list},
                                {"_hint", "Save or close those documents first (zeziru_save / zeziru_close_document), then call again."}});
  }
  // Closed before the file is replaced and opened after it, so that Zeziru loads the list with the
  // new block.
  pcb::close_document(project, docs.open, io);
  if (auto written = support::write_file_atomic(support::local_path(project), *next); !written) {
    return std::unexpected(json{{"success", false},
                                {"errorCode", "write_failed"},
                                {"error", project + ": " + written.error()}});
  }
  (void)io.open_document(project, kReopenTimeout);
  return true;
}

}  // namespace hier
